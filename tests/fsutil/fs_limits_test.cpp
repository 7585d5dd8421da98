// The 259-character limit: paths at and past it, names of 255 bytes, a tree 128 levels
// deep, and entries whose composed paths would not fit, which are passed over and never
// cut short into another path. The suites work in a scratch directory made current, so
// that short relative paths reach the deepest levels on both builds.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::InDirectory;
using testing::PathOfLength;
using testing::PlatformCall;
using testing::RouteExports;
using testing::ScratchDir;
using testing::TreeParent;

namespace fs = std::filesystem;

// Relative library paths ("a\b") as std::filesystem paths.
fs::path Fs(std::string relative) {
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  return fs::path(relative).make_preferred();
}

bool IsDir(const std::string& relative) { return DISK_IsDirectory(relative.c_str()) == 1; }

class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() : dir_(TreeParent()), cwd_(dir_.fs()) {}

  ScratchDir dir_;
  InDirectory cwd_;
};

TEST_F(LimitsTest, PathLengthBoundaries) {
  // Directories made outside the library, the 260-character ones included.
  const std::string dir3 = "abc", dir4 = "abcd";
  const std::string remove259 = PathOfLength("r259", 259), remove260 = PathOfLength("r260", 260);
  const std::string is259 = PathOfLength("i259", 259), is260 = PathOfLength("i260", 260);
  const std::string empty255 = PathOfLength("e255", 255), empty260 = PathOfLength("e260", 260);
  for (const std::string& d : {dir3, dir4, remove259, remove260, is259, is260}) {
    fs::create_directories(Fs(d));
  }
  for (const std::string& d : {empty255, empty260}) {
    fs::create_directories(Fs(d));
    ASSERT_TRUE(testing::MakeRawFile(d + "\\f"));  // 257 and 262 characters
  }

  EXPECT_EQ(DISK_DestoryDirectory(dir3.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(IsDir(dir3)) << "three characters are refused";
  EXPECT_EQ(DISK_DestoryDirectory(dir4.c_str(), nullptr, 0), 1);
  EXPECT_FALSE(testing::Exists(Fs(dir4))) << "four characters are walked";
  EXPECT_EQ(DISK_DestoryDirectory(remove259.c_str(), nullptr, 0), 1);
  EXPECT_FALSE(testing::Exists(Fs(remove259)));
  EXPECT_EQ(DISK_DestoryDirectory(remove260.c_str(), nullptr, 0), 0);
  EXPECT_TRUE(testing::Exists(Fs(remove260)));

  EXPECT_EQ(DISK_IsDirectory(is259.c_str()), 1);
  EXPECT_EQ(DISK_IsDirectory(is260.c_str()), 0);

  const std::string make259 = PathOfLength("m259", 259), make260 = PathOfLength("m260", 260);
  EXPECT_EQ(DISK_CreateDirectory(make259.c_str()), 1);
  EXPECT_TRUE(IsDir(make259));
  EXPECT_EQ(DISK_CreateDirectory(make260.c_str()), 0);
  EXPECT_FALSE(testing::Exists("m260")) << "not even the first directory";

  const std::string file259 = PathOfLength("f259", 259), file260 = PathOfLength("f260", 260);
  EXPECT_NE(DISK_CreateDirectoryByFileName(file259.c_str()), 0);
  EXPECT_TRUE(IsDir(file259.substr(0, file259.rfind('\\'))));
  EXPECT_FALSE(testing::Exists(Fs(file259)));
  EXPECT_EQ(DISK_CreateDirectoryByFileName(file260.c_str()), 0);
  EXPECT_FALSE(testing::Exists("f260"));

  EXPECT_EQ(DISK_IsEmptyFolder(empty255.c_str(), 0), 0) << "its pattern just fits";
  EXPECT_EQ(DISK_IsEmptyFolder(empty260.c_str(), 0), 1) << "refused: counts as empty";
}

TEST_F(LimitsTest, NamesOf255Bytes) {
  // A walked path has at least 4 characters, so a name of 255 bytes never fits beneath one
  // (260 characters): such entries stay. One of 254 bytes just fits.
  EXPECT_EQ(DISK_CreateDirectory(("t\\" + std::string(255, 'n')).c_str()), 1);
  EXPECT_EQ(DISK_IsDirectory(("t\\" + std::string(255, 'n')).c_str()), 1);
  fs::create_directories(Fs("tttt\\" + std::string(255, 'n')));
  const std::string dir255 = "tttt\\" + std::string(255, 'n');
  const std::string file255 = "tttt\\" + std::string(255, 'p');
  const std::string file254 = "tttt\\" + std::string(254, 'o');
  ASSERT_TRUE(testing::MakeRawFile(file255));
  ASSERT_TRUE(testing::MakeRawFile(file254));
  EXPECT_EQ(DISK_IsEmptyFolder("tttt", 1), 0);

  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory("tttt", &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Paths(), std::vector<std::string>{file254});
  EXPECT_TRUE(testing::Exists(Fs(dir255)));
  EXPECT_EQ(DISK_IsEmptyFolder("tttt", 1), 0) << "the 255-byte file is still there";
  EXPECT_TRUE(testing::Exists(Fs(file255)));
}

TEST_F(LimitsTest, TreeOf128Levels) {
  // "tree" and 127 levels of "\a": 258 characters, as deep as a walk can go. Every level
  // but the last holds a file "x" (the last one's would need 260 characters).
  std::string deepest = "tree";
  std::vector<std::string> files;
  for (int level = 2; level <= 128; ++level) {
    files.push_back(deepest + "\\x");
    deepest += "\\a";
  }
  ASSERT_EQ(deepest.size(), 258u);
  EXPECT_EQ(DISK_CreateDirectory(deepest.c_str()), 1);
  ASSERT_TRUE(IsDir(deepest));
  for (const std::string& f : files) ASSERT_TRUE(testing::MakeRawFile(f)) << f.size();
  EXPECT_EQ(DISK_IsEmptyFolder("tree", 0), 0);

  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory("tree", &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Set(), std::multiset<std::string>(files.begin(), files.end()));
  EXPECT_FALSE(testing::Exists("tree"));

  // One level more cannot be walked: it stays, and so does every directory above it,
  // while the files above are still deleted.
  fs::create_directories(Fs(deepest + "\\b"));
  for (const std::string& f : files) ASSERT_TRUE(testing::MakeRawFile(f));
  DeleteReports again;
  EXPECT_EQ(DISK_DestoryDirectory("tree", &DeleteReports::Record, again.value()), 1);
  EXPECT_EQ(again.Paths().size(), files.size());
  EXPECT_TRUE(testing::Exists(Fs(deepest + "\\b")));
  EXPECT_TRUE(testing::ListTree("tree").empty());
}

TEST_F(LimitsTest, EntriesThatDoNotFitArePassedOverNeverCutShort) {
  // In a directory of 150 characters, names of 120 make paths of 271. Cut at 259 they
  // would name the decoys beside them, which must be handled once each, as themselves.
  const std::string dir = PathOfLength("d", 150);
  const std::string longFile(120, 'f'), longDir(120, 'g');
  const std::string decoyFile = longFile.substr(0, 108), decoyDir = longDir.substr(0, 100);
  fs::create_directories(Fs(dir + "\\" + longDir));
  fs::create_directories(Fs(dir + "\\" + decoyDir));
  ASSERT_TRUE(testing::MakeRawFile(dir + "\\" + longFile));
  ASSERT_TRUE(testing::MakeRawFile(dir + "\\" + decoyFile));
  ASSERT_TRUE(testing::MakeRawFile(dir + "\\" + decoyDir + "\\x"));
  ASSERT_TRUE(testing::MakeRawFile(dir + "\\" + longDir.substr(0, 20) + "short"));
  fs::create_directories(Fs(dir + "\\" + longDir + "\\inner"));

  FaultyPlatform platform;
  RouteExports route(platform);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(dir.c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Set(), (std::multiset<std::string>{dir + "\\" + decoyFile,
                                                       dir + "\\" + decoyDir + "\\x",
                                                       dir + "\\" + longDir.substr(0, 20) +
                                                           "short"}));
  EXPECT_TRUE(testing::Exists(Fs(dir + "\\" + longFile)));
  EXPECT_TRUE(testing::Exists(Fs(dir + "\\" + longDir + "\\inner")));
  EXPECT_FALSE(testing::Exists(Fs(dir + "\\" + decoyDir)));
  EXPECT_TRUE(IsDir(dir)) << "it holds what could not be named";

  std::map<std::string, int> attempts;
  for (const PlatformCall& call : platform.Calls()) {
    EXPECT_LE(call.path.size(), 259u) << call.op;
    if (call.op == "remove-file" || call.op == "remove-dir") ++attempts[call.op + call.path];
  }
  for (const auto& attempt : attempts) {
    if (attempt.first.compare(0, 11, "remove-file") == 0) {
      EXPECT_EQ(attempt.second, 1) << attempt.first;
    }
  }

  // The emptiness test passes over a sub-directory it cannot name; the flag that looks no
  // deeper still sees it.
  fs::create_directories(Fs("e\\" + PathOfLength("p", 150) + "\\" + longDir));
  const std::string folder = "e\\" + PathOfLength("p", 150);
  ASSERT_TRUE(testing::MakeRawFile(folder + "\\" + longDir.substr(0, 5)));
  fs::remove(Fs(folder + "\\" + longDir.substr(0, 5)));
  EXPECT_EQ(DISK_IsEmptyFolder(folder.c_str(), 0), 1);
  EXPECT_EQ(DISK_IsEmptyFolder(folder.c_str(), 1), 0);
  EXPECT_EQ(platform.OpenDirectoryCount(), 0);
}

}  // namespace
}  // namespace diskspace
