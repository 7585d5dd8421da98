// The per-key manager over drives whose free space the test sets and changes as it goes.
//
// Drives J and K are real test volumes (the stored data lies there, under a root-directory
// flag of this test's own); Q is a fixed drive that exists only in the faked discovery, R a
// removable one and C the system drive. Thresholds are the defaults (800 and 200 MB).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager_rig.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/stored_data.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using testing::AwaitTicks;
using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::StoredData;
using testing::WaitUntil;

// The real-time sleeps below are multiples of this, so they stay many ticks long if the rig's tick
// changes.
constexpr uint32_t kTickMs = testing::kRigTickMs;
using testing::FreeMap;
using testing::kFails;
using testing::kNoTotal;

// One manager over its own platform and stored data.
struct Rig : testing::ManagerRig<CAsyncDiskSpaceMgr> {
  // The letters are the faked fixed drives of each rig; Q takes no part in a sequence here and
  // shows only in GetDiskTotal, which counts 3 where the sequence "JK" counts 2.
  Rig() : ManagerRig("JKQ") {}
};

// Takes a copy, so the caller's list keeps its order. For comparisons where the order of the data
// directories within one day is left open.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One step of a script of host calls.
struct Step {
  // One struct serves every operation, so the meaning of its fields depends on op; the helpers
  // below fill them in, with 0 or null for what an operation does not use.
  enum Op { kAsk, kRelease, kSet, kKeysOn } op;
  int32_t key;          // kAsk, kRelease; kSet: the count (-2: the letters' length)
  const char* letters;  // kSet (may be null); kKeysOn: the letter
  int32_t expected;     // kAsk: the letter returned; kSet: the result; kKeysOn: the count
};
// A letter of 0 means that no drive is handed out, which is also the answer for a key bound to a
// drive without room.
Step Ask(int32_t key, char letter) { return {Step::kAsk, key, nullptr, letter}; }
Step Release(int32_t key) { return {Step::kRelease, key, nullptr, 0}; }
// The default count stands for the length of the letters. It is -2 because 0 and -1 are counts the
// cases really pass. Null letters need an explicit count, since their length cannot be taken.
Step Set(const char* letters, int32_t result, int32_t count = -2) {
  return {Step::kSet, count, letters, result};
}
Step KeysOn(const char* letter, int32_t count) { return {Step::kKeysOn, 0, letter, count}; }

