// The data-directory scan and the oldest-day purge on real directories of drive G (a tmpfs
// of the fixture), natively and under Wine. Each test lays out its data under a
// root-directory flag of its own (StoredData), hands that flag to a small test manager, and
// checks what is listed, chosen, deleted and reported, and that every search is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "manager/data_dir_scan.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/stored_data.h"
#include "test_manager.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::StoredData;
using testing::TestManager;
namespace fs = std::filesystem;

constexpr char kDrive = 'G';
constexpr char kMissingDrive = 'X';  // no volume, no mapping

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Paths(const DataDirectoryList& list) {
  std::vector<std::string> paths;
  for (const DataDirectory& dataDirectory : list) paths.push_back(dataDirectory.path);
  return paths;
}

std::vector<std::string> Sorted(const DataDirectoryList& list) { return Sorted(Paths(list)); }

// A listing of a day directory: of a directory right inside one of `list`.
bool IsDayListing(const std::string& path, const DataDirectoryList& list) {
  const std::string parent = path.substr(0, path.rfind('\\'));
  for (const DataDirectory& dataDirectory : list) {
    if (dataDirectory.path == parent) return true;
  }
  return false;
}

// The suites' platform, which can serve every listing in an order of its own: what the scan
// chooses, and the work it does for it, must not depend on the order of the listings.
class ReorderingPlatform : public FaultyPlatform {
 public:
  using Order = std::function<void(std::vector<FindEntry>&)>;
  // From the next listing on; none keeps the backend's order.
  void ListIn(Order order) { order_ = std::move(order); }

  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override {
    if (!order_) return FaultyPlatform::ReadDirectory(directory, entry);
    Reordered& listing = listings_[directory];
    if (!listing.read) {
      FindEntry next;
      while (FaultyPlatform::ReadDirectory(directory, &next)) listing.entries.push_back(next);
      order_(listing.entries);
      listing.read = true;
    }
    if (listing.next == listing.entries.size()) return false;
    *entry = listing.entries[listing.next++];
    return true;
  }
  void RewindDirectory(DirectoryHandle* directory) override {
    listings_.erase(directory);
    FaultyPlatform::RewindDirectory(directory);
  }
  void CloseDirectory(DirectoryHandle* directory) override {
    listings_.erase(directory);
    FaultyPlatform::CloseDirectory(directory);
  }

 private:
  struct Reordered {
    bool read = false;
    std::size_t next = 0;
    std::vector<FindEntry> entries;
  };
  Order order_;
  std::map<DirectoryHandle*, Reordered> listings_;
};

bool NameBefore(const FindEntry& a, const FindEntry& b) { return std::strcmp(a.name, b.name) < 0; }

DataDirectoryList Kept() {
  DataDirectoryList list;
  list.push_back(DataDirectory{"kept", Directory()});
  return list;
}

class DataDirScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.AddDrive(kDrive);
    platform_.SetDrives(std::string(1, kDrive), "", 'C');
    manager_.Init(800, 200, &kDrive, 1);
    ASSERT_EQ(manager_.GetCurrentDiskTotal(), 1);
    UseFlag(data_.flag());
  }
  void TearDown() override {
    EXPECT_EQ(platform_.OpenDirectoryCount(), 0) << "every directory that was opened was closed";
    manager_.Done();
  }

  void UseFlag(const std::string& flag) {
    manager_.SetRootDirectoryFlag(flag.c_str(), static_cast<int32_t>(flag.size()));
  }
  std::string Lib(const std::string& relative) const { return data_.LibraryPath(kDrive, relative); }
  DataDirectoryList List(const RunFlag& run) {
    DataDirectoryList list;
    ListDataDirectories(platform_, manager_.RootFlag().c_str(), kDrive, list, run);
    return list;
  }
  std::string Oldest(const DataDirectoryList& list, int32_t* found = nullptr) {
    char oldest[kDayNameSize];
    int32_t result = FindOldestDay(list, oldest, run_);
    if (found != nullptr) *found = result;
    return oldest;
  }
  uint64_t Purge() { return PurgeOn(kDrive, run_); }
  uint64_t PurgeOn(char letter, const RunFlag& run) {
    return PurgeDiskOldestDay(platform_, manager_.RootFlag().c_str(), letter,
                              manager_.CurrentDeleteReport(), run);
  }
  void ListAll(DataDirectoryList& list, const RunFlag& run) {
    ListAllDataDirectories(platform_, manager_.RootFlag().c_str(), *manager_.DiskSequence(), list,
                           run);
  }
  void ReportTo(DeleteReports& reports) {
    manager_.RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  }
  std::vector<std::string> Files() const { return data_.Files(kDrive); }
  std::vector<std::string> Days(const std::string& dataDirectory) const {
    return data_.Days(kDrive, dataDirectory);
  }

  ReorderingPlatform platform_;
  StoredData data_;
  TestManager manager_{platform_};
  RunFlag run_{1};
};

