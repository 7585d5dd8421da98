#include "manager/free_space_view.h"

#include <algorithm>
#include <mutex>

namespace diskspace {
namespace {

bool Shows(const DriveMeasure& measure, uint32_t freeMBBefore) {
  return measure.measured && measure.freeMB > freeMBBefore;
}

}  // namespace

void FreeSpaceView::Reset() {
  std::lock_guard<RecursiveLock> hold(m_lock);
  for (Drive& drive : m_drives) {
    drive.told = SpaceAccounting::kUnknown;
    drive.toldTick = 0;
    drive.seenLate = false;
    drive.flushTick = 0;
    drive.waiting = false;
    drive.freeMBBeforePurge = 0;
    drive.waitEndsAtTick = 0;
    drive.flushedFreeMB.store(kNoFigure);
  }
}

bool FreeSpaceView::ClaimFlush(Drive& drive) {
  const uint64_t tick = m_tick.load();
  if (drive.flushTick == tick) return false;
  drive.flushTick = tick;
  return true;
}

// At most once a tick, as long as the answer is not kAtCommit: a drive that was not there
// when it was asked may be a volume that returns space late once it is mounted.
void FreeSpaceView::AskAccounting(Drive& drive, char letter) {
  {
    std::lock_guard<RecursiveLock> hold(m_lock);
    const uint64_t tick = m_tick.load();
    if (IsLate(drive) || drive.toldTick == tick) return;
    drive.toldTick = tick;
  }
  const char name[3] = {letter, ':', '\0'};
  const SpaceAccounting told = m_platform.SpaceAccountingOf(name);
  std::lock_guard<RecursiveLock> hold(m_lock);
  drive.told = told;
}

void FreeSpaceView::FlushIfDue(char letter) {
  if (!IsDrive(letter)) return;
  Drive& drive = DriveOf(letter);
  AskAccounting(drive, letter);
  {
    std::lock_guard<RecursiveLock> hold(m_lock);
    if (!IsLate(drive) || !ClaimFlush(drive)) return;
  }
  DriveMeasure after;
  const bool flushed = Flush(letter, &after);
  std::lock_guard<RecursiveLock> hold(m_lock);
  RecordFlush(drive, flushed, after);
}

void FreeSpaceView::FlushIfDue(const std::vector<char>& letters,
                               const std::atomic<int32_t>* runFlag) {
  for (char letter : letters) {
    if (runFlag != nullptr && runFlag->load() == 0) return;
    FlushIfDue(letter);
  }
}

bool FreeSpaceView::Flush(char letter, DriveMeasure* after) {
  const char name[3] = {letter, ':', '\0'};
  const bool flushed = m_platform.FlushVolume(name);
  *after = MeasureDrive(m_platform, letter);
  return flushed;
}

// Only drives that are flushed at every tick keep a figure: any other would go stale.
void FreeSpaceView::RecordFlush(Drive& drive, bool flushed, const DriveMeasure& after) {
  if (!IsLate(drive)) return;
  drive.flushedFreeMB.store(flushed && after.measured ? int64_t{after.freeMB} : kNotMeasured);
}

DriveMeasure FreeSpaceView::Measure(char letter) const {
  if (IsDrive(letter) && DriveOf(letter).flushedFreeMB.load() == kNotMeasured) {
    return DriveMeasure();
  }
  return MeasureDrive(m_platform, letter);
}

DriveMeasure FreeSpaceView::MeasureToHandOut(char letter) const {
  const int64_t flushed = IsDrive(letter) ? DriveOf(letter).flushedFreeMB.load() : kNoFigure;
  if (flushed == kNotMeasured) return DriveMeasure();
  DriveMeasure measure = MeasureDrive(m_platform, letter);
  if (measure.measured && flushed >= 0) {
    measure.freeMB = std::min(measure.freeMB, static_cast<uint32_t>(flushed));
  }
  return measure;
}

uint64_t FreeSpaceView::WaitTicks(const Drive& drive) const {
  if (IsLate(drive) || drive.told == SpaceAccounting::kAtOnce) return kFreedSpaceWaitTicks;
  const uint32_t tick = std::max<uint32_t>(m_tickMilliseconds(), 1);
  return std::max<uint64_t>(kFreedSpaceWaitTicks, (kOwnCommitMilliseconds + tick - 1) / tick + 1);
}

void FreeSpaceView::NoteDeletion(char letter, uint32_t freeMBBefore) {
  if (!IsDrive(letter)) return;
  Drive& drive = DriveOf(letter);
  AskAccounting(drive, letter);
  std::lock_guard<RecursiveLock> hold(m_lock);
  drive.waiting = true;
  drive.freeMBBeforePurge = freeMBBefore;
  drive.waitEndsAtTick = m_tick.load() + WaitTicks(drive);
}

void FreeSpaceView::Settle(char letter) {
  if (!IsDrive(letter)) return;
  Drive& drive = DriveOf(letter);
  uint32_t before = 0;
  {
    std::lock_guard<RecursiveLock> hold(m_lock);
    if (!drive.waiting) return;
    before = drive.freeMBBeforePurge;
  }
  if (Shows(Measure(letter), before)) {
    std::lock_guard<RecursiveLock> hold(m_lock);
    drive.waiting = false;
    return;
  }
  {
    // A drive flushed in this tick already shows the space at the next tick's flush.
    std::lock_guard<RecursiveLock> hold(m_lock);
    if (!ClaimFlush(drive)) return;
  }
  DriveMeasure after;
  const bool flushed = Flush(letter, &after);
  std::lock_guard<RecursiveLock> hold(m_lock);
  // A flush that failed tells nothing of the space: the wait goes on, for its bound at most.
  if (flushed && Shows(after, before)) {
    drive.waiting = false;
    drive.seenLate = true;  // the flush showed what the query before it did not
  }
  RecordFlush(drive, flushed, after);
}

bool FreeSpaceView::AwaitsFreedSpace(char letter, const DriveMeasure& now) {
  if (!IsDrive(letter)) return false;
  std::lock_guard<RecursiveLock> hold(m_lock);
  Drive& drive = DriveOf(letter);
  if (!drive.waiting) return false;
  if (Shows(now, drive.freeMBBeforePurge) || m_tick.load() >= drive.waitEndsAtTick) {
    drive.waiting = false;
  }
  return drive.waiting;
}

}  // namespace diskspace