// The drive with the fewest keys wins and a tie goes to the earlier place in the sequence. In the
// first case J and K stand at 2 and 1 after three keys; releasing key 1 makes it 1 to 1, so key 4
// gets J again. With J at 0 MB, key 1 is answered 0 yet counts on J, which is why key 2 goes to K.
TEST(AsyncManager, KeysAreBoundToTheLeastUsedDriveAndKeepIt) {
  struct Case {
    const char* name;
    FreeMap free;
    std::vector<Step> steps;
  } cases[] = {
      {"J, K gives J, K, J; after the first is released the next gets J",
       {},
       {Ask(1, 'J'), Ask(2, 'K'), Ask(3, 'J'), KeysOn("J", 2), KeysOn("K", 1), Release(1),
        KeysOn("J", 1), Ask(4, 'J'), KeysOn("J", 2), KeysOn("K", 1)}},
      {"a bound key asking again keeps its drive and changes no count",
       {},
       {Ask(1, 'J'), Ask(1, 'J'), Ask(1, 'J'), KeysOn("J", 1), KeysOn("K", 0), Ask(2, 'K')}},
      {"a new sequence drops every binding; the first to ask, bound before or not, gets its "
       "first drive",
       {},
       {Ask(1, 'J'), Ask(2, 'K'), Set("KJ", 1), KeysOn("J", 0), KeysOn("K", 0), Ask(2, 'K'),
        Ask(1, 'J'), Ask(3, 'K'), KeysOn("K", 2)}},
      {"releasing a key without a binding changes nothing",
       {},
       {Ask(1, 'J'), Release(99), KeysOn("J", 1), Release(1), Release(1), KeysOn("J", 0),
        Ask(2, 'J'), Set("JK", 1), Release(2), KeysOn("J", 0), Ask(3, 'J'), KeysOn("J", 1)}},
      {"J, J, K chooses as J, K does",
       {},
       {Set("JJK", 1), Ask(1, 'J'), Ask(2, 'K'), Ask(3, 'J'), Ask(4, 'K'), KeysOn("J", 2),
        KeysOn("K", 2)}},
      {"letters outside the system list are dropped; an empty sequence binds keys to no drive "
       "until a sequence is given",
       {},
       {Set("jRCZ", 1), Ask(1, 0), Ask(1, 0), Set("K", 1), Ask(1, 'K'), KeysOn("K", 1)}},
      {"no letters change nothing",
       {},
       {Ask(1, 'J'), Set(nullptr, 0, 2), Set("K", 0, 0), Set("K", 0, -1), KeysOn("J", 1),
        Ask(1, 'J'), Ask(2, 'K')}},
      {"free space plays no part in the choice",
       {{'J', 0}},
       {Ask(1, 0), KeysOn("J", 1), Ask(2, 'K'), Ask(3, 0), KeysOn("J", 2)}},
      {"any integer is a key", {}, {Ask(-7, 'J'), Ask(0, 'K'), Ask(INT_MIN, 'J'), Ask(INT_MAX, 'K')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Of the tests here only this one replaces the faked drives, for the case whose sequence names
    // letters that must be dropped. The stored data is not used: no step purges anything.
    rig.platform.SetDrives("JKQZ", "R", 'C');
    // An empty map leaves J and K with the rig's own free space, which is above the reserve, as
    // those cases expect their letters back.
    rig.SetFree(c.free);
    rig.Init("JK");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.op) {
        case Step::kAsk:
          // The expected value is narrowed to a char so that a 0 compares equal to the "no drive"
          // answer.
          EXPECT_EQ(rig.manager.GetCurrentDisk(s.key), static_cast<char>(s.expected));
          break;
        case Step::kRelease:
          rig.manager.ReleaseDiskKey(s.key);
          break;
        case Step::kSet: {
          // The string is built only when the count is -2, so the step with null letters, which
          // gives a count of 2, never reaches it.
          const int32_t count =
              s.key == -2 ? static_cast<int32_t>(std::string(s.letters).size()) : s.key;
          EXPECT_EQ(rig.manager.SetDiskSequence(s.letters, count), s.expected);
          break;
        }
        case Step::kKeysOn:
          EXPECT_EQ(rig.manager.KeysOn(s.letters[0]), s.expected);
          break;
      }
    }
  }
}

// The comparison with the reserve of 200 MB is strict: 201 is handed out, 200 is not. A failed
// measurement and a total of 0 count as no room. In each case the binding itself survives, so the
// key gets the same drive back once there is room.
TEST(AsyncManager, ABoundDriveIsHandedOutOnlyAboveTheReserveAndMeasuredOnEveryCall) {
  struct Case {
    const char* name;
    uint64_t freeMB;
    bool handedOut;
  } cases[] = {
      {"201 MB", 201, true},
      {"exactly 200 MB", 200, false},
      {"no space", 0, false},
      {"cannot be measured", kFails, false},
      {"its total reads 0", kNoTotal, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Init("JK");
    ASSERT_EQ(rig.manager.GetCurrentDisk(7), 'J');
    rig.SetFree({{'J', c.freeMB}});
    // Forgets the measurements made by the first ask, so that the list below holds just those of
    // the three repeated asks.
    rig.platform.ClearSpaceQueries();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rig.manager.GetCurrentDisk(7), c.handedOut ? 'J' : 0);
    }
    // Exactly three entries, all for J: no answer comes from a remembered measurement, and a low J
    // does not make the manager look at K for a replacement.
    EXPECT_EQ(rig.platform.SpaceQueries(), std::vector<std::string>(3, "J:"));
    rig.SetFree({{'J', 900}});
    EXPECT_EQ(rig.manager.GetCurrentDisk(7), 'J') << "the binding stayed";
    // Five asks by key 7 count as one key. J therefore has 1 and K has 0, and the next key goes to
    // K.
    EXPECT_EQ(rig.manager.KeysOn('J'), 1);
    EXPECT_EQ(rig.manager.GetCurrentDisk(8), 'K');
  }
}

