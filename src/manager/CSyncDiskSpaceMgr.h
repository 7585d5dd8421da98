// CSyncDiskSpaceMgr: the single-disk manager. One current disk for the whole process, the
// same for every writer whatever key it passes. It fills the drives of the disk sequence one
// after another: it stays on the current disk while that has room, moves to the first drive
// of the sequence with room when it runs low, and only when no drive has room deletes the
// oldest day over all drives of the sequence, on its cleanup thread.
//
// A drive has room while its free megabytes are above the cleanup threshold; the current
// disk is handed out while above the reserve threshold and dropped at or below it.
//
// Threads: host threads call the operations; the monitor thread ticks every 2000 ms and
// never deletes; the cleanup thread sleeps until the monitor wakes it. The current disk is
// one atomic byte, read without a lock; it is written under the sequence lock except for
// the monitor's drop, which only ever clears it.
#ifndef DISKSPACE_MANAGER_CSYNCDISKSPACEMGR_H_
#define DISKSPACE_MANAGER_CSYNCDISKSPACEMGR_H_

#include <array>
#include <atomic>

#include "manager/CBaseDiskSpaceMgr.h"
#include "manager/data_dir_scan.h"

namespace diskspace {

class CSyncDiskSpaceMgr final : public CBaseDiskSpaceMgr {
 public:
  explicit CSyncDiskSpaceMgr(Platform& platform);
  ~CSyncDiskSpaceMgr();

  int32_t Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
               int32_t count) override;
  void Done() override;
  int32_t SetDiskSequence(const char* letters, int32_t count) override;
  char GetCurrentDisk(int32_t key) override;
  void MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override;
  void CleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override;

  // Keeps the current disk while it has room, else makes the first drive of the sequence
  // with room current. 1 when the current disk has room now, 0 when no drive qualifies
  // (the current disk then stays as it was).
  int32_t SelectCurrentDisk();

  char CurrentDisk() const { return m_cCurrentDisk.load(); }

 private:
  // Free megabytes of each drive ('A' + index) of a purge's list, before its deletions.
  using FreeSpaceBefore = std::array<uint32_t, 26>;

  bool HasRoom(char letter) const;
  FreeSpaceBefore MeasureDrivesOf(const DataDirectoryList& list) const;
  // Drops the data directories of drives that cannot be measured now (their last flush
  // failed): those are never purged.
  void PassOverUnmeasuredDrives(DataDirectoryList& list) const;
  // True while the space that an earlier pass freed on a drive of `list` has yet to show.
  bool AwaitsFreedSpace(const DataDirectoryList& list);
  // Makes the next measurement of each drive that a pass deleted on see what it freed, or
  // has the next passes wait for it.
  void SettleDrives(const FreeSpaceBefore& before, uint32_t drivesDeletedOn);
  void RunMonitorTick(const RunFlag& runFlag);
  void RunPurgeSeries(const RunFlag& runFlag, DataDirectoryList& list);

  std::atomic<char> m_cCurrentDisk{0};
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_CSYNCDISKSPACEMGR_H_
