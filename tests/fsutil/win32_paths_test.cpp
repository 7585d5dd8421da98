// Drive paths as the Windows build takes them, under Wine against the fixture's volume L.
//
// - No path export ever goes through a link or a mount point below a drive's root: not at
//   the first name, not in the middle, not at the last. Under Wine the links are Unix
//   symbolic links (Wine makes no others), and a mount point is the junction-like mapping
//   Wine shows: drive Z stands for the whole Unix tree, so a path through Z meets the mount
//   point of volume L in its middle. What lies behind them must never be listed, deleted or
//   created in.
// - Every spelling names what Win32's own CreateFileA opens for it: names lose their
//   trailing dots and spaces as Win32 has it, every spelling of a root is refused with
//   nothing lost, and "\??\" is refused as the device path it is.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/normal_path.h"
#include "platform/directory.h"
#include "support/delete_reports.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/test_volumes.h"

namespace diskspace {
namespace {

namespace fs = std::filesystem;
using testing::DeleteReports;

// The fixture's volume L, where these tests make their trees; null when it is not set up.
const testing::TestVolume* VolumeL() {
  static const std::vector<testing::TestVolume> volumes = testing::LoadTestVolumes();
  return testing::FindTestVolume(volumes, 'L');
}

// The Windows path of `hostPath` through drive Z, Wine's drive for the Unix tree.
std::string ThroughDriveZ(std::string hostPath) {
  for (char& c : hostPath) c = c == '/' ? '\\' : c;
  return "Z:" + hostPath;
}

// Every file below `root`, as ListTree has them.
std::vector<std::string> Files(const fs::path& root) { return testing::ListTree(root); }

class Win32PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VolumeL() == nullptr) GTEST_SKIP() << "needs the fixture's volume L";
    tag_ = "dspaths-" + testing::UniqueTag();
    top_ = "L:\\" + tag_;
    fs::create_directories(top_ + "\\out\\sub\\deeper");
    std::ofstream(top_ + "\\out\\sub\\deeper\\v1") << "outside";
    std::ofstream(top_ + "\\out\\sub\\keep") << "outside";
    fs::create_directories(top_ + "\\rec");
    outsideBefore_ = Files(top_ + "\\out");
  }
  void TearDown() override {
    if (tag_.empty()) return;
    testing::RemoveSymlinksBelow(top_);
    testing::RemoveSymlink("L:\\" + tag_ + "-up");
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(Files(top_ + "\\out"), outsideBefore_) << "what lies behind a link stays";
    std::error_code ec;
    EXPECT_FALSE(fs::exists(top_ + "\\out\\sub\\deeper\\new", ec)) << "nothing made behind it";
    EXPECT_FALSE(fs::exists(top_ + "\\out\\sub\\new", ec));
  }

  std::string tag_;
  std::string top_;
  std::vector<std::string> outsideBefore_;
};

TEST_F(Win32PathsTest, NoPathExportGoesThroughALinkOrMountPointBelowADrivesRoot) {
  // Links to the outside folder at the first name below the root and in the middle; the
  // mount point of volume L in the middle of a path through drive Z.
  ASSERT_TRUE(testing::MakeSymlink(top_ + "\\out", "L:\\" + tag_ + "-up"));
  ASSERT_TRUE(testing::MakeSymlink(top_ + "\\out", top_ + "\\rec\\up"));
  ASSERT_TRUE(testing::MakeSymlink(top_ + "\\out\\sub", top_ + "\\rec\\last"));
  struct Case {
    const char* name;
    std::string path;  // names out\sub\deeper, or out\sub for the last name, behind the link
  } cases[] = {
      {"a link at the first name", "L:\\" + tag_ + "-up\\sub\\deeper"},
      {"a link in the middle", top_ + "\\rec\\up\\sub\\deeper"},
      {"a mount point in the middle, through drive Z",
       ThroughDriveZ(VolumeL()->hostPath) + "\\" + tag_ + "\\out\\sub\\deeper"},
      {"a link as the last name", top_ + "\\rec\\last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DISK_IsDirectory(c.path.c_str()), 0);
    EXPECT_EQ(DISK_IsEmptyFolder(c.path.c_str(), 0), 1) << "nothing behind it is listed";
    EXPECT_EQ(DISK_IsEmptyFolder(c.path.c_str(), 1), 1);
    EXPECT_EQ(DISK_IsDirectory((c.path + "\\keep").c_str()), 0);
    DISK_CreateDirectory((c.path + "\\new").c_str());
    DISK_CreateDirectoryByFileName((c.path + "\\new\\file").c_str());
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(c.path.c_str(), &DeleteReports::Record, reports.value()), 1);
    EXPECT_EQ(DISK_DestoryDirectory((c.path + "\\new").c_str(), &DeleteReports::Record,
                                    reports.value()),
              1);
    EXPECT_TRUE(reports.Paths().empty());
    ExpectOutsideUntouched();
  }
  // The same paths without the links lead where they say.
  EXPECT_EQ(DISK_IsDirectory((top_ + "\\out\\sub\\deeper").c_str()), 1);
  EXPECT_EQ(DISK_IsEmptyFolder((top_ + "\\out\\sub").c_str(), 0), 0);
}

