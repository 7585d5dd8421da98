// Free space as the managers see it: the flush before a decision on a drive that accounts
// writes and deletions late, the figure that handing a drive out takes, and the wait for the
// space of a purge that does not show. First the view itself, over drives W and X that only
// the faked space knows; then both managers over the suites' rig (H and I, J and K).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"
#include "manager/free_space_view.h"
#include "manager_rig.h"
#include "support/faulty_platform.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using testing::AwaitTicks;
using testing::FaultyPlatform;
using testing::kLateSpaceCases;
using testing::LateSpaceCase;
using testing::WaitUntil;

// ---- The view ----

constexpr char kDrive = 'W';

// A view over drive W, `freeMB` free, which the platform tells to return space late when
// `tellsLate`, else at once.
struct ViewRig {
  ViewRig(uint64_t freeMB, bool tellsLate) {
    platform.SetFreeMB(kDrive, freeMB);
    platform.CreditOnFlush(kDrive, 0, tellsLate);
  }
  FaultyPlatform platform;
  FreeSpaceView view{platform, &CBaseDiskSpaceMgr::MonitorTickMilliseconds};
};

TEST(FreeSpaceView, ADriveThatReturnsSpaceLateIsFlushedBeforeDecisionsOnceATick) {
  struct Case {
    const char* name;
    bool tellsLate;
    int flushesPerTick;
  } cases[] = {
      {"a drive that returns space late", true, 1},
      {"one that returns it at once is never flushed", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig rig(900, c.tellsLate);
    for (int tick = 1; tick <= 3; ++tick) {
      rig.view.BeginTick();
      for (int decision = 0; decision < 3; ++decision) {
        EXPECT_EQ(rig.view.MeasureToDecide(kDrive).freeMB, 900u);
      }
      rig.view.FlushIfDue({kDrive, 'X', kDrive}, nullptr);
      rig.view.MeasureToHandOut(kDrive);
      EXPECT_EQ(rig.platform.Flushes(kDrive), tick * c.flushesPerTick);
    }
  }
}

// Handing out runs on the host's threads and never waits for a flush: it takes the lower of
// its own query and the figure of the drive's last flush.
TEST(FreeSpaceView, HandingOutNeverFlushesAndTakesTheLowerFigure) {
  struct Case {
    const char* name;
    bool tellsLate;
    bool flushed;       // the drive was flushed for a decision, measuring `atFlushMB`
    uint64_t atFlushMB;
    uint64_t queryMB;   // what a query reads afterwards
    uint32_t handedOutMB;
  } cases[] = {
      {"writes that the query does not show yet", true, true, 150, 900, 150},
      {"space that went since the flush", true, true, 900, 150, 150},
      {"before the drive's first flush, its query", true, false, 0, 900, 900},
      {"a drive that returns space at once keeps no figure", false, true, 150, 900, 900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig rig(c.atFlushMB, c.tellsLate);
    rig.view.BeginTick();
    if (c.flushed) rig.view.MeasureToDecide(kDrive);
    rig.platform.SetFreeMB(kDrive, c.queryMB);
    const int flushes = rig.platform.Flushes(kDrive);
    const DriveMeasure handedOut = rig.view.MeasureToHandOut(kDrive);
    EXPECT_TRUE(handedOut.measured);
    EXPECT_EQ(handedOut.freeMB, c.handedOutMB);
    EXPECT_EQ(rig.platform.Flushes(kDrive), flushes) << "handing out flushed";
  }
}

// Its figure stale either way, a drive whose flush failed is not measured, for a decision
// or for handing out, until a flush succeeds again.
TEST(FreeSpaceView, ADriveWhoseFlushFailedIsNotMeasuredUntilOneSucceeds) {
  ViewRig rig(900, true);
  rig.platform.FailFlushes(kDrive, true);
  for (int tick = 0; tick < 2; ++tick) {
    rig.view.BeginTick();
    EXPECT_FALSE(rig.view.MeasureToDecide(kDrive).measured);
    EXPECT_FALSE(rig.view.Measure(kDrive).measured);
    EXPECT_FALSE(rig.view.MeasureToHandOut(kDrive).measured);
  }
  EXPECT_EQ(rig.platform.Flushes(kDrive), 2) << "tried again at each tick";
  rig.platform.FailFlushes(kDrive, false);
  EXPECT_FALSE(rig.view.MeasureToDecide(kDrive).measured) << "not again within the tick";
  rig.view.BeginTick();
  EXPECT_EQ(rig.view.MeasureToDecide(kDrive).freeMB, 900u);
  EXPECT_EQ(rig.view.MeasureToHandOut(kDrive).freeMB, 900u);
}

// After a purge on W at 500 MB: whether the next decision at each tick must wait for the
// space, and how often W was flushed on the way.
TEST(FreeSpaceView, APurgeWhoseSpaceDoesNotShowIsWaitedForTwoTicksAtMost) {
  struct Case {
    const char* name;
    bool tellsLate;
    uint64_t shownAtOnceMB;  // what the purge freed, as a query shows it right away
    uint64_t shownOnFlushMB;  // and as only a flush shows it
    bool flushFails;
    int showsByItselfAtTick;  // the space shows without a flush at this tick (-1: never)
    std::vector<bool> awaits;  // at the purge's tick, then at each tick after it
    int flushes;
  } cases[] = {
      {"space that shows at once", false, 20, 0, false, -1, {false, false, false}, 0},
      {"space returned at the next commit, as the file system says: until the next tick's "
       "flush",
       true, 0, 20, false, -1, {true, false, false}, 3},
      {"space held back without a word: the flush after the purge finds it, and the drive is "
       "flushed at every tick from then on",
       false, 0, 20, false, -1, {false, false, false}, 3},
      {"space that shows by itself a tick later", false, 0, 0, false, 1, {true, false, false}, 1},
      {"space that never shows: two ticks, then purging goes on", false, 0, 0, false, -1,
       {true, true, false}, 1},
      {"a flush after the purge that fails: the wait goes on, for its bound", false, 0, 20, true,
       -1, {true, true, false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig rig(500, c.tellsLate);
    rig.view.BeginTick();
    const uint32_t before = rig.view.MeasureToDecide(kDrive).freeMB;
    rig.platform.SetFreeMB(kDrive, 500 + c.shownAtOnceMB);
    rig.platform.ChangeOnFlush(kDrive, static_cast<int64_t>(c.shownOnFlushMB));
    rig.platform.FailFlushes(kDrive, c.flushFails);
    rig.view.NoteDeletion(kDrive, before);
    rig.view.Settle(kDrive);
    std::vector<bool> awaits;
    for (int tick = 0; tick < static_cast<int>(c.awaits.size()); ++tick) {
      if (tick > 0) rig.view.BeginTick();
      if (tick == c.showsByItselfAtTick) rig.platform.SetFreeMB(kDrive, 520);
      awaits.push_back(rig.view.AwaitsFreedSpace(kDrive, rig.view.MeasureToDecide(kDrive)));
    }
    EXPECT_EQ(awaits, c.awaits);
    EXPECT_EQ(rig.platform.Flushes(kDrive), c.flushes);
  }
}

// Where the platform cannot tell how a drive accounts space (under Wine), and a flush does
// not show what a purge freed, the wait lasts until the file system commits by itself: for
// the longest commit interval of those that return space late, and a tick.
TEST(FreeSpaceView, WhereThePlatformCannotTellTheWaitLastsForAFileSystemsOwnCommit) {
  const testing::ScopedMonitorTick pace(1000);
  constexpr int kLastWaitingTick = 30;  // 30 s of ticks after the purge's
  struct Case {
    const char* name;
    int showsAtTick;  // -1: never
    int lastTickAwaited;
  } cases[] = {
      {"space that shows at the file system's own commit", 12, 11},
      {"space that never shows", -1, kLastWaitingTick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewRig rig(500, false);
    rig.platform.SetSpaceAccounting(kDrive, SpaceAccounting::kUnknown);
    rig.view.BeginTick();
    rig.view.NoteDeletion(kDrive, rig.view.MeasureToDecide(kDrive).freeMB);
    rig.view.Settle(kDrive);
    int lastTickAwaited = -1;
    for (int tick = 0; tick <= kLastWaitingTick + 2; ++tick) {
      if (tick > 0) rig.view.BeginTick();
      if (tick == c.showsAtTick) rig.platform.SetFreeMB(kDrive, 540);
      if (rig.view.AwaitsFreedSpace(kDrive, rig.view.MeasureToDecide(kDrive))) {
        lastTickAwaited = tick;
      }
    }
    EXPECT_EQ(lastTickAwaited, c.lastTickAwaited);
    EXPECT_EQ(rig.platform.Flushes(kDrive), 1) << "flushed once, after the purge";
  }
}

TEST(FreeSpaceView, ResetForgetsWhatItLearnt) {
  ViewRig rig(500, false);
  rig.view.BeginTick();
  rig.view.NoteDeletion(kDrive, 500);
  rig.platform.ChangeOnFlush(kDrive, 20);
  rig.view.Settle(kDrive);  // found to hold space back
  rig.view.BeginTick();
  rig.view.MeasureToDecide(kDrive);
  ASSERT_EQ(rig.platform.Flushes(kDrive), 2);
  rig.view.NoteDeletion(kDrive, 520);

  rig.view.Reset();
  rig.platform.SetFreeMB(kDrive, 900);
  rig.view.BeginTick();
  EXPECT_EQ(rig.view.MeasureToDecide(kDrive).freeMB, 900u);
  EXPECT_EQ(rig.platform.Flushes(kDrive), 2) << "no longer flushed at every tick";
  EXPECT_FALSE(rig.view.AwaitsFreedSpace(kDrive, DriveMeasure{true, 0}));
}

// ---- Both managers ----

// The drives of the rig for each manager: the one whose free space a case plays with, and
// another of the same kind.
template <typename Manager>
struct Drives;
template <>
struct Drives<CSyncDiskSpaceMgr> {
  static constexpr const char* kFixed = "HIQ";
  static constexpr char kFirst = 'H';
  static constexpr char kSecond = 'I';
};
template <>
struct Drives<CAsyncDiskSpaceMgr> {
  static constexpr const char* kFixed = "JKQ";
  static constexpr char kFirst = 'J';
  static constexpr char kSecond = 'K';
};

template <typename Manager>
struct Rig : testing::ManagerRig<Manager> {
  static constexpr char kLetter = Drives<Manager>::kFirst;
  Rig() : testing::ManagerRig<Manager>(Drives<Manager>::kFixed) {}
  // The drive a writer with key 7 is handed: the current disk, or the key's drive.
  char HandedOut() { return this->manager.GetCurrentDisk(7); }
};

using SyncRig = Rig<CSyncDiskSpaceMgr>;
using AsyncRig = Rig<CAsyncDiskSpaceMgr>;

// Runs a case once for each manager: `single` and `perKey` are its two instances.
void ForBothManagers(void (*single)(), void (*perKey)()) {
  {
    SCOPED_TRACE("single-disk manager");
    single();
  }
  SCOPED_TRACE("per-key manager");
  perKey();
}

template <typename Manager>
void DeletesOnlyTheDaysNeeded() {
  for (const LateSpaceCase& c : kLateSpaceCases) {
    SCOPED_TRACE(c.name);
    Rig<Manager> rig;
    const char letter = rig.kLetter;
    const std::vector<std::string> days = rig.EightDaysTwoToGo(letter, c);
    ASSERT_EQ(rig.manager.Start(), 0);
    EXPECT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() >= 2; }));
    ASSERT_TRUE(AwaitTicks(rig.platform, 5));
    rig.manager.Stop();
    EXPECT_EQ(rig.platform.Removed(), rig.Paths(letter, {days[0], days[1]}));
    if (c.flushed) {
      EXPECT_GE(rig.platform.Flushes(letter), 1);
      EXPECT_LE(rig.platform.Flushes(letter), rig.platform.TimedWaits() + 1)
          << "more than one flush a tick";
    } else {
      EXPECT_EQ(rig.platform.Flushes(letter), 0);
    }
  }
}

// Eight days of 4 MB on a drive at 800 MB free, two of which must go: however its space
// comes back, exactly those two go.
TEST(ManagersOnLateSpace, APurgeThatNeedsTwoDaysDeletesTwo) {
  ForBothManagers(&DeletesOnlyTheDaysNeeded<CSyncDiskSpaceMgr>,
                  &DeletesOnlyTheDaysNeeded<CAsyncDiskSpaceMgr>);
}

// Two late drives, both low with days to lose, each listed twice: the monitors, the cleanup
// thread and the purges between them flush each drive once a tick at most.
template <typename Manager>
void FlushesEachDriveOnceATickAtMost() {
  Rig<Manager> rig;
  const char first = Drives<Manager>::kFirst;
  const char second = Drives<Manager>::kSecond;
  for (char letter : {first, second}) rig.Days(letter, 8);
  const std::string sequence = {first, second, first, second};
  rig.Init(sequence, 805, 200);
  for (char letter : {first, second}) {
    rig.SetFree({{letter, 800}});
    rig.platform.CreditOnFlush(letter, 1, true);
  }
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(AwaitTicks(rig.platform, 12));
  rig.manager.Stop();
  EXPECT_GE(rig.platform.RemovedCount(), 2u);
  for (char letter : {first, second}) {
    SCOPED_TRACE(std::string(1, letter));
    EXPECT_GE(rig.platform.Flushes(letter), 1);
    // One flush more than ticks: the single-disk manager's Init chooses a current disk.
    EXPECT_LE(rig.platform.Flushes(letter), rig.platform.TimedWaits() + 1);
  }
}

TEST(ManagersOnLateSpace, EachDriveIsFlushedOnceATickAtMost) {
  ForBothManagers(&FlushesEachDriveOnceATickAtMost<CSyncDiskSpaceMgr>,
                  &FlushesEachDriveOnceATickAtMost<CAsyncDiskSpaceMgr>);
}

// A drive whose space never shows what a purge freed (files another process holds open)
// loses a day, then waits two ticks for the space before it loses the next.
template <typename Manager>
void WaitsTwoTicksForSpaceThatNeverShows() {
  Rig<Manager> rig;
  const char letter = rig.kLetter;
  rig.Days(letter, 9);
  rig.Init(std::string(1, letter));
  rig.SetFree({{letter, 500}});
  ASSERT_EQ(rig.manager.Start(), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() >= 3; }))
      << "purging went on after each wait";
  rig.manager.Stop();
  EXPECT_LE(rig.platform.RemovedCount(),
            static_cast<std::size_t>(rig.platform.TimedWaits() / 2 + 1))
      << rig.platform.TimedWaits() << " ticks";
}

