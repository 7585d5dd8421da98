// The drive-size exports against the real volumes of the test fixture, and the rule that
// only the lowest byte of a letter argument counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "diskspace.h"
#include "support/test_volumes.h"

#ifndef _WIN32
#include <stdlib.h>


#include "platform/posix/drive_table.h"
#include "support/guards.h"
#endif

namespace diskspace {
namespace {

using testing::LoadTestVolumes;
using testing::TestVolume;

class VolumeExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    volumes_ = LoadTestVolumes();
    if (volumes_.empty()) GTEST_SKIP() << "runs with the volume fixture (ctest)";
    testing::MapTestVolumes(volumes_);
  }
  std::vector<TestVolume> volumes_;
};

TEST_F(VolumeExportsTest, SizesOfRealVolumes) {
  for (char letter : {'D', 'E'}) {
    const TestVolume* volume = testing::FindTestVolume(volumes_, letter);
    ASSERT_NE(volume, nullptr);
    SCOPED_TRACE(std::string(1, letter) + " " + volume->kind);
    uint32_t total = DISK_GetDiskTotalSize(letter);
    uint32_t free = DISK_GetDiskFreeSize(letter);
    if (volume->kind == "tmpfs") {
      EXPECT_EQ(total, volume->sizeMB);
      EXPECT_EQ(free, volume->sizeMB) << "nothing is written to a tmpfs size volume";
    } else if (volume->real()) {
      // A file system on an image keeps its own structures there, and the suites that write
      // to it may leave what it grew for them (NTFS keeps its file table).
      EXPECT_LE(total, volume->sizeMB);
      EXPECT_GE(total + 1, volume->sizeMB);
      EXPECT_GT(free, 0u);
      EXPECT_LE(free, total);
    } else {
      EXPECT_GT(total, 0u);
      EXPECT_LE(free, total);
    }
    EXPECT_EQ(DISK_GetDiskFreeSize(static_cast<char>(letter - 'A' + 'a')), free)
        << "the platform takes a lower-case letter for the same drive";
  }
}

TEST_F(VolumeExportsTest, OnlyTheLowestByteOfTheLetterCounts) {
  // A host that declares the letter as a 32-bit integer passes the whole slot.
  using WideLetterQuery = uint32_t(DISK_CALL*)(int32_t);
  // (Through void(*)(), the one function type that converts to any other without a warning.)
  auto totalOf = reinterpret_cast<WideLetterQuery>(
      reinterpret_cast<void (*)()>(&DISK_GetDiskTotalSize));
  auto freeOf =
      reinterpret_cast<WideLetterQuery>(reinterpret_cast<void (*)()>(&DISK_GetDiskFreeSize));
  EXPECT_EQ(totalOf(0x144), DISK_GetDiskTotalSize('D'));
  EXPECT_EQ(freeOf(0x7F00 + 'E'), DISK_GetDiskFreeSize('E'));
  EXPECT_EQ(totalOf(0x100), 0u) << "lowest byte 0 is no drive";
}

TEST_F(VolumeExportsTest, NoSuchDrive) {
  EXPECT_EQ(DISK_GetDiskFreeSize('X'), 0u);
  EXPECT_EQ(DISK_GetDiskTotalSize('X'), 0u);
  EXPECT_EQ(DISK_GetDiskFreeSize(0), 0u);
  EXPECT_EQ(DISK_GetDiskTotalSize(static_cast<char>(0xC4)), 0u);
}

#ifndef _WIN32
TEST_F(VolumeExportsTest, DriveRootExport) {
  const TestVolume* d = testing::FindTestVolume(volumes_, 'D');
  ASSERT_NE(d, nullptr);
  char root[4096];
  ASSERT_EQ(DISK_GetDriveRoot('D', root, sizeof root), 1);
  EXPECT_EQ(root, d->hostPath);
  EXPECT_EQ(DISK_GetDriveRoot('D', root, 3), 0) << "does not fit";
  EXPECT_EQ(DISK_GetDriveRoot('D', nullptr, 100), 0);
  EXPECT_EQ(DISK_GetDriveRoot('D', root, 0), 0);
  EXPECT_EQ(DISK_GetDriveRoot('X', root, sizeof root), 0);
}

// Without a drive map, the drives are the local disk file systems: the loop-mounted ext4,
// xfs and btrfs volumes and the FUSE servers of block devices (exFAT, NTFS: fuseblk) get
// letters of their own, the tmpfs volumes and FAT through fusefat do not, and C is "/".
TEST_F(VolumeExportsTest, DiscoveryFindsLocalDiskFileSystemsOnly) {
  unsetenv(posix::kDriveMapVariable);
  const testing::ScopedDriveMapFile noMap("/nonexistent/drives");
  const testing::ScopedDriveRoots discovery(testing::kLettersFromMapAndMounts);
  uint32_t mask = posix::DriveTable::Instance().Mask();
  std::vector<std::string> roots;
  for (int i = 0; i < 26; ++i) {
    char root[4096];
    if ((mask & (1u << i)) && DISK_GetDriveRoot(static_cast<char>('A' + i), root, sizeof root)) {
      roots.push_back(root);
    }
  }
  char c[8];
  ASSERT_EQ(DISK_GetDriveRoot('C', c, sizeof c), 1);
  EXPECT_STREQ(c, "/");
  auto lettered = [&](const std::string& path) {
    return std::find(roots.begin(), roots.end(), path) != roots.end();
  };
  for (const TestVolume& volume : volumes_) {
    SCOPED_TRACE(volume.hostPath);
    if (volume.kind == "ext4" || volume.kind == "xfs" || volume.kind == "btrfs" ||
        volume.kind == "exfat" || volume.kind == "ntfs") {
      EXPECT_TRUE(lettered(volume.hostPath));
    } else {
      EXPECT_FALSE(lettered(volume.hostPath));
    }
  }
}

// Where the letters came from and what the map passed over, as the tool reads them.
TEST(DriveMapExports, SourceAndPassedOverEntries) {
  posix::DriveTable& table = posix::DriveTable::Instance();
  setenv(posix::kDriveMapVariable, "D=/;Z=/tmp;  E=relative ", 1);
  const testing::ScopedDriveRoots fromMap(testing::kLettersFromMapAndMounts);
  table.Mask();
  EXPECT_EQ(DISK_GetDriveSource(), 1);
  struct Case {
    int32_t index;
    int32_t length;
    int32_t result;
    const char* entry;
  } cases[] = {
      {0, 64, 7, "D=/"}, {1, 64, 2, "Z=/tmp"}, {2, 64, 4, "E=relative"},
      {2, 11, 4, "E=relative"}, {2, 10, 0, ""},  // the entry and its zero, or nothing
      {3, 64, 0, ""}, {-1, 64, 0, ""}, {0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " in " + std::to_string(c.length));
    char buffer[64] = {};
    EXPECT_EQ(DISK_GetPassedOverDriveEntry(c.index, buffer, c.length), c.result);
    EXPECT_STREQ(buffer, c.entry);
  }
  EXPECT_EQ(DISK_GetPassedOverDriveEntry(0, nullptr, 64), 0);

  unsetenv(posix::kDriveMapVariable);
  const testing::ScopedDriveMapFile noMap("/nonexistent/drives");
  table.Mask();
  EXPECT_EQ(DISK_GetDriveSource(), 0);
  char buffer[64];
  EXPECT_EQ(DISK_GetPassedOverDriveEntry(0, buffer, sizeof buffer), 0);
}
#endif

}  // namespace
}  // namespace diskspace
