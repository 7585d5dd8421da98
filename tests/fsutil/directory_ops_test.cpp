// DISK_IsDirectory, DISK_CreateDirectory, DISK_CreateDirectoryByFileName and
// DISK_IsEmptyFolder on real trees, through the exports, on both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::FaultyPlatform;
using testing::kSep;
using testing::PathOfLength;
using testing::RouteExports;
using testing::ScratchDir;
using testing::TreeParent;

// Adds attribute bits to every entry it reports, the way a directory that also carries
// read-only, hidden or archive bits looks.
class ExtraAttributes : public FaultyPlatform {
 public:
  explicit ExtraAttributes(uint32_t extra) : extra_(extra) {}
  // The bits go on only after a successful look-up, so a name that isn't there stays missing.
  // Attributes() below adds the same bits, so an entry looks the same whichever of the two calls
  // the library uses to inspect it.
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override {
    if (!FaultyPlatform::LookUp(directory, name, entry)) return false;
    entry->attributes |= extra_;
    return true;
  }
  uint32_t Attributes(const char* path) override {
    uint32_t attributes = FaultyPlatform::Attributes(path);
    // The failure value passes through unchanged: a path that can't be read must not turn into one
    // with odd attributes.
    return attributes == kInvalidAttributes ? attributes : attributes | extra_;
  }

 private:
  uint32_t extra_;
};

class DirectoryTest : public ::testing::Test {
 protected:
  DirectoryTest() : dir_(TreeParent()) {}
  std::string In(const std::string& relative) const { return dir_.path() + kSep + relative; }
  bool IsDir(const std::string& relative) const {
    return DISK_IsDirectory(In(relative).c_str()) == 1;
  }

  ScratchDir dir_;
};

// Besides plain names, the table pins how a path is read: wildcards never match, although "su*"
// would find "sub" in a search, and "sub", a separator, "x" and ".." give "sub" again even though
// no "x" exists there. Null is checked on its own after the loop because a std::string can't hold
// it.
TEST_F(DirectoryTest, IsDirectoryOnlyForAPlainDirectory) {
  dir_.Dir("sub");
  dir_.Dir("with space.d");
  dir_.File("file.txt");
  struct Case {
    const char* name;
    std::string path;
    int32_t expected;
  } cases[] = {
      {"plain directory", In("sub"), 1},
      {"name with a space and a dot", In("with space.d"), 1},
      {"file", In("file.txt"), 0},
      {"nothing there", In("missing"), 0},
      {"inside something missing", In("missing") + kSep + "sub", 0},
      {"wildcard matching a directory", In("su*"), 0},
      {"question mark matching a directory", In("su?"), 0},
      {"trailing backslash", In("sub") + kSep, 1},
      {"trailing dot", In("sub") + kSep + ".", 1},
      {"back up from inside", In("sub") + kSep + "x" + kSep + "..", 1},
      {"empty", "", 0},
      {"too long", PathOfLength(In("sub"), 260), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DISK_IsDirectory(c.path.c_str()), c.expected);
  }
  EXPECT_EQ(DISK_IsDirectory(nullptr), 0);
}