TEST_F(DataDirScanTest, ADriveWithoutDataDirectoriesListsAndDeletesNothing) {
  EXPECT_TRUE(List(run_).empty());
  EXPECT_EQ(Purge(), 0u);
  DataDirectoryList list;
  ListDataDirectories(platform_, manager_.RootFlag().c_str(), kMissingDrive, list, run_);
  EXPECT_TRUE(list.empty()) << "a drive that cannot be searched contributes nothing";
  EXPECT_EQ(PurgeOn(kMissingDrive, run_), 0u);
}

TEST_F(DataDirScanTest, DataDirectoriesAreDirectoriesWhoseNamesBeginWithTheFlag) {
  data_.Dir(kDrive, "@1");
  data_.Dir(kDrive, "@");  // the flag itself
  data_.Dir(kDrive, "@2/2026-01-01");
  data_.File(kDrive, "@file.rec");  // a file is no data directory
  data_.File(kDrive, "@1/loose.rec");
  EXPECT_EQ(Sorted(List(run_)), Sorted({Lib("@"), Lib("@1"), Lib("@2")}));

  // The listing appends; it does not empty the list it is given.
  DataDirectoryList list = Kept();
  ListDataDirectories(platform_, manager_.RootFlag().c_str(), kDrive, list, run_);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].path, "kept");
}

TEST_F(DataDirScanTest, TheFlagMatchesAsAPrefixOnly) {
  data_.Dir(kDrive, "@1");
  StoredData other(data_.flag() + "x");  // a flag that begins with this test's flag
  other.AddDrive(kDrive);
  other.Dir(kDrive, "@1");
  UseFlag(other.flag());
  EXPECT_EQ(Paths(List(run_)), std::vector<std::string>({other.LibraryPath(kDrive, "@1")}));
  UseFlag(data_.flag());
  EXPECT_EQ(Sorted(List(run_)), Sorted({Lib("@1"), other.LibraryPath(kDrive, "@1")}));
}

TEST_F(DataDirScanTest, AnEmptyFlagMakesEveryDirectoryAtTheRootADataDirectory) {
  data_.Dir(kDrive, "@1");
  data_.Dir(kDrive, "@2");
  data_.File(kDrive, "@file.rec");
  const fs::path dotted = data_.HostPath(kDrive, "." + data_.flag() + "hidden");
  fs::create_directories(dotted / "2026-01-01");
  testing::Finally removeDotted([&] {
    std::error_code ec;
    fs::remove_all(dotted, ec);
  });

  manager_.SetRootDirectoryFlag("", 1);
  std::vector<std::string> listed = Sorted(List(run_));
  std::vector<std::string> expected;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(data_.HostPath(kDrive, ""), ec)) {
    const std::string name = entry.path().filename().string();
    if (name[0] != '.' && fs::is_directory(entry.symlink_status(ec))) {
      expected.push_back(std::string(1, kDrive) + ":\\" + name);
    }
  }
  EXPECT_EQ(listed, Sorted(expected));
  EXPECT_NE(std::find(listed.begin(), listed.end(), Lib("@1")), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), Lib("@2")), listed.end());
  for (const std::string& path : listed) {
    EXPECT_NE(path[3], '.') << path << ": dot-named directories take no part";
  }
  EXPECT_EQ(std::find(listed.begin(), listed.end(), Lib("@file.rec")), listed.end());
}

