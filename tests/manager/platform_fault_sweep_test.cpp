// Every platform call failing in turn (support/fault_sweep.h) under the scan's purges and
// the managers' lifecycle: a purge of one drive (PurgeDiskOldestDay), a purge pass over
// every drive (ListAllDataDirectories, FindOldestDay, DeleteDay, as the single-disk cleanup
// runs it), and Init, Start, Stop and Done of both managers.
//
// Whatever call fails: nothing crashes; no directory, thread or event is left behind; a
// purge deletes the files of one day only, the oldest one that the failure did not hide
// from it (a day whose search fails counts as empty and is passed over), reports every file
// it deleted and no other, and touches nothing outside the data (links, other drives, days
// without files); a manager whose drives have room deletes nothing, and no control call
// hangs. After a failure the same operation without failures finishes the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"
#include "manager/data_dir_scan.h"
#include "support/delete_reports.h"
#include "support/fault_sweep.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/stored_data.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::StoredData;
using testing::SweepFailurePoints;
using testing::WaitUntil;

constexpr char kDrive = 'G';
constexpr char kOtherDrive = 'W';    // natively a scratch directory mapped to a letter
constexpr char kMissingDrive = 'X';  // no volume: it cannot be measured, and is passed over

// A file of the stored data: its drive and its path below the drive's root, "@1/<day>/...".
struct StoredFile {
  char letter;
  std::string relative;
  std::string Day() const {
    const std::size_t first = relative.find('/');
    return relative.substr(first + 1, relative.find('/', first + 1) - first - 1);
  }
};

const char kReadOnlyFile[] = "@1/2026-01-01/ro.rec";
const char kEmptyDay[] = "@1/2025-12-31/cam";  // only an empty sub-directory: no data

const std::vector<StoredFile> kFilesOfG = {
    {kDrive, "@1/2026-01-01/a.rec"},     {kDrive, kReadOnlyFile},
    {kDrive, "@1/2026-01-01/cam/b.rec"}, {kDrive, "@2/2026-01-01/c.rec"},
    {kDrive, "@1/2026-01-02/d.rec"},     {kDrive, "@2/2026-01-03/e.rec"}};
const std::vector<StoredFile> kFilesOfW = {{kOtherDrive, "@1/2025-12-20/w.rec"},
                                           {kOtherDrive, "@1/2026-01-02/x.rec"}};

// True when `ancestor` names `path` or a directory above it ("G:" stands above "G:\...").
bool IsAtOrAbove(const std::string& ancestor, const std::string& path) {
  if (ancestor.empty() || path.compare(0, ancestor.size(), ancestor) != 0) return false;
  const char last = ancestor.back();
  return path.size() == ancestor.size() || last == '\\' || last == ':' ||
         path[ancestor.size()] == '\\';
}

// Stored data on G (and natively on W) with links to canaries outside it, laid out again
// before each run.
class StoredLayout {
 public:
  StoredLayout() {
    data_.AddDrive(kDrive);
    if (HasOtherDrive()) data_.AddDrive(kOtherDrive);
    outside_.File("linked-day/t.rec");
    outside_.File("linked-data/2000-01-01/u.rec");
    outsideBefore_ = testing::ListTree(outside_.fs());
  }
  ~StoredLayout() {
    for (const char* link : {"@2/2025-12-30", "@link"}) {
      testing::RemoveSymlink(data_.HostPath(kDrive, link));
    }
  }

  // Under Wine only the fixture's letters are drives, and G is the one this suite writes to.
  static bool HasOtherDrive() { return !testing::UnderWine(); }

  // The files that purges of `letters` may delete, and those they must leave.
  std::vector<StoredFile> FilesOf(const std::string& letters) const {
    std::vector<StoredFile> files;
    for (const auto* set : {&kFilesOfG, &kFilesOfW}) {
      for (const StoredFile& file : *set) {
        if (letters.find(file.letter) != std::string::npos && Present(file.letter)) {
          files.push_back(file);
        }
      }
    }
    return files;
  }

  void Write() {
    for (const std::string& letters : {std::string(1, kDrive), std::string(1, kOtherDrive)}) {
      for (const StoredFile& file : FilesOf(letters)) {
        if (!data_.Exists(file.letter, file.relative)) data_.File(file.letter, file.relative);
      }
    }
    testing::SetReadOnly(data_.HostPath(kDrive, kReadOnlyFile), true);
    data_.Dir(kDrive, kEmptyDay);
    data_.Dir(kDrive, "@2");
    if (!linked_) {
      // A linked day and a linked data directory: neither is stored data, nor ever walked.
      ASSERT_TRUE(testing::MakeSymlink(outside_.Fs("linked-day"),
                                       data_.HostPath(kDrive, "@2/2025-12-30")));
      ASSERT_TRUE(
          testing::MakeSymlink(outside_.Fs("linked-data"), data_.HostPath(kDrive, "@link")));
      linked_ = true;
    }
  }