// A drive is chosen only while its count is below kNoBetterCount. The key that comes after that is
// remembered as bound to no drive, so a place that becomes free later helps new keys but not that
// one.
TEST(AsyncManager, NoDriveTakesMoreThanTenThousandKeys) {
  Rig rig;
  rig.Init("J");
  // ASSERT rather than EXPECT, so that a failure ends the test at the first wrong key instead of
  // reporting thousands.
  for (int32_t key = 1; key <= CAsyncDiskSpaceMgr::kNoBetterCount; ++key) {
    ASSERT_EQ(rig.manager.GetCurrentDisk(key), 'J') << key;
  }
  const int32_t spare = CAsyncDiskSpaceMgr::kNoBetterCount + 1;
  EXPECT_EQ(rig.manager.GetCurrentDisk(spare), 0);
  // The spare key was answered with no drive and so must not have raised the count.
  EXPECT_EQ(rig.manager.KeysOn('J'), CAsyncDiskSpaceMgr::kNoBetterCount);
  rig.manager.ReleaseDiskKey(1);
  EXPECT_EQ(rig.manager.GetCurrentDisk(spare), 0) << "a key bound to no drive keeps it";
  EXPECT_EQ(rig.manager.GetCurrentDisk(spare + 1), 'J');
  rig.manager.Done();
  EXPECT_EQ(rig.manager.KeysOn('J'), 0) << "Done empties the maps";
}

// The pass walks the sequence and measures at each place. With "JJK", 500 MB and 10 MB a file, the
// first day's two files bring J to 520, still low, so the second place takes the next day. With
// "JJ", 700 MB and 100 MB a file, J reaches 900 after the first day and its second place deletes
// nothing.
TEST(AsyncManager, APassPurgesEachLowDriveOncePerPlaceInTheSequence) {
  const std::vector<std::string> onJ = {"@1/2026-01-01/a.rec", "@2/2026-01-01/b.rec",
                                        "@1/2026-01-02/a.rec", "@1/2026-01-03/a.rec"};
  const std::vector<std::string> onK = {"@1/2025-12-31/a.rec", "@1/2026-01-02/b.rec"};
  struct Case {
    const char* name;
    std::string sequence;
    FreeMap free;
    uint64_t creditJ;
    int32_t run;
    std::vector<std::string> removedJ;
    std::vector<std::string> removedK;
  } cases[] = {
      {"at exactly the cleanup threshold a drive loses its oldest day, in every data "
       "directory; above it nothing",
       "JK", {{'J', 800}, {'K', 801}}, 0, 1, {onJ[0], onJ[1]}, {}},
      {"every low drive loses its own oldest day", "JK", {{'J', 500}, {'K', 500}}, 0, 1,
       {onJ[0], onJ[1]}, {onK[0]}},
      {"a drive listed twice loses two days while it stays low", "JJK", {{'J', 500}}, 10, 1,
       {onJ[0], onJ[1], onJ[2]}, {}},
      {"but not while the space of its first day has yet to show", "JJK", {{'J', 500}}, 0, 1,
       {onJ[0], onJ[1]}, {}},
      {"a drive listed twice is measured again at its second place", "JJ", {{'J', 700}}, 100, 1,
       {onJ[0], onJ[1]}, {}},
      {"a drive that cannot be measured is never purged", "JK", {{'J', 500}, {'K', kFails}}, 0, 1,
       {onJ[0], onJ[1]}, {}},
      {"nor is one whose total reads 0", "JK", {{'J', 500}, {'K', kNoTotal}}, 0, 1,
       {onJ[0], onJ[1]}, {}},
      {"drives outside the sequence are left alone", "K", {{'J', 0}}, 0, 1, {}, {}},
      {"a cleared run flag purges nothing", "JK", {{'J', 0}, {'K', 0}}, 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Files('J', onJ);
    rig.Files('K', onK);
    rig.Init(c.sequence);
    rig.SetFree(c.free);
    // Each file deleted from J gives back this many MB at once; 0 stands for space that does not
    // show.
    rig.platform.CreditPerFile('J', c.creditJ);
    // CheckAllDisks is called directly with a run flag of the test's own, so exactly one pass
    // runs, on this thread, and nothing needs waiting for.
    std::atomic<int32_t> run{c.run};
    rig.manager.CheckAllDisks(run);

    std::vector<std::string> expected = rig.Paths('J', c.removedJ);
    for (const std::string& path : rig.Paths('K', c.removedK)) expected.push_back(path);
    // What the host was told and what the platform deleted must both match. These are lists, not
    // sets, so a file reported or deleted twice would fail.
    EXPECT_EQ(Sorted(rig.reports.Paths()), Sorted(expected));
    EXPECT_EQ(Sorted(rig.platform.Removed()), Sorted(expected));
    // Looks at the stored files themselves, so that each file not named as removed is shown to be
    // still there.
    for (const std::string& path : onJ) {
      const bool gone = std::count(c.removedJ.begin(), c.removedJ.end(), path) != 0;
      EXPECT_EQ(rig.data.Exists('J', path), !gone) << path;
    }
    for (const std::string& path : onK) {
      const bool gone = std::count(c.removedK.begin(), c.removedK.end(), path) != 0;
      EXPECT_EQ(rig.data.Exists('K', path), !gone) << path;
    }
  }
}

// Each day holds one file, so counting removed files counts days. From 700 MB the three purges
// lead to 750, 800 and 850; 800 is still low because the threshold itself counts as low.
TEST(AsyncManager, TheMonitorPurgesALowDriveOnceATickUntilItHasRoom) {
  Rig rig;
  const std::vector<std::string> days = {"@1/2026-01-01/a.rec", "@1/2026-01-02/a.rec",
                                         "@1/2026-01-03/a.rec", "@1/2026-01-04/a.rec",
                                         "@1/2026-01-05/a.rec"};
  rig.Files('J', days);
  rig.Files('K', {"@1/2025-01-01/a.rec"});
  rig.Init("JK");
  rig.SetFree({{'J', 700}});
  rig.platform.CreditPerFile('J', 50);  // 750, then exactly 800 (still low), then 850
  ASSERT_EQ(rig.manager.GetCurrentDisk(1), 'J');

  const int threadsBefore = CThreadBox::LiveThreads();
  ASSERT_EQ(rig.manager.Start(), 0);
  EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == threadsBefore + 1; }))
      << "the cleanup thread ends at once";
  EXPECT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() == 3; }));
  // Further ticks are let pass before the list is compared, which gives an unwanted fourth purge
  // the chance to show.
  ASSERT_TRUE(AwaitTicks(rig.platform, 3));
  // Compared unsorted on purpose: the days must go oldest first.
  EXPECT_EQ(rig.platform.Removed(), rig.Paths('J', {days[0], days[1], days[2]}));
  EXPECT_LE(rig.platform.RemovedCount(), static_cast<std::size_t>(rig.platform.TimedWaits()))
      << "at most one day a tick";
  EXPECT_TRUE(rig.data.Exists('J', days[3]));
  EXPECT_TRUE(rig.data.Exists('K', "@1/2025-01-01/a.rec"));
  EXPECT_EQ(rig.manager.GetCurrentDisk(1), 'J');
}

