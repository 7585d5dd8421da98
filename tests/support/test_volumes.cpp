/*
 * Reads the fixture's volume listing, finds volumes in it by letter, flushes them and turns them
 * into a letter table. LoadTestVolumes parses the listing anew on each call, and the other
 * functions work on what it returned.
 */
#include "support/test_volumes.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "support/links.h"

namespace diskspace {
namespace testing {

std::vector<TestVolume> LoadTestVolumes() {
  std::vector<TestVolume> volumes;
  const char* listing = std::getenv("DISKSPACE_TEST_VOLUMES");
  if (listing == nullptr) return volumes;
  std::ifstream in(listing);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TestVolume volume;
    std::string letter;
    // A line such as "G tmpfs 64 /mnt/g" gives one volume; a line with a field missing or a size
    // that is no number is passed over. Reading stops at a blank, so a host path must not contain
    // one.
    if (fields >> letter >> volume.kind >> volume.sizeMB >> volume.hostPath && !letter.empty()) {
      volume.letter = letter[0];
      volumes.push_back(volume);
    }
  }
  return volumes;
}

// The result points into `volumes`, so it is valid only while that vector lives unchanged.
const TestVolume* FindTestVolume(const std::vector<TestVolume>& volumes, char letter) {
  for (const TestVolume& volume : volumes) {
    if (volume.letter == letter) return &volume;
  }
  return nullptr;
}

bool SyncTestVolume(const TestVolume& volume) {
#ifndef _WIN32
  const int fd = open(volume.hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = syncfs(fd) == 0;
  close(fd);
  return synced;
#else
  // The fixture's paths hold no quote.
  return RunHostShell("sync -f '" + volume.hostPath + "'");
#endif
}

void MapTestVolumes(const std::vector<TestVolume>& volumes) {
#ifndef _WIN32
  DriveRootsSetting::Apply(TestVolumeRoots(volumes));
#else
  (void)volumes;
#endif
}

#ifndef _WIN32
DriveRoots TestVolumeRoots(const std::vector<TestVolume>& volumes) {
  DriveRoots roots{{'C', "/"}};
  for (const TestVolume& volume : volumes) roots.emplace_back(volume.letter, volume.hostPath);
  return roots;
}
#endif

}  // namespace testing
}  // namespace diskspace
