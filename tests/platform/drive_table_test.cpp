// Drive letters on POSIX: parsing the mount table, lettering its block-device file systems,
// and mapping library paths to POSIX paths.
#include "platform/posix/drive_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace diskspace {
namespace posix {
namespace {

TEST(ParseMountInfo, FieldsEscapesAndOptionalTags) {
  const std::string text =
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "46 28 7:0 / /mnt/my\\040disk rw,relatime - ext4 /dev/loop0 rw\n"
      "47 28 0:40 /sub /srv/bind rw master:3 shared:4 - ext4 /dev/loop1 rw\n"
      "garbage line\n";
  std::vector<MountRecord> records = ParseMountInfo(text);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].mountPoint, "/");
  EXPECT_EQ(records[0].major, 254u);
  EXPECT_EQ(records[1].mountPoint, "/mnt/my disk");
  EXPECT_EQ(records[1].fsType, "ext4");
  EXPECT_EQ(records[2].root, "/sub");
  EXPECT_EQ(records[2].minor, 40u);
}

MountRecord Mount(unsigned major, unsigned minor, const std::string& root,
                  const std::string& point, const std::string& type = "ext4") {
  MountRecord m;
  m.major = major;
  m.minor = minor;
  m.root = root;
  m.mountPoint = point;
  m.fsType = type;
  return m;
}

// Block devices have a major number above 0 here; "/file" names a file, not a directory.
MountProbe TestProbe() {
  return MountProbe{[](unsigned major, unsigned) { return major != 0; },
                    [](const std::string& path) { return path != "/etc/hosts"; }};
}

TEST(AssignDriveLetters, WhichMountsAreDrivesAndInWhatOrder) {
  std::vector<MountRecord> mounts = {
      Mount(254, 0, "/", "/"),
      Mount(0, 22, "/", "/dev/shm", "tmpfs"),       // no block device
      Mount(7, 1, "/", "/srv/zeta"),                 // lettered after /mnt/...
      Mount(7, 0, "/", "/mnt/alpha/deeper/point"),   // same device as below: shortest wins
      Mount(7, 0, "/", "/mnt/a"),
      Mount(7, 2, "/inner", "/srv/bind"),            // a bind mount of a subtree
      Mount(254, 0, "/", "/again"),                  // the system file system again
      Mount(7, 3, "/", "/etc/hosts"),                // a single file mounted
  };
  LetterHistory history;
  DriveRoots roots = AssignDriveLetters(mounts, TestProbe(), &history);
  EXPECT_EQ(roots['C' - 'A'], "/");
  EXPECT_EQ(roots['D' - 'A'], "/mnt/a");
  EXPECT_EQ(roots['E' - 'A'], "/srv/zeta");
  for (char letter : std::string("ABFGHIJKLMNOPQRSTUVWXYZ")) {
    EXPECT_TRUE(roots[letter - 'A'].empty()) << letter;
  }
}

TEST(AssignDriveLetters, LettersStopAtY) {
  std::vector<MountRecord> mounts = {Mount(254, 0, "/", "/")};
  for (unsigned i = 0; i < 30; ++i) {
    char point[32];
    std::snprintf(point, sizeof point, "/m/%02u", i);
    mounts.push_back(Mount(7, i, "/", point));
  }
  LetterHistory history;
  DriveRoots roots = AssignDriveLetters(mounts, TestProbe(), &history);
  EXPECT_EQ(roots['D' - 'A'], "/m/00");
  EXPECT_EQ(roots['Y' - 'A'], "/m/21");
  EXPECT_TRUE(roots['Z' - 'A'].empty());
}

TEST(AssignDriveLetters, RootThatIsNoBlockDeviceIsStillTheSystemDrive) {
  LetterHistory history;
  DriveRoots roots = AssignDriveLetters({Mount(0, 50, "/", "/", "overlay"),
                                         Mount(8, 1, "/", "/data")},
                                        TestProbe(), &history);
  EXPECT_EQ(roots['C' - 'A'], "/");
  EXPECT_EQ(roots['D' - 'A'], "/data");
}

