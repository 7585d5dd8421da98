// Discovery on real mounts: what a mount point shows is what a letter's root must be, and a
// discovered volume opens as its drive, on every file system this machine can make. In a
// child with a mount namespace of its own that has chrooted into its scratch tmpfs, so that
// its mount table holds nothing but what the test mounts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/drive_table.h"
#include "support/mount_namespace.h"

namespace diskspace {
namespace posix {
namespace {

std::vector<MountRecord> MountTable() {
  std::ifstream in("/proc/self/mountinfo");
  return ParseMountInfo(std::string(std::istreambuf_iterator<char>(in), {}));
}

// The records mounted at `point`, lowest in the stack first.
std::vector<MountRecord> MountsAt(const std::string& point) {
  std::vector<MountRecord> found;
  for (const MountRecord& m : MountTable()) {
    if (m.mountPoint == point) found.push_back(m);
  }
  return found;
}

RootIdentity Stat(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? RootIdentity{st.st_dev, st.st_ino} : RootIdentity();
}

void Expect(bool held, const std::string& what, std::string* failures) {
  if (!held) *failures += what + "\n";
}

TEST(IdentifyMountRoot, OnlyTheMountThatShowsAtItsPoint) {
  const testing::ChildOutcome outcome = testing::RunInMountNamespace([](const std::string& scratch) {
    std::string failures;
    const std::string under = scratch + "/under", bound = scratch + "/bound",
                      file = scratch + "/file";
    if (!testing::MountTmpfs(under, 1)) return std::string("cannot mount\n");
    mkdir(bound.c_str(), 0755);
    std::ofstream(file) << "x";
    std::ofstream(under + "/f") << "x";
    if (mount(under.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount((under + "/f").c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        !testing::MountTmpfs(under, 1)) {
      return std::string("cannot bind or stack the mounts\n");
    }
    const std::vector<MountRecord> stack = MountsAt(under);
    if (stack.size() != 2 || MountsAt(bound).size() != 1 || MountsAt(file).size() != 1) {
      return std::string("the mount table does not show the mounts\n");
    }
    Expect(!IdentifyMountRoot(stack[0]).Known(), "a hidden mount is identified", &failures);
    Expect(IdentifyMountRoot(stack[1]) == Stat(under), "the top of the stack is not", &failures);
    Expect(IdentifyMountRoot(MountsAt(bound)[0]) == Stat(bound), "a bind mount is not", &failures);
    Expect(!IdentifyMountRoot(MountsAt(file)[0]).Known(), "a file mount is identified", &failures);
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

bool Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct FileSystemMaker {
  const char* type;
  const char* mkfs;  // forced, quiet, on an image file
};
const FileSystemMaker kMakers[] = {
    {"ext4", "mkfs.ext4 -q -F"}, {"xfs", "mkfs.xfs -q -f"}, {"btrfs", "mkfs.btrfs -q -f"}};

// A volume made on an image below `scratch` and loop-mounted at `point`.
bool MountVolume(const FileSystemMaker& maker, const std::string& scratch, const std::string& point) {
  const std::string image = scratch + "/" + maker.type + ".img";
  mkdir(point.c_str(), 0755);
  return Shell("truncate -s 320M " + image) && Shell(std::string(maker.mkfs) + " " + image) &&
         Shell("mount -o loop " + image + " " + point);
}

// A subvolume of the btrfs volume at `whole`, mounted by itself at `point` and bound whole at
// `bound`: one more drive, not two.
bool MountSubvolume(const std::string& whole, const std::string& point, const std::string& bound) {
  mkdir(point.c_str(), 0755);
  mkdir(bound.c_str(), 0755);
  std::string device;
  for (const MountRecord& m : MountTable()) {
    if (m.mountPoint == whole) device = m.source;
  }
  return !device.empty() && Shell("btrfs subvolume create " + whole + "/@rec") &&
         Shell("mount -o subvol=@rec " + device + " " + point) &&
         Shell("mount --bind " + point + " " + bound);
}

std::string Letters(uint32_t mask) {
  std::string letters;
  for (int i = 0; i < 26; ++i) {
    if (mask & (1u << i)) letters += static_cast<char>('A' + i);
  }
  return letters;
}

// Each volume gets a letter and opens as that drive. The roots of btrfs report the
// subvolumes' own devices, which the mount table does not list: a drive pinned to the mount
// table's device would never open there.
TEST(Discovery, DiscoveredVolumesOpenAsTheirDrives) {
  for (const FileSystemMaker& maker : kMakers) {
    SCOPED_TRACE(maker.type);
    if (!Shell(std::string("command -v mkfs.") + maker.type)) {
      std::printf("mkfs.%s is not installed here: %s is not tried\n", maker.type, maker.type);
      continue;
    }
    const bool btrfs = std::string(maker.type) == "btrfs";
    const testing::ChildOutcome outcome = testing::RunInMountNamespace(
        [&](const std::string& scratch) {
          if (!MountVolume(maker, scratch, scratch + "/vol") ||
              (btrfs && !MountSubvolume(scratch + "/vol", scratch + "/sub", scratch + "/r"))) {
            return std::string("cannot make and mount the volumes\n");
          }
          if (!testing::EnterScratchRoot(scratch)) {
            return std::string("cannot enter the scratch root\n");
          }
          unsetenv(kDriveMapVariable);
          DriveTable::Instance().SetMapFileForTesting("/no/map");
          DriveTable::Instance().ClearOverrideForTesting();
          std::string failures;
          const std::string letters = Letters(DriveTable::Instance().Mask());
          const std::string expected = btrfs ? "CDE" : "CD";
          Expect(letters == expected, "lettered " + letters + ", not " + expected, &failures);
          for (char letter : letters.substr(1)) {
            DirectoryHandle* root = Platform::Default().OpenDriveRoot(letter);
            Expect(root != nullptr, std::string(1, letter) + ": does not open", &failures);
            if (root != nullptr) Platform::Default().CloseDirectory(root);
          }
          return failures;
        },
        160);
    EXPECT_CHILD_HELD(outcome);
  }
}

}  // namespace
}  // namespace posix
}  // namespace diskspace