TEST_F(DataDirScanTest, ADataDirectoryHoldingOnlyFilesHasNoDay) {
  data_.File(kDrive, "@1/a.rec");
  data_.File(kDrive, "@1/b.rec");
  data_.File(kDrive, "@loose.rec");
  int32_t found = -1;
  EXPECT_EQ(Oldest(List(run_), &found), kNoDay);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Purge(), 0u);
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(DataDirScanTest, ADayOfOnlyEmptySubdirectoriesIsPassedOver) {
  data_.Dir(kDrive, "@1/2026-01-01/cam1/part");
  data_.Dir(kDrive, "@1/2026-01-01/cam2");
  data_.File(kDrive, "@1/2026-01-02/a.rec");
  DeleteReports reports;
  ReportTo(reports);
  int32_t found = 0;
  EXPECT_EQ(Oldest(List(run_), &found), "2026-01-02");
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2026-01-02/a.rec")}));
  EXPECT_EQ(Days("@1"), std::vector<std::string>({"2026-01-01"})) << "the earlier day stays";
  EXPECT_TRUE(data_.Exists(kDrive, "@1/2026-01-01/cam1/part"));
  EXPECT_EQ(Purge(), 0u) << "an empty day is never chosen";
  EXPECT_EQ(Days("@1"), std::vector<std::string>({"2026-01-01"}));
}

TEST_F(DataDirScanTest, DotNamedDaysAndTheirContentsTakeNoPart) {
  data_.File(kDrive, "@1/.2000-01-01/a.rec");
  data_.File(kDrive, "@1/2026-01-02/.hidden/b.rec");  // counts as empty
  data_.File(kDrive, "@1/2026-01-03/c.rec");
  EXPECT_EQ(Oldest(List(run_)), "2026-01-03");
}

TEST_F(DataDirScanTest, TheSentinelAndNamesAboveItAreNeverChosen) {
  for (const char* day : {"9999-99-99", "9999-99-990", "A-day", "a", "ZZZ", "_x", "~"}) {
    data_.File(kDrive, std::string("@1/") + day + "/a.rec");
  }
  int32_t found = -1;
  EXPECT_EQ(Oldest(List(run_), &found), kNoDay);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(Purge(), 0u);
  EXPECT_EQ(Files().size(), 7u);

  // Any name below the sentinel is a candidate, whatever its form.
  data_.File(kDrive, "@1/9999-99-98/a.rec");
  data_.File(kDrive, "@1/3 days/a.rec");
  EXPECT_EQ(Oldest(List(run_)), "3 days");
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(Oldest(List(run_)), "9999-99-98");
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(Purge(), 0u);
  EXPECT_EQ(Files().size(), 7u);
}

TEST_F(DataDirScanTest, DaysAreOrderedAsByteStrings) {
  data_.File(kDrive, "@1/2026-3-01/a.rec");
  data_.File(kDrive, "@1/2026-10-01/a.rec");
  data_.File(kDrive, "@1/2026-09-30/a.rec");
  data_.File(kDrive, "@2/2025-12-31/a.rec");
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    const std::string oldest = Oldest(List(run_));
    if (oldest == kNoDay) break;
    order.push_back(oldest);
    EXPECT_EQ(Purge(), 1u);
  }
  EXPECT_EQ(order, std::vector<std::string>({"2025-12-31", "2026-09-30", "2026-10-01", "2026-3-01"}))
      << "a one-digit month 3 sorts after month 10";
  EXPECT_TRUE(Files().empty());
}

TEST_F(DataDirScanTest, TheSameDayIsRemovedFromEveryDataDirectoryWithEveryFileReported) {
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kDrive, "@1/2026-01-01/b.rec");
  data_.File(kDrive, "@2/2026-01-01/c.rec");
  data_.File(kDrive, "@2/2026-01-01/cam/d.rec");
  data_.File(kDrive, "@2/2026-01-02/e.rec");
  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Purge(), 4u);
  EXPECT_EQ(reports.Sorted(),
            Sorted({Lib("@1/2026-01-01/a.rec"), Lib("@1/2026-01-01/b.rec"),
                    Lib("@2/2026-01-01/c.rec"), Lib("@2/2026-01-01/cam/d.rec")}));
  EXPECT_EQ(Files(), std::vector<std::string>({Lib("@2/2026-01-02/e.rec")}));
  EXPECT_TRUE(Days("@1").empty());
  EXPECT_TRUE(data_.Exists(kDrive, "@1")) << "the data directory itself stays";
}

TEST_F(DataDirScanTest, ADayMissingFromOneDataDirectoryTouchesNothingThere) {
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kDrive, "@2/2026-01-05/b.rec");
  data_.Dir(kDrive, "@2/2026-01-05/empty");
  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2026-01-01/a.rec")}));
  EXPECT_EQ(Files(), std::vector<std::string>({Lib("@2/2026-01-05/b.rec")}));
  EXPECT_TRUE(data_.Exists(kDrive, "@2/2026-01-05/empty"));
}