// Mounting or unmounting never gives a letter another meaning within a process.
TEST(AssignDriveLetters, LettersKeepTheirMeaningAcrossMountChanges) {
  LetterHistory history;
  const MountRecord root = Mount(254, 0, "/", "/");
  DriveRoots first = AssignDriveLetters({root, Mount(7, 1, "/", "/mnt/b")}, TestProbe(), &history);
  EXPECT_EQ(first['D' - 'A'], "/mnt/b");

  // A mount point that sorts first arrives: /mnt/b keeps D, /mnt/a takes the next letter.
  DriveRoots second = AssignDriveLetters(
      {root, Mount(7, 1, "/", "/mnt/b"), Mount(7, 0, "/", "/mnt/a")}, TestProbe(), &history);
  EXPECT_EQ(second['D' - 'A'], "/mnt/b");
  EXPECT_EQ(second['E' - 'A'], "/mnt/a");

  // /mnt/b goes away: D stands for nothing, and a newcomer does not take it.
  DriveRoots third = AssignDriveLetters(
      {root, Mount(7, 0, "/", "/mnt/a"), Mount(7, 2, "/", "/mnt/c")}, TestProbe(), &history);
  EXPECT_TRUE(third['D' - 'A'].empty());
  EXPECT_EQ(third['E' - 'A'], "/mnt/a");
  EXPECT_EQ(third['F' - 'A'], "/mnt/c");

  // /mnt/b comes back, on another device even: it is D again.
  DriveRoots fourth = AssignDriveLetters({root, Mount(7, 9, "/", "/mnt/b")}, TestProbe(), &history);
  EXPECT_EQ(fourth['D' - 'A'], "/mnt/b");
  EXPECT_TRUE(fourth['E' - 'A'].empty());
}

class PathMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DriveTable::Instance().OverrideForTesting({{'C', "/"}, {'D', "/vol/d"}});
  }
  void TearDown() override { DriveTable::Instance().ClearOverrideForTesting(); }
};

TEST_F(PathMappingTest, DrivePathsAndPosixPaths) {
  struct Case {
    const char* path;
    bool ok;
    const char* mapped;
  } cases[] = {
      {"D:\\Data(Server@1\\2026-12-22", true, "/vol/d/Data(Server@1/2026-12-22"},
      {"d:\\x", true, "/vol/d/x"},
      {"D:", true, "/vol/d"},
      {"D:\\", true, "/vol/d"},
      {"D:x\\y", true, "/vol/d/x/y"},
      {"D:\\..\\etc", false, ""},
      {"D:\\a\\..", false, ""},
      {"D:\\..x\\x..", true, "/vol/d/..x/x.."},
      {"C:\\etc", true, "/etc"},
      {"C:\\", true, "/"},
      {"Q:\\x", false, ""},
      {"/srv/rec\\Data(Server@1\\x", true, "/srv/rec/Data(Server@1/x"},
      {"relative\\name", true, "relative/name"},
      {"1:\\x", true, "1:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64];
    ASSERT_EQ(ToPosixPath(c.path, out, sizeof out), c.ok);
    if (c.ok) {
      EXPECT_STREQ(out, c.mapped);
    }
  }
}

TEST_F(PathMappingTest, ResultThatDoesNotFitIsRefused) {
  char out[12];
  EXPECT_TRUE(ToPosixPath("D:\\abcd", out, sizeof out));  // "/vol/d/abcd" is 11 characters
  EXPECT_FALSE(ToPosixPath("D:\\abcde", out, sizeof out));
}

TEST_F(PathMappingTest, MaskAndRootsFollowTheTable) {
  EXPECT_EQ(DriveTable::Instance().Mask(), (1u << 2) | (1u << 3));
  char root[8];
  EXPECT_FALSE(DriveTable::Instance().RootOf('D', root, 6)) << "does not fit";
  EXPECT_TRUE(DriveTable::Instance().RootOf('d', root, sizeof root));
  EXPECT_STREQ(root, "/vol/d");
  EXPECT_FALSE(DriveTable::Instance().RootOf('#', root, sizeof root));
}

}  // namespace
}  // namespace posix
}  // namespace diskspace
