// The normal form of paths, on both builds: what every path export works on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fsutil/normal_path.h"
#include "platform/path_syntax.h"
#include "platform/platform.h"

namespace diskspace {
namespace {

struct Case {
  const char* path;
  const char* normal;  // nullptr: refused
  bool rootOnly;
  const char* parent;
  const char* last;
};

void ExpectNormalForms(const std::vector<Case>& cases, PathSyntax syntax) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NormalPath normal;
    ASSERT_EQ(normal.Assign(c.path, syntax), c.normal != nullptr);
    if (c.normal == nullptr) {
      EXPECT_STREQ(normal.c_str(), "");
      continue;
    }
    EXPECT_STREQ(normal.c_str(), c.normal);
    EXPECT_EQ(normal.size(), std::string(c.normal).size());
    EXPECT_EQ(normal.IsRootOnly(), c.rootOnly);
    EXPECT_STREQ(normal.LastName(), c.last);
    char parent[kPathBufferSize];
    normal.CopyParent(parent);
    EXPECT_STREQ(parent, c.parent);
  }
}

// What both syntaxes share.
TEST(NormalPathTest, DotsSeparatorsAndRoots) {
  const std::vector<Case> cases = {
      // Drive roots in every spelling.
      {"D:\\", "D:\\", true, "", ""},
      {"D:\\.", "D:\\", true, "", ""},
      {"D:\\\\", "D:\\", true, "", ""},
      {"D:\\keep\\..", "D:\\", true, "", ""},
      {"D:/.", "D:/", true, "", ""},
      {"D:\\.\\.", "D:\\", true, "", ""},
      {"D:\\..\\..", "D:\\", true, "", ""},
      // ".." never climbs above the root.
      {"D:\\..\\..\\x", "D:\\x", false, "D:\\", "x"},
      {"D:\\a\\..\\..\\b\\c", "D:\\b\\c", false, "D:\\b", "c"},
      {"D:\\a\\.\\b\\\\c\\", "D:\\a\\b\\c", false, "D:\\a\\b", "c"},
      // Separators stay as written.
      {"D:/a/b", "D:/a/b", false, "D:/a", "b"},
      {"/srv/rec/./x//y/", "/srv/rec/x/y", false, "/srv/rec/x", "y"},
      {"/srv/rec\\Data\\2026", "/srv/rec\\Data\\2026", false, "/srv/rec\\Data", "2026"},
      {"/./.", "/", true, "", ""},
      {"/..", "/", true, "", ""},
      {"\\x\\..", "\\", true, "", ""},
      {"/x", "/x", false, "/", "x"},
      // A drive's current directory, and relative paths: ".." that cannot be taken stays.
      {"D:", "D:", true, "", ""},
      {"D:.", "D:", true, "", ""},
      {"D:a\\..\\b", "D:b", false, "D:", "b"},
      {"D:..\\x", "D:..\\x", false, "D:..", "x"},
      {"a\\b\\..", "a", false, "", "a"},
      {"a\\..", "", true, "", ""},
      {"..\\..\\x\\..", "..\\..", false, "..", ".."},
      {".\\x", "x", false, "", "x"},
      // Shares keep their root; device paths and longer runs of separators are refused.
      {"\\\\srv\\share\\a\\..\\..", "\\\\srv\\share", true, "", ""},
      {"\\\\srv\\share\\a", "\\\\srv\\share\\a", false, "\\\\srv\\share", "a"},
      {"//srv/share", "//srv/share", true, "", ""},
      {"\\\\srv", nullptr, false, "", ""},
      {"\\\\srv\\..", nullptr, false, "", ""},
      {"\\\\?\\D:\\", nullptr, false, "", ""},
      {"\\\\.\\D:\\", nullptr, false, "", ""},
      {"////", nullptr, false, "", ""},
      {"///x", nullptr, false, "", ""},
      {"", nullptr, false, "", ""},
  };
  for (PathSyntax syntax : {PathSyntax::kPosix, PathSyntax::kWin32}) {
    SCOPED_TRACE(syntax == PathSyntax::kPosix ? "POSIX" : "Win32");
    ExpectNormalForms(cases, syntax);
  }
}

