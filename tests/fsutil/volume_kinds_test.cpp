// The seven helpers on every kind of volume of the fixture: tmpfs (L), and NTFS (E) and
// exFAT (F) served through FUSE, on both builds.
//
// exFAT's FUSE server numbers no entry of a listing (each reads 4294967295), while each
// directory's own stat gives it a number: a walk that took the listed numbers for the
// entries' identities found every sub-directory "swapped" and passed over it, so that a
// removal left the sub-directories and their files, and the emptiness test called a folder
// empty whose sub-directory held a file. NTFS lists the numbers that stat gives.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "platform/platform.h"
#include "support/scratch.h"
#include "support/test_volumes.h"

namespace diskspace {
namespace {

using testing::kSep;
using testing::ScratchDir;
namespace fs = std::filesystem;

struct Volume {
  char letter;
  std::string kind;
  fs::path root;
};

// The fixture's volumes of `letters`; none without the fixture.
std::vector<Volume> VolumesOf(const std::string& letters) {
  std::vector<Volume> volumes;
  for (char letter : letters) {
    Volume volume{letter, "", fs::path()};
    volume.root = testing::VolumeRoot(letter, &volume.kind);
    if (!volume.root.empty()) volumes.push_back(volume);
  }
  return volumes;
}

class VolumeKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VolumesOf("LEF").empty()) GTEST_SKIP() << "runs with the volume fixture (ctest)";
    testing::MapTestVolumes(testing::LoadTestVolumes());
  }
};

// A tree whose files all lie in sub-directories but one: `sub` holds a file only in its own
// sub-directory; `only-dirs` holds no file at all.
void MakeTree(const ScratchDir& dir) {
  dir.File("t\\top");
  dir.File("t\\sub\\deeper\\g");
  dir.File("t\\sub\\deeper\\h");
  dir.Dir("t\\only-dirs\\a\\b");
}

TEST_F(VolumeKindsTest, TheHelpersSeeEveryDirectoryOfTheTree) {
  for (const Volume& volume : VolumesOf("LEF")) {
    SCOPED_TRACE(std::string(1, volume.letter) + " " + volume.kind);
    ScratchDir dir(volume.root);
    MakeTree(dir);
    auto in = [&](const std::string& relative) { return dir.path() + kSep + relative; };

    EXPECT_EQ(DISK_IsDirectory(in("t").c_str()), 1);
    EXPECT_EQ(DISK_IsDirectory(in("t\\sub\\deeper").c_str()), 1);
    EXPECT_EQ(DISK_IsDirectory(in("t\\top").c_str()), 0);
    EXPECT_EQ(DISK_IsEmptyFolder(in("t").c_str(), 0), 0) << "files lie below";
    EXPECT_EQ(DISK_IsEmptyFolder(in("t\\sub").c_str(), 0), 0) << "files lie in deeper";
    EXPECT_EQ(DISK_IsEmptyFolder(in("t\\only-dirs").c_str(), 0), 1) << "no file below";
    EXPECT_EQ(DISK_IsEmptyFolder(in("t\\only-dirs").c_str(), 1), 0) << "a directory inside";

    EXPECT_EQ(DISK_CreateDirectory(in("t\\new\\a\\b").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(dir.Fs("t\\new\\a\\b")));
    EXPECT_NE(DISK_CreateDirectoryByFileName(in("t\\day\\cam\\120000.ts").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(dir.Fs("t\\day\\cam")));

    testing::DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(in("t").c_str(), &testing::DeleteReports::Record,
                                    reports.value()),
              1);
    EXPECT_FALSE(testing::Exists(dir.Fs("t"))) << "the whole tree went";
    const std::vector<std::string> expected = {in("t\\sub\\deeper\\g"),
                                               in("t\\sub\\deeper\\h"), in("t\\top")};
    EXPECT_EQ(reports.Sorted(), expected);
  }
}

// The size queries read the volume the letter stands for, and see what is written there (on
// the FUSE volumes, which no other suite writes to meanwhile).
TEST_F(VolumeKindsTest, TheSizeQueriesSeeTheVolume) {
  for (const Volume& volume : VolumesOf("EF")) {
    SCOPED_TRACE(std::string(1, volume.letter) + " " + volume.kind);
    const uint32_t total = DISK_GetDiskTotalSize(volume.letter);
    const uint32_t before = DISK_GetDiskFreeSize(volume.letter);
    EXPECT_GT(before, 4u);
    EXPECT_LE(before, total);
    ScratchDir dir(volume.root);
    {
      std::ofstream out(dir.Fs("four-megabytes"), std::ios::binary);
      const std::string megabyte(1 << 20, 'x');
      for (int i = 0; i < 4; ++i) out << megabyte;
    }
    const char drive[3] = {volume.letter, ':', '\0'};
    Platform::Default().FlushVolume(drive);
    EXPECT_LE(DISK_GetDiskFreeSize(volume.letter) + 3, before) << "4 MB were written";
    EXPECT_EQ(DISK_GetDiskTotalSize(volume.letter), total);
  }
}

}  // namespace
}  // namespace diskspace