  std::string Library(const StoredFile& file) const {
    return data_.LibraryPath(file.letter, file.relative);
  }
  bool Gone(const StoredFile& file) const { return !data_.Exists(file.letter, file.relative); }
  const std::string& flag() const { return data_.flag(); }
  std::string LibraryPath(char letter, const std::string& relative) const {
    return data_.LibraryPath(letter, relative);
  }
  bool Exists(char letter, const std::string& relative) const {
    return data_.Exists(letter, relative);
  }

  // What lies outside the data, and the data of other drives and days, is as it was.
  void ExpectNothingElseTouched(const std::string& purged) const {
    EXPECT_EQ(testing::ListTree(outside_.fs()), outsideBefore_) << "a link was followed";
    EXPECT_TRUE(data_.Exists(kDrive, kEmptyDay)) << "a day without files was chosen";
    for (const StoredFile& file : FilesOf("GW")) {
      if (purged.find(file.letter) == std::string::npos) {
        EXPECT_FALSE(Gone(file)) << Library(file) << ": a drive that was not purged lost it";
      }
    }
  }

  // The files of `letters` gone since Write are the files of one day, every one of them
  // reported and nothing else; every day older than it that holds data was hidden from the
  // purge by the failed call at `failedPath` (empty: none failed).
  void ExpectOneDayWentAndWasReported(const std::string& letters, const DeleteReports& reports,
                                      const std::string& failedPath) const {
    const std::vector<std::string> reported = reports.Sorted();
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), reported.size())
        << "a file reported twice";
    std::set<std::string> daysGone;
    std::set<std::string> stored;
    for (const StoredFile& file : FilesOf(letters)) {
      stored.insert(Library(file));
      const bool wasReported = std::binary_search(reported.begin(), reported.end(), Library(file));
      EXPECT_EQ(wasReported, Gone(file)) << Library(file) << (wasReported ? " reported, yet there"
                                                                          : " gone unreported");
      if (Gone(file)) daysGone.insert(file.Day());
    }
    for (const std::string& path : reported) {
      EXPECT_EQ(stored.count(path), 1u) << path << " is no stored file of the drives purged";
    }
    EXPECT_LE(daysGone.size(), 1u) << "files of more than one day went";
    if (daysGone.empty()) return;
    for (const StoredFile& file : FilesOf(letters)) {
      if (file.Day() < *daysGone.begin() && !Gone(file)) {
        EXPECT_TRUE(IsAtOrAbove(failedPath, Library(file)))
            << Library(file) << " is older than the day that went, and no failure hid it";
      }
    }
  }

 private:
  bool Present(char letter) const { return letter == kDrive || HasOtherDrive(); }

  StoredData data_;
  testing::ScratchDir outside_;
  std::vector<std::string> outsideBefore_;
  bool linked_ = false;
};

DeleteReport ReportTo(DeleteReports& reports) {
  return DeleteReport{&DeleteReports::Record, reports.value()};
}

// A pass over every drive, as the single-disk cleanup makes it.
uint64_t PurgePass(Platform& platform, const std::string& flag, const std::vector<char>& letters,
                   const DeleteReport& report) {
  const RunFlag run{1};
  DataDirectoryList list;
  ListAllDataDirectories(platform, flag.c_str(), letters, list, run);
  char oldest[kDayNameSize];
  if (FindOldestDay(list, oldest, run) == 0) return 0;
  return DeleteDay(list, oldest, report, run);
}

struct PurgeCase {
  const char* name;
  std::string letters;  // the drives it purges
  std::function<uint64_t(Platform&, const std::string& flag, const DeleteReport&)> purge;
};

std::vector<PurgeCase> PurgeCases() {
  std::string every = StoredLayout::HasOtherDrive() ? std::string{kOtherDrive, kDrive} : "G";
  const std::vector<char> sequence = {every.begin(), every.end()};
  std::vector<char> withMissing = sequence;
  withMissing.push_back(kMissingDrive);
  return {
      {"a purge of one drive", "G",
       [](Platform& platform, const std::string& flag, const DeleteReport& report) {
         const RunFlag run{1};
         return PurgeDiskOldestDay(platform, flag.c_str(), kDrive, report, run);
       }},
      {"a purge pass over every drive", every,
       [withMissing](Platform& platform, const std::string& flag, const DeleteReport& report) {
         return PurgePass(platform, flag, withMissing, report);
       }},
  };
}

