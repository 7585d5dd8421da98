// CBaseDiskSpaceMgr: what both space managers share. The fixed drives found at
// initialisation (the system disk list), the drives the host allows (the disk sequence),
// the two thresholds, the root-directory flag, the host's delete-file callback, the key
// counter, and the two worker threads with their start and stop.
//
// Locks: the key lock guards the key counter (and the per-key manager's maps); the
// sequence lock guards the disk sequence. A thread that needs both takes the key lock
// first; nothing takes them in the other order. Both may be entered again by their holder.
// The settings lock, a leaf held only to copy the root-directory flag or the callback pair
// in or out, makes a reader see either value wholly before or wholly after a change.
//
// The system disk list and the disk sequence are published as immutable lists that readers
// hold while they use them: any host thread may copy or count them while Init or Done
// replaces them, and a worker thread that outlived its stop may still walk the old ones. A
// SetDiskSequence filters the host's letters against one published system disk list, and
// Done empties both lists under the sequence lock, so that a SetDiskSequence ends wholly
// before a Done (and is released with it) or wholly after (and finds no drive). The
// thresholds and the two state flags are atomic for the same reason: other exports read
// them while a control call changes them.
//
// Done never waits for a manager lock while a worker thread is alive (one that a stop left
// running after its bounded wait): that thread may hold the sequence lock for as long as the
// host keeps its callback waiting, and a host thread that holds the key lock may be waiting
// for it in turn. It then takes a lock only if it is free (see HoldForDone).
#ifndef DISKSPACE_MANAGER_CBASEDISKSPACEMGR_H_
#define DISKSPACE_MANAGER_CBASEDISKSPACEMGR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "diskspace.h"
#include "diskspace_data_layout.h"
#include "manager/CThreadBox.h"
#include "manager/data_dir_scan.h"
#include "manager/free_space_view.h"
#include "platform/platform.h"
#include "platform/recursive_lock.h"

namespace diskspace {

using DiskList = std::vector<char>;

class CBaseDiskSpaceMgr {
 public:
  static constexpr int32_t kFirstKeyCounter = 2800;
  static constexpr std::size_t kRootFlagSize = diskspace::kRootFlagSize;
  static constexpr uint32_t kMonitorTickMilliseconds = 2000;

  // The monitor's pace: 2000 ms, unless a test shortened it (0 goes back to 2000 ms).
  static uint32_t MonitorTickMilliseconds();
  static void SetMonitorTickForTesting(uint32_t milliseconds);

  CBaseDiskSpaceMgr(const CBaseDiskSpaceMgr&) = delete;
  CBaseDiskSpaceMgr& operator=(const CBaseDiskSpaceMgr&) = delete;

  // ---- The operations every manager export reaches ----
  virtual int32_t Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
                       int32_t count);
  virtual void Done();
  virtual void RegisterDeleteFileCallback(DeleteFileCallback callback, DISK_USERVALUE userValue);
  virtual void SetRootDirectoryFlag(const char* text, int32_t length);
  virtual int32_t Start();
  virtual int32_t Stop();
  virtual int32_t GetSystemDiskSequence(char* buffer, int32_t length);
  virtual int32_t SetDiskSequence(const char* letters, int32_t count);
  virtual int32_t GetDiskSequence(char* buffer, int32_t length);
  virtual int32_t GetDiskKey();
  virtual void ReleaseDiskKey(int32_t key);
  virtual char GetCurrentDisk(int32_t key);
  virtual int32_t GetDiskTotal();
  virtual int32_t GetCurrentDiskTotal();
  virtual void MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) = 0;
  virtual void CleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) = 0;

  void EnumFixedDisks();
  bool IsSystemListDisk(char letter) const;
  // The letters of `letters` that are in the system disk list, in the host's order (a
  // letter given twice is kept twice). Subclasses call it with the sequence lock held.
  DiskList KeepSystemListDisks(const char* letters, int32_t count) const;
  static void CallMonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent,
                              void* context);
  static void CallCleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent,
                              void* context);

  // ---- What the scan and the worker threads read ----
  Platform& platform() const { return m_platform; }
  // The settings the worker threads read, each as one consistent value.
  void CopyRootFlag(char (&flag)[kRootFlagSize]) const;
  DeleteReport CurrentDeleteReport() const;
  // The system disk list as it stands.
  std::shared_ptr<const DiskList> SystemDisks() const;
  uint32_t CleanupMB() const { return m_dwCleanupMB.load(std::memory_order_relaxed); }
  uint32_t ReserveMB() const { return m_dwReserveMB.load(std::memory_order_relaxed); }

  bool IsInitialised() const { return m_bInitialised.load() != 0; }
  bool IsStarted() const { return m_bStarted.load() != 0; }

 protected:
  explicit CBaseDiskSpaceMgr(Platform& platform);
  // Not virtual: the only instances are destroyed as their own classes.
  ~CBaseDiskSpaceMgr();

  // The disk sequence as it stands; callers that must see it steady hold the sequence lock.
  std::shared_ptr<const DiskList> DiskSequence() const;
  RecursiveLock& SequenceLock() const { return m_csSequence; }

  // Replace the disk sequence (callers hold the sequence lock) and the system disk list.
  void PublishDiskSequence(DiskList letters);
  void PublishSystemDisks(DiskList letters);
  // The hold on `lock` with which Done releases what it guards. Done waits for the lock
  // while no worker thread is alive, as only host threads hold it then, each for one short
  // operation; otherwise it only tries it, and the hold may own nothing.
  static std::unique_lock<RecursiveLock> HoldForDone(RecursiveLock& lock);
  // Wakes the cleanup thread (the single-disk manager's monitor does).
  void WakeCleanupThread() { m_boxCleanup.Wake(); }

  Platform& m_platform;
  std::atomic<int32_t> m_bInitialised{0};
  std::atomic<int32_t> m_bStarted{0};
  int32_t m_nKeyCounter = kFirstKeyCounter;
  mutable RecursiveLock m_csKey;
  char m_szRootFlag[kRootFlagSize];
  std::atomic<uint32_t> m_dwCleanupMB{kDefaultCleanupMB};
  std::atomic<uint32_t> m_dwReserveMB{kDefaultReserveMB};
  std::shared_ptr<const DiskList> m_lstSystemDisks;
  std::shared_ptr<const DiskList> m_lstDiskSequence;
  mutable RecursiveLock m_csSequence;
  CThreadBox m_boxMonitor;
  CThreadBox m_boxCleanup;
  DeleteFileCallback m_pfnDeleteFile = nullptr;
  DISK_USERVALUE m_dwUserValue = 0;
  mutable RecursiveLock m_csSettings;
  // The free space of the drives as the decisions and the hand-outs take it.
  FreeSpaceView m_freeSpace;
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_CBASEDISKSPACEMGR_H_
