// The real volumes that the test fixture (scripts/volumes.sh) set up for this build: small
// tmpfs, loop-mounted ext4, xfs and btrfs, and exFAT, NTFS and FAT through FUSE where the
// machine allows mounting, plain directories otherwise.
// Under Wine they are drive letters already; natively MapTestVolumes maps the letters.
#ifndef DISKSPACE_TESTS_SUPPORT_TEST_VOLUMES_H_
#define DISKSPACE_TESTS_SUPPORT_TEST_VOLUMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/guards.h"

namespace diskspace {
namespace testing {

struct TestVolume {
  char letter = 0;
  std::string kind;     // "tmpfs", "ext4", "xfs", "btrfs", "exfat", "ntfs", "fat" or "dir"
  uint32_t sizeMB = 0;  // the volume's size; 0 for a directory
  std::string hostPath; // where it is on the host
  bool real() const { return kind != "dir"; }
};

// The volumes listed by the fixture, or none when the test runs without it.
std::vector<TestVolume> LoadTestVolumes();
const TestVolume* FindTestVolume(const std::vector<TestVolume>& volumes, char letter);

// Writes the volume's file system out from the host's side (under Wine too, where the
// library's own flush cannot commit it), so that its free space shows all that was written
// and deleted there; false when that could not be done.
bool SyncTestVolume(const TestVolume& volume);

// Natively, makes each letter stand for its volume (and C for "/"), replacing discovery;
// under Wine the prefix maps them already and this does nothing.
void MapTestVolumes(const std::vector<TestVolume>& volumes);

#ifndef _WIN32
// C for "/" and each volume's letter for its directory.
DriveRoots TestVolumeRoots(const std::vector<TestVolume>& volumes);
#endif

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_TEST_VOLUMES_H_
