// A removal racing a writer that never stops adding files to a directory of the tree: the
// removal and the purge must still come to an end, and report exactly the files that went.
//
// What must never happen, in any run: a removal that keeps listing as long as the writer
// writes (each directory is listed at most twice, and each listing is counted and read at
// most once more), a file gone without a report, a report of a file that is still there,
// or one reported twice. The writer gives up after a minute, so that a removal that would
// never end fails the suite instead of hanging it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "manager/data_dir_scan.h"
#include "support/scratch.h"
#include "support/stored_data.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::kSep;
namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr int kRuns = 2;  // Wine is slow per call
constexpr int kFilesAtStart = 300;
#else
constexpr int kRuns = 2;              // each run writes and removes some 80,000 files
constexpr int kFilesAtStart = 10000;  // more than one batch of the walk
#endif
// Each directory is listed at most twice, each listing perhaps counted first.
constexpr long kMostListingsPerDirectory = 4;

bool MakeFile(const fs::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Keeps adding files to a directory, from a thread of its own, until stopped or for a
// minute at most.
class Writer {
 public:
  explicit Writer(fs::path directory) : directory_(std::move(directory)) {
    thread_ = std::thread([this] { Run(); });
    while (written_.load() < 100 && !gaveUp_.load()) std::this_thread::yield();
  }
  ~Writer() { Stop(); }

  // Stops; the names of the files it made.
  const std::vector<std::string>& Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return made_;
  }
  bool gaveUp() const { return gaveUp_.load(); }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (long n = 0; !stop_.load(); ++n) {
      std::string name = "w" + std::to_string(n);
      if (MakeFile(directory_ / name)) {
        made_.push_back(std::move(name));
        written_.fetch_add(1);
      }
      if ((n & 1023) == 0 && std::chrono::steady_clock::now() > deadline) {
        gaveUp_.store(true);
        return;
      }
    }
  }

  const fs::path directory_;
  std::vector<std::string> made_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gaveUp_{false};
  std::atomic<long> written_{0};
  std::thread thread_;
};

// A file of the tree: where it lies, and the path its report would give.
struct TreeFile {
  fs::path host;
  std::string reported;
};

// The same for '\\' and '/', as reports join with the one and the host may spell the other.
std::string Key(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Every file of `files` that went was reported once, and every report is of a file that
// went.
void ExpectExactReports(const std::vector<TreeFile>& files, const DeleteReports& reports) {
  std::map<std::string, int> reported;
  for (const std::string& path : reports.Paths()) ++reported[Key(path)];
  std::size_t known = 0;
  for (const TreeFile& file : files) {
    const auto it = reported.find(Key(file.reported));
    const bool gone = !testing::Exists(file.host);
    if (it == reported.end()) {
      EXPECT_FALSE(gone) << file.reported << " went without a report";
      continue;
    }
    ++known;
    EXPECT_TRUE(gone) << file.reported << " was reported, yet it is there";
    EXPECT_EQ(it->second, 1) << file.reported << " was reported " << it->second << " times";
  }
  EXPECT_EQ(known, reported.size()) << "a report of no file of the tree";
}

void ExpectBoundedListings(const FaultyPlatform& platform) {
  std::map<std::string, long> listings;
  for (const std::string& directory : platform.Listings()) ++listings[directory];
  for (const auto& [directory, count] : listings) {
    EXPECT_LE(count, kMostListingsPerDirectory) << directory;
  }
}

TEST(GrowingTreeTest, ARemovalEndsWhileAWriterKeepsAddingFiles) {
  struct Case {
    const char* name;
    const char* written;  // below the tree, where the writer adds files
  } cases[] = {
      {"the given directory", ""},
      {"a sub-directory two levels down", "a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      testing::ScratchDir scratch(testing::TreeParent());
      const std::string writtenPath = c.written[0] != '\0' ? std::string("t\\") + c.written : "t";
      std::vector<TreeFile> files;
      const auto add = [&](const std::string& relative) {
        files.push_back(TreeFile{scratch.Fs(relative), scratch.path() + kSep + relative});
      };
      // Empty files, which take no room on the suites' small volume.
      scratch.Dir(writtenPath);
      for (int i = 0; i < kFilesAtStart; ++i) {
        add(writtenPath + kSep + "f" + std::to_string(i));
        ASSERT_TRUE(MakeFile(files.back().host));
      }
      add("t\\beside");
      ASSERT_TRUE(MakeFile(files.back().host));

      FaultyPlatform platform;
      DeleteReports reports;
      int32_t result = -1;
      {
        const testing::RouteExports route(platform);
        Writer writer(scratch.Fs(writtenPath));
        result = DISK_DestoryDirectory((scratch.path() + kSep + "t").c_str(),
                                       &DeleteReports::Record, reports.value());
        EXPECT_FALSE(writer.gaveUp()) << "the removal outlasted the writer's minute";
        for (const std::string& name : writer.Stop()) add(writtenPath + kSep + name);
      }
      EXPECT_EQ(result, 1);
      ExpectExactReports(files, reports);
      ExpectBoundedListings(platform);
      EXPECT_TRUE(testing::Exists(scratch.Fs(writtenPath))) << "the writer kept it";
    }
  }
}

TEST(GrowingTreeTest, APurgeEndsWhileAWriterKeepsAddingFilesToTheDay) {
#ifdef _WIN32
  constexpr char kDrive = 'L';  // a fixture volume
#else
  constexpr char kDrive = 'W';        // a scratch directory mapped to a letter
#endif
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    testing::StoredData data;
    data.AddDrive(kDrive);
    std::vector<TreeFile> files;
    const auto add = [&](const std::string& relative) {
      files.push_back(
          TreeFile{data.HostPath(kDrive, relative), data.LibraryPath(kDrive, relative)});
    };
    data.Dir(kDrive, "@1\\2026-01-01");
    for (int i = 0; i < kFilesAtStart; ++i) {
      add("@1\\2026-01-01\\f" + std::to_string(i));
      ASSERT_TRUE(MakeFile(files.back().host));
    }
    data.File(kDrive, "@1\\2026-01-02\\later");

    FaultyPlatform platform;
    DeleteReports reports;
    RunFlag running{1};
    uint64_t deleted = 0;
    {
      Writer writer(data.HostPath(kDrive, "@1\\2026-01-01"));
      // The scan lists the days too; what is counted is the purge's own listings.
      DataDirectoryList list;
      ListDataDirectories(platform, data.flag().c_str(), kDrive, list, running);
      char oldest[kDayNameSize];
      ASSERT_EQ(FindOldestDay(list, oldest, running), 1);
      ASSERT_STREQ(oldest, "2026-01-01");
      platform.ClearListings();
      deleted =
          DeleteDay(list, oldest, DeleteReport{&DeleteReports::Record, reports.value()}, running);
      EXPECT_FALSE(writer.gaveUp()) << "the purge outlasted the writer's minute";
      for (const std::string& name : writer.Stop()) add("@1\\2026-01-01\\" + name);
    }
    EXPECT_EQ(deleted, reports.Count());
    EXPECT_GE(deleted, static_cast<uint64_t>(kFilesAtStart));
    ExpectExactReports(files, reports);
    ExpectBoundedListings(platform);
    EXPECT_TRUE(data.Exists(kDrive, "@1\\2026-01-02\\later")) << "only the oldest day is purged";
  }
}

}  // namespace
}  // namespace diskspace
