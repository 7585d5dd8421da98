// Mode changes of the POSIX backend, made without following a link and without /proc.
//
// A tree removal never changes a file's mode: a file's own mode never keeps it from being
// unlinked. What keeps entries is a directory that its owner may not write or search; the
// walk lifts that through the directory's held descriptor (fchmod needs no path) and puts
// it back on a directory that stays.
#ifndef DISKSPACE_PLATFORM_POSIX_ENTRY_MODE_H_
#define DISKSPACE_PLATFORM_POSIX_ENTRY_MODE_H_

#include <cstdint>

namespace diskspace {
namespace posix {

// Sets or clears the owner's write bit of `name` in the directory `dirFd`, never through a
// link: a link is left as it is and counts as done, as it has no mode of its own. False
// when the mode could not be changed, also where the system could change it only through
// /proc and /proc is missing.
bool SetOwnerWritable(int dirFd, const char* name, bool writable);

// Gives the owner of the directory held as `fd` the write and search rights that removing
// its entries needs, when they are missing and the caller lacks them. True when the mode
// was changed, with the mode it had in `*saved`.
bool LiftEntryProtection(int fd, uint32_t* saved);
// Puts back the mode that LiftEntryProtection saved.
void RestoreMode(int fd, uint32_t saved);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_ENTRY_MODE_H_
