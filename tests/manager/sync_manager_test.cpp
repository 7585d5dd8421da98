// The single-disk manager over drives whose free space the test sets and changes as it goes.
//
// Drives H and I are real test volumes (the stored data lies there, under a root-directory
// flag of this test's own); Q is a fixed drive that exists only in the faked discovery, R a
// removable one and C the system drive. Thresholds are the defaults (800 and 200 MB)
// unless a case says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/CSyncDiskSpaceMgr.h"
#include "manager_rig.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/stored_data.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using testing::AwaitTicks;
using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::StoredData;
using testing::WaitUntil;

using testing::FreeMap;
using testing::kFails;
using testing::kNoTotal;

// One manager over its own platform and stored data.
struct Rig : testing::ManagerRig<CSyncDiskSpaceMgr> {
  Rig() : ManagerRig("HIQ") {}
};

// Runs the cleanup procedure on a thread of the test with a wake event of the test's own:
// nothing but Wake() wakes it, so each wake is exactly one series of purge passes, and a
// series has ended when the procedure waits again.
class CleanupDriver {
 public:
  explicit CleanupDriver(Rig& rig)
      : rig_(rig),
        wake_(rig.platform, rig.platform.NewEvent()),
        thread_([this] { rig_.manager.CleanupProc(&run_, &wake_); }) {
    EXPECT_TRUE(WaitUntil([&] { return rig_.platform.UntimedWaitCount() >= 1; }));
  }
  ~CleanupDriver() {
    run_.store(0);
    wake_.Set();
    thread_.join();
  }
  // One wake; returns once the series it started has ended.
  void Wake() {
    const std::size_t waits = rig_.platform.UntimedWaitCount();
    wake_.Set();
    EXPECT_TRUE(WaitUntil([&] { return rig_.platform.UntimedWaitCount() > waits; }));
  }

 private:
  Rig& rig_;
  std::atomic<int32_t> run_{1};
  WakeEvent wake_;
  std::thread thread_;
};

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// "H:\<flag>1\2026-01-03\a.rec" -> "2026-01-03"
std::string DayOf(const std::string& path) {
  std::size_t first = path.find('\\', 3);
  std::size_t second = path.find('\\', first + 1);
  return path.substr(first + 1, second - first - 1);
}

