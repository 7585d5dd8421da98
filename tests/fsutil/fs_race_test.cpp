// Races against an attacker: while a tree removal or a purge runs, another thread keeps
// renaming directories of the tree that the walk has not reached yet and putting symbolic
// links to an outside folder of canary files in their place.
//
// What must never happen, in any run: a canary lost, or a report of anything that was not a
// file of the tree or a link the attacker put in it (a link is deleted itself; one that
// changes while it is looked at may be taken for a link to a file, and reported as such).
// A walk that re-resolves paths enters the links and deletes the canaries, reporting them
// under tree paths. Both checks hold whatever the attacker's
// timing; the suite also counts how many runs it really swapped something while the walk
// was under way, so that a suite that never raced cannot pass unnoticed.
//
// The attacker is a thread of this process, natively. It swaps with rename(2) and
// symlink(2); the walk runs on the test's thread.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "manager/data_dir_scan.h"
#include "support/scratch.h"
#include "support/stored_data.h"
#include "manager/test_manager.h"

namespace diskspace {
namespace {

using testing::kSep;
using testing::ScratchDir;
namespace fs = std::filesystem;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 60;  // each run costs several times more under a sanitizer
#else
constexpr int kRuns = 200;
#endif
constexpr int kCanaries = 50;

// An outside folder of canary files, which nothing may ever delete.
class Canaries {
 public:
  Canaries() {
    for (int i = 0; i < kCanaries; ++i) dir_.File("canary" + std::to_string(i), 8);
  }
  const fs::path& dir() const { return dir_.fs(); }
  int Count() const {
    int count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir_.fs(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      ++count;
    }
    return count;
  }

 private:
  ScratchDir dir_;
};

// Swaps the targets, in random order and over and over, for links to `outside` until it is
// stopped: a target is renamed away and a link takes its name.
class LinkSwapper {
 public:
  LinkSwapper(std::vector<fs::path> targets, fs::path outside)
      : targets_(std::move(targets)), outside_(std::move(outside)) {
    thread_ = std::thread([this] { Run(); });
    while (!started_.load()) std::this_thread::yield();
  }
  ~LinkSwapper() { Stop(); }
  // Stops the attacker; the number of swaps it made.
  int Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return swaps_.load();
  }

 private:
  void Run() {
    std::mt19937 random(std::random_device{}());
    started_.store(true);
    while (!stop_.load()) {
      const fs::path& target = targets_[random() % targets_.size()];
      const std::string moved = target.string() + ".moved" + std::to_string(swaps_.load());
      if (rename(target.c_str(), moved.c_str()) == 0 &&
          symlink(outside_.c_str(), target.c_str()) == 0) {
        swaps_.fetch_add(1);
      }
    }
  }

  const std::vector<fs::path> targets_;
  const fs::path outside_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// The path a file had before the attacker renamed directories on its way: "d3.moved17"
// was "d3". A directory renamed inside the tree is still the tree's.
std::string BeforeTheMoves(std::string path) {
  const std::string mark = ".moved";
  for (std::size_t at = path.find(mark); at != std::string::npos; at = path.find(mark, at)) {
    std::size_t end = at + mark.size();
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') ++end;
    path.erase(at, end - at);
  }
  return path;
}

// What a run must never do: delete a canary, or report what was neither a file it was given
// nor one of the attacker's links.
void ExpectOnlyTreeFilesWent(const Canaries& canaries, const std::set<std::string>& treeFiles,
                             const std::set<std::string>& links,
                             const std::vector<std::string>& reported, int run) {
  ASSERT_EQ(canaries.Count(), kCanaries) << "run " << run << ": a canary outside was deleted";
  for (const std::string& path : reported) {
    const std::string before = BeforeTheMoves(path);
    ASSERT_TRUE(treeFiles.count(before) == 1 || links.count(before) == 1)
        << "run " << run << ": reported " << path;
  }
}



TEST(RaceTest, ATreeRemovalNeverFollowsALinkSwappedIn) {
  Canaries canaries;
  int racedRuns = 0;
  for (int run = 0; run < kRuns; ++run) {
    ScratchDir tree(testing::TreeParent());
    std::set<std::string> files;
    std::vector<fs::path> targets;
    for (int d = 0; d < 24; ++d) {
      const std::string dir = "d" + std::to_string(d);
      for (int f = 0; f < 6; ++f) {
        for (const std::string& file : {dir + "\\f" + std::to_string(f), dir + "\\s\\g" + std::to_string(f)}) {
          tree.File(file);
          files.insert(tree.path() + kSep + file);
        }
      }
      targets.push_back(tree.Fs(dir));
      targets.push_back(tree.Fs(dir + "\\s"));
    }
    testing::Reports reports;
    LinkSwapper attacker(targets, canaries.dir());
    DISK_DestoryDirectory(tree.path().c_str(), &testing::Reports::Callback, reports.Value());
    if (attacker.Stop() > 0) ++racedRuns;
    std::set<std::string> links;
    for (const fs::path& target : targets) {
      std::string relative = target.string().substr(tree.fs().string().size() + 1);
      std::replace(relative.begin(), relative.end(), '/', kSep);
      links.insert(tree.path() + kSep + relative);
    }
    ExpectOnlyTreeFilesWent(canaries, files, links, reports.paths(), run);
  }
  EXPECT_GT(racedRuns, kRuns / 2) << "the attacker swapped during most walks";
  std::printf("tree removal: %d runs, %d with swaps during the walk, no canary lost\n", kRuns,
              racedRuns);
}

// A purge over many data directories that all hold the oldest day, while the attacker swaps
// those day directories for links; both ways the managers purge go through the same scan.
class PurgeRaceTest : public ::testing::Test {
 protected:
  static constexpr char kDrive = 'W';  // a scratch directory mapped to a letter
  static constexpr int kDataDirectories = 24;

