#include "platform/posix/entry_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace diskspace {
namespace posix {
namespace {

// fchmodat2 (Linux 6.6) takes AT_SYMLINK_NOFOLLOW in the kernel itself; glibc before 2.39
// emulates the flag through /proc/self/fd, which fails where /proc is not mounted.
#if defined(__linux__) && !defined(SYS_fchmodat2) && !defined(__alpha__)
#define SYS_fchmodat2 452
#endif

constexpr mode_t kEntryRights = S_IWUSR | S_IXUSR;

bool IsLinkAt(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Through a descriptor of the directory itself: no path, no /proc. Only a directory is
// opened so (a device or a FIFO would react to an open); O_NOFOLLOW keeps a link shut.
bool ChangeDirectoryModeByDescriptor(int dirFd, const char* name, mode_t mode) {
  const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool changed = fchmod(fd, mode) == 0;
  close(fd);
  return changed;
}

enum class ModeChange { kChanged, kLink, kFailed };

ModeChange ChangeModeWithoutFollowing(int dirFd, const char* name, mode_t mode) {
#ifdef SYS_fchmodat2
  if (syscall(SYS_fchmodat2, dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) {
    return ModeChange::kChanged;
  }
  if (errno != ENOSYS) {
    // EOPNOTSUPP: a link (swapped in since the look, perhaps), whose mode cannot change.
    return errno == EOPNOTSUPP && IsLinkAt(dirFd, name) ? ModeChange::kLink : ModeChange::kFailed;
  }
#endif
  if (fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return ModeChange::kChanged;
  if (errno != EOPNOTSUPP) return ModeChange::kFailed;
  // glibc says EOPNOTSUPP for a link and also when /proc is missing: only a look tells.
  if (IsLinkAt(dirFd, name)) return ModeChange::kLink;
  return ChangeDirectoryModeByDescriptor(dirFd, name, mode) ? ModeChange::kChanged
                                                            : ModeChange::kFailed;
}

}  // namespace

bool SetOwnerWritable(int dirFd, const char* name, bool writable) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link has no mode of its own; never touch its target
  mode_t mode = st.st_mode & 07777;
  mode = writable ? (mode | S_IWUSR) : (mode & ~S_IWUSR);
  // Without following: a link swapped in after the look is left as it is, and so is its
  // target.
  return ChangeModeWithoutFollowing(dirFd, name, mode) != ModeChange::kFailed;
}

bool LiftEntryProtection(int fd, uint32_t* saved) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & kEntryRights) == kEntryRights) return false;  // the owner's rights are there
  // Root, or anyone else the mode does not bind, is not held up by it.
  if (faccessat(fd, "", W_OK | X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return false;
  if (fchmod(fd, mode | kEntryRights) != 0) return false;  // not the owner: nothing changed
  *saved = mode;
  return true;
}

void RestoreMode(int fd, uint32_t saved) { fchmod(fd, static_cast<mode_t>(saved & 07777)); }

}  // namespace posix
}  // namespace diskspace
