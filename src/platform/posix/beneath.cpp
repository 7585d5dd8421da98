#include "platform/posix/beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace diskspace {
namespace posix {
namespace {

// Set once the kernel has said it has no openat2: every later call walks at once.
std::atomic<bool> noOpenat2{false};

// The mount a descriptor lies on: its mount id where the kernel tells it (bind mounts of one
// file system differ there), else its device.
struct MountOf {
  uint64_t id = 0;
  uint64_t device = 0;
  bool byId = false;
  bool isLink = false;

  static bool Of(int fd, MountOf* mount) {
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &stx) != 0) {
      return false;
    }
    mount->byId = (stx.stx_mask & STATX_MNT_ID) != 0;
    mount->id = mount->byId ? stx.stx_mnt_id : 0;
    mount->device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    mount->isLink = S_ISLNK(stx.stx_mode);
    return true;
  }
  bool Same(const MountOf& other) const {
    return byId && other.byId ? id == other.id : device == other.device;
  }
};

int Fail(int error) {
  errno = error;
  return -1;
}

// The next component of `*rest` into `name`; false at the end. Empty and "." components
// are passed over.
bool NextComponent(const char** rest, char* name, std::size_t size, bool* tooLong) {
  const char* at = *rest;
  for (;;) {
    while (*at == '/') ++at;
    if (*at == '\0') return false;
    const char* end = std::strchr(at, '/');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
    *rest = at + length;
    if (length == 1 && at[0] == '.') {
      at = *rest;
      continue;
    }
    *tooLong = length >= size;
    if (!*tooLong) {
      std::memcpy(name, at, length);
      name[length] = '\0';
    }
    return true;
  }
}

bool MoreComponents(const char* rest) {
  for (;;) {
    while (*rest == '/') ++rest;
    if (rest[0] != '.' || (rest[1] != '/' && rest[1] != '\0')) return *rest != '\0';
    ++rest;
  }
}

// 0 when the descriptor a step opened may be gone on from: no link, on the walk's mount.
int StepError(int fd, const MountOf& start) {
  MountOf reached;
  if (!MountOf::Of(fd, &reached)) return errno;
  if (reached.isLink) return ELOOP;  // O_PATH opens a link itself
  return start.Same(reached) ? 0 : EXDEV;
}

// One component at a time, each opened from the descriptor of the one before without
// following a link, and checked to be no link and on the starting directory's mount.
int WalkComponents(int directoryFd, const char* relative, int flags) {
  MountOf start;
  if (!MountOf::Of(directoryFd, &start)) return -1;
  int current = -1;  // owned once the walk has left `directoryFd`
  const char* rest = relative;
  char name[256];
  bool tooLong = false;
  while (NextComponent(&rest, name, sizeof name, &tooLong)) {
    int next = -1;
    int error = 0;
    if (tooLong) {
      error = ENAMETOOLONG;
    } else {
      const int stepFlags = MoreComponents(rest) ? O_PATH | O_DIRECTORY : flags;
      next = openat(current >= 0 ? current : directoryFd, name, stepFlags | O_NOFOLLOW | O_CLOEXEC);
      error = next >= 0 ? StepError(next, start) : errno;
    }
    if (current >= 0) close(current);
    current = next;
    if (error != 0) {
      if (current >= 0) close(current);
      return Fail(error);
    }
  }
  if (current >= 0) return current;
  return openat(directoryFd, ".", flags | O_NOFOLLOW | O_CLOEXEC);  // the directory itself
}

bool Climbs(const char* relative) {
  for (const char* at = relative; (at = std::strstr(at, "..")) != nullptr; at += 2) {
    if ((at == relative || at[-1] == '/') && (at[2] == '\0' || at[2] == '/')) return true;
  }
  return false;
}

// O_PATH with O_NOFOLLOW opens a link in the last component as itself: never a result here.
int RefuseALinkItself(int fd, int flags) {
  struct stat st;
  if ((flags & O_PATH) == 0 || (flags & O_DIRECTORY) != 0) return fd;
  if (fstat(fd, &st) == 0 && !S_ISLNK(st.st_mode)) return fd;
  close(fd);
  return Fail(ELOOP);
}

}  // namespace

int OpenBeneath(int directoryFd, const char* relative, int flags, BeneathWalk walk) {
  if (Climbs(relative)) return Fail(EXDEV);  // even where it would come back beneath
  if (walk == BeneathWalk::kKernel && !noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
    const long fd = syscall(SYS_openat2, directoryFd, relative[0] != '\0' ? relative : ".", &how,
                            sizeof how);
    if (fd >= 0) return RefuseALinkItself(static_cast<int>(fd), flags);
    // No such call (an old kernel), or a sandbox that refuses it: the walk does the same.
    if (errno == ENOSYS) noOpenat2.store(true, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG) return -1;
  }
  return WalkComponents(directoryFd, relative, flags);
}

}  // namespace posix
}  // namespace diskspace
