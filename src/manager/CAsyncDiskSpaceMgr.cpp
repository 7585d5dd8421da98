#include "manager/CAsyncDiskSpaceMgr.h"

#include <mutex>

#include "fsutil/drive_space.h"

namespace diskspace {

CAsyncDiskSpaceMgr::CAsyncDiskSpaceMgr(Platform& platform) : CBaseDiskSpaceMgr(platform) {}

CAsyncDiskSpaceMgr::~CAsyncDiskSpaceMgr() = default;

int32_t CAsyncDiskSpaceMgr::Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
                                 int32_t count) {
  return CBaseDiskSpaceMgr::Init(cleanupMB, reserveMB, letters, count);
}

void CAsyncDiskSpaceMgr::Done() {
  CBaseDiskSpaceMgr::Done();
  // Under the key lock: a GetCurrentDisk or ReleaseDiskKey that began before Done may still
  // be using the maps. One that binds a key after this finds the empty sequence and binds
  // it to no disk, as any key of a manager without a sequence. When the lock is not to be
  // had, the next holder empties the maps before it uses them.
  const std::unique_lock<RecursiveLock> hold = HoldForDone(m_csKey);
  if (hold.owns_lock()) {
    ReleaseBindings();
  } else {
    m_bReleasePending.store(1);
  }
}

void CAsyncDiskSpaceMgr::ReleaseBindings() {
  m_bReleasePending.store(0);
  m_mapKeyDisk.clear();
  m_mapDiskUse.clear();
}

void CAsyncDiskSpaceMgr::TakePendingRelease() {
  if (m_bReleasePending.load() != 0) ReleaseBindings();
}

int32_t CAsyncDiskSpaceMgr::SetDiskSequence(const char* letters, int32_t count) {
  std::lock_guard<RecursiveLock> holdKeys(m_csKey);
  std::lock_guard<RecursiveLock> holdSequence(m_csSequence);
  TakePendingRelease();
  if (letters == nullptr || count <= 0) return 0;
  m_mapKeyDisk.clear();  // every key loses its disk; counts start again from nothing
  m_mapDiskUse.clear();
  PublishDiskSequence(KeepSystemListDisks(letters, count));
  return 1;
}

char CAsyncDiskSpaceMgr::PickLeastUsedDisk() {
  std::lock_guard<RecursiveLock> hold(m_csSequence);
  int32_t best = kNoBetterCount;
  char chosen = 0;
  for (char letter : *DiskSequence()) {
    const int32_t used = m_mapDiskUse[letter];  // an absent drive starts at 0
    if (used < best) {
      best = used;
      chosen = letter;
    }
  }
  if (chosen != 0) ++m_mapDiskUse[chosen];
  return chosen;
}

char CAsyncDiskSpaceMgr::GetCurrentDisk(int32_t key) {
  char disk = 0;
  DriveMeasure measure;
  {
    std::lock_guard<RecursiveLock> hold(m_csKey);
    TakePendingRelease();
    auto bound = m_mapKeyDisk.find(key);
    if (bound != m_mapKeyDisk.end()) {
      disk = bound->second;
    } else {
      disk = PickLeastUsedDisk();
      m_mapKeyDisk[key] = disk;  // also a binding to no disk
    }
    measure = m_freeSpace.MeasureToHandOut(disk);  // never a flush
  }
  // The binding stays either way; a drive that cannot be measured is never handed out.
  return measure.measured && measure.freeMB > ReserveMB() ? disk : 0;
}

void CAsyncDiskSpaceMgr::ReleaseDiskKey(int32_t key) {
  std::lock_guard<RecursiveLock> hold(m_csKey);
  TakePendingRelease();
  auto bound = m_mapKeyDisk.find(key);
  if (bound == m_mapKeyDisk.end()) return;
  --m_mapDiskUse[bound->second];
  m_mapKeyDisk.erase(bound);
}

int32_t CAsyncDiskSpaceMgr::KeysOn(char letter) const {
  std::lock_guard<RecursiveLock> hold(m_csKey);
  if (m_bReleasePending.load() != 0) return 0;
  auto it = m_mapDiskUse.find(letter);
  return it == m_mapDiskUse.end() ? 0 : it->second;
}

void CAsyncDiskSpaceMgr::MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) {
  while (runFlag->load() != 0) {
    wakeEvent->Wait(MonitorTickMilliseconds(), runFlag);
    if (runFlag->load() == 0) return;
    CheckAllDisks(*runFlag);
  }
}

void CAsyncDiskSpaceMgr::CheckAllDisks(const RunFlag& runFlag) {
  m_freeSpace.BeginTick();
  // Flushed before the pass takes the sequence lock: a key asking for its first drive waits
  // for the pass, and never for a flush as well.
  m_freeSpace.FlushIfDue(*DiskSequence(), &runFlag);
  const uint32_t purged = PurgeLowDisks(runFlag);
  for (int drive = 0; drive < 26 && runFlag.load() != 0; ++drive) {
    if ((purged & (1u << drive)) != 0) m_freeSpace.Settle(static_cast<char>('A' + drive));
  }
}

uint32_t CAsyncDiskSpaceMgr::PurgeLowDisks(const RunFlag& runFlag) {
  std::lock_guard<RecursiveLock> hold(m_csSequence);
  uint32_t purged = 0;
  if (runFlag.load() == 0) return purged;
  const std::shared_ptr<const DiskList> sequence = DiskSequence();
  char flag[kRootFlagSize];
  CopyRootFlag(flag);
  const DeleteReport report = CurrentDeleteReport();
  for (char letter : *sequence) {  // a drive listed twice is looked at twice
    // A drive that cannot be measured is never purged: counting it as full would delete
    // its days one after another to no end. Nor is one whose last purge has yet to show
    // what it freed.
    const DriveMeasure measure = m_freeSpace.Measure(letter);
    if (measure.measured && measure.freeMB <= CleanupMB() &&
        !m_freeSpace.AwaitsFreedSpace(letter, measure) &&
        PurgeDiskOldestDay(m_platform, flag, letter, report, runFlag) != 0) {
      m_freeSpace.NoteDeletion(letter, measure.freeMB);
      const int drive = letter - 'A';
      if (drive >= 0 && drive < 26) purged |= 1u << drive;
    }
    if (runFlag.load() == 0) break;
  }
  return purged;
}

void CAsyncDiskSpaceMgr::CleanupProc(std::atomic<int32_t>*, WakeEvent*) {}

}  // namespace diskspace
