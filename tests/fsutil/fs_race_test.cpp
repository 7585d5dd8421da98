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
// The trees lie on each kind of volume of the fixture: tmpfs, and NTFS and exFAT through
// FUSE. exFAT can hold no link; there, and on the others too, a second attacker swaps
// another directory in for one the walk listed, as the walk opens it: the listing of exFAT
// numbers no entry, so the walk must take what it lists from the entries themselves, and
// still refuse what was swapped in after.
//
// The attacker (support/links.h) is a thread of this process natively, a Unix shell loop
// under Wine; the walk runs on the test's thread. Natively no canary may be lost. Under Wine
// the suite measures what is left: Wine's own file calls resolve Unix paths again inside
// (its server unlinks a file by its full path when the last handle closes), so a link
// swapped in at that moment still redirects a deletion; it prints how often.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "manager/data_dir_scan.h"
#include "manager/test_manager.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/stored_data.h"

namespace diskspace {
namespace {

using testing::kSep;
using testing::ScratchDir;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr int kRuns = 48;  // Wine is slow per call
constexpr int kDirectories = 12;
#elif defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 60;  // each run costs several times more under a sanitizer
constexpr int kDirectories = 24;
#else
constexpr int kRuns = 200;
constexpr int kDirectories = 24;
#endif
constexpr int kCanaries = 50;

// An outside folder of canary files, which nothing may ever delete.
class Canaries {
 public:
  Canaries() { Refill(); }
  const fs::path& dir() const { return dir_.fs(); }
  // Puts back what a run deleted (under Wine, where the suite measures); how many that was.
  int Refill() {
    int missing = 0;
    for (int i = 0; i < kCanaries; ++i) {
      if (testing::Exists(dir_.Fs("canary" + std::to_string(i)))) continue;
      dir_.File("canary" + std::to_string(i), 8);
      ++missing;
    }
    return missing;
  }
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

// Canaries lost over the runs: natively none may be; under Wine they are counted.
struct Losses {
  int runs = 0;
  int canaries = 0;
  long swaps = 0;
};

// What a run must never do: delete a canary, or report what was neither a file it was given
// nor one of the attacker's links.
void ExpectOnlyTreeFilesWent(Canaries& canaries, const std::set<std::string>& treeFiles,
                             const std::set<std::string>& links,
                             const std::vector<std::string>& reported, int run, Losses* losses) {
  if (testing::UnderWine()) {
    const int lost = canaries.Refill();
    losses->canaries += lost;
    losses->runs += lost > 0 ? 1 : 0;
  } else {
    ASSERT_EQ(canaries.Count(), kCanaries) << "run " << run << ": a canary outside was deleted";
  }
  for (const std::string& path : reported) {
    const std::string before = BeforeTheMoves(path);
    ASSERT_TRUE(treeFiles.count(before) == 1 || links.count(before) == 1)
        << "run " << run << ": reported " << path;
  }
}



void PrintFigures(const char* what, int runs, int racedRuns, const Losses& losses) {
  std::printf("%s: %d runs, %d with swaps during the walk, %ld swaps; %d canaries lost in %d runs"
              " (%.2f per 1,000 swaps)\n",
              what, runs, racedRuns, losses.swaps, losses.canaries, losses.runs,
              losses.swaps > 0 ? 1000.0 * losses.canaries / losses.swaps : 0.0);
}

// Where the trees of a race lie: the fixture's tmpfs L (the temporary directory without the
// fixture), and its NTFS and exFAT volumes.
struct RaceVolume {
  std::string name;
  fs::path root;
  char letter;  // 0 for the temporary directory
};

std::vector<RaceVolume> RaceVolumes() {
  std::vector<RaceVolume> volumes;
  for (char letter : {'L', 'E', 'F'}) {
    std::string kind;
    const fs::path root = testing::VolumeRoot(letter, &kind);
    if (!root.empty()) volumes.push_back({std::string(1, letter) + " " + kind, root, letter});
  }
  if (volumes.empty()) volumes.push_back({"temporary directory", testing::TreeParent(), 0});
  return volumes;
}

bool HoldsLinks(const fs::path& root) {
  ScratchDir probe(root);
  const bool made = testing::MakeSymlink(probe.Fs("target"), probe.Fs("link"));
  testing::RemoveSymlink(probe.Fs("link"));
  return made;
}

void RaceLinksInATreeRemoval(const fs::path& parent, int runs) {
  Canaries canaries;
  int racedRuns = 0;
  Losses losses;
  for (int run = 0; run < runs; ++run) {
    ScratchDir tree(parent);
    std::set<std::string> files;
    std::vector<fs::path> targets;
    for (int d = 0; d < kDirectories; ++d) {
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
    testing::DeleteReports reports;
    testing::LinkSwapper attacker(targets, canaries.dir());
    DISK_DestoryDirectory(tree.path().c_str(), &testing::DeleteReports::Record, reports.value());
    const int swaps = attacker.Stop();
    if (swaps > 0) ++racedRuns;
    losses.swaps += swaps;
    std::set<std::string> links;
    for (const fs::path& target : targets) {
      std::string relative = target.string().substr(tree.fs().string().size() + 1);
      std::replace(relative.begin(), relative.end(), '/', kSep);
      links.insert(tree.path() + kSep + relative);
    }
    ExpectOnlyTreeFilesWent(canaries, files, links, reports.Paths(), run, &losses);
    // The links go first, wherever the attacker left them; the rest with the scratch.
    testing::RemoveSymlinksBelow(tree.fs());
  }
  EXPECT_GT(racedRuns, runs / 2) << "the attacker swapped during most walks";
  PrintFigures("tree removal", runs, racedRuns, losses);
}

TEST(RaceTest, ATreeRemovalNeverFollowsALinkSwappedIn) {
  for (const RaceVolume& volume : RaceVolumes()) {
    SCOPED_TRACE(volume.name);
    if (!HoldsLinks(volume.root)) {
      std::printf("%s holds no links: the link race does not apply\n", volume.name.c_str());
      continue;
    }
    std::printf("%s: ", volume.name.c_str());
    // A FUSE server takes a round trip per call: fewer runs there.
    RaceLinksInATreeRemoval(volume.root, volume.letter == 'L' ? kRuns : kRuns / 4);
  }
}

// Swaps directories as the walk opens them, after it listed or looked them up: the
// directory is renamed aside and a directory of canaries from outside the tree, on the same
// volume, takes its name. Each swap is made once, at the first open of its path once the
// platform is armed.
class SwapAtOpen : public testing::FaultyPlatform {
 public:
  struct Swap {
    fs::path place;  // where the walk found it
    fs::path aside;  // where it goes
    fs::path decoy;  // what takes its place
  };
  // `path` is the directory's library path, as the walk reaches it ('/' or '\\' between
  // the components).
  void Add(const std::string& path, const Swap& swap) { swaps_[Key(path)] = swap; }
  void Arm() { armed_ = true; }
  // Arms at the first file deletion: a purge's scan opens days before it deletes anything,
  // and what lies at a day's name when the deletion looks it up is that day.
  void ArmAtFirstDeletion() { armAtDeletion_ = true; }
  bool Made(const std::string& path) const { return made_.count(Key(path)) != 0; }
  std::size_t MadeCount() const { return made_.size(); }

  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override {
    const std::string path = Key(PathIn(parent, entry.name));
    const auto swap = swaps_.find(path);
    if (armed_ && swap != swaps_.end()) {
      std::error_code ec;
      fs::rename(swap->second.place, swap->second.aside, ec);
      if (!ec) fs::rename(swap->second.decoy, swap->second.place, ec);
      if (!ec) made_.insert(path);
      swaps_.erase(swap);
    }
    return FaultyPlatform::OpenSubdirectory(parent, entry);
  }
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override {
    armed_ = armed_ || armAtDeletion_;
    return FaultyPlatform::RemoveFileAt(directory, name);
  }

 private:
  static std::string Key(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }

  std::map<std::string, Swap> swaps_;
  std::set<std::string> made_;
  bool armed_ = false;
  bool armAtDeletion_ = false;
};

// The directories of a directory-swap run, each holding a few files, some within others;
// about a third of them are chosen to be swapped.
class SwapLayout {
 public:
  static constexpr int kFiles = 4;
  static constexpr int kCanaries = 3;

  SwapLayout(const fs::path& volume, std::mt19937* random) : outside_(volume), random_(random) {}

  // A directory at `host`, reached by the walk as `path`, inside the directory `within`
  // (-1: none) of this layout; its index.
  int AddPlace(const fs::path& host, const std::string& path, int within, SwapAtOpen* platform) {
    const int index = static_cast<int>(places_.size());
    places_.push_back({host, path, within});
    for (int f = 0; f < kFiles; ++f) testing::WriteFileOfSize(host / ("f" + std::to_string(f)), 1);
    if ((*random_)() % 3 == 0) {
      const std::string decoy = "decoy" + std::to_string(index);
      for (int c = 0; c < kCanaries; ++c) {
        outside_.File(decoy + kSep + "canary" + std::to_string(c));
      }
      platform->Add(path, {host, outside_.Fs("aside" + std::to_string(index)), outside_.Fs(decoy)});
      ++decoys_;
    }
    return index;
  }

  // What must never happen: a canary deleted or reported. And the walk must not stop at what
  // it refused: every file of a directory that no swap took away (nor one around it) goes,
  // reported once.
  void ExpectOnlyTheSwappedStayed(const SwapAtOpen& platform,
                                  const testing::DeleteReports& reports) const {
    // The decoys lie outside, or in the places they were swapped into.
    std::vector<fs::path> roots{outside_.fs()};
    for (const Place& place : places_) {
      if (platform.Made(place.path)) roots.push_back(place.host);
    }
    int canaries = 0;
    for (const fs::path& root : roots) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        canaries += it->path().filename().string().rfind("canary", 0) == 0 ? 1 : 0;
      }
    }
    EXPECT_EQ(canaries, decoys_ * kCanaries)
        << "a directory swapped in after the walk found its place was entered";
    std::vector<std::string> expected;
    for (const Place& place : places_) {
      if (!Swapped(platform, place)) {
        for (int f = 0; f < kFiles; ++f) {
          expected.push_back(place.path + kSep + "f" + std::to_string(f));
        }
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reports.Sorted(), expected);
  }

 private:
  struct Place {
    fs::path host;
    std::string path;
    int within;
  };
  bool Swapped(const SwapAtOpen& platform, const Place& place) const {
    if (platform.Made(place.path)) return true;
    return place.within >= 0 && Swapped(platform, places_[place.within]);
  }

  ScratchDir outside_;
  std::mt19937* random_;
  std::vector<Place> places_;
  int decoys_ = 0;
};

constexpr int kSwapRuns = kRuns / 8;

// Runs `walk` kSwapRuns times on every race volume (with `needsDrive`, on those that are a
// drive): each run lays out its places, walks them over the swapping platform and checks
// what stayed.
template <typename Walk>
void RaceSwapsOnEveryVolume(const char* what, bool needsDrive, const Walk& walk) {
  std::mt19937 random(std::random_device{}());
  for (const RaceVolume& volume : RaceVolumes()) {
    if (needsDrive && volume.letter == 0) continue;
    SCOPED_TRACE(volume.name);
    std::size_t swaps = 0;
    for (int r = 0; r < kSwapRuns; ++r) {
      SCOPED_TRACE("run " + std::to_string(r));
      SwapAtOpen platform;
      SwapLayout layout(volume.root, &random);
      walk(volume, &platform, &layout);
      swaps += platform.MadeCount();
    }
    EXPECT_GT(swaps, 0u);
    std::printf("%s: %s, %d runs, %zu directories swapped in after they were found\n",
                volume.name.c_str(), what, kSwapRuns, swaps);
  }
}

TEST(RaceTest, ATreeRemovalNeverEntersADirectorySwappedInAfterTheListing) {
  RaceSwapsOnEveryVolume("tree removal", false, [](const RaceVolume& volume,
                                                    SwapAtOpen* platform, SwapLayout* layout) {
    platform->Arm();
    ScratchDir tree(volume.root);
    for (int d = 0; d < kDirectories; ++d) {
      const std::string dir = "d" + std::to_string(d), sub = "s" + std::to_string(d);
      const int within = layout->AddPlace(tree.Fs(dir), tree.path() + kSep + dir, -1, platform);
      layout->AddPlace(tree.Fs(dir + kSep + sub), tree.path() + kSep + dir + kSep + sub, within,
                       platform);
    }
    testing::DeleteReports reports;
    {
      testing::RouteExports route(*platform);
      EXPECT_EQ(DISK_DestoryDirectory(tree.path().c_str(), &testing::DeleteReports::Record,
                                      reports.value()),
                1);
    }
    layout->ExpectOnlyTheSwappedStayed(*platform, reports);
  });
}

// The same in a purge of one drive: the oldest day of each data directory, and its
// sub-directory, swapped as the purge's deletion opens them.
TEST(RaceTest, APurgeNeverEntersADaySwappedInAfterItWasLookedUp) {
  RaceSwapsOnEveryVolume("purge", true, [](const RaceVolume& volume, SwapAtOpen* platform,
                                           SwapLayout* layout) {
    platform->ArmAtFirstDeletion();
    testing::StoredData data;
    data.AddDrive(volume.letter);
    for (int d = 0; d < kDirectories; ++d) {
      const std::string day = "@" + std::to_string(d) + "/2026-01-01";
      data.File(volume.letter, "@" + std::to_string(d) + "/2026-01-02/newer");
      const int within = layout->AddPlace(data.HostPath(volume.letter, day),
                                          data.LibraryPath(volume.letter, day), -1, platform);
      layout->AddPlace(data.HostPath(volume.letter, day + "/cam"),
                       data.LibraryPath(volume.letter, day + "/cam"), within, platform);
    }
    platform->SetDrives(std::string(1, volume.letter), "", 'C');
    testing::TestManager manager(*platform);
    manager.Init(800, 200, &volume.letter, 1);
    manager.SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
    testing::DeleteReports reports;
    manager.RegisterDeleteFileCallback(&testing::DeleteReports::Record, reports.value());
    RunFlag run{1};
    PurgeDiskOldestDay(*platform, data.flag().c_str(), volume.letter,
                       manager.CurrentDeleteReport(), run);
    manager.Done();
    layout->ExpectOnlyTheSwappedStayed(*platform, reports);
  });
}

// Directories of the tree swapped for links to the canaries after the walk listed them and
// before it entered them, one more at every report (from the callback, on the walk's own
// thread, so the walk is known to be elsewhere): a directory that no report came from yet
// has not been entered. Such a swap is never followed, under Wine too.
TEST(RaceTest, ADirectorySwappedBeforeTheWalkEntersItIsNeverFollowed) {
  Canaries canaries;
  int swaps = 0;
  for (int run = 0; run < kRuns / 4; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ScratchDir tree(testing::TreeParent());
    std::set<std::string> files;
    std::vector<std::string> directories;
    for (int d = 0; d < kDirectories; ++d) {
      directories.push_back("d" + std::to_string(d));
      for (int f = 0; f < 4; ++f) {
        for (const std::string& file : {directories.back() + "\\f" + std::to_string(f),
                                        directories.back() + "\\s\\g" + std::to_string(f)}) {
          tree.File(file);
          files.insert(tree.path() + kSep + file);
        }
      }
    }
    std::set<std::string> entered;
    std::set<std::string> swapped;
    testing::DeleteReports reports;
    reports.onReport = [&](const char* path) {
      const std::string relative = std::string(path).substr(tree.path().size() + 1);
      entered.insert(relative.substr(0, relative.find(kSep)));
      for (const std::string& directory : directories) {
        if (entered.count(directory) == 0 && swapped.count(directory) == 0) {
          if (testing::SwapForLink(tree.Fs(directory), canaries.dir())) ++swaps;
          swapped.insert(directory);
          break;
        }
      }
    };
    DISK_DestoryDirectory(tree.path().c_str(), &testing::DeleteReports::Record, reports.value());
    ASSERT_EQ(canaries.Count(), kCanaries) << "a canary outside was deleted";
    for (const std::string& path : reports.Paths()) {
      // A swapped directory lies on in the tree under the name it was moved to, where the
      // walk's second look at the tree may find it: its files are the tree's own.
      const std::string relative = path.substr(tree.path().size() + 1);
      const std::size_t end = relative.find(kSep);
      const std::string top = relative.substr(0, end);
      const std::string moved = ".moved";
      const bool inMoved = top.size() > moved.size() &&
                           top.compare(top.size() - moved.size(), moved.size(), moved) == 0;
      const std::string original =
          inMoved ? tree.path() + kSep + top.substr(0, top.size() - moved.size()) +
                        relative.substr(end)
                  : path;
      ASSERT_EQ(files.count(original), 1u) << "reported " << path;
    }
    testing::RemoveSymlinksBelow(tree.fs());
  }
  EXPECT_GT(swaps, kRuns / 4) << "directories were swapped during the walks";
  std::printf("directories swapped before they were entered: %d in %d runs, no canary lost\n",
              swaps, kRuns / 4);
}

// A purge over many data directories that all hold the oldest day, while the attacker swaps
// those day directories for links; both ways the managers purge go through the same scan.
class PurgeRaceTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  static constexpr char kDrive = 'L';  // a fixture volume
#else
  static constexpr char kDrive = 'W';  // a scratch directory mapped to a letter
#endif
  static constexpr int kDataDirectories = kDirectories;