// The directory bit alone gives 1; one more bit beside it gives 0, although the entry is still a
// directory on disk.
TEST_F(DirectoryTest, AttributeWordMustBeExactlyDirectory) {
  dir_.Dir("sub");
  struct Case {
    const char* name;
    uint32_t extra;
    int32_t isDirectory;
  } cases[] = {
      {"no other bit", 0, 1},
      {"read-only", 0x01, 0},
      {"hidden", 0x02, 0},
      {"system", 0x04, 0},
      {"archive", 0x20, 0},
      {"link", kAttrReparsePoint, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExtraAttributes platform(c.extra);
    // Declared after the platform it refers to, so it is destroyed first, and each case starts
    // with fresh call records.
    RouteExports route(platform);
    EXPECT_EQ(DISK_IsDirectory(In("sub").c_str()), c.isDirectory);
    EXPECT_EQ(platform.OpenDirectoryCount(), 0) << "the search is closed again";

    // The file-name variant creates only when the directory part is not plain.
    int32_t made = DISK_CreateDirectoryByFileName(In("sub\\file.txt").c_str());
    // The result is nonzero either way; what differs is the work done. With no extra bit, "sub"
    // counts as present and no make-dir call is made. With 0x01 added, the same "sub" no longer
    // passes as a plain directory, so at least one make-dir call is recorded, yet the function
    // still succeeds.
    EXPECT_NE(made, 0);
    EXPECT_EQ(platform.Calls("make-dir").empty(), c.isDirectory == 1);
  }
#ifndef _WIN32  // Wine keeps no read-only bit on directories
  // The routes above ended with their loop rounds, so here the read-only bit comes from the
  // directory itself and not from ExtraAttributes.
  testing::SetReadOnly(dir_.Fs("sub"), true);
  EXPECT_EQ(DISK_IsDirectory(In("sub").c_str()), 0) << "a real read-only directory";
  testing::SetReadOnly(dir_.Fs("sub"), false);
#endif
}

TEST_F(DirectoryTest, CreateDirectoryWorksThroughEveryPrefix) {
  // These two lengths straddle the limit: 259 characters and the closing zero fill 260 bytes, one
  // more character doesn't fit. The longer path must be refused before its first prefix is made,
  // which is why "toolong" is expected to be absent afterwards.
  const std::string long259 = PathOfLength(In("long"), 259);
  const std::string long260 = PathOfLength(In("toolong"), 260);
  struct Case {
    const char* name;
    std::string path;
    int32_t expected;
    std::vector<std::string> made;     // directories that exist afterwards
    std::vector<std::string> notMade;  // and those that do not
  } cases[] = {
      {"three levels in one call", In("a\\b\\c"), 1, {In("a"), In("a\\b"), In("a\\b\\c")}, {}},
      {"trailing backslash", In("t\\u\\"), 1, {In("t"), In("t\\u")}, {}},
      {"doubled backslash", In("d\\\\e"), 1, {In("d"), In("d\\e")}, {}},
      {"spaces, dots and 8-bit bytes", In("my dir\\v1.2\\caf\xe9"), 1,
       {In("my dir"), In("my dir\\v1.2"), In("my dir\\v1.2\\caf\xe9")}, {}},
      {"a forward slash separates too", In("fs/x/y"), 1, {In("fs"), In("fs\\x"), In("fs\\x\\y")},
       {}},
      {"dots are applied", In("dots\\.\\q\\..\\r"), 1, {In("dots"), In("dots\\r")},
       {In("dots\\q")}},
      {"259 characters", long259, 1, {long259}, {}},
      {"260 characters", long260, 0, {}, {In("toolong")}},
      {"empty", "", 0, {}, {}},
  };
  // The dots case shows that a path is resolved before anything is made: "dots\.\q\..\r" becomes
  // "dots\r", so "q" never appears on disk, not even for a moment that leaves it behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DISK_CreateDirectory(c.path.c_str()), c.expected);
    for (const std::string& made : c.made) EXPECT_EQ(DISK_IsDirectory(made.c_str()), 1) << made;
    // Exists() is used here because DISK_IsDirectory also gives 0 for a file, which would hide
    // something wrongly made.
    for (const std::string& absent : c.notMade) {
      EXPECT_FALSE(testing::Exists(absent)) << absent;
    }
  }
  EXPECT_EQ(DISK_CreateDirectory(nullptr), 0);

  // The prefixes are asked for outermost first, and an existing path changes nothing.
  FaultyPlatform platform;
  RouteExports route(platform);
  EXPECT_EQ(DISK_CreateDirectory(In("p\\q\\r").c_str()), 1);
  std::vector<std::string> asked;
  for (const auto& call : platform.Calls("make-dir")) {
    // Failed calls are left out, since asking for a prefix that already exists is allowed and
    // fails; only the three new levels should succeed, in this order.
    if (call.ok) asked.push_back(call.path);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{In("p"), In("p\\q"), In("p\\q\\r")}));
  std::size_t callsBefore = platform.Calls("make-dir").size();
  EXPECT_EQ(DISK_CreateDirectory(In("p\\q\\r").c_str()), 1);
  std::vector<testing::PlatformCall> again = platform.Calls("make-dir");
  // Only the calls of the second request are looked at, from the old count onwards. Each one must
  // fail, while the request as a whole still returns 1.
  for (std::size_t i = callsBefore; i < again.size(); ++i) {
    EXPECT_FALSE(again[i].ok) << again[i].path << " already existed";
  }
}

