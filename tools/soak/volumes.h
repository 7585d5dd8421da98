// The volumes that the simulation runs on, from a listing of "LETTER KIND MB PATH" lines
// (what scripts/volumes.sh writes: KIND is tmpfs, ext4, or dir for a plain directory where
// mounting was not allowed), and the drive letter under which the library knows each one:
// on Windows the listed letter itself (a drive of the Wine prefix), on Linux the letter
// whose root is the volume's path (its mount point, or the directory a drive map names).
#ifndef DISKSPACE_TOOLS_SOAK_VOLUMES_H_
#define DISKSPACE_TOOLS_SOAK_VOLUMES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/library.h"

namespace diskspace_tool {
namespace soak {

struct Volume {
  char listed = 0;  // the letter in the listing
  std::string kind;
  uint32_t sizeMB = 0;
  std::string path;  // where it is on the machine
  char letter = 0;   // the library's drive letter for it
};

// False, with the reason, when the listing cannot be read or holds no volume.
bool ReadVolumeListing(const std::string& file, std::vector<Volume>* volumes, std::string* problem);

// Gives each volume its drive letter among `fixed`, the library's fixed drives; false, with
// the reason, when one of them is no drive of the library.
bool AssignDriveLetters(const DiskLibrary& disk, const std::string& fixed,
                        std::vector<Volume>* volumes, std::string* problem);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_VOLUMES_H_