// A purge whose space does not show is not followed by another on that drive until it
// shows, for two ticks at most: pass after pass on a low drive, the days each pass deletes.
TEST(AsyncManager, APurgeWhoseSpaceDoesNotShowWaitsForItTwoTicksAtMost) {
  // Where the space of a deleted day appears: at once, never, or at the next flush of the drive.
  // The last two differ in whether the file system says that space is still to come.
  enum Credit { kShownAtOnce, kNeverShown, kShownOnFlushTold, kShownOnFlushUntold };
  struct Case {
    const char* name;
    std::string sequence;
    Credit credit;
    std::vector<std::size_t> daysPerPass;
    int flushes;
  } cases[] = {
      {"space that shows at once: a day a pass", "J", kShownAtOnce, {1, 1, 1, 1}, 0},
      {"space that never shows: a day every other pass", "J", kNeverShown, {1, 0, 1, 0}, 2},
      {"nor when the drive is listed twice", "JJ", kNeverShown, {1, 0, 1, 0}, 2},
      {"space returned at the next commit, as the file system says: each pass's flush shows "
       "the last day's",
       "J", kShownOnFlushTold, {1, 1, 1, 1}, 4},
      {"space held back without a word: the flush after the first day finds it out", "J",
       kShownOnFlushUntold, {1, 1, 1, 1}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Six days are more than the four that any case deletes, so a pass that deletes nothing does
    // so by choice and not for want of days.
    rig.Days('J', 6);
    rig.Init(c.sequence);
    rig.SetFree({{'J', 500}});
    // At 10 MB a file J rises from 500 to 540 at most in four passes, so it stays low throughout
    // and only the waiting rule can hold a purge back.
    if (c.credit == kShownAtOnce) rig.platform.CreditPerFile('J', 10);
    if (c.credit == kShownOnFlushTold || c.credit == kShownOnFlushUntold) {
      rig.platform.CreditOnFlush('J', 10, c.credit == kShownOnFlushTold);
    }
    std::atomic<int32_t> run{1};
    std::vector<std::size_t> daysPerPass;
    for (std::size_t pass = 0; pass < c.daysPerPass.size(); ++pass) {
      // The difference per pass shows when the purges happen, which a total would hide: {1, 0, 1,
      // 0} means a pass that waits after each purge.
      const std::size_t before = rig.platform.RemovedCount();
      rig.manager.CheckAllDisks(run);
      daysPerPass.push_back(rig.platform.RemovedCount() - before);
    }
    EXPECT_EQ(daysPerPass, c.daysPerPass);
    EXPECT_EQ(rig.platform.Flushes('J'), c.flushes);
  }
}

// J stays at 0 MB since no space is credited, so it is low all the time and only the monitor's
// running or not decides whether days go.
TEST(AsyncManager, NothingIsPurgedBeforeStartOrAfterStop) {
  Rig rig;
  rig.Files('J', {"@1/2026-01-01/a.rec", "@1/2026-01-02/a.rec", "@1/2026-01-03/a.rec"});
  rig.Init("J");
  rig.SetFree({{'J', 0}});
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * kTickMs));
  EXPECT_EQ(rig.platform.RemovedCount(), 0u);

  ASSERT_EQ(rig.manager.Start(), 0);
  EXPECT_TRUE(WaitUntil([&] { return rig.platform.RemovedCount() >= 1; }));
  rig.manager.Stop();
  // Read after Stop has returned; read earlier, a pass still under way could add to it and fail
  // the comparison for no reason.
  const std::size_t removed = rig.platform.RemovedCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * kTickMs));
  EXPECT_EQ(rig.platform.RemovedCount(), removed);
  EXPECT_EQ(rig.manager.GetCurrentDisk(5), 0) << "bound to J, at 0 MB";
  // Stopping ends only the purging: the manager still binds keys and takes a new sequence.
  EXPECT_EQ(rig.manager.SetDiskSequence("J", 1), 1);
}

