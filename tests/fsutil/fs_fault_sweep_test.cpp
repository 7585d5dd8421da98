// Every platform call of the file-system helpers failing in turn (support/fault_sweep.h):
// DISK_DestoryDirectory over a tree with files, sub-directories, a read-only file and links
// to canaries outside it; DISK_IsEmptyFolder; DISK_CreateDirectory and
// DISK_CreateDirectoryByFileName. Whatever call fails, nothing crashes, no directory stays
// open, nothing outside the path given is deleted, created or changed, every file reported
// is really gone and every file gone was reported, and a run without failures finishes
// what the failed one left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/fault_sweep.h"
#include "support/links.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::RouteExports;
using testing::SweepFailurePoints;

namespace fs = std::filesystem;

const std::vector<std::string> kTreeFiles = {"tree\\a.rec", "tree\\ro.rec", "tree\\sub\\b.rec",
                                             "tree\\sub\\deeper\\c.rec"};
const char kReadOnlyFile[] = "tree\\ro.rec";
const char kLinkToFile[] = "tree\\to-file";
// Each link and what it points at, outside the tree.
const std::vector<std::pair<std::string, std::string>> kTreeLinks = {
    {kLinkToFile, "outside\\canary.rec"}, {"tree\\sub\\to-dir", "outside\\dir"}};

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The directories below `root`, relative to it with '/' separators, sorted; links are not
// entered.
std::vector<std::string> DirectoriesBelow(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (fs::is_directory(it->symlink_status(ec))) {
      found.push_back(fs::relative(it->path(), root, ec).generic_string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

class FsFaultSweep : public ::testing::Test {
 protected:
  FsFaultSweep() : root_(testing::TreeParent()) {
    root_.File("outside\\canary.rec", 10);
    root_.File("outside\\dir\\keep.rec", 20);
    root_.File("beside.rec", 30);  // next to the tree, in the same directory
    outsideBefore_ = testing::ListTree(root_.Fs("outside"));
  }
  // Under Wine a Windows removal would follow a Unix link into its target.
  ~FsFaultSweep() override { testing::RemoveSymlinksBelow(root_.fs()); }

  std::string In(const std::string& relative) const {
    return root_.path() + testing::kSep + relative;
  }
  bool Gone(const std::string& relative) const { return !testing::Exists(root_.Fs(relative)); }

  // Makes the links of `links` that are not in place. Natively a removal takes links with it
  // (a link, never its target); under Wine no Windows call removes a Unix link alone, so
  // they stay and are made once.
  void MakeLinks(const std::vector<std::pair<std::string, std::string>>& links) {
    for (const auto& [link, target] : links) {
      if (testing::UnderWine() ? made_.count(link) != 0 : testing::IsSymlink(root_.Fs(link))) {
        continue;
      }
      fs::create_directories(root_.Fs(link).parent_path());
      ASSERT_TRUE(testing::MakeSymlink(root_.Fs(target), root_.Fs(link))) << link;
      made_.insert(link);
    }
  }

  void BuildTree() {
    for (const std::string& file : kTreeFiles) {
      if (Gone(file)) root_.File(file);
    }
    testing::SetReadOnly(root_.Fs(kReadOnlyFile), true);
    root_.Dir("tree\\sub\\deeper\\empty");
    MakeLinks(kTreeLinks);
  }

  // What the removal deletes and reports: the files, and natively the link to a file,
  // which goes as a file does.
  std::vector<std::string> ReportableFiles() const {
    std::vector<std::string> files = kTreeFiles;
    if (!testing::UnderWine()) files.push_back(kLinkToFile);
    return files;
  }

  void ExpectNothingOutsideTouched() const {
    EXPECT_EQ(testing::ListTree(root_.Fs("outside")), outsideBefore_) << "a link was followed";
    EXPECT_FALSE(Gone("beside.rec"));
  }

  // Every report names a file of `files` that is gone now, once; every file gone was
  // reported.
  void ExpectReportsAreTheFilesGone(const DeleteReports& reports,
                                    const std::vector<std::string>& files) const {
    const std::vector<std::string> reported = reports.Sorted();
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), reported.size())
        << "a file reported twice";
    for (const std::string& file : files) {
      const bool wasReported = std::binary_search(reported.begin(), reported.end(), In(file));
      EXPECT_EQ(wasReported, Gone(file)) << file << (wasReported ? " reported, yet it is there"
                                                                 : " gone without a report");
    }
    for (const std::string& path : reported) {
      EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                              [&](const std::string& file) { return In(file) == path; }))
          << path << " is no file of the tree";
    }
  }

  testing::ScratchDir root_;
  std::vector<std::string> outsideBefore_;
  std::set<std::string> made_;  // links made so far
};

