// CAsyncDiskSpaceMgr: the per-key manager. Every disk key gets a disk of its own: the first
// time a key asks, it is bound to the drive of the sequence with the fewest keys (ties to
// the earlier drive), and keeps it until it is released or the sequence is set again. A
// disk is handed out only while its free space is above the reserve threshold.
//
// Every 2000 ms the monitor thread looks at each drive of the sequence and, for each one at
// or below the cleanup threshold, deletes that drive's oldest day once. It holds the
// sequence lock through the whole pass, deletions and callbacks included, so a key that asks
// for its first disk meanwhile waits for the pass. The cleanup thread has nothing to do.
#ifndef DISKSPACE_MANAGER_CASYNCDISKSPACEMGR_H_
#define DISKSPACE_MANAGER_CASYNCDISKSPACEMGR_H_

#include <map>

#include "manager/CBaseDiskSpaceMgr.h"
#include "manager/data_dir_scan.h"

namespace diskspace {

class CAsyncDiskSpaceMgr final : public CBaseDiskSpaceMgr {
 public:
  static constexpr int32_t kNoBetterCount = 10000;  // no disk is given more keys than this

  explicit CAsyncDiskSpaceMgr(Platform& platform);
  ~CAsyncDiskSpaceMgr();

  int32_t Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
               int32_t count) override;
  void Done() override;
  int32_t SetDiskSequence(const char* letters, int32_t count) override;
  void ReleaseDiskKey(int32_t key) override;
  char GetCurrentDisk(int32_t key) override;
  void MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override;
  void CleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override;

  // One pass of the monitor.
  void CheckAllDisks(const RunFlag& runFlag);

  // The number of keys bound to `letter` (0 when it has no entry). For tests.
  int32_t KeysOn(char letter) const;

 private:
  // The least used drive of the sequence, its count raised; 0 when none can be chosen.
  // Called with the key lock held.
  char PickLeastUsedDisk();

  // The purges of a pass, under the sequence lock; bit n set for each drive 'A' + n where
  // files were deleted.
  uint32_t PurgeLowDisks(const RunFlag& runFlag);

  // Empties both maps; called with the key lock held.
  void ReleaseBindings();
  // Completes a release that Done left to the next holder of the key lock.
  void TakePendingRelease();

  std::map<int32_t, char> m_mapKeyDisk;
  std::map<char, int32_t> m_mapDiskUse;
  // Done could not take the key lock: the maps are to be emptied before their next use.
  std::atomic<int32_t> m_bReleasePending{0};
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_CASYNCDISKSPACEMGR_H_
