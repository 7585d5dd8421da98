// The normal form of paths, on both builds: what every path export works on.
#include <gtest/gtest.h>

#include <string>

#include "fsutil/normal_path.h"
#include "platform/platform.h"

namespace diskspace {
namespace {

TEST(NormalPathTest, DotsSeparatorsAndRoots) {
  struct Case {
    const char* path;
    const char* normal;  // nullptr: refused
    bool rootOnly;
    const char* parent;
    const char* last;
  } cases[] = {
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
      // Names are names: only "." and ".." are special.
      {"D:\\...\\.x\\x.", "D:\\...\\.x\\x.", false, "D:\\...\\.x", "x."},
      {"", nullptr, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    NormalPath normal;
    ASSERT_EQ(normal.Assign(c.path), c.normal != nullptr);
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
