// Links met by the tree removal and the emptiness test: they are never followed, and
// nothing outside the tree given is ever deleted or changed.
//
// Natively the walk removes a link itself (a link to a file is reported like a file). Under
// Wine the links are Unix symbolic links made from the Unix side, which Wine resolves in
// every open, by name or relative to a directory's handle: a handle on such a link is a
// handle on its target, and a deletion or attribute change through it acts on the target.
// No Windows call removes the link alone, so the Win32 backend, which tells from the
// handle's name that it resolves elsewhere, refuses: the walk leaves the links in place,
// and with them the directories that hold them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/links.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::kSep;
using testing::ListTree;
using testing::ScratchDir;
using testing::TreeParent;

namespace fs = std::filesystem;

// Wine cannot remove a Unix link without acting on its target.
bool LinksStay() { return testing::UnderWine(); }

// A scratch root with a tree to work on and, beside it, what links may point at.
class LinksTest : public ::testing::Test {
 protected:
  LinksTest() : root_(TreeParent()) {
    root_.File("outside\\dir\\keep1", 10);
    root_.File("outside\\dir\\sub\\keep2", 20);
    root_.Dir("outside\\empty");
    root_.File("outside\\file.txt", 30);
    root_.File("outside\\ro.txt", 40);
    root_.File("outside\\same\\f.txt", 50);
    testing::SetReadOnly(root_.Fs("outside\\ro.txt"), true);
    outsideBefore_ = ListTree(root_.Fs("outside"));
  }

  std::string In(const std::string& relative) const { return root_.path() + kSep + relative; }

  void Link(const std::string& link, const std::string& target) {
    fs::create_directories(root_.Fs(link).parent_path());
    ASSERT_TRUE(testing::MakeSymlink(root_.Fs(target), root_.Fs(link))) << link;
  }

  // Everything outside the tree is as it was: every file, its size, the empty directory and
  // the read-only bit.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(ListTree(root_.Fs("outside")), outsideBefore_);
    EXPECT_EQ(fs::file_size(root_.Fs("outside\\dir\\sub\\keep2")), 20u);
    EXPECT_EQ(fs::file_size(root_.Fs("outside\\same\\f.txt")), 50u);
    EXPECT_EQ(DISK_IsDirectory(In("outside\\empty").c_str()), 1);
    uint32_t ro = Platform::Default().Attributes(In("outside\\ro.txt").c_str());
    EXPECT_NE(ro & kAttrReadOnly, 0u) << "no attribute change reached a link's target";
  }

  ScratchDir root_;
  std::vector<std::string> outsideBefore_;
};

