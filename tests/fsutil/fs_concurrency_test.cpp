// The directory exports called from many threads at once: on trees of their own, and all
// on one shared tree, where every file must be deleted and reported exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/links.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::kSep;
using testing::ScratchDir;
using testing::TreeParent;

#ifdef _WIN32
constexpr int kThreads = 6;   // Wine is slow per call
constexpr int kFiles = 12;
#else
constexpr int kThreads = 12;
constexpr int kFiles = 40;
#endif

// Lays out dirs "<i>" with files "<i>\f<j>" and "<i>\s\g<j>" below `root`.
std::set<std::string> MakeTree(const std::string& root, int dirs) {
  std::set<std::string> files;
  for (int d = 0; d < dirs; ++d) {
    std::string dir = root + kSep + std::to_string(d);
    EXPECT_EQ(DISK_CreateDirectory((dir + kSep + "s").c_str()), 1);
    for (int j = 0; j < kFiles; ++j) {
      for (const std::string& f : {dir + kSep + "f" + std::to_string(j),
                                   dir + kSep + "s" + kSep + "g" + std::to_string(j)}) {
        EXPECT_TRUE(testing::MakeRawFile(f));
        files.insert(f);
      }
    }
  }
  return files;
}

TEST(FsConcurrency, EveryExportOnTreesOfTheirOwn) {
  ScratchDir dir(TreeParent());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        std::string root = dir.path() + kSep + "t" + std::to_string(t) + "-" + std::to_string(round);
        std::string file = root + kSep + "deep" + kSep + "x.dat";
        bool ok = DISK_CreateDirectoryByFileName(file.c_str()) != 0 &&
                  DISK_IsDirectory((root + kSep + "deep").c_str()) == 1 &&
                  DISK_IsEmptyFolder(root.c_str(), 0) == 1;
        std::set<std::string> files = MakeTree(root, 2);
        ok = ok && DISK_IsEmptyFolder(root.c_str(), 0) == 0;
        DeleteReports reports;
        ok = ok && DISK_DestoryDirectory(root.c_str(), &DeleteReports::Record, reports.value()) == 1;
        ok = ok && reports.Set() == std::multiset<std::string>(files.begin(), files.end());
        ok = ok && DISK_IsDirectory(root.c_str()) == 0;
        if (!ok) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(FsConcurrency, SharedTreeIsRemovedOnceOver) {
  ScratchDir dir(TreeParent());
  const std::string root = dir.path() + kSep + "shared";
  std::set<std::string> files = MakeTree(root, 4);
  std::vector<DeleteReports> reports(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      if (t % 3 == 2) {
        DISK_IsEmptyFolder(root.c_str(), 0);  // looks on while others delete
      }
      EXPECT_EQ(DISK_DestoryDirectory(root.c_str(), &DeleteReports::Record, reports[t].value()), 1);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::multiset<std::string> all;
  for (const DeleteReports& r : reports) {
    for (const std::string& path : r.Paths()) all.insert(path);
  }
  if (testing::UnderWine()) {
    // Of two walks that try one file at once, only one may hold it for deletion. But Wine
    // lets a file whose deletion waits for another handle to close (a third walk's look at
    // it) be opened and deleted again, where Windows refuses while the delete is pending: so
    // under Wine a file may be reported by more than one walk. Each one is still reported.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), files);
  } else {
    EXPECT_EQ(all, std::multiset<std::string>(files.begin(), files.end()))
        << "each file deleted, and reported, by exactly one of the walks";
  }
  EXPECT_FALSE(testing::Exists(dir.Fs("shared")));
}

}  // namespace
}  // namespace diskspace