TEST_F(DataDirScanTest, WithoutACallbackFilesAreDeletedWithoutReport) {
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kDrive, "@1/2026-01-01/b.rec");
  EXPECT_EQ(manager_.CurrentDeleteReport().callback, nullptr);
  EXPECT_EQ(Purge(), 2u);
  EXPECT_TRUE(Files().empty());
}

TEST_F(DataDirScanTest, AFileThatCannotBeDeletedKeepsItsDayTheOldest) {
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kDrive, "@1/2026-01-01/locked.rec");
  data_.File(kDrive, "@1/2026-01-02/b.rec");
  platform_.FailDeletesContaining("locked");
  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2026-01-01/a.rec")}));
  EXPECT_EQ(Oldest(List(run_)), "2026-01-01") << "the next purge tries the same day again";
  EXPECT_EQ(Purge(), 0u);
  EXPECT_TRUE(data_.Exists(kDrive, "@1/2026-01-01/locked.rec"));
  EXPECT_TRUE(data_.Exists(kDrive, "@1/2026-01-02/b.rec"));
}

TEST_F(DataDirScanTest, ARunFlagClearOnEntry) {
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kDrive, "@2/2026-01-01/a.rec");
  data_.File(kDrive, "@3/2026-01-01/a.rec");
  const DataDirectoryList all = List(run_);
  ASSERT_EQ(all.size(), 3u);
  RunFlag stopped{0};

  // FindOldestDay: 0, the sentinel and zeros in the whole buffer, nothing searched.
  char oldest[kDayNameSize];
  std::memset(oldest, 'x', sizeof oldest);
  platform_.ClearListings();
  EXPECT_EQ(FindOldestDay(all, oldest, stopped), 0);
  char expected[kDayNameSize] = {};
  std::memcpy(expected, kNoDay, sizeof kNoDay);
  EXPECT_EQ(std::memcmp(oldest, expected, sizeof oldest), 0);
  EXPECT_TRUE(platform_.Listings().empty());

  // A listing handles its first entry before it looks at the flag.
  EXPECT_EQ(List(stopped).size(), 1u);
  // Listing every drive looks at the flag first.
  DataDirectoryList list;
  ListAll(list, stopped);
  EXPECT_TRUE(list.empty());

  // The purge deletes nothing.
  EXPECT_EQ(PurgeOn(kDrive, stopped), 0u);
  EXPECT_EQ(Files().size(), 3u);

  // DeleteDay looks at the flag after each data directory: the first one's day goes.
  EXPECT_EQ(DeleteDay(all, "2026-01-01", DeleteReport(), stopped), 1u);
  EXPECT_TRUE(Sorted(data_.Days(kDrive, all[0].path.substr(3))).empty());
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(DataDirScanTest, ARunFlagClearedDuringADeletionEndsItAfterThatDataDirectory) {
  for (const char* dir : {"@1", "@2", "@3"}) {
    for (const char* file : {"a.rec", "b.rec", "sub/c.rec"}) {
      data_.File(kDrive, std::string(dir) + "/2026-01-01/" + file);
    }
  }
  const DataDirectoryList list = List(run_);
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(Oldest(list), "2026-01-01");
  DeleteReports reports;
  reports.onReport = [&](const char*) { run_.store(0); };  // from the first report on
  ReportTo(reports);
  EXPECT_EQ(DeleteDay(list, "2026-01-01", manager_.CurrentDeleteReport(), run_), 3u)
      << "the removal under way completes";
  EXPECT_EQ(reports.Sorted().size(), 3u);
  EXPECT_FALSE(testing::Exists(data_.HostPath(kDrive, list[0].path.substr(3) + "/2026-01-01")));
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(list[i].path);
    const std::string day = list[i].path.substr(3) + "/2026-01-01";
    EXPECT_TRUE(data_.Exists(kDrive, day + "/a.rec"));
    EXPECT_TRUE(data_.Exists(kDrive, day + "/b.rec"));
    EXPECT_TRUE(data_.Exists(kDrive, day + "/sub/c.rec"));
  }
}