TEST(ScanFaultSweep, APurgeDeletesOnlyTheOldestDayItCouldSeeAndReportsIt) {
  for (const PurgeCase& c : PurgeCases()) {
    SCOPED_TRACE(c.name);
    StoredLayout layout;
    std::multiset<std::string> everyFile;
    for (const StoredFile& file : layout.FilesOf(c.letters)) everyFile.insert(layout.Library(file));
    const int points = SweepFailurePoints([&](int n) {
      layout.Write();
      if (::testing::Test::HasFatalFailure()) return false;
      FaultyPlatform platform;
      platform.MarkReadOnly(layout.LibraryPath(kDrive, kReadOnlyFile));
      DeleteReports reports;
      platform.ArmFailure(n);
      c.purge(platform, layout.flag(), ReportTo(reports));
      const bool fired = platform.DisarmFailure();
      SCOPED_TRACE("failed: " + platform.FailedCall());
      EXPECT_EQ(platform.OpenDirectoryCount(), 0) << "a directory was left open";
      layout.ExpectOneDayWentAndWasReported(c.letters, reports, platform.FailedPath());
      layout.ExpectNothingElseTouched(c.letters);

      // Purges without failures take the rest, a day at a time, each file reported once.
      for (int day = 0; day < 6; ++day) {
        if (c.purge(platform, layout.flag(), ReportTo(reports)) == 0) break;
      }
      EXPECT_EQ(reports.Set(), everyFile);
      EXPECT_EQ(platform.OpenDirectoryCount(), 0);
      layout.ExpectNothingElseTouched(c.letters);
      return fired;
    });
    EXPECT_GT(points, 30) << "every kind of call of a purge was failed";
  }
}

constexpr uint32_t kTickMs = 5;
constexpr uint32_t kStopWaitMs = 3000;

// One run of a manager's lifecycle with failure point `n` armed, over drives that all have
// room (G holds the stored data, Q exists only in the faked discovery); true when the
// failure fired.
template <typename Manager>
bool LifecycleWithFailure(int n, StoredLayout& layout) {
  struct Run {
    FaultyPlatform platform;
    Manager manager{platform};
  };
  auto run = std::make_unique<Run>();
  FaultyPlatform& platform = run->platform;
  Manager& manager = run->manager;
  platform.SetDrives("GQ", "R", 'C');
  for (char letter : {'G', 'Q'}) platform.SetFreeMB(letter, 900);
  DeleteReports reports;
  manager.SetRootDirectoryFlag(layout.flag().c_str(), static_cast<int32_t>(layout.flag().size()));
  manager.RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  const int liveBefore = CThreadBox::LiveThreads();

  platform.ArmFailure(n);
  const testing::Clock::time_point started = testing::Clock::now();
  EXPECT_EQ(manager.Init(800, 200, "GQ", 2), 0);
  EXPECT_EQ(manager.Start(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTickMs));  // a few ticks
  const char handedOut = manager.GetCurrentDisk(manager.GetDiskKey());
  const testing::Clock::time_point stopping = testing::Clock::now();
  EXPECT_EQ(manager.Stop(), 0);
  manager.Done();
  const long long stopMs = testing::MillisecondsSince(stopping);
  const long long startMs = testing::MillisecondsSince(started) - stopMs;
  const bool fired = platform.DisarmFailure();
  SCOPED_TRACE("failed: " + platform.FailedCall());

  EXPECT_LT(stopMs, kStopWaitMs) << "Stop and Done waited for a thread that did not stop";
  EXPECT_LT(startMs, kStopWaitMs) << "Init and Start hung";
  if (!WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore; })) {
    ADD_FAILURE() << "a worker thread outlived Done for good";
    run.release();  // left in place rather than freed under the thread
    return fired;
  }
  EXPECT_TRUE(WaitUntil([&] { return platform.EventsReleased() == platform.EventsCreated(); }))
      << "an event was left behind";
  EXPECT_EQ(platform.ThreadsReleased(), platform.ThreadsCreated()) << "a thread handle was kept";
  EXPECT_EQ(platform.OpenDirectoryCount(), 0) << "a directory was left open";
  EXPECT_EQ(reports.Count(), 0u) << "a manager whose drives have room deleted files";
  for (const StoredFile& file : layout.FilesOf("G")) {
    EXPECT_FALSE(layout.Gone(file)) << layout.Library(file);
  }
  EXPECT_TRUE(handedOut == 0 || handedOut == 'G' || handedOut == 'Q') << handedOut;

  // The same manager runs again, without failures, on the drive it is given now.
  EXPECT_EQ(manager.Init(800, 200, "Q", 1), 0);
  EXPECT_EQ(manager.GetCurrentDisk(manager.GetDiskKey()), 'Q')
      << "no drive of before outlived Done";
  EXPECT_EQ(manager.Start(), 0);
  EXPECT_EQ(manager.Stop(), 0);
  manager.Done();
  EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore; }));
  return fired;
}

TEST(ManagerFaultSweep, FailingCallsNeverHangLeakOrDeleteWhileTheDrivesHaveRoom) {
  const testing::ScopedMonitorTick tick(kTickMs);
  const testing::ScopedStopWait stopWait(kStopWaitMs);
  struct Case {
    const char* name;
    bool (*lifecycle)(int n, StoredLayout& layout);
  } cases[] = {
      {"single-disk manager", &LifecycleWithFailure<CSyncDiskSpaceMgr>},
      {"per-key manager", &LifecycleWithFailure<CAsyncDiskSpaceMgr>},
  };
  StoredLayout layout;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int points = SweepFailurePoints([&](int n) {
      layout.Write();
      return !::testing::Test::HasFatalFailure() && c.lifecycle(n, layout);
    });
    EXPECT_GT(points, 10) << "every kind of call of a lifecycle was failed";
  }
}

}  // namespace
}  // namespace diskspace
