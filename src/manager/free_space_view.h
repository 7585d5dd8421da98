// Free space as the managers see it.
//
// A measurement that decides something (handing a drive out, choosing the current disk,
// starting or going on with a purge) must see what was written and deleted on the drive.
// Some file systems (btrfs, zfs, bcachefs) account both only at their next commit, up to
// half a minute later: there a query may read far more free space than is left while a
// recorder writes, and far less right after a purge. So:
//
// - Before a decision, a drive that returns space late is flushed, at most once per monitor
//   tick: a flush also writes out what the writers have pending there. A drive returns
//   space late when the platform says so, and also once a flush has shown space that a
//   purge freed and that the query before the flush did not show.
// - A drive whose flush failed counts as not measured until a flush succeeds: it is not
//   handed out, not chosen and not purged, as its stale figure could be wrong either way.
// - Handing a drive out never waits for a flush, as that runs on the host's threads: it
//   takes the lower of a query of its own and the figure that the drive's last flush
//   measured.
// - After a purge whose space does not show, nothing more is deleted on that drive until it
//   shows: deleting another day for space that is only late would cost a day that was not
//   needed. A drive not known to return space late is flushed once then, to see whether
//   the space was only late. The wait lasts kFreedSpaceWaitTicks ticks at most where the
//   platform knows how the drive accounts space (a flush shows space returned late, so what
//   still does not show is truly not free: files another process holds open), and where it
//   cannot tell (under Wine, whose flush does not commit the Unix file system), long enough
//   for a file system to commit by itself: kOwnCommitMilliseconds and a tick.
//
// Threads: the monitor, the cleanup thread and host threads use one view at once. Its state
// is guarded by a leaf lock that is never held during a platform call, and the figures that
// handing out reads are atomic: MeasureToHandOut takes no lock. Only FlushIfDue (and
// MeasureToDecide, which calls it) and Settle flush; a caller that holds a lock which
// GetCurrentDisk takes calls none of them.
#ifndef DISKSPACE_MANAGER_FREE_SPACE_VIEW_H_
#define DISKSPACE_MANAGER_FREE_SPACE_VIEW_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "fsutil/drive_space.h"
#include "platform/platform.h"
#include "platform/recursive_lock.h"

namespace diskspace {

class FreeSpaceView {
 public:
  static constexpr uint64_t kFreedSpaceWaitTicks = 2;
  // The longest interval at which a file system that returns space late commits by itself:
  // btrfs's, by default.
  static constexpr uint32_t kOwnCommitMilliseconds = 30000;

  // `tickMilliseconds` tells the monitor's pace.
  FreeSpaceView(Platform& platform, uint32_t (*tickMilliseconds)())
      : m_platform(platform), m_tickMilliseconds(tickMilliseconds) {}
  FreeSpaceView(const FreeSpaceView&) = delete;
  FreeSpaceView& operator=(const FreeSpaceView&) = delete;

  // Forgets what it learnt of every drive: a new Init may give the letters other volumes.
  void Reset();
  // A monitor tick begins: each drive may be flushed once more.
  void BeginTick() { m_tick.fetch_add(1); }

  // Flushes `letter` when it returns space late and has not been flushed in this tick.
  void FlushIfDue(char letter);
  // The same for each drive of `letters` while `runFlag`, when given, is set.
  void FlushIfDue(const std::vector<char>& letters, const std::atomic<int32_t>* runFlag);
  // Free space for a decision, as it stands since the drive's last flush: MeasureDrive, but
  // not measured while that flush failed. Never flushes.
  DriveMeasure Measure(char letter) const;
  DriveMeasure MeasureToDecide(char letter) {
    FlushIfDue(letter);
    return Measure(letter);
  }
  // Free space for handing the drive out: never flushes; for a drive that returns space
  // late, the lower of a query now and the figure of its last flush.
  DriveMeasure MeasureToHandOut(char letter) const;

  // A purge deleted files on `letter`, which measured `freeMBBefore` before it.
  void NoteDeletion(char letter, uint32_t freeMBBefore);
  // Ends the wait for the space of the last purge on `letter` once it shows; otherwise,
  // when the drive has not been flushed in this tick, flushes it once to see whether the
  // space was only late.
  void Settle(char letter);
  // True while nothing more may be deleted on `letter`, measured `now` for the decision:
  // the space of its last purge has not shown, and the wait for it has not run out.
  bool AwaitsFreedSpace(char letter, const DriveMeasure& now);

 private:
  struct Drive {
    // Guarded by m_lock.
    SpaceAccounting told = SpaceAccounting::kUnknown;  // what the platform last answered
    uint64_t toldTick = 0;     // when it was asked (once a tick at most)
    bool seenLate = false;     // a flush showed space that the query before it did not
    uint64_t flushTick = 0;    // the tick of its last flush; 0 for none
    bool waiting = false;      // for the space of its last purge
    uint32_t freeMBBeforePurge = 0;
    uint64_t waitEndsAtTick = 0;
    // The free megabytes its last flush measured (kNoFigure, kNotMeasured), for handing out.
    std::atomic<int64_t> flushedFreeMB{-1};
  };
  static constexpr int64_t kNoFigure = -1;
  static constexpr int64_t kNotMeasured = -2;

  static bool IsDrive(char letter) { return static_cast<signed char>(letter) > 0; }
  Drive& DriveOf(char letter) { return m_drives[static_cast<unsigned char>(letter)]; }
  const Drive& DriveOf(char letter) const { return m_drives[static_cast<unsigned char>(letter)]; }
  static bool IsLate(const Drive& drive) {
    return drive.told == SpaceAccounting::kAtCommit || drive.seenLate;
  }
  // Claims this tick's flush of `letter`; false when it was flushed in this tick already.
  bool ClaimFlush(Drive& drive);
  // Asks the platform how the drive accounts space, unless it did in this tick or knows the
  // drive returns space late already.
  void AskAccounting(Drive& drive, char letter);
  // How long a wait for the space of a purge on `drive` may last.
  uint64_t WaitTicks(const Drive& drive) const;
  // Flushes and records the figure; `after` is the measurement that followed the flush.
  bool Flush(char letter, DriveMeasure* after);
  void RecordFlush(Drive& drive, bool flushed, const DriveMeasure& after);

  Platform& m_platform;
  uint32_t (*m_tickMilliseconds)();
  std::atomic<uint64_t> m_tick{1};
  mutable RecursiveLock m_lock;
  std::array<Drive, 128> m_drives;  // by drive byte, 1 to 127
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_FREE_SPACE_VIEW_H_