TEST_F(DataDirScanTest, ARunFlagClearedDuringTheDaySearchEndsItAndThePurge) {
  data_.File(kDrive, "@1/2026-01-02/a.rec");
  data_.File(kDrive, "@2/2026-01-01/a.rec");
  const DataDirectoryList list = List(run_);
  ASSERT_EQ(list.size(), 2u);
  // Cleared when the first emptiness test lists its day.
  platform_.OnListingStart([&](const std::string& path) {
    if (IsDayListing(path, list)) run_ = 0;
  });
  platform_.ClearListings();
  int32_t found = -1;
  Oldest(list, &found);
  platform_.OnListingStart(nullptr);
  for (const std::string& path : platform_.Listings()) {
    EXPECT_NE(path, list[1].path) << "the second data directory is not searched";
  }

  run_ = 1;
  platform_.OnListingStart([&](const std::string& path) {
    if (std::count(path.begin(), path.end(), '\\') == 2) run_ = 0;  // a day: "G:\@1\day"
  });
  EXPECT_EQ(Purge(), 0u) << "the flag is looked at again before anything is deleted";
  platform_.OnListingStart(nullptr);
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(DataDirScanTest, TheEmptinessTestRunsOnlyForANameThatImprovesOnTheBest) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> layout = {
      {"@1", {"2026-01-05", "2026-01-06", "2026-01-07", "2026-01-08"}},
      {"@2", {"2026-01-01", "2026-01-02", "2026-01-03"}},
      {"@3", {"2026-02-01", "2026-02-02"}},
  };
  for (const auto& [dir, days] : layout) {
    for (const std::string& day : days) data_.File(kDrive, dir + "/" + day + "/a.rec");
  }
  data_.Dir(kDrive, "@2/2025-12-31/empty");  // tested, found empty, passed over
  const DataDirectoryList list = List(run_);
  ASSERT_EQ(list.size(), 3u);

  // In list order, each data directory's smallest day is tested only if it improves.
  std::vector<std::string> expected;
  std::string best = kNoDay;
  for (const DataDirectory& dataDirectory : list) {
    const std::string& path = dataDirectory.path;
    for (const auto& [dir, days] : layout) {
      if (Lib(dir) != path) continue;
      if (dir == "@2" && std::string("2025-12-31") < best) {
        expected.push_back(path + "\\2025-12-31");
      }
      if (days.front() < best) {
        expected.push_back(path + "\\" + days.front());
        best = days.front();
      }
    }
  }
  platform_.ClearListings();
  EXPECT_EQ(Oldest(list), "2026-01-01");
  std::vector<std::string> tested;
  for (const std::string& path : platform_.Listings()) {
    // The emptiness tests of day directories, not of what lies below them.
    if (IsDayListing(path, list)) tested.push_back(path);
  }
  EXPECT_EQ(tested, expected);
}

// Empty days pile up below the oldest day with data (a purged day that held a dot-directory
// stays behind, empty). A pass lists each data directory once and tests its days smallest
// first, so each empty day costs one emptiness test per pass, whatever order the platform
// lists the data directories and their days in.
class ManyEmptyDaysTest : public DataDirScanTest {
 protected:
  static constexpr int kEmptyDays = 40;
  static constexpr const char* kOldest = "2020-06-01";      // @1's oldest day with data
  static constexpr const char* kOldestOf2 = "2020-07-01";   // @2's

  void SetUp() override {
    DataDirScanTest::SetUp();
    for (int i = 0; i < kEmptyDays; ++i) {
      char day[kDayNameSize];
      std::snprintf(day, sizeof day, "2020-%02d-%02d", 1 + i / 20, 1 + i % 20);
      for (const char* dir : {"@1", "@2"}) {
        if (dir[1] == '2' && i % 2 != 0) continue;  // @2 has every other one
        const std::string path = std::string(dir) + "/" + day;
        switch (i % 3) {
          case 0: data_.File(kDrive, path + "/.trash/kept.rec"); break;  // dot-names hold nothing
          case 1: data_.Dir(kDrive, path + "/cam1/part"); break;
          default: data_.Dir(kDrive, path); break;
        }
        empty_.insert(Lib(path));
      }
    }
    for (int i = 1; i <= 6; ++i) {
      data_.File(kDrive, "@1/2020-06-0" + std::to_string(i) + "/a.rec");
      data_.File(kDrive, "@2/2020-07-0" + std::to_string(i) + "/b.rec");
    }
  }

  // The day directories whose listings started, each with the number of times.
  std::map<std::string, int> DaysTested(const DataDirectoryList& list) const {
    std::map<std::string, int> tested;
    for (const std::string& path : platform_.Listings()) {
      if (IsDayListing(path, list)) ++tested[path];
    }
    return tested;
  }