// What CreateFileA opens for `path`: the file index of a directory, 0 when it opens none.
uint64_t OpenedByWin32(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const bool told = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!told || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// What the library opens for `path`: its normal form, opened by the platform; 0 for none.
uint64_t OpenedByTheLibrary(const std::string& path) {
  NormalPath normal;
  if (!normal.Assign(path.c_str())) return 0;
  const Directory directory = Directory::Open(Platform::Default(), normal.c_str());
  FindEntry itself;
  return directory && directory.LookUp(".", &itself) ? itself.fileId : 0;
}

TEST_F(Win32PathsTest, EverySpellingNamesWhatCreateFileAOpens) {
  fs::create_directories(top_ + "\\keep\\sub");
  std::ofstream(top_ + "\\keep\\sub\\f") << "kept";
  std::ofstream("L:\\" + tag_ + "-canary") << "kept";
  const std::vector<std::string> filesBefore = Files(top_);
  const uint64_t root = OpenedByWin32("L:\\");
  const uint64_t sub = OpenedByWin32(top_ + "\\keep\\sub");
  ASSERT_NE(root, 0u);
  ASSERT_NE(sub, 0u);
  enum Kind { kRoot, kSub, kNothing, kDevice };
  struct Case {
    std::string path;
    Kind kind;  // what Win32 opens: the drive's root, keep\sub, nothing; or a device path
  } cases[] = {
      {"L:\\...", kRoot},
      {"L:\\. ", kRoot},
      {"L:\\ ", kRoot},
      {"L:\\. .", kRoot},
      {"L:\\.\\...", kRoot},
      {"L:\\keep\\..\\...", kRoot},
      {"L:\\" + tag_ + ".\\..", kRoot},
      {"L:./.", kRoot},
      {"L:keep\\..", kRoot},
      {top_ + "\\keep\\sub.", kSub},
      {top_ + "\\keep\\sub ", kSub},
      {top_ + "\\keep\\sub. .", kSub},
      {top_ + "\\keep\\sub.\\", kSub},
      {top_ + "\\keep.\\sub", kSub},
      {top_ + "\\keep\\sub\\...", kSub},
      {top_ + "\\keep\\sub\\. ", kSub},
      {top_ + "/keep./sub.", kSub},
      {top_ + "\\keep\\sub..\\", kNothing},  // one dot goes: "sub."
      {top_ + "\\keep \\sub", kNothing},     // a space before a separator stays
      {top_ + "\\keep\\...\\sub", kNothing},
      {"\\??\\L:\\", kDevice},
      {"\\??\\" + top_ + "\\keep\\sub", kDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const uint64_t win32 = OpenedByWin32(c.path);
    const uint64_t ours = OpenedByTheLibrary(c.path);
    switch (c.kind) {
      case kRoot:
        EXPECT_EQ(win32, root);
        EXPECT_EQ(ours, root);
        break;
      case kSub:
        EXPECT_EQ(win32, sub);
        EXPECT_EQ(ours, sub);
        break;
      case kNothing:
        EXPECT_EQ(win32, 0u);
        EXPECT_EQ(ours, 0u);
        break;
      case kDevice:
        EXPECT_NE(win32, 0u) << "Win32 hands it to the NT namespace";
        EXPECT_EQ(ours, 0u) << "the library takes no device path";
        break;
    }
    const int32_t plainDirectory = c.kind == kSub ? 1 : 0;
    EXPECT_EQ(DISK_IsDirectory(c.path.c_str()), plainDirectory);
    const bool opens = c.kind == kRoot || c.kind == kSub;
    EXPECT_EQ(DISK_IsEmptyFolder(c.path.c_str(), 1), opens ? 0 : 1) << "both hold something";
    if (c.kind == kRoot || c.kind == kDevice) {
      DeleteReports reports;
      EXPECT_EQ(DISK_DestoryDirectory(c.path.c_str(), &DeleteReports::Record, reports.value()), 0);
      EXPECT_TRUE(reports.Paths().empty());
    }
    EXPECT_EQ(Files(top_), filesBefore) << "nothing is lost";
    EXPECT_TRUE(fs::exists("L:\\" + tag_ + "-canary"));
  }
  fs::remove("L:\\" + tag_ + "-canary");
}

// "D:\keep\sub." is "D:\keep\sub" for every helper, as for Win32.
TEST_F(Win32PathsTest, ATrailingDotNamesTheSameDirectoryForEveryHelper) {
  fs::create_directories(top_ + "\\keep\\sub");
  std::ofstream(top_ + "\\keep\\sub\\f") << "x";
  const std::string dotted = top_ + "\\keep\\sub.";
  EXPECT_EQ(DISK_IsDirectory(dotted.c_str()), 1);
  EXPECT_EQ(DISK_IsEmptyFolder(dotted.c_str(), 0), 0);
  EXPECT_EQ(DISK_IsEmptyFolder(dotted.c_str(), 1), 0);
  EXPECT_EQ(DISK_CreateDirectory((dotted + "\\made.").c_str()), 1);
  // The directory part of a file path is a path of its own: its last name loses its dots and
  // spaces, unless a separator follows it.
  EXPECT_EQ(DISK_CreateDirectoryByFileName((dotted + "\\made2. \\file").c_str()), 1);
  EXPECT_EQ(DISK_CreateDirectoryByFileName((dotted + "\\made3. \\\\file").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(top_ + "\\keep\\sub\\made"));
  EXPECT_TRUE(fs::is_directory(top_ + "\\keep\\sub\\made2"));
  EXPECT_TRUE(fs::is_directory("\\\\?\\" + top_ + "\\keep\\sub\\made3. "));
  // Wine names the handle of such an entry without its space, which its guard cannot tell
  // from a link's: the walk would leave it there.
  fs::remove("\\\\?\\" + top_ + "\\keep\\sub\\made3. ");
  EXPECT_NE(DISK_GetDiskTotalSize('L'), 0u);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(dotted.c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Paths(), std::vector<std::string>{top_ + "\\keep\\sub\\f"});
  EXPECT_FALSE(fs::exists(top_ + "\\keep\\sub"));
  EXPECT_TRUE(fs::exists(top_ + "\\keep"));
}

}  // namespace
}  // namespace diskspace