TEST_F(LinksTest, RemovalNeverFollowsALink) {
  struct Case {
    const char* name;
    std::vector<std::string> files;                              // in the tree
    std::vector<std::pair<std::string, std::string>> links;  // link, target
    std::string given;
    std::set<std::string> reported;       // besides the links to files
    std::set<std::string> reportedLinks;  // links to files, reported where they go
  } cases[] = {
      {"link to a directory full of files", {"tree\\a.txt"}, {{"tree\\ld", "outside\\dir"}},
       "tree", {"tree\\a.txt"}, {}},
      {"link to an empty directory", {}, {{"tree\\le", "outside\\empty"}}, "tree", {}, {}},
      {"link to a file", {"tree\\b"}, {{"tree\\lf", "outside\\file.txt"}}, "tree", {"tree\\b"},
       {"tree\\lf"}},
      {"link with the name of its target", {}, {{"tree\\f.txt", "outside\\same\\f.txt"}}, "tree",
       {}, {"tree\\f.txt"}},
      {"link to a read-only file", {}, {{"tree\\lro", "outside\\ro.txt"}}, "tree", {},
       {"tree\\lro"}},
      {"links deep down", {"tree\\a\\b\\c.txt"},
       {{"tree\\a\\b\\ld", "outside\\dir"}, {"tree\\a\\lf", "outside\\file.txt"}}, "tree",
       {"tree\\a\\b\\c.txt"}, {"tree\\a\\lf"}},
      {"link to a directory inside the tree", {"tree\\real\\r1", "tree\\real\\r2"},
       {{"tree\\li", "tree\\real"}}, "tree", {"tree\\real\\r1", "tree\\real\\r2"}, {}},
      {"given path is a link to a directory", {}, {{"tree\\ld", "outside\\dir"}}, "tree\\ld",
       {}, {}},
      {"given path is a link to a file", {}, {{"tree\\lf", "outside\\file.txt"}}, "tree\\lf",
       {}, {}},
      {"given path is a link to a directory, with a trailing backslash", {},
       {{"tree\\ld", "outside\\dir"}}, "tree\\ld\\", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : c.files) root_.File(f);
    root_.Dir("tree");
    for (const auto& link : c.links) Link(link.first, link.second);

    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(In(c.given).c_str(), &DeleteReports::Record, reports.value()), 1);

    std::multiset<std::string> expected;
    for (const std::string& r : c.reported) expected.insert(In(r));
    if (!LinksStay()) {
      for (const std::string& r : c.reportedLinks) expected.insert(In(r));
    }
    EXPECT_EQ(reports.Set(), expected);
    for (const auto& link : c.links) {
      // A given link to a file is a file path, which the walk never deletes.
      bool givenFileLink = c.given == link.first && link.second == "outside\\file.txt";
      EXPECT_EQ(testing::IsSymlink(root_.Fs(link.first)), LinksStay() || givenFileLink)
          << link.first;
    }
    if (c.given == "tree") {
      EXPECT_EQ(testing::Exists(root_.Fs("tree")), LinksStay());
    }
    ExpectOutsideUntouched();

    for (const auto& link : c.links) testing::RemoveSymlink(root_.Fs(link.first));
    std::error_code ec;
    fs::remove_all(root_.Fs("tree"), ec);
  }
}

TEST_F(LinksTest, EmptinessTestCountsALinkAsContent) {
  struct Case {
    const char* name;
    std::string link;
    std::string target;
    std::string folder;
    int32_t withFlag0;
    int32_t withFlag1;
  } cases[] = {
      {"only a link to a directory full of files", "day\\ld", "outside\\dir", "day", 0, 0},
      {"only a link to an empty directory", "day\\le", "outside\\empty", "day", 0, 0},
      {"only a link to a file", "day\\lf", "outside\\file.txt", "day", 0, 0},
      {"a link deeper down", "day\\sub\\ld", "outside\\dir", "day", 0, 0},
      {"the folder itself is a link", "lday", "outside\\dir", "lday", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.Dir("day");
    Link(c.link, c.target);
    EXPECT_EQ(DISK_IsEmptyFolder(In(c.folder).c_str(), 0), c.withFlag0);
    EXPECT_EQ(DISK_IsEmptyFolder(In(c.folder).c_str(), 1), c.withFlag1);
    testing::RemoveSymlink(root_.Fs(c.link));
    std::error_code ec;
    fs::remove_all(root_.Fs("day"), ec);
  }
  root_.Dir("day");
  Link("day\\ld", "outside\\dir");
  EXPECT_EQ(DISK_IsDirectory(In("day\\ld").c_str()), 0) << "a link is no plain directory";
  testing::RemoveSymlink(root_.Fs("day\\ld"));
  ExpectOutsideUntouched();
}

#ifndef _WIN32  // a Windows name cannot hold a backslash
TEST_F(LinksTest, NamesHoldingABackslashAreNeverJoinedIntoAnotherPath) {
  // Joined to "tree" with a backslash, these Unix names would read "tree\..\outside\..."
  // and name what lies outside. They are not listed: they stay, and so does the tree.
  root_.Dir("tree");
  fs::create_directory(root_.Fs("tree") / "..\\outside\\dir");
  std::ofstream(root_.Fs("tree") / "..\\outside\\file.txt") << "x";
  std::ofstream(root_.Fs("tree") / "..\\outside\\dir\\keep1") << "x";
  root_.File("tree\\plain");
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("tree").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Paths(), std::vector<std::string>{In("tree\\plain")});
  EXPECT_EQ(DISK_IsEmptyFolder(In("tree").c_str(), 0), 1) << "what cannot be named counts for nothing";
  EXPECT_EQ(ListTree(root_.Fs("tree")).size(), 2u);
  ExpectOutsideUntouched();
}
#endif

}  // namespace
}  // namespace diskspace