TEST(NormalPathTest, PosixNamesAreWhatTheySpell) {
  ExpectNormalForms({
      {"D:\\...\\.x\\x.", "D:\\...\\.x\\x.", false, "D:\\...\\.x", "x."},
      {"/srv/rec. /day ", "/srv/rec. /day ", false, "/srv/rec. ", "day "},
      {"/srv/...", "/srv/...", false, "/srv", "..."},
      {"/?\?/x", "/?\?/x", false, "/?\?", "x"},
  }, PathSyntax::kPosix);
}

// Names as Win32 reads them, before "." and "..": what CreateFileA opens for each spelling.
TEST(NormalPathTest, Win32TrailingDotsAndSpaces) {
  ExpectNormalForms({
      // The last name loses every trailing dot and space.
      {"D:\\keep\\sub.", "D:\\keep\\sub", false, "D:\\keep", "sub"},
      {"D:\\keep\\sub ", "D:\\keep\\sub", false, "D:\\keep", "sub"},
      {"D:\\keep\\sub. .", "D:\\keep\\sub", false, "D:\\keep", "sub"},
      {"D:\\keep\\...", "D:\\keep", false, "D:\\", "keep"},
      {"D:\\keep\\.. ", "D:\\keep", false, "D:\\", "keep"},  // no "..": a name, trimmed away
      // A name before a separator loses one trailing dot, and no space.
      {"D:\\keep\\sub.\\x", "D:\\keep\\sub\\x", false, "D:\\keep\\sub", "x"},
      {"D:\\keep\\sub..\\x", "D:\\keep\\sub.\\x", false, "D:\\keep\\sub.", "x"},
      {"D:\\keep\\sub \\x", "D:\\keep\\sub \\x", false, "D:\\keep\\sub ", "x"},
      {"D:\\keep\\sub.\\", "D:\\keep\\sub", false, "D:\\keep", "sub"},
      {"D:\\keep\\sub. \\", "D:\\keep\\sub. ", false, "D:\\keep", "sub. "},
      {"D:/keep/sub./x.", "D:/keep/sub/x", false, "D:/keep/sub", "x"},
      // Every one of these names the drive's root.
      {"D:\\...", "D:\\", true, "", ""},
      {"D:\\. ", "D:\\", true, "", ""},
      {"D:\\ ", "D:\\", true, "", ""},
      {"D:\\.\\...", "D:\\", true, "", ""},
      {"D:\\keep\\..\\...", "D:\\", true, "", ""},
      {"D:\\keep.\\..", "D:\\", true, "", ""},
      {"D:./.", "D:", true, "", ""},
      {"D:keep\\..", "D:", true, "", ""},
      {"D:. ", "D:", true, "", ""},
      {"/srv/...", "/srv", false, "/", "srv"},
      // "..." before a separator would be ".." to Win32, and "\\??\\" the NT namespace.
      {"D:\\keep\\...\\x", nullptr, false, "", ""},
      {"\\??\\D:\\", nullptr, false, "", ""},
      {"\\??\\D:\\keep", nullptr, false, "", ""},
      {"/?\?/D:/keep", nullptr, false, "", ""},
      {"\\??", nullptr, false, "", ""},
      {"\\\\??\\D:\\keep", nullptr, false, "", ""},
      // Dots and spaces elsewhere in a name stay.
      {"D:\\.x.\\ .y", "D:\\.x\\ .y", false, "D:\\.x", " .y"},
      {"D:\\??x\\y", "D:\\??x\\y", false, "D:\\??x", "y"},
  }, PathSyntax::kWin32);
}

TEST(NormalPathTest, LengthLimits) {
  NormalPath normal;
  EXPECT_FALSE(normal.Assign(nullptr));
  EXPECT_TRUE(normal.Assign(("D:\\" + std::string(256, 'a')).c_str()));  // 259 characters
  EXPECT_EQ(normal.size(), 259u);
  EXPECT_FALSE(normal.Assign(("D:\\" + std::string(257, 'a')).c_str()));
  // A long path whose normal form is short still counts by what was given.
  EXPECT_FALSE(normal.Assign(("D:\\x" + std::string(256, '\\')).c_str()));
}

}  // namespace
}  // namespace diskspace
