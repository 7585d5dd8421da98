#include "manager/CSyncDiskSpaceMgr.h"

#include <algorithm>
#include <mutex>

#include "fsutil/drive_space.h"

namespace diskspace {

CSyncDiskSpaceMgr::CSyncDiskSpaceMgr(Platform& platform) : CBaseDiskSpaceMgr(platform) {}

CSyncDiskSpaceMgr::~CSyncDiskSpaceMgr() = default;

// Measured as it stands: the drives that return space late are flushed before the choice,
// outside the sequence lock.
bool CSyncDiskSpaceMgr::HasRoom(char letter) const {
  const DriveMeasure measure = m_freeSpace.Measure(letter);
  return measure.measured && measure.freeMB > CleanupMB();
}

int32_t CSyncDiskSpaceMgr::Init(uint32_t cleanupMB, uint32_t reserveMB, const char* letters,
                                int32_t count) {
  if (IsInitialised()) return 0;
  CBaseDiskSpaceMgr::Init(cleanupMB, reserveMB, letters, count);
  SelectCurrentDisk();
  return 0;
}

void CSyncDiskSpaceMgr::Done() {
  CBaseDiskSpaceMgr::Done();
  // After the sequence is emptied, and under its lock: a SetDiskSequence that another
  // thread made meanwhile cannot leave behind a current disk that is in no sequence.
  const std::unique_lock<RecursiveLock> hold = HoldForDone(m_csSequence);
  m_cCurrentDisk.store(0);
}

int32_t CSyncDiskSpaceMgr::SetDiskSequence(const char* letters, int32_t count) {
  if (letters != nullptr && count > 0) {
    // The drives that it may choose from, flushed before the lock; the sequence itself is
    // taken under it, against the system disk list as it stands then.
    m_freeSpace.FlushIfDue(KeepSystemListDisks(letters, count), nullptr);
  }
  std::lock_guard<RecursiveLock> hold(m_csSequence);
  if (letters == nullptr || count <= 0) return 0;
  const DiskList sequence = KeepSystemListDisks(letters, count);
  const char current = m_cCurrentDisk.load();
  const bool keepsCurrent =
      current != 0 && std::find(sequence.begin(), sequence.end(), current) != sequence.end();
  PublishDiskSequence(sequence);
  if (keepsCurrent) return 1;  // whatever its free space

  m_cCurrentDisk.store(0);
  for (char letter : sequence) {
    if (HasRoom(letter)) {
      m_cCurrentDisk.store(letter);
      break;
    }
  }
  return 1;
}

char CSyncDiskSpaceMgr::GetCurrentDisk(int32_t) {
  const char current = m_cCurrentDisk.load();
  if (current == 0) return 0;
  const DriveMeasure measure = m_freeSpace.MeasureToHandOut(current);  // never a flush
  return measure.measured && measure.freeMB > ReserveMB() ? current : 0;
}

int32_t CSyncDiskSpaceMgr::SelectCurrentDisk() {
  m_freeSpace.FlushIfDue(*DiskSequence(), nullptr);
  std::lock_guard<RecursiveLock> hold(m_csSequence);
  const char current = m_cCurrentDisk.load();
  if (current != 0 && HasRoom(current)) return 1;
  for (char letter : *DiskSequence()) {  // from the first drive, the current one included
    if (HasRoom(letter)) {
      m_cCurrentDisk.store(letter);
      return 1;
    }
  }
  return 0;
}

void CSyncDiskSpaceMgr::MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) {
  while (runFlag->load() != 0) {
    wakeEvent->Wait(MonitorTickMilliseconds(), runFlag);
    if (runFlag->load() == 0) return;
    RunMonitorTick(*runFlag);
  }
}

void CSyncDiskSpaceMgr::RunMonitorTick(const RunFlag& runFlag) {
  auto wakeCleanup = [&] {
    if (runFlag.load() != 0) WakeCleanupThread();
  };
  m_freeSpace.BeginTick();
  char current = m_cCurrentDisk.load();
  if (current == 0) {
    // A drive may have regained room since the last choice: choose again before cleaning.
    if (SelectCurrentDisk() == 0) wakeCleanup();
    return;
  }
  const DriveMeasure measure = m_freeSpace.MeasureToDecide(current);
  if (!measure.measured || measure.freeMB <= ReserveMB()) {
    // Drop the disk just measured, not one that the cleanup thread chose meanwhile; one
    // that cannot be measured is never handed out.
    m_cCurrentDisk.compare_exchange_strong(current, 0);
  }
  if (measure.measured && measure.freeMB > CleanupMB()) return;
  if (SelectCurrentDisk() == 1) return;
  wakeCleanup();
}