// Everything up to the last backslash is the directory part, so "w\v\" makes both levels and
// "m\n\file.txt" makes "m" and "m\n" but no file. With nothing before the last backslash, or none
// at all, the result is 0. Success is checked only as nonzero.
TEST_F(DirectoryTest, CreateDirectoryByFileNameMakesOnlyTheDirectoryPart) {
  dir_.Dir("exists");
  struct Case {
    const char* name;
    std::string fileName;
    bool nonzero;
    std::vector<std::string> made;
    std::vector<std::string> notMade;
  } cases[] = {
      {"missing directory part", In("m\\n\\file.txt"), true, {In("m"), In("m\\n")},
       {In("m\\n\\file.txt")}},
      {"ending in a backslash", In("w\\v\\"), true, {In("w"), In("w\\v")}, {}},
      {"directory part already there", In("exists\\file.txt"), true, {In("exists")},
       {In("exists\\file.txt")}},
      {"no backslash", "file.txt", false, {}, {"file.txt"}},
      {"only a leading backslash", "\\file.txt", false, {}, {}},
      {"empty", "", false, {}, {}},
      {"too long", PathOfLength(In("over"), 260), false, {}, {In("over")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DISK_CreateDirectoryByFileName(c.fileName.c_str()) != 0, c.nonzero);
    for (const std::string& made : c.made) EXPECT_EQ(DISK_IsDirectory(made.c_str()), 1) << made;
    for (const std::string& absent : c.notMade) {
      EXPECT_FALSE(testing::Exists(absent)) << absent;
    }
  }
  EXPECT_EQ(DISK_CreateDirectoryByFileName(nullptr), 0);
}

// Flag 0 asks whether a file lies anywhere below; a nonzero flag lets a sub-directory count as
// content too, so "a\b\c" and "d" without files give 1, then 0. Dot-named sub-directories are
// skipped with all they hold under both flags, but a dot-named file counts.
TEST_F(DirectoryTest, IsEmptyFolderLooksForFilesBelow) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;  // made with 8-bit names byte for byte
    int32_t withFlag0;
    int32_t withFlag1;
  } cases[] = {
      {"nothing at all", {}, {}, 1, 1},
      {"only empty sub-directories, at depth", {"a\\b\\c", "d"}, {}, 1, 0},
      {"dot-named sub-directory full of files", {".git\\y"}, {".git\\x", ".git\\y\\z"}, 1, 1},
      {"only a dot-named file", {}, {".hidden"}, 0, 0},
      {"a file deep down", {"a\\b", "c\\d\\e"}, {"c\\d\\e\\f.txt"}, 0, 0},
      {"a file beside empty directories", {"a", "b"}, {"z z.txt"}, 0, 0},
      {"a file with 8-bit bytes in its name", {}, {"caf\xe9 \xff"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir folder(dir_.fs());
    // Directories are made first, so that the files below them have a place to go.
    for (const std::string& d : c.dirs) folder.Dir(d);
    for (const std::string& f : c.files) {
      ASSERT_TRUE(testing::MakeRawFile(folder.path() + kSep + f)) << f;
    }
    FaultyPlatform platform;
    RouteExports route(platform);
    for (const std::string& path : {folder.path(), folder.path() + kSep}) {
      SCOPED_TRACE(path);
      EXPECT_EQ(DISK_IsEmptyFolder(path.c_str(), 0), c.withFlag0);
      EXPECT_EQ(DISK_IsEmptyFolder(path.c_str(), 1), c.withFlag1);
      EXPECT_EQ(DISK_IsEmptyFolder(path.c_str(), -7), c.withFlag1) << "any nonzero flag";
      EXPECT_EQ(platform.OpenDirectoryCount(), 0) << "every listing is closed, early ends too";
    }
  }
}

// A result of 1 therefore doesn't prove that the folder exists: a missing path, a file and an
// overlong path all give it, under either flag.
TEST_F(DirectoryTest, IsEmptyFolderCountsWhatCannotBeListedAsEmpty) {
  dir_.File("file.txt");
  for (const std::string& path :
       {In("missing"), In("file.txt"), std::string(), PathOfLength(In("x"), 260)}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DISK_IsEmptyFolder(path.c_str(), 0), 1);
    EXPECT_EQ(DISK_IsEmptyFolder(path.c_str(), 1), 1);
  }
  EXPECT_EQ(DISK_IsEmptyFolder(nullptr, 0), 1);
}

TEST_F(DirectoryTest, RepeatedCallsLeaveNoListingOpen) {
  dir_.File("a\\b\\f");
  dir_.Dir("c\\d");
  dir_.File(".dot\\f");
  FaultyPlatform platform;
  RouteExports route(platform);
  // The calls mix the ways a listing can end: the root stops early under both flags, at a file or
  // at a sub-directory, while "c" is walked to its end. Checking once after the loop is enough, as
  // a listing left open in any round would still be counted.
  for (int i = 0; i < 200; ++i) {
    DISK_IsDirectory(In("a").c_str());
    DISK_IsDirectory(In("a\\b\\f").c_str());
    DISK_IsEmptyFolder(dir_.path().c_str(), i % 2);
    DISK_IsEmptyFolder(In("c").c_str(), 0);
    DISK_CreateDirectoryByFileName(In("a\\b\\f").c_str());
  }
  EXPECT_EQ(platform.OpenDirectoryCount(), 0);
}

}  // namespace
}  // namespace diskspace