TEST_F(FsFaultSweep, DestoryDirectoryDeletesOnlyWhatItReportsAndARetryFinishes) {
  const std::string tree = In("tree");
  const std::vector<std::string> reportable = ReportableFiles();
  std::multiset<std::string> everyFile;
  for (const std::string& file : reportable) everyFile.insert(In(file));
  const int points = SweepFailurePoints([&](int n) {
    BuildTree();
    FaultyPlatform platform;
    platform.MarkReadOnly(In(kReadOnlyFile));  // Windows' rule, natively too
    DeleteReports reports;
    int32_t result = -1;
    {
      const RouteExports route(platform);
      platform.ArmFailure(n);
      result = DISK_DestoryDirectory(tree.c_str(), &DeleteReports::Record, reports.value());
    }
    const bool fired = platform.DisarmFailure();
    SCOPED_TRACE("failed: " + platform.FailedCall());
    EXPECT_EQ(platform.OpenDirectoryCount(), 0) << "a directory was left open";
    ExpectNothingOutsideTouched();
    ExpectReportsAreTheFilesGone(reports, reportable);
    if (result == 0) {
      EXPECT_TRUE(StartsWith(platform.FailedCall(), "IsVolumeRoot"))
          << "refused only where it could not tell the tree from a volume's root";
      EXPECT_EQ(reports.Count(), 0u) << "a refused path loses nothing";
    } else {
      EXPECT_EQ(result, 1);
    }

    // A run without failures removes the rest: each file was reported once over both.
    {
      const RouteExports route(platform);
      EXPECT_EQ(DISK_DestoryDirectory(tree.c_str(), &DeleteReports::Record, reports.value()), 1);
    }
    EXPECT_EQ(reports.Set(), everyFile);
    if (!testing::UnderWine()) {
      EXPECT_TRUE(Gone("tree")) << "the tree went, its links with it";
    }
    ExpectNothingOutsideTouched();
    return fired;
  });
  EXPECT_GT(points, 20) << "every kind of call of a removal was failed";
}

// A failure can hide what a folder holds (a folder that cannot be listed counts as empty),
// never invent content, and the test changes nothing.
TEST_F(FsFaultSweep, IsEmptyFolderNeverSeesContentThatIsNotThereAndChangesNothing) {
  root_.Dir("hollow\\a\\b");
  root_.File("hollow\\.dot\\x.rec");  // a dot-named directory's content does not count
  root_.File("full\\sub\\deep\\f.rec");
  MakeLinks({{"full\\to-dir", "outside\\dir"}});
  struct Case {
    const char* name;
    const char* folder;
    int32_t flag;
    int32_t answer;  // without failures
  } cases[] = {
      {"empty sub-directories only", "hollow", 0, 1},
      {"a sub-directory, counted", "hollow", 1, 0},
      {"a file deep down, and a link", "full", 0, 0},
      {"sub-directories and a link, counted", "full", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = testing::ListTree(root_.Fs(c.folder));
    const int points = SweepFailurePoints([&](int n) {
      FaultyPlatform platform;
      const RouteExports route(platform);
      platform.ArmFailure(n);
      const int32_t answer = DISK_IsEmptyFolder(In(c.folder).c_str(), c.flag);
      const bool fired = platform.DisarmFailure();
      SCOPED_TRACE("failed: " + platform.FailedCall());
      EXPECT_TRUE(answer == c.answer || (fired && answer == 1)) << answer;
      EXPECT_EQ(platform.OpenDirectoryCount(), 0);
      for (const char* op : {"remove-file", "remove-dir", "change", "make-dir"}) {
        EXPECT_TRUE(platform.Calls(op).empty()) << op;
      }
      EXPECT_EQ(testing::ListTree(root_.Fs(c.folder)), before);
      return fired;
    });
    EXPECT_GT(points, 2);
  }
  ExpectNothingOutsideTouched();
}

// Directories are made outermost first: a failure leaves an outer part of the path made and
// nothing else anywhere, and a run without failures makes the rest.
TEST_F(FsFaultSweep, CreateDirectoryMakesOnlyThePathsDirectoriesAndARetryFinishes) {
  const std::vector<std::string> chain = {"a", "a/b", "a/b/c"};  // below "made"
  struct Case {
    const char* name;
    int32_t (*create)(const char*);
    std::string path;
  } cases[] = {
      {"DISK_CreateDirectory", [](const char* p) { return DISK_CreateDirectory(p); },
       In("made\\a\\b\\c")},
      {"DISK_CreateDirectoryByFileName",
       [](const char* p) { return DISK_CreateDirectoryByFileName(p); }, In("made\\a\\b\\c\\f.rec")},
  };
  const std::vector<std::string> filesBefore = testing::ListTree(root_.fs());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int points = SweepFailurePoints([&](int n) {
      std::error_code ec;
      fs::remove_all(root_.Fs("made"), ec);
      FaultyPlatform platform;
      const RouteExports route(platform);
      platform.ArmFailure(n);
      EXPECT_EQ(c.create(c.path.c_str()), 1);
      const bool fired = platform.DisarmFailure();
      SCOPED_TRACE("failed: " + platform.FailedCall());
      const std::vector<std::string> made = DirectoriesBelow(root_.Fs("made"));
      if (testing::Exists(root_.Fs("made"))) {
        const bool outerPart =
            made.size() <= chain.size() && std::equal(made.begin(), made.end(), chain.begin());
        EXPECT_TRUE(outerPart) << "an outer part of the path, nothing else";
      }
      EXPECT_EQ(testing::ListTree(root_.fs()), filesBefore) << "no file made or removed";
      EXPECT_EQ(platform.OpenDirectoryCount(), 0);

      EXPECT_EQ(c.create(c.path.c_str()), 1);
      EXPECT_EQ(DirectoriesBelow(root_.Fs("made")), chain);
      return fired;
    });
    EXPECT_GT(points, 3);
  }
}

}  // namespace
}  // namespace diskspace
