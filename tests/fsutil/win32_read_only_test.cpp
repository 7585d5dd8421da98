// The read-only attribute under Wine, through DISK_DestoryDirectory: a read-only file goes
// like any other, is reported once, and no attribute changes outside the tree, although
// the hard links of a file share it and Wine knows no deletion that ignores it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

namespace fs = std::filesystem;
using testing::DeleteReports;
using testing::kSep;

bool IsReadOnly(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(Win32ReadOnlyTest, ReadOnlyFilesGoAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    std::vector<std::string> readOnly;  // files of the tree
    std::vector<std::string> plain;
    std::vector<std::pair<std::string, std::string>> hardLinks;  // link in the tree, its file
  } cases[] = {
      {"read-only files at every depth", {"ro", "a\\ro", "a\\b\\ro"}, {"a\\b\\rw"}, {}},
      {"a hard link to a read-only file outside", {}, {"rw"}, {{"link", "..\\outside\\ro.txt"}}},
      {"both names of a read-only file", {"x"}, {}, {{"y", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir root(testing::TreeParent());
    root.File("outside\\ro.txt", 7);
    testing::SetReadOnly(root.Fs("outside\\ro.txt"), true);
    std::set<std::string> expected;
    for (const std::string& f : c.plain) root.File("tree\\" + f);
    for (const std::string& f : c.readOnly) root.File("tree\\" + f);
    for (const auto& link : c.hardLinks) {
      fs::create_hard_link(root.Fs("tree\\" + link.second), root.Fs("tree\\" + link.first));
      expected.insert(root.Path("tree\\" + link.first));
    }
    for (const std::string& f : c.readOnly) testing::SetReadOnly(root.Fs("tree\\" + f), true);
    for (const auto* files : {&c.plain, &c.readOnly}) {
      for (const std::string& f : *files) expected.insert(root.Path("tree\\" + f));
    }

    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(root.Path("tree").c_str(), &DeleteReports::Record,
                                    reports.value()),
              1);
    EXPECT_EQ(reports.Set(), std::multiset<std::string>(expected.begin(), expected.end()))
        << "each file once";
    EXPECT_FALSE(testing::Exists(root.Fs("tree")));
    EXPECT_TRUE(IsReadOnly(root.Fs("outside\\ro.txt"))) << "the file outside keeps its bit";
    EXPECT_EQ(fs::file_size(root.Fs("outside\\ro.txt")), 7u);
    testing::SetReadOnly(root.Fs("outside\\ro.txt"), false);
  }
}

}  // namespace
}  // namespace diskspace
