// What the operating system says of the volume under a drive root, for the figures that the
// library gives only in whole megabytes or not at all: exact free and total bytes, and the
// file system's type.
#ifndef DISKSPACE_TOOLS_HOST_VOLUME_INFO_H_
#define DISKSPACE_TOOLS_HOST_VOLUME_INFO_H_

#include <cstdint>
#include <string>

namespace diskspace_tool {

struct VolumeBytes {
  uint64_t free = 0;   // free to this user, as the library counts it
  uint64_t total = 0;
};

// False when the volume cannot be measured.
bool ReadVolumeBytes(const std::string& root, VolumeBytes* bytes);

// "ext4", "btrfs", "fuse.exfat", "NTFS"; "" when it cannot be told.
std::string FileSystemType(const std::string& root);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_VOLUME_INFO_H_