TEST(SyncManager, InitChoosesTheFirstDriveOfTheSequenceAboveTheCleanupThreshold) {
  struct Case {
    const char* name;
    std::string sequence;
    FreeMap free;
    uint32_t cleanupMB;
    std::string kept;  // the sequence after the system-list filter
    char current;
    char handedOut;  // GetCurrentDisk, reserve 200 MB
  } cases[] = {
      {"first drive low, second with room", "HI", {{'H', 700}, {'I', 900}}, 800, "HI", 'I', 'I'},
      {"exactly the cleanup threshold is not chosen", "HI", {{'H', 800}, {'I', 801}}, 800, "HI",
       'I', 'I'},
      {"no drive above the threshold", "HI", {{'H', 800}, {'I', 500}}, 800, "HI", 0, 0},
      {"a drive that cannot be measured is never chosen", "HI", {{'H', kFails}, {'I', 900}}, 800,
       "HI", 'I', 'I'},
      {"nor one whose total reads 0", "HI", {{'H', kNoTotal}, {'I', 900}}, 800, "HI", 'I', 'I'},
      {"the sequence's order, not the letters'", "IH", {}, 800, "IH", 'I', 'I'},
      {"lower case, removable, system and Z drives are dropped", "hRCZI", {{'I', 850}}, 800, "I",
       'I', 'I'},
      {"thresholds compare unsigned", "H", {{'H', 100}}, 0x80000000u, "H", 0, 0},
      {"a threshold of 0 takes any drive with a megabyte free", "HI", {{'H', 0}, {'I', 1}}, 0,
       "HI", 'I', 0},
      {"no sequence, no current disk", "", {}, 800, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.platform.SetDrives("HIQZ", "R", 'C');
    rig.SetFree(c.free);
    rig.Init(c.sequence, c.cleanupMB);
    EXPECT_EQ(rig.Sequence(), c.kept);
    EXPECT_EQ(rig.manager.CurrentDisk(), c.current);
    EXPECT_EQ(rig.manager.GetCurrentDisk(0), c.handedOut);
  }
}

TEST(SyncManager, GetCurrentDiskHandsOutTheCurrentDiskOnlyAboveTheReserve) {
  struct Case {
    const char* name;
    uint32_t reserveMB;
    uint64_t freeMB;
    bool handedOut;
  } cases[] = {
      {"201 MB", 200, 201, true},
      {"exactly 200 MB", 200, 200, false},
      {"low but above the reserve", 200, 800, true},
      {"no space", 200, 0, false},
      {"cannot be measured", 200, kFails, false},
      {"its total reads 0", 200, kNoTotal, false},
      {"reserve 0, one megabyte", 0, 1, true},
      {"reserve 0, nothing", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Init("HI", 800, c.reserveMB);
    ASSERT_EQ(rig.manager.CurrentDisk(), 'H');
    rig.SetFree({{'H', c.freeMB}});
    // Every key gets the same answer, issued or not.
    const int32_t key = rig.manager.GetDiskKey();
    for (int32_t k : {key, 0, -5, INT_MAX}) {
      EXPECT_EQ(rig.manager.GetCurrentDisk(k), c.handedOut ? 'H' : 0) << k;
    }
    EXPECT_EQ(rig.manager.CurrentDisk(), 'H') << "asking drops nothing";
    rig.manager.Done();
    EXPECT_EQ(rig.manager.GetCurrentDisk(key), 0) << "after Done";
  }
}

TEST(SyncManager, SetDiskSequenceKeepsACurrentDiskStillInIt) {
  struct Case {
    const char* name;
    const char* letters;  // null: a null pointer
    int32_t count;
    FreeMap free;
    int32_t result;
    std::string sequence;
    char current;
  } cases[] = {
      {"still in it at 100 MB", "IH", 2, {{'H', 100}}, 1, "IH", 'H'},
      {"not in it, no drive with room", "I", 1, {{'H', 100}, {'I', 500}}, 1, "I", 0},
      {"not in it, its first drive with room", "IQ", 2, {{'I', 800}, {'Q', 801}}, 1, "IQ", 'Q'},
      {"a letter given twice goes in twice", "QQ", 2, {}, 1, "QQ", 'Q'},
      {"only letters outside the system list", "hqR", 3, {}, 1, "", 0},
      {"null letters", nullptr, 2, {{'H', 100}}, 0, "HI", 'H'},
      {"count 0", "Q", 0, {}, 0, "HI", 'H'},
      {"count -1", "Q", -1, {}, 0, "HI", 'H'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Init("HI");
    ASSERT_EQ(rig.manager.CurrentDisk(), 'H');
    rig.SetFree(c.free);
    EXPECT_EQ(rig.manager.SetDiskSequence(c.letters, c.count), c.result);
    EXPECT_EQ(rig.Sequence(), c.sequence);
    EXPECT_EQ(rig.manager.CurrentDisk(), c.current);
  }
}

// Free-space queries of one drive wait until the test lets them go.
class HeldQueriesPlatform : public FaultyPlatform {
 public:
  void Hold(char letter) {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = letter;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = 0;
    released_.notify_all();
  }
  bool Waiting() const { return waiting_.load() > 0; }

  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (held_ != 0 && drive[0] == held_) {
        waiting_.fetch_add(1);
        released_.wait(hold, [&] { return held_ == 0; });
        waiting_.fetch_sub(1);
      }
    }
    return FaultyPlatform::DiskSpace(drive, freeToCaller, total);
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  char held_ = 0;
  std::atomic<int> waiting_{0};
};

// Done on one thread while SetDiskSequence, on another, measures the drives of its new
// sequence: whatever the order, no current disk outlives Done, so a later Init chooses from
// its own sequence alone.
TEST(SyncManager, DoneDuringASetDiskSequenceLeavesNoCurrentDisk) {
  HeldQueriesPlatform platform;
  platform.SetDrives("HIQ", "R", 'C');
  for (char letter : {'H', 'I', 'Q'}) platform.SetFreeMB(letter, 900);
  CSyncDiskSpaceMgr manager(platform);
  manager.Init(800, 200, "H", 1);
  ASSERT_EQ(manager.CurrentDisk(), 'H');

  platform.Hold('I');
  std::thread setter([&] { manager.SetDiskSequence("I", 1); });  // H goes, I is measured
  ASSERT_TRUE(WaitUntil([&] { return platform.Waiting(); }));
  std::atomic<bool> released{false};
  std::thread host([&] {
    manager.Done();
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released.load()) << "Done waits for the change under way";
  platform.Release();
  setter.join();
  host.join();
  EXPECT_EQ(manager.CurrentDisk(), 0);
  EXPECT_EQ(manager.GetCurrentDiskTotal(), 0);

  manager.Init(800, 200, "Q", 1);
  EXPECT_EQ(manager.GetCurrentDisk(0), 'Q');
  manager.Done();
}

TEST(SyncManager, TheMonitorMovesToTheFirstDriveWithRoomAndDeletesNothing) {
  struct Case {
    const char* name;
    uint64_t currentFreeMB;
  } cases[] = {
      {"current disk low", 500},
      {"current disk at exactly the cleanup threshold", 800},
      {"current disk dropped at the reserve, another chosen in the same tick", 150},
      {"current disk cannot be measured", kFails},
      {"current disk's total reads 0", kNoTotal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Files('H', {"@1/2026-01-01/a.rec"});
    rig.Init("HQI");
    ASSERT_EQ(rig.manager.CurrentDisk(), 'H');
    ASSERT_EQ(rig.manager.Start(), 0);
    ASSERT_TRUE(AwaitTicks(rig.platform, 1));
    rig.SetFree({{'Q', 700}, {'I', 900}});
    rig.SetFree({{'H', c.currentFreeMB}});
    EXPECT_TRUE(WaitUntil([&] { return rig.manager.CurrentDisk() == 'I'; }));
    ASSERT_TRUE(AwaitTicks(rig.platform, 3));
    EXPECT_EQ(rig.manager.CurrentDisk(), 'I');
    EXPECT_EQ(rig.manager.GetCurrentDisk(0), 'I');
    EXPECT_EQ(rig.platform.UntimedWaitCount(), 1u) << "the cleanup thread was woken";
    EXPECT_EQ(rig.platform.RemovedCount(), 0u);
    EXPECT_TRUE(rig.data.Exists('H', "@1/2026-01-01/a.rec"));
  }
}

TEST(SyncManager, TheMonitorDropsTheCurrentDiskAtOrBelowTheReserve) {
  struct Case {
    const char* name;
    uint64_t freeMB;
    char current;
  } cases[] = {
      {"exactly 200 MB: dropped", 200, 0},
      {"201 MB: kept, and handed out", 201, 'H'},
      {"cannot be measured: dropped", kFails, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Init("HI");
    ASSERT_EQ(rig.manager.CurrentDisk(), 'H');
    rig.SetFree({{'I', 500}});
    ASSERT_EQ(rig.manager.Start(), 0);
    rig.SetFree({{'H', c.freeMB}});
    ASSERT_TRUE(AwaitTicks(rig.platform, 2));
    EXPECT_EQ(rig.manager.CurrentDisk(), c.current);
    EXPECT_EQ(rig.manager.GetCurrentDisk(0), c.current);
  }
}

// Without a current disk, every tick first looks for a drive with room again, so a drive
// that regains room (the host or an operator freed space) is taken at the next tick even
// when there is nothing left to delete; only while none has room is the cleanup thread
// woken.
TEST(SyncManager, ADriveThatRegainsRoomWithoutACurrentDiskBecomesCurrent) {
  Rig rig;
  rig.SetFree({{'H', 500}, {'I', 500}});
  rig.Init("HI");
  ASSERT_EQ(rig.manager.CurrentDisk(), 0);
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(AwaitTicks(rig.platform, 3));
  EXPECT_EQ(rig.manager.CurrentDisk(), 0);
  EXPECT_GE(rig.platform.UntimedWaitCount(), 2u) << "each tick without room wakes the cleanup";

  rig.SetFree({{'I', 900}});
  EXPECT_TRUE(WaitUntil([&] { return rig.manager.CurrentDisk() == 'I'; }));
  EXPECT_EQ(rig.manager.GetCurrentDisk(0), 'I');
  ASSERT_TRUE(AwaitTicks(rig.platform, 2));
  const std::size_t waits = rig.platform.UntimedWaitCount();
  ASSERT_TRUE(AwaitTicks(rig.platform, 3));
  EXPECT_EQ(rig.platform.UntimedWaitCount(), waits) << "no more wakes once a drive has room";
}

// One wake of the cleanup thread: the series of purge passes it runs, with H current at
// 500 MB (chosen at 900) unless a case starts without a current disk.
TEST(SyncManager, OneWakeRunsPurgePassesOverAllDrivesUntilTheCurrentDiskHasRoom) {
  struct File {
    char letter;
    std::string path;
  };
  struct Case {
    const char* name;
    FreeMap freeAtInit;
    FreeMap free;
    FreeMap creditPerFile;
    std::vector<File> files;
    std::vector<File> removed;
    char current;
    int attempts;  // deletions tried in the whole series
  } cases[] = {
      {"oldest day first, from every data directory of every drive, until the current disk is "
       "above (not at) the threshold",
       {},
       {{'H', 500}, {'I', 100}},
       {{'H', 100}, {'I', 1}},
       {{'H', "@1/2026-01-01/a.rec"}, {'H', "@2/2026-01-01/b.rec"}, {'I', "@1/2026-01-01/c.rec"},
        {'I', "@1/2026-01-02/a.rec"}, {'H', "@1/2026-01-03/a.rec"}, {'I', "@1/2026-01-04/a.rec"},
        {'H', "@1/2026-01-05/a.rec"}, {'H', "@1/2026-01-06/a.rec"}},
       {{'H', "@1/2026-01-01/a.rec"}, {'H', "@2/2026-01-01/b.rec"}, {'I', "@1/2026-01-01/c.rec"},
        {'I', "@1/2026-01-02/a.rec"}, {'H', "@1/2026-01-03/a.rec"}, {'I', "@1/2026-01-04/a.rec"},
        {'H', "@1/2026-01-05/a.rec"}},
       'H',
       7},
      {"a day deleted from the second drive makes it current; the first stays low",
       {},
       {{'H', 500}, {'I', 700}},
       {{'I', 200}},
       {{'I', "@1/2026-01-01/a.rec"}, {'H', "@1/2026-01-02/a.rec"}, {'I', "@1/2026-01-03/a.rec"}},
       {{'I', "@1/2026-01-01/a.rec"}},
       'I',
       1},
      {"without a current disk one pass, whatever it freed",
       {{'H', 500}, {'I', 500}},
       {},
       {},
       {{'H', "@1/2026-01-01/a.rec"}, {'I', "@1/2026-01-01/b.rec"}, {'I', "@1/2026-01-02/a.rec"}},
       {{'H', "@1/2026-01-01/a.rec"}, {'I', "@1/2026-01-01/b.rec"}},
       0,
       2},
      {"a pass that deletes nothing ends the series; newer days stay",
       {},
       {{'H', 500}, {'I', 100}},
       {},
       {{'H', "@1/2026-01-01/stuck.rec"}, {'I', "@1/2026-01-02/a.rec"}},
       {},
       'H',
       1},
      {"a pass that deletes some files goes on, the next that deletes none ends it",
       {},
       {{'H', 500}, {'I', 100}},
       {{'H', 10}},
       {{'H', "@1/2026-01-01/a.rec"}, {'H', "@1/2026-01-01/stuck.rec"},
        {'H', "@1/2026-01-02/a.rec"}},
       {{'H', "@1/2026-01-01/a.rec"}},
       'H',
       3},
      {"a pass whose space does not show ends the series: the next waits for it",
       {},
       {{'H', 500}, {'I', 100}},
       {},
       {{'H', "@1/2026-01-01/a.rec"}, {'H', "@1/2026-01-02/a.rec"}},
       {{'H', "@1/2026-01-01/a.rec"}},
       'H',
       1},
      {"nothing to delete", {}, {{'H', 500}, {'I', 100}}, {}, {}, {}, 'H', 0},
      {"a drive that cannot be measured is never purged",
       {{'H', kFails}, {'I', 500}},
       {},
       {},
       {{'H', "@1/2026-01-01/a.rec"}, {'I', "@1/2026-01-02/b.rec"}},
       {{'I', "@1/2026-01-02/b.rec"}},
       0,
       1},
      {"nor is one whose total reads 0",
       {{'H', kNoTotal}, {'I', 500}},
       {},
       {},
       {{'H', "@1/2026-01-01/a.rec"}, {'I', "@1/2026-01-02/b.rec"}},
       {{'I', "@1/2026-01-02/b.rec"}},
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.platform.FailDeletesContaining("stuck");
    rig.data.AddDrive('H');
    rig.data.AddDrive('I');
    for (const File& f : c.files) rig.Files(f.letter, {f.path});
    rig.SetFree(c.freeAtInit);
    rig.Init("HI");
    rig.SetFree(c.free);
    for (const auto& [letter, mb] : c.creditPerFile) rig.platform.CreditPerFile(letter, mb);

    CleanupDriver cleanup(rig);
    cleanup.Wake();

    std::vector<std::string> expected;
    for (const File& f : c.removed) expected.push_back(rig.data.LibraryPath(f.letter, f.path));
    const std::vector<std::string> reported = rig.reports.Paths();
    EXPECT_EQ(Sorted(reported), Sorted(expected)) << "each deleted file once, with its path";
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end(),
                               [](const std::string& a, const std::string& b) {
                                 return DayOf(a) < DayOf(b);
                               }))
        << "oldest day first";
    for (const File& f : c.files) {
      const bool gone = std::find(expected.begin(), expected.end(),
                                  rig.data.LibraryPath(f.letter, f.path)) != expected.end();
      EXPECT_EQ(rig.data.Exists(f.letter, f.path), !gone) << f.letter << " " << f.path;
    }
    EXPECT_EQ(rig.manager.CurrentDisk(), c.current);
    const std::vector<FaultyPlatform::WaitMark> waits = rig.platform.UntimedWaits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].removed, expected.size()) << "the whole series ran on one wake";
    EXPECT_EQ(waits[1].attempts, c.attempts);
  }
}

// Wakes that the monitor gives while a series runs collapse into one more series. That one
// must delete nothing once the current disk has room again: the days it would delete are
// not needed.
TEST(SyncManager, AWakeThatFindsTheCurrentDiskWithRoomAgainDeletesNothing) {
  Rig rig;
  const std::vector<std::string> days = rig.Days('H', 4);
  rig.Init("H");
  rig.SetFree({{'H', 700}});
  rig.platform.CreditPerFile('H', 60);  // two days bring H above 800 MB
  CleanupDriver cleanup(rig);
  cleanup.Wake();
  ASSERT_EQ(rig.platform.Removed(), rig.Paths('H', {days[0], days[1]}));
  cleanup.Wake();  // the wake a tick gave while the series ran
  EXPECT_EQ(rig.platform.Removed(), rig.Paths('H', {days[0], days[1]}));
  EXPECT_EQ(rig.manager.CurrentDisk(), 'H');
}

// The cleanup thread lists the data directories under the sequence lock, and deletes
// without it: a host thread that sets the sequence waits for a listing, never for a
// deletion.
TEST(SyncManager, APurgeListsUnderTheSequenceLockAndDeletesWithoutIt) {
  struct Case {
    const char* name;
    bool holdTheListing;  // else the deletion is held
    bool setterWaits;
  } cases[] = {
      {"while a drive's root is being listed, SetDiskSequence waits", true, true},
      {"while a file is being deleted, it does not", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Files('H', {"@1/2026-01-01/a.rec"});
    rig.Init("HI");
    rig.SetFree({{'H', 500}, {'I', 500}});
    std::mutex gate;
    std::unique_lock<std::mutex> closed(gate);
    std::atomic<bool> held{false};
    auto hold = [&] {
      held = true;
      std::lock_guard<std::mutex> pass(gate);
    };
    if (c.holdTheListing) {
      rig.platform.OnDriveRootOpen([&](const std::string&) { hold(); });
    } else {
      rig.platform.OnFileRemoval([&](const std::string&) { hold(); });
    }
    CleanupDriver cleanup(rig);
    std::thread wake([&] { cleanup.Wake(); });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    std::atomic<bool> set{false};
    std::thread setter([&] {
      rig.manager.SetDiskSequence("IH", 2);
      set = true;
    });
    if (c.setterWaits) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_FALSE(set.load()) << "it waited for the listing";
    } else {
      EXPECT_TRUE(WaitUntil([&] { return set.load(); })) << "it did not wait for the deletion";
    }
    closed.unlock();
    setter.join();
    wake.join();
    EXPECT_TRUE(set.load());
    rig.platform.OnDriveRootOpen(nullptr);
    rig.platform.OnFileRemoval(nullptr);
  }
}

// Files that cannot be deleted keep their day the oldest; each wake of the monitor (one per
// tick) retries them once, instead of a tight loop over the same day.
TEST(SyncManager, AnUndeletableDayIsRetriedOncePerTick) {
  Rig rig;
  rig.platform.FailDeletesContaining("stuck");
  rig.Files('H', {"@1/2026-01-01/stuck.rec", "@1/2026-01-02/a.rec"});
  rig.Init("HI");
  rig.SetFree({{'H', 500}, {'I', 100}});
  ASSERT_EQ(rig.manager.Start(), 0);
  ASSERT_TRUE(AwaitTicks(rig.platform, 8));
  rig.manager.Stop();

  const std::vector<FaultyPlatform::WaitMark> waits = rig.platform.UntimedWaits();
  ASSERT_GE(waits.size(), 4u) << "retried at later ticks";
  for (std::size_t i = 0; i < waits.size(); ++i) {
    EXPECT_EQ(waits[i].attempts, static_cast<int>(i)) << "one attempt per series, series " << i;
  }
  EXPECT_LE(static_cast<int>(waits.size()) - 1, rig.platform.TimedWaits())
      << "no more series than ticks";
  EXPECT_EQ(rig.platform.RemovedCount(), 0u);
  EXPECT_TRUE(rig.data.Exists('H', "@1/2026-01-02/a.rec"));
  EXPECT_EQ(rig.manager.CurrentDisk(), 'H');
}

}  // namespace
}  // namespace diskspace
