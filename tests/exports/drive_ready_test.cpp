// A drive whose root's place shows another directory than the one its letter stood for is
// not ready: it has no size, and neither manager hands it out; once its own directory shows
// there again, it is a drive again. On both builds, through the exports: natively the letter
// stands for a directory that the test renames away, putting another in its place; under
// Wine the letter's link in the prefix is pointed at another volume's directory and back
// (what the Windows build can tell there is the root's inode).
#include <gtest/gtest.h>

#include <string>

#include "diskspace.h"
#include "support/guards.h"
#include "support/scratch.h"

#ifdef _WIN32
#include "support/links.h"
#include "support/test_volumes.h"
#else
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace diskspace {
namespace {

constexpr char kDrive = 'T';

// Puts another directory at the drive's root's place, and its own back.
class RootPlace {
 public:
#ifdef _WIN32
  // T is a volume of the fixture that no suite uses under Wine; D another one.
  RootPlace() {
    const std::vector<testing::TestVolume> volumes = testing::LoadTestVolumes();
    const testing::TestVolume* own = testing::FindTestVolume(volumes, kDrive);
    const testing::TestVolume* other = testing::FindTestVolume(volumes, 'D');
    if (own != nullptr && other != nullptr) {
      own_ = own->hostPath;
      other_ = other->hostPath;
    }
  }
  ~RootPlace() {
    if (!own_.empty()) testing::PointDriveAt(kDrive, own_);
  }
  bool ready() const { return !own_.empty(); }
  bool PutAnother() { return testing::PointDriveAt(kDrive, other_); }
  bool PutBack() { return testing::PointDriveAt(kDrive, own_); }

 private:
  std::string own_;
  std::string other_;
#else
  RootPlace()
      : root_(Made(scratch_.Fs("root"))),
        away_(scratch_.Fs("away").string()),
        mapping_(testing::DriveRoots{{'C', "/"}, {kDrive, root_}}) {}
  bool ready() const { return true; }
  bool PutAnother() {
    return rename(root_.c_str(), away_.c_str()) == 0 && mkdir(root_.c_str(), 0755) == 0;
  }
  bool PutBack() {
    return rmdir(root_.c_str()) == 0 && rename(away_.c_str(), root_.c_str()) == 0;
  }

 private:
  static std::string Made(const testing::fs::path& directory) {
    testing::fs::create_directories(directory);
    return directory.string();
  }

  testing::ScratchDir scratch_;
  std::string root_;
  std::string away_;
  testing::ScopedDriveRoots mapping_;  // pins the directory that `root_` names now
#endif
};

void ExpectReady(int32_t key, bool ready) {
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(DISK_GetCurrentDisk(key), ready ? kDrive : 0);
    EXPECT_EQ(DISK_GetDiskTotalSize(kDrive) > 0, ready);
    EXPECT_EQ(DISK_GetDiskFreeSize(kDrive) > 0, ready);
  }
}

TEST(DriveReadyTest, ADriveWhoseRootShowsAnotherDirectoryIsNotReadyUntilItsOwnIsBack) {
  RootPlace place;
  if (!place.ready()) GTEST_SKIP() << "runs with the volume fixture (ctest)";
  for (char mode : {char{0}, char{1}}) {
    SCOPED_TRACE(mode == 0 ? "single-disk manager" : "per-key manager");
    DISK_Init(mode, 0, 0, &kDrive, 1);  // thresholds of 0: a drive that is there has room
    const int32_t key = DISK_GetDiskKey();
    ExpectReady(key, true);
    ASSERT_TRUE(place.PutAnother());
    ExpectReady(key, false);
    ASSERT_TRUE(place.PutBack());
    ExpectReady(key, true);
    DISK_Done();
  }
}

}  // namespace
}  // namespace diskspace