// The monitor holds the sequence lock through a whole pass, the host's callbacks included:
// what needs the sequence waits for the pass, and the counts, which take no lock, do not.
TEST(AsyncManager, APassHoldsTheSequenceLockThroughItsCallbacks) {
  Rig rig;
  rig.Files('J', {"@1/2026-01-01/a.rec", "@1/2026-01-02/a.rec"});
  rig.Init("JK");
  rig.SetFree({{'J', 0}});
  // Binding key 1 to J first makes K the least used drive, so key 42 below has one definite
  // answer.
  ASSERT_EQ(rig.manager.GetCurrentDisk(1), 0) << "bound to J, at 0 MB";
  // Set before Start, so that the monitor's first report already blocks inside the callback and
  // the pass stays open until Release.
  rig.reports.HoldReports();
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rig.reports.Held(); }));

  std::atomic<int> done{0};
  char sequence[8] = {};
  std::vector<std::thread> hosts;
  hosts.emplace_back([&] {
    EXPECT_EQ(rig.manager.GetCurrentDisk(42), 'K');
    done.fetch_add(1);
  });
  hosts.emplace_back([&] {
    EXPECT_EQ(rig.manager.GetDiskSequence(sequence, sizeof sequence), 1);
    done.fetch_add(1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Called on this thread while the pass is held: if these counts took the sequence lock, the test
  // would hang here.
  EXPECT_EQ(rig.manager.GetCurrentDiskTotal(), 2);
  EXPECT_EQ(rig.manager.GetDiskTotal(), 3);
  EXPECT_EQ(done.load(), 0) << "a new key and a copy of the sequence wait for the pass";
  // Must come before the joins, as both host threads wait for the pass that this lets go on. The
  // copied sequence is read only after them.
  rig.reports.Release();
  for (std::thread& t : hosts) t.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(std::string(sequence), "JK");
}

// A host whose callback waits for the host while the host releases the manager: the monitor
// outlives its stop inside a pass, holding the sequence lock, and a host thread asking for a
// new key's disk holds the key lock while it waits for that pass. Done must return all the
// same, and leave no binding behind once they are through.
TEST(AsyncManager, DoneNeverWaitsForAPassThatOutlivedItsStopAndLeavesNoBinding) {
  const int liveBefore = CThreadBox::LiveThreads();
  Rig rig;
  rig.Files('J', {"@1/2026-01-01/a.rec"});
  rig.Init("JK");
  rig.SetFree({{'J', 0}});
  ASSERT_EQ(rig.manager.GetCurrentDisk(1), 0) << "bound to J, at 0 MB";
  rig.reports.HoldReports();
  // Shortens how long a stop waits for its thread, so that Stop gives up on the held monitor soon.
  // It is optional so that it can be ended by hand, after the threads are joined.
  std::optional<testing::ScopedStopWait> stopWait(100);
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rig.reports.Held(); }));

  // -1 is neither a letter nor 0, so it shows that the call has not returned yet.
  std::atomic<int32_t> asked{-1};
  std::thread asker([&] { asked = rig.manager.GetCurrentDisk(2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // it waits for the pass
  std::atomic<bool> released{false};
  // Stop and Done run on a thread of their own so that, should Done block, the wait below runs out
  // and reports it, and the later Release still lets everything finish.
  std::thread host([&] {
    rig.manager.Stop();
    rig.manager.Done();
    released = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }, std::chrono::seconds(20)))
      << "Done waits for the pass";
  EXPECT_EQ(asked.load(), -1) << "the asker still waits";
  rig.reports.Release();
  host.join();
  asker.join();
  stopWait.reset();
  EXPECT_EQ(asked.load(), 0) << "the key came after Done emptied the sequence";
  // The monitor outlived its stop, so no join covers it; its end is awaited before the bindings
  // are checked.
  EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore; }));

  // Both keys asked before Done went through; neither keeps a disk.
  rig.SetFree({{'J', 900}});
  EXPECT_EQ(rig.manager.KeysOn('J'), 0);
  // The sequence is left empty. With J at 900 MB, a binding of key 1 that had survived Done would
  // be answered with J, so a 0 here proves it gone.
  rig.manager.Init(800, 200, nullptr, 0);
  EXPECT_EQ(rig.manager.GetCurrentDisk(1), 0) << "a binding from before Done";
  EXPECT_EQ(rig.manager.SetDiskSequence("JK", 2), 1);
  EXPECT_EQ(rig.manager.GetCurrentDisk(3), 'J');
  // Counts key 3 alone: nothing from keys 1 and 2 was carried over.
  EXPECT_EQ(rig.manager.KeysOn('J'), 1);
}

