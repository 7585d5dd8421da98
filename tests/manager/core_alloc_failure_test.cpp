// Allocation failures in the manager core. The only failure that leaves an operation early
// is an allocation failure inside a list or map; it passes out as std::bad_alloc, and on its
// way out every lock is released and no directory is left open but those the list holds,
// and the thread box stays usable.
//
// The program replaces the global operator new (failing_allocation.cpp) so that the Nth
// allocation made by the test's own thread fails, and sweeps N = 0, 1, 2... until the
// operation completes (support/fault_sweep.h), checking the invariants after every failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "failing_allocation.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "manager/CThreadBox.h"
#include "manager/data_dir_scan.h"
#include "support/stored_data.h"
#include "test_manager.h"

namespace diskspace {
namespace {

using testing::FaultyPlatform;
using testing::StoredData;
using testing::SweepFailurePoints;
using testing::TestManager;
using testing::WaitUntil;

struct Outcome {
  bool fired = false;  // the operation made an Nth allocation, which failed
  bool threw = false;  // and std::bad_alloc came out of it
};

// Runs `operation` with its Nth allocation (from 0) failing.
template <typename Operation>
Outcome FailAllocation(int n, Operation operation) {
  Outcome outcome;
  testing::ArmAllocationFailure(n);
  try {
    operation();
  } catch (const std::bad_alloc&) {
    outcome.threw = true;
  }
  outcome.fired = testing::DisarmAllocationFailure();
  return outcome;
}

void WaitForStop(std::atomic<int32_t>* runFlag, WakeEvent* wake, void* context) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  while (runFlag->load() != 0) wake->Wait(kWaitForever, runFlag);
}

TEST(CoreAllocationFailure, StartThreadLeavesTheBoxIdleAndUsable) {
  FaultyPlatform platform;
  const int liveBefore = CThreadBox::LiveThreads();
  const int points = SweepFailurePoints([&](int n) {
    CThreadBox box(platform);
    std::atomic<int> entered{0};
    int result = 0;
    const Outcome outcome =
        FailAllocation(n, [&] { result = box.StartThread(WaitForStop, &entered); });
    if (outcome.threw || result != 0) {
      EXPECT_TRUE(box.IsStopped()) << "Idle after a failed start";
      EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(WaitUntil([&] { return entered.load() == 1; })) << "a start that went on runs";
    }
    EXPECT_EQ(box.StopThread(), 0);
    EXPECT_TRUE(box.IsStopped());
    // The box still works.
    std::atomic<int> again{0};
    EXPECT_EQ(box.StartThread(WaitForStop, &again), 0);
    EXPECT_TRUE(WaitUntil([&] { return again.load() == 1; }));
    EXPECT_EQ(box.StopThread(), 0);
    box.Close();
    EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore; }));
    return outcome.fired;
  });
  EXPECT_GT(points, 0) << "the sweep reached a start that needed no failing allocation";
}

class ScanAllocationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.AddDrive('G');
    platform_.SetDrives("G", "", 'C');
    manager_.Init(800, 200, "GG", 2);
    manager_.SetRootDirectoryFlag(data_.flag().c_str(), static_cast<int32_t>(data_.flag().size()));
    Layout();
  }
  // Three data directories with two days each; made again where a purge deleted them.
  void Layout() {
    for (const char* dir : {"@1", "@2", "@3"}) {
      data_.File('G', std::string(dir) + "/2026-01-01/a.rec");
      data_.File('G', std::string(dir) + "/2026-01-02/b.rec");
    }
  }
  std::vector<std::string> LaterDay() const {
    std::vector<std::string> files;
    for (const char* dir : {"@1", "@2", "@3"}) {
      files.push_back(data_.LibraryPath('G', std::string(dir) + "/2026-01-02/b.rec"));
    }
    return files;
  }
  void TearDown() override { manager_.Done(); }

  FaultyPlatform platform_;
  StoredData data_;
  TestManager manager_{platform_};
  RunFlag run_{1};
};

TEST_F(ScanAllocationFailure, ListingsCloseTheirSearchAndReleaseTheLock) {
  const int points = SweepFailurePoints([&](int n) {
    DataDirectoryList list;
    // A failure in the list passes out; one inside the platform (whose directories are
    // allocated without throwing) only makes a directory fail to open.
    const Outcome outcome =
        FailAllocation(n, [&] {
          ListAllDataDirectories(platform_, data_.flag().c_str(), *manager_.DiskSequence(), list,
                                 run_);
        });
    EXPECT_EQ(platform_.OpenDirectoryCount(), static_cast<int>(list.size()))
        << "on the way out, only the data directories listed are held open";
    EXPECT_TRUE(testing::LockIsFree(manager_.SequenceLock()));
    if (!outcome.fired) {
      EXPECT_EQ(list.size(), 6u);
    }
    list.clear();
    EXPECT_EQ(platform_.OpenDirectoryCount(), 0) << "and the list closes them";
    return outcome.fired;
  });
  EXPECT_GT(points, 0);
}

TEST_F(ScanAllocationFailure, APurgeThatFailsToAllocateDeletesNothingElse) {
  const int points = SweepFailurePoints([&](int n) {
    Layout();
    uint64_t deleted = 0;
    const Outcome outcome =
        FailAllocation(n, [&] {
          deleted = PurgeDiskOldestDay(platform_, data_.flag().c_str(), 'G',
                                       manager_.CurrentDeleteReport(), run_);
        });
    EXPECT_EQ(platform_.OpenDirectoryCount(), 0);
    std::vector<std::string> files = data_.Files('G');
    if (outcome.threw) {
      EXPECT_EQ(files.size(), 6u) << "a failure while listing deletes nothing";
    } else if (outcome.fired) {
      // A directory could not be opened: that drive, data directory or day contributed
      // nothing, and no other day was touched.
      EXPECT_LE(deleted, 3u);
      EXPECT_EQ(files.size(), 6u - deleted);
      for (const std::string& later : LaterDay()) {
        EXPECT_NE(std::find(files.begin(), files.end(), later), files.end()) << later;
      }
    } else {
      EXPECT_EQ(deleted, 3u);
      EXPECT_EQ(files, LaterDay());
    }
    return outcome.fired;
  });
  EXPECT_GT(points, 0);
}

TEST(CoreAllocationFailure, InitCanBeRetriedAndLeavesNoLockHeld) {
  FaultyPlatform platform;
  platform.SetDrives("CDEFGH", "", 'C');
  TestManager manager(platform);
  const int points = SweepFailurePoints([&](int n) {
    const Outcome outcome = FailAllocation(n, [&] { manager.Init(800, 200, "HD", 2); });
    EXPECT_TRUE(testing::LockIsFree(manager.SequenceLock()));
    EXPECT_TRUE(testing::LockIsFree(manager.KeyLock()));
    EXPECT_EQ(manager.IsInitialised(), !outcome.threw);
    return outcome.fired;
  });
  ASSERT_GT(points, 0);
  char sequence[8] = {};
  manager.GetDiskSequence(sequence, sizeof sequence);
  EXPECT_STREQ(sequence, "HD");
  manager.Done();
}

}  // namespace
}  // namespace diskspace