  void SetUp() override {
    data_.AddDrive(kDrive);
    platform_.SetDrives(std::string(1, kDrive), "", 'C');
    manager_.Init(800, 200, &kDrive, 1);
    flag_ = data_.flag();
    manager_.SetRootDirectoryFlag(flag_.c_str(), static_cast<int32_t>(flag_.size()));
  }
  void TearDown() override { manager_.Done(); }

  // Lays out the oldest day, and a newer one, in every data directory; the attacker's
  // targets are the oldest days.
  std::vector<fs::path> Layout(int run) {
    std::vector<fs::path> targets;
    oldestFiles_.clear();
    newerFiles_.clear();
    for (int d = 0; d < kDataDirectories; ++d) {
      const std::string dir = "@r" + std::to_string(run) + "-" + std::to_string(d);
      for (int f = 0; f < 8; ++f) {
        const std::string oldest = dir + "/2026-01-01/f" + std::to_string(f);
        const std::string newer = dir + "/2026-01-02/f" + std::to_string(f);
        data_.File(kDrive, oldest);
        data_.File(kDrive, newer);
        oldestFiles_.insert(data_.LibraryPath(kDrive, oldest));
        newerFiles_.push_back(newer);
      }
      targets.push_back(data_.HostPath(kDrive, dir + "/2026-01-01"));
      links_.insert(data_.LibraryPath(kDrive, dir + "/2026-01-01"));
    }
    return targets;
  }

  void ExpectNothingButTheOldestDayWent(const testing::Reports& reports, int run) {
    ExpectOnlyTreeFilesWent(canaries_, oldestFiles_, links_, reports.paths(), run);
    for (const std::string& newer : newerFiles_) {
      ASSERT_TRUE(data_.Exists(kDrive, newer)) << "run " << run << ": a newer day was touched";
    }
  }

  template <typename Purge>
  void RaceAgainst(Purge purge) {
    int racedRuns = 0;
    for (int run = 0; run < kRuns / 4; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      testing::Reports reports;
      manager_.RegisterDeleteFileCallback(&testing::Reports::Callback, reports.Value());
      LinkSwapper attacker(Layout(run), canaries_.dir());
      purge();
      if (attacker.Stop() > 0) ++racedRuns;
      ExpectNothingButTheOldestDayWent(reports, run);
      // Every data directory of this run goes, links and all, before the next one.
      for (int d = 0; d < kDataDirectories; ++d) {
        std::error_code ec;
        fs::remove_all(data_.HostPath(kDrive, "@r" + std::to_string(run) + "-" + std::to_string(d)), ec);
      }
    }
    EXPECT_GT(racedRuns, 0);
    std::printf("purge: %d runs, %d with swaps during the purge, no canary lost\n", kRuns / 4,
                racedRuns);
  }

  testing::FaultyPlatform platform_;
  testing::StoredData data_;
  testing::TestManager manager_{platform_};
  std::string flag_;
  Canaries canaries_;
  std::set<std::string> oldestFiles_;
  std::set<std::string> links_;
  std::vector<std::string> newerFiles_;
  RunFlag run_{1};
};

TEST_F(PurgeRaceTest, APurgeOfOneDriveNeverFollowsADaySwappedForALink) {
  RaceAgainst([&] {
    PurgeDiskOldestDay(platform_, flag_.c_str(), kDrive, manager_.CurrentDeleteReport(), run_);
  });
}

TEST_F(PurgeRaceTest, APurgeOverEveryDriveNeverFollowsADaySwappedForALink) {
  RaceAgainst([&] {
    DataDirectoryList list;
    ListAllDataDirectories(platform_, flag_.c_str(), *manager_.DiskSequence(), list, run_);
    char oldest[kDayNameSize];
    if (FindOldestDay(list, oldest, run_) == 1) {
      DeleteDay(list, oldest, manager_.CurrentDeleteReport(), run_);
    }
  });
}

}  // namespace
}  // namespace diskspace

#endif  // _WIN32