TEST(ManagersOnLateSpace, SpaceThatNeverShowsCostsADayEveryOtherTick) {
  ForBothManagers(&WaitsTwoTicksForSpaceThatNeverShows<CSyncDiskSpaceMgr>,
                  &WaitsTwoTicksForSpaceThatNeverShows<CAsyncDiskSpaceMgr>);
}

// A late drive whose flushes fail cannot be told: it is neither purged nor handed out, from
// the start or once a day is gone, until a flush succeeds again; then exactly the days
// needed go.
template <typename Manager>
void NeverPurgesADriveWhoseFlushFails() {
  for (std::size_t failAfterDays : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(std::to_string(failAfterDays) + " days gone when the flushes begin to fail");
    Rig<Manager> rig;
    const char letter = rig.kLetter;
    const std::vector<std::string> days = rig.EightDaysTwoToGo(letter, kLateSpaceCases[0]);
    std::atomic<bool> failing{true};
    rig.platform.OnVolumeFlush([&](const std::string&) {
      if (failing.load() && rig.platform.RemovedCount() >= failAfterDays) {
        rig.platform.FailFlushes(letter, true);
      }
    });
    ASSERT_EQ(rig.manager.Start(), 0);
    ASSERT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() >= failAfterDays; }));
    ASSERT_TRUE(AwaitTicks(rig.platform, 6));
    EXPECT_EQ(rig.platform.RemovedCount(), failAfterDays) << "purged on a stale figure";
    EXPECT_EQ(rig.HandedOut(), 0) << "handed out on a stale figure";

    failing = false;
    rig.platform.FailFlushes(letter, false);
    EXPECT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() >= 2; }));
    ASSERT_TRUE(AwaitTicks(rig.platform, 5));
    rig.manager.Stop();
    EXPECT_EQ(rig.platform.Removed(), rig.Paths(letter, {days[0], days[1]}));
    EXPECT_EQ(rig.HandedOut(), letter);
    rig.platform.OnVolumeFlush(nullptr);
  }
}