  void SetUp() override {
    data_.AddDrive(kDrive);
    platform_.SetDrives(std::string(1, kDrive), "", 'C');
    manager_.Init(800, 200, &kDrive, 1);
    flag_ = data_.flag();
    manager_.SetRootDirectoryFlag(flag_.c_str(), static_cast<int32_t>(flag_.size()));
  }
  void TearDown() override { manager_.Done(); }

  // Lays out the oldest day, and a newer one, in every data directory; the attacker's
  // targets are the oldest days. (An attacker that renames days can hide the oldest from a
  // listing and so make a purge take the next: which day of the tree goes is its to choose.
  // What may never go is anything outside the tree.)
  std::vector<fs::path> Layout(int run) {
    std::vector<fs::path> targets;
    treeFiles_.clear();
    for (int d = 0; d < kDataDirectories; ++d) {
      const std::string dir = "@r" + std::to_string(run) + "-" + std::to_string(d);
      for (int f = 0; f < 8; ++f) {
        for (const char* day : {"/2026-01-01/f", "/2026-01-02/f"}) {
          const std::string file = dir + day + std::to_string(f);
          data_.File(kDrive, file);
          treeFiles_.insert(data_.LibraryPath(kDrive, file));
        }
      }
      targets.push_back(data_.HostPath(kDrive, dir + "/2026-01-01"));
      links_.insert(data_.LibraryPath(kDrive, dir + "/2026-01-01"));
    }
    return targets;
  }