void CSyncDiskSpaceMgr::CleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) {
  DataDirectoryList list;
  if (runFlag->load() == 0) return;
  for (;;) {
    wakeEvent->Wait(kWaitForever, runFlag);
    if (runFlag->load() == 0) return;
    RunPurgeSeries(*runFlag, list);
    if (runFlag->load() == 0) return;
  }
}

// Purge passes, one after another while the current disk stays low. A pass that deleted
// no file (its files resist deletion) ends the series, and the next wake of the monitor,
// one tick later, tries again: never a tight loop over the same undeletable day. So does a
// pass whose space has not shown on a drive: the next pass waits for it (at most a few
// ticks), as the drive may have room already.
void CSyncDiskSpaceMgr::RunPurgeSeries(const RunFlag& runFlag, DataDirectoryList& list) {
  for (;;) {
    list.clear();
    char flag[kRootFlagSize];
    CopyRootFlag(flag);
    {
      // Listed under the sequence lock, which the deletions then do without.
      std::lock_guard<RecursiveLock> hold(m_csSequence);
      ListAllDataDirectories(m_platform, flag, *DiskSequence(), list, runFlag);
    }
    PassOverUnmeasuredDrives(list);
    if (list.empty() || AwaitsFreedSpace(list)) return;
    // Chosen again, the drives measured as they stand now: a wake that the monitor gave
    // while the last series ran, or the space of the last pass that has just shown, may
    // have left a drive with room, and then no day is to go.
    if (SelectCurrentDisk() == 1) return;
    char oldest[kDayNameSize];
    if (FindOldestDay(list, oldest, runFlag) == 0) return;
    uint64_t deleted = 0;
    if (runFlag.load() != 0) {
      const FreeSpaceBefore before = MeasureDrivesOf(list);
      uint32_t drivesDeletedOn = 0;
      deleted = DeleteDay(list, oldest, CurrentDeleteReport(), runFlag, &drivesDeletedOn);
      SettleDrives(before, drivesDeletedOn);
    }
    SelectCurrentDisk();
    if (runFlag.load() == 0) return;
    const char current = m_cCurrentDisk.load();
    if (current == 0 || HasRoom(current) || deleted == 0) return;
  }
}

namespace {

// Bit n for the drive 'A' + n of a data directory; 0 for none.
uint32_t DriveBitOf(const DataDirectory& dataDirectory) {
  const int drive = dataDirectory.path[0] - 'A';
  return drive >= 0 && drive < 26 ? 1u << drive : 0;
}

// The drives that hold a data directory of `list`.
uint32_t DrivesOf(const DataDirectoryList& list) {
  uint32_t drives = 0;
  for (const DataDirectory& dataDirectory : list) drives |= DriveBitOf(dataDirectory);
  return drives;
}

char LetterOf(int drive) { return static_cast<char>('A' + drive); }

}  // namespace

void CSyncDiskSpaceMgr::PassOverUnmeasuredDrives(DataDirectoryList& list) const {
  const uint32_t drives = DrivesOf(list);
  uint32_t unmeasured = 0;
  for (int drive = 0; drive < 26; ++drive) {
    if ((drives & (1u << drive)) != 0 && !m_freeSpace.Measure(LetterOf(drive)).measured) {
      unmeasured |= 1u << drive;
    }
  }
  if (unmeasured == 0) return;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const DataDirectory& dataDirectory) {
                              return (DriveBitOf(dataDirectory) & unmeasured) != 0;
                            }),
             list.end());
}

bool CSyncDiskSpaceMgr::AwaitsFreedSpace(const DataDirectoryList& list) {
  const uint32_t drives = DrivesOf(list);
  bool awaits = false;
  for (int drive = 0; drive < 26; ++drive) {
    if ((drives & (1u << drive)) == 0) continue;
    const char letter = LetterOf(drive);
    if (m_freeSpace.AwaitsFreedSpace(letter, m_freeSpace.MeasureToDecide(letter))) awaits = true;
  }
  return awaits;
}

CSyncDiskSpaceMgr::FreeSpaceBefore CSyncDiskSpaceMgr::MeasureDrivesOf(
    const DataDirectoryList& list) const {
  FreeSpaceBefore before{};
  const uint32_t drives = DrivesOf(list);
  for (int drive = 0; drive < 26; ++drive) {
    if ((drives & (1u << drive)) != 0) before[drive] = m_freeSpace.Measure(LetterOf(drive)).freeMB;
  }
  return before;
}

void CSyncDiskSpaceMgr::SettleDrives(const FreeSpaceBefore& before, uint32_t drivesDeletedOn) {
  for (int drive = 0; drive < 26; ++drive) {
    if ((drivesDeletedOn & (1u << drive)) != 0) {
      m_freeSpace.NoteDeletion(LetterOf(drive), before[drive]);
      m_freeSpace.Settle(LetterOf(drive));
    }
  }
}

}  // namespace diskspace