TEST(ManagersOnLateSpace, ADriveWhoseFlushFailsIsNeverPurged) {
  ForBothManagers(&NeverPurgesADriveWhoseFlushFails<CSyncDiskSpaceMgr>,
                  &NeverPurgesADriveWhoseFlushFails<CAsyncDiskSpaceMgr>);
}

// The figure of the monitor's last flush, and a query that reads otherwise afterwards:
// the drive is handed out only when both are above the reserve (200 MB), and handing out
// flushes nothing.
template <typename Manager>
void HandsOutOnTheLowerFigure() {
  struct Case {
    const char* name;
    uint64_t atFlushMB;
    uint64_t queryMB;
    bool handedOut;
  } cases[] = {
      {"writes that the query does not show yet", 150, 900, false},
      {"space that went since the flush", 900, 150, false},
      {"both above the reserve", 300, 900, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig<Manager> rig;
    const char letter = rig.kLetter;
    rig.SetFree({{letter, c.atFlushMB}});
    rig.platform.CreditOnFlush(letter, 0, true);
    rig.Init(std::string(1, letter), 100, 200);  // a drive above 100 MB has room
    ASSERT_EQ(rig.manager.Start(), 0);
    ASSERT_TRUE(AwaitTicks(rig.platform, 2));
    rig.manager.Stop();
    rig.SetFree({{letter, c.queryMB}});
    const int flushes = rig.platform.Flushes(letter);
    for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(rig.HandedOut(), c.handedOut ? letter : 0);
    EXPECT_EQ(rig.platform.Flushes(letter), flushes) << "handing out flushed";
  }
}

TEST(ManagersOnLateSpace, HandingOutTakesTheLowerOfTheLastFlushAndAQuery) {
  ForBothManagers(&HandsOutOnTheLowerFigure<CSyncDiskSpaceMgr>,
                  &HandsOutOnTheLowerFigure<CAsyncDiskSpaceMgr>);
}

// The monitor's flush held for as long as the test likes: a writer asking for a drive with
// a new key (which takes both manager locks in the per-key manager) is answered meanwhile.
template <typename Manager>
void HandsOutWhileAFlushIsUnderWay() {
  Rig<Manager> rig;
  const char letter = rig.kLetter;
  rig.platform.CreditOnFlush(letter, 0, true);
  rig.Init(std::string(1, letter));
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  std::atomic<bool> held{false};
  rig.platform.OnVolumeFlush([&](const std::string&) {
    std::unique_lock<std::mutex> wait(gate);
    held = true;
    opened.wait(wait, [&] { return open; });
  });
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  std::atomic<int> answer{-1};
  std::thread writer([&] { answer = rig.manager.GetCurrentDisk(rig.manager.GetDiskKey()); });
  EXPECT_TRUE(WaitUntil([&] { return answer.load() != -1; }, std::chrono::seconds(10)))
      << "the writer waited for the flush";
  {
    std::lock_guard<std::mutex> release(gate);
    open = true;
  }
  opened.notify_all();
  writer.join();
  rig.manager.Stop();
  EXPECT_EQ(answer.load(), letter);
  rig.platform.OnVolumeFlush(nullptr);
}

TEST(ManagersOnLateSpace, HandingOutNeverWaitsForAFlush) {
  ForBothManagers(&HandsOutWhileAFlushIsUnderWay<CSyncDiskSpaceMgr>,
                  &HandsOutWhileAFlushIsUnderWay<CAsyncDiskSpaceMgr>);
}

}  // namespace
}  // namespace diskspace
