// Paths resolved beneath a directory that is held open: a drive path from its drive's root.
//
// Each component is looked up in the directory before it, and nothing on the way is
// followed: no symbolic link, at any depth, the last component included, and no mount
// point, bind mounts included (the path stays on the mount the directory is on). The
// kernel does that itself with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_XDEV) where it has the call; elsewhere (before Linux 5.6, or where a
// sandbox refuses the call) each component is opened with O_NOFOLLOW from the descriptor
// of the one before, and must lie on the same mount.
#ifndef DISKSPACE_PLATFORM_POSIX_BENEATH_H_
#define DISKSPACE_PLATFORM_POSIX_BENEATH_H_

namespace diskspace {
namespace posix {

enum class BeneathWalk {
  kKernel,      // openat2, falling back to the component walk where the kernel refuses it
  kComponents,  // always the component walk
};

// Opens `relative` ("a/b/c": components separated by '/'; "" or "." for the directory
// itself; a ".." anywhere is refused with EXDEV) beneath the directory `directoryFd`, with the open `flags` of its
// last component (O_DIRECTORY, O_PATH, ...; O_NOFOLLOW is implied). A descriptor, or -1 with
// errno set: ELOOP (or ENOTDIR) for a link on the way, EXDEV for a mount point, and
// what openat gives.
int OpenBeneath(int directoryFd, const char* relative, int flags,
                BeneathWalk walk = BeneathWalk::kKernel);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_BENEATH_H_