// The run flag is looked at between data directories as well as between drives, so a stop lets the
// directory under way finish and begins no other.
TEST(AsyncManager, AStopDuringAPassEndsItAfterTheDriveBeingPurged) {
  Rig rig;
  rig.Files('J', {"@1/2026-01-01/a.rec", "@1/2026-01-01/b.rec", "@2/2026-01-01/c.rec"});
  rig.Files('K', {"@1/2025-12-31/a.rec"});
  rig.Init("JK");
  rig.SetFree({{'J', 0}, {'K', 0}});
  rig.reports.HoldReports();
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return rig.reports.Held(); }));
  // J was measured before its purge began; from here on the list holds only what the pass measures
  // after being held.
  rig.platform.ClearSpaceQueries();

  std::thread stopper([&] { rig.manager.Stop(); });
  // The pass is released only once the stop is joining the monitor. Released earlier, it could
  // move on to the second directory or to K before being told to stop.
  EXPECT_TRUE(WaitUntil([&] { return rig.platform.Joins() >= 1; })) << "the stop has begun";
  rig.reports.Release();
  stopper.join();

  // The data directory whose removal was under way is done; the other keeps its copy of
  // the day, and K, next in the sequence, is not looked at.
  const std::vector<std::string> first = rig.Paths('J', {"@1/2026-01-01/a.rec", "@1/2026-01-01/b.rec"});
  const std::vector<std::string> second = rig.Paths('J', {"@2/2026-01-01/c.rec"});
  const std::vector<std::string> removed = Sorted(rig.platform.Removed());
  // Either data directory may come first, but its files go together: one of two, or a mix of both
  // directories, fails.
  EXPECT_TRUE(removed == first || removed == second) << removed.size() << " removed";
  EXPECT_NE(rig.data.Exists('J', "@1/2026-01-01/a.rec"), rig.data.Exists('J', "@2/2026-01-01/c.rec"));
  EXPECT_TRUE(rig.data.Exists('K', "@1/2025-12-31/a.rec"));
  const std::vector<std::string> queries = rig.platform.SpaceQueries();
  EXPECT_EQ(std::count(queries.begin(), queries.end(), "K:"), 0) << "K was measured";
}

}  // namespace
}  // namespace diskspace