  std::set<std::string> empty_;  // library paths of the empty days
};

TEST_F(ManyEmptyDaysTest, EachEmptyDayIsTestedOncePerPassInAnyListingOrder) {
  struct Case {
    const char* name;
    ReorderingPlatform::Order order;
  };
  std::vector<Case> cases = {
      {"the backend's order", nullptr},
      {"ascending", [](std::vector<FindEntry>& e) { std::sort(e.begin(), e.end(), NameBefore); }},
      {"descending",
       [](std::vector<FindEntry>& e) {
         std::sort(e.begin(), e.end(), NameBefore);
         std::reverse(e.begin(), e.end());
       }},
  };
  for (unsigned seed = 1; seed <= 4; ++seed) {
    cases.push_back({"shuffled", [seed](std::vector<FindEntry>& e) {
                       std::shuffle(e.begin(), e.end(), std::mt19937(seed));
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_.ListIn(c.order);
    const DataDirectoryList list = List(run_);
    ASSERT_EQ(Sorted(list), Sorted({Lib("@1"), Lib("@2")}));
    for (int pass = 1; pass <= 2; ++pass) {  // the second one lists the held directories again
      SCOPED_TRACE("pass " + std::to_string(pass));
      platform_.ClearListings();
      EXPECT_EQ(Oldest(list), kOldest);

      const std::vector<std::string> listings = platform_.Listings();
      for (const DataDirectory& dataDirectory : list) {
        EXPECT_EQ(std::count(listings.begin(), listings.end(), dataDirectory.path), 1)
            << dataDirectory.path << " is listed once";
      }
      const std::map<std::string, int> tested = DaysTested(list);
      for (const std::string& day : empty_) {
        EXPECT_EQ(tested.count(day) ? tested.at(day) : 0, 1) << day << " is tested once";
      }
      for (const auto& [day, times] : tested) {
        EXPECT_TRUE(empty_.count(day) != 0 || day == Lib("@1/") + kOldest ||
                    day == Lib("@2/") + kOldestOf2)
            << day << ": no day above a data directory's oldest day with data is tested";
        EXPECT_EQ(times, 1) << day;
      }
      // Smallest first within each data directory.
      std::map<std::string, std::string> lastOf;
      for (const std::string& path : listings) {
        if (!IsDayListing(path, list)) continue;
        std::string& last = lastOf[path.substr(0, path.rfind('\\'))];
        EXPECT_LT(last, path) << "tested in order";
        last = path;
      }
    }
  }
  platform_.ListIn(nullptr);

  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2020-06-01/a.rec")}));
  EXPECT_EQ(Days("@1").size(), static_cast<std::size_t>(kEmptyDays) + 5) << "the empty days stay";
}

TEST_F(ManyEmptyDaysTest, AStopIsSeenAfterAnEntryOfTheListingAndAfterAnEmptinessTest) {
  struct Case {
    const char* name;
    bool stopAtDataDirectory;  // else at the first day tested
    std::size_t daysTested;
  };
  const Case cases[] = {
      {"cleared as a data directory is listed", true, 0},
      {"cleared as the first empty day is tested", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run_ = 1;
    const DataDirectoryList list = List(run_);
    ASSERT_EQ(list.size(), 2u);
    platform_.OnListingStart([&](const std::string& path) {
      const bool dataDirectory = path == list[0].path || path == list[1].path;
      if (dataDirectory == c.stopAtDataDirectory && (dataDirectory || IsDayListing(path, list))) {
        run_ = 0;
      }
    });
    platform_.ClearListings();
    int32_t found = -1;
    EXPECT_EQ(Oldest(list, &found), kNoDay);
    EXPECT_EQ(found, 0);
    platform_.OnListingStart(nullptr);
    EXPECT_EQ(DaysTested(list).size(), c.daysTested);
  }
}

TEST_F(DataDirScanTest, ADayNameOf35CharactersIsChosenAndDeleted) {
  const std::string day35 = "2026-01-01_" + std::string(24, 'x');
  ASSERT_EQ(day35.size(), 35u);
  data_.File(kDrive, "@1/" + day35 + "/a.rec");
  data_.File(kDrive, "@1/2026-01-02/b.rec");
  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Oldest(List(run_)), day35);
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/" + day35 + "/a.rec")}));
  EXPECT_EQ(Days("@1"), std::vector<std::string>({"2026-01-02"}));
}

TEST_F(DataDirScanTest, ALongerDayNameIsPassedOverNeverCutShort) {
  // The 36-character name is the smallest; cut to 35 characters it would name an empty day
  // that exists. Neither may be chosen or deleted.
  const std::string day36 = "2000-01-01_" + std::string(25, 'y');
  const std::string day35 = day36.substr(0, 35);
  ASSERT_EQ(day36.size(), 36u);
  data_.File(kDrive, "@1/" + day36 + "/a.rec");
  data_.Dir(kDrive, "@1/" + day35 + "/empty");
  data_.File(kDrive, "@2/" + day35 + "x" + "/b.rec");  // 36 characters again, elsewhere
  data_.File(kDrive, "@2/2026-01-01/c.rec");
  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(Oldest(List(run_)), "2026-01-01");
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@2/2026-01-01/c.rec")}));
  EXPECT_TRUE(data_.Exists(kDrive, "@1/" + day36 + "/a.rec"));
  EXPECT_TRUE(data_.Exists(kDrive, "@1/" + day35 + "/empty"));
  EXPECT_TRUE(data_.Exists(kDrive, "@2/" + day35 + "x/b.rec"));
  EXPECT_EQ(Purge(), 0u) << "nothing else is a day";
}

TEST_F(DataDirScanTest, AnEntryWhosePathWouldNotFitIsPassedOverNeverCutShort) {
  // A data directory whose path takes 244 characters ("G:\" and 241): a day of 14
  // characters still fits 259, one of 20 does not.
  const std::string longDir = "@" + std::string(241 - data_.flag().size(), 'L');
  ASSERT_EQ(Lib(longDir).size(), 244u);
  const std::string day20 = "2000-01-01_123456789";
  const std::string day14 = day20.substr(0, 14);  // what a cut to 259 characters would give
  ASSERT_EQ(Lib(longDir + "\\" + day14).size(), 259u);
  // Under Wine a directory listing cannot walk paths this long, so the long tree is removed
  // here, entry by entry, rather than by StoredData's walk.
  testing::Finally removeLongTree([&] {
    for (const std::string& relative :
         {longDir + "/" + day20 + "/a.rec", longDir + "/" + day20,
          longDir + "/" + day14 + "/empty", longDir + "/" + day14, longDir}) {
      std::error_code removeError;
      fs::remove(data_.HostPath(kDrive, relative), removeError);
    }
  });
  std::error_code ec;
  fs::create_directories(data_.HostPath(kDrive, longDir + "/" + day20), ec);
  if (ec || !testing::Exists(data_.HostPath(kDrive, longDir + "/" + day20))) {
    GTEST_SKIP() << "this file system takes no path of 265 characters";
  }
  data_.File(kDrive, longDir + "/" + day20 + "/a.rec");
  data_.Dir(kDrive, longDir + "/" + day14 + "/empty");
  data_.File(kDrive, "@2/" + day20 + "/b.rec");  // the same name, in a short data directory
  data_.File(kDrive, "@2/2026-01-01/c.rec");
  DeleteReports reports;
  ReportTo(reports);

  const DataDirectoryList list = List(run_);
  EXPECT_EQ(Sorted(list), Sorted({Lib(longDir), Lib("@2")}));
  EXPECT_EQ(Oldest(list), day20) << "chosen where its path fits";
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@2/" + day20 + "/b.rec")}));
  EXPECT_TRUE(data_.Exists(kDrive, longDir + "/" + day20 + "/a.rec"))
      << "where it does not fit, it is passed over";
  EXPECT_TRUE(data_.Exists(kDrive, longDir + "/" + day14 + "/empty"))
      << "and never cut into another day's path";
  EXPECT_EQ(Oldest(List(run_)), "2026-01-01");
}

TEST_F(DataDirScanTest, ListingEveryDriveGoesInTheOrderOfItsLetters) {
  data_.Dir(kDrive, "@1");
  data_.Dir(kDrive, "@2");
  manager_.ForceSequence({kMissingDrive, kDrive});
  DataDirectoryList list = Kept();
  ListAll(list, run_);
  EXPECT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].path, "kept") << "it appends";
  EXPECT_EQ(Sorted({list[1].path, list[2].path}), Sorted({Lib("@1"), Lib("@2")}));
  // X has no volume, so it cannot be measured: it is never purged, not even listed.
  EXPECT_EQ(platform_.DriveRootsOpened(), std::vector<std::string>{"G:\\"});

  // A drive listed twice is listed twice; the flag cleared during the first drive ends the
  // listing after that drive's first entry.
  manager_.ForceSequence({kDrive, kDrive});
  platform_.OnDriveRootOpen([&](const std::string&) { run_ = 0; });
  platform_.ClearListings();
  list.clear();
  ListAll(list, run_);
  platform_.OnDriveRootOpen(nullptr);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(platform_.DriveRootsOpened().size(), 1u) << "the second drive is not searched";
  run_ = 1;
  list.clear();
  ListAll(list, run_);
  EXPECT_EQ(list.size(), 4u);
}

#ifndef _WIN32
// Natively a second drive is a scratch directory mapped to a letter; under Wine only the
// fixture's letters are drives, and G is the only one this suite may write to.
TEST_F(DataDirScanTest, SeveralDrivesListDriveByDriveAndAPurgeTouchesOneDrive) {
  constexpr char kOther = 'W';
  data_.AddDrive(kOther);
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.File(kOther, "@1/2026-01-01/b.rec");
  data_.File(kOther, "@2/2026-01-01/c.rec");
  manager_.ForceSequence({kOther, kDrive});
  DataDirectoryList list;
  ListAll(list, run_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(Sorted({list[0].path, list[1].path}),
            Sorted({data_.LibraryPath(kOther, "@1"), data_.LibraryPath(kOther, "@2")}));
  EXPECT_EQ(list[2].path, Lib("@1"));

  DeleteReports reports;
  ReportTo(reports);
  EXPECT_EQ(PurgeOn(kOther, run_), 2u);
  EXPECT_EQ(data_.Files(kOther), std::vector<std::string>());
  EXPECT_EQ(Files(), std::vector<std::string>({Lib("@1/2026-01-01/a.rec")}))
      << "no other drive is touched";
}

#endif

// Links. A link is neither a data directory nor a day, and a chosen name that is a link in
// another data directory is never walked. Natively the link carries the reparse bit and goes
// as a link. Under Wine it is a Unix link, which no Windows call can remove alone (a handle
// opened on it is one on its target): the Win32 backend refuses to enter, delete or change
// anything through it, so it stays. On either build nothing outside the data is deleted or
// changed.
TEST_F(DataDirScanTest, LinksAreNeverFollowedIntoADeletion) {
  testing::ScratchDir outside;
  outside.File("linked-data/2000-01-01/t1.rec");
  outside.File("linked-day/t2.rec");
  outside.File("linked-copy/t3.rec");
  const std::vector<std::string> outsideBefore = testing::ListTree(outside.fs());
  const std::vector<std::pair<std::string, std::string>> links = {
      {"@link", "linked-data"}, {"@1/2000-01-01", "linked-day"}, {"@2/2026-01-01", "linked-copy"}};
  data_.File(kDrive, "@1/2026-01-01/a.rec");
  data_.Dir(kDrive, "@2");
  testing::Finally removeLinks([&] {
    for (const auto& link : links) testing::RemoveSymlink(data_.HostPath(kDrive, link.first));
  });
  for (const auto& link : links) {
    ASSERT_TRUE(testing::MakeSymlink(outside.Fs(link.second), data_.HostPath(kDrive, link.first)))
        << link.first;
  }
  DeleteReports reports;
  ReportTo(reports);

  const DataDirectoryList list = List(run_);
  EXPECT_EQ(Sorted(list), Sorted({Lib("@1"), Lib("@2")}))
      << "a linked data directory is no data directory";
  EXPECT_EQ(Oldest(list), "2026-01-01") << "a linked day is never chosen";
  EXPECT_EQ(Purge(), 1u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2026-01-01/a.rec")}));
  EXPECT_EQ(testing::IsSymlink(data_.HostPath(kDrive, "@2/2026-01-01")), testing::UnderWine())
      << "the chosen name that is a link elsewhere goes as a link, or stays under Wine";
  EXPECT_TRUE(testing::IsSymlink(data_.HostPath(kDrive, "@1/2000-01-01")));
  EXPECT_TRUE(testing::IsSymlink(data_.HostPath(kDrive, "@link")));
  EXPECT_EQ(Purge(), 0u);
  EXPECT_EQ(reports.Sorted(), std::vector<std::string>({Lib("@1/2026-01-01/a.rec")}));
  EXPECT_EQ(testing::ListTree(outside.fs()), outsideBefore) << "never followed";
}

}  // namespace
}  // namespace diskspace
