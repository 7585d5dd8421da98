// What a drive's root directory must be when it is opened: a purge reaches everything it
// deletes through the root it opened, so the root has to be the very directory the letter
// stands for, not whatever its path shows at that moment.
#ifndef DISKSPACE_PLATFORM_POSIX_ROOT_IDENTITY_H_
#define DISKSPACE_PLATFORM_POSIX_ROOT_IDENTITY_H_

#include <sys/types.h>

#include <cstdint>

namespace diskspace {
namespace posix {

// The directory `inode` on `device`; 0 for either: not known yet, any.
struct RootIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool Known() const { return device != 0; }
  bool Matches(dev_t d, ino_t i) const {
    return (device == 0 || device == d) && (inode == 0 || inode == i);
  }
  bool operator==(const RootIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
};

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_ROOT_IDENTITY_H_