  template <typename Purge>
  void RaceAgainst(Purge purge) {
    int racedRuns = 0;
    for (int run = 0; run < kRuns / 4; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      testing::DeleteReports reports;
      manager_.RegisterDeleteFileCallback(&testing::DeleteReports::Record, reports.value());
      const std::vector<fs::path> targets = Layout(run);
      testing::LinkSwapper attacker(targets, canaries_.dir());
      purge();
      const int swaps = attacker.Stop();
      if (swaps > 0) ++racedRuns;
      losses_.swaps += swaps;
      ExpectOnlyTreeFilesWent(canaries_, treeFiles_, links_, reports.Paths(), run, &losses_);
      // Every data directory of this run goes, links first, before the next one.
      for (int d = 0; d < kDataDirectories; ++d) {
        const fs::path dir = data_.HostPath(kDrive, "@r" + std::to_string(run) + "-" + std::to_string(d));
        testing::RemoveSymlinksBelow(dir);
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    }
    EXPECT_GT(racedRuns, 0);
    PrintFigures("purge", kRuns / 4, racedRuns, losses_);
  }

  testing::FaultyPlatform platform_;
  testing::StoredData data_;
  testing::TestManager manager_{platform_};
  std::string flag_;
  Canaries canaries_;
  std::set<std::string> treeFiles_;
  std::set<std::string> links_;
  Losses losses_;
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
