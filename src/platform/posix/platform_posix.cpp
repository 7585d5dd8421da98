// The POSIX backend: the services the core expects from Win32, built on POSIX calls.
//
// Attribute words follow Win32: 0x10 for a directory, 0x01 when the owner may not write,
// 0x400 for a symbolic link (with 0x10 added when it points at a directory), 0x80 for any
// other file. Names that hold a backslash, which no library path can name, are never
// listed.
//
// Directories are held as descriptors, and everything a walk does inside one goes through
// its descriptor (openat, unlinkat, fstatat): a path is never resolved twice. A directory is
// entered only with O_NOFOLLOW and only when it is the object that was listed (same device
// and inode), so a link swapped in is never followed and a file system mounted inside the
// tree is never crossed into. Where a listing's entry numbers are not the inodes that the
// entries' own stat gives (FUSE without use_ino lists 4294967295 for every entry), the
// identity of each listed directory is taken by fstatat as it is listed.
//
// A path within a drive (a drive path, or an absolute path below a drive's root) is
// resolved from the drive's root as it was pinned, beneath it (beneath.h): no link and no
// mount point on the way is followed, at any depth. A path outside every drive is the
// host's own and is resolved as the system resolves it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix/beneath.h"
#include "platform/posix/drive_table.h"
#include "platform/posix/entry_mode.h"
#include "platform/recursive_lock.h"

namespace diskspace {

// Long enough for a drive root followed by a 259-character path.
constexpr std::size_t kPosixPathSize = 4096;

struct DirectoryHandle {
  DIR* dir = nullptr;  // owns the descriptor
  int fd = -1;         // dirfd(dir), for the *at calls
  dev_t device = 0;
  ino_t inode = 0;
  // Whether the listing's entry numbers are the entries' inodes: told by the entry "." (the
  // directory itself), or by the first sub-directory's stat when that comes first.
  enum class Numbers { kUntold, kInodes, kOther } numbers = Numbers::kUntold;
};

struct ThreadHandle {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ended;
  bool done = false;
  std::atomic<int> references{2};  // the handle and the thread
  ThreadEntryFn entry = nullptr;
  void* argument = nullptr;
};

struct EventHandle {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t signalled;
  bool set = false;
};

namespace {

uint32_t AttributesFromStat(const struct stat& st, bool linkToDirectory) {
  if (S_ISLNK(st.st_mode)) return kAttrReparsePoint | (linkToDirectory ? kAttrDirectory : 0);
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes == 0 ? kAttrNormal : attributes;
}

// Told by the file system's type, never by its name. Copy-on-write file systems account the
// blocks of written and deleted files at their next transaction commit, up to half a minute
// later; the kernel's other disk file systems at once. What FUSE shows is its daemon's.
SpaceAccounting AccountingOf(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9123683EUL:  // btrfs
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
      return SpaceAccounting::kAtCommit;
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x4D44UL:      // vfat
    case 0x2011BAB0UL:  // exfat
    case 0x7366746EUL:  // ntfs3
      return SpaceAccounting::kAtOnce;
    default:
      return SpaceAccounting::kUnknown;
  }
}

bool PointsAtDirectory(int dirFd, const char* name) {
  struct stat target;
  return fstatat(dirFd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

uint32_t AttributesAt(int dirFd, const char* name) {
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kInvalidAttributes;
  return AttributesFromStat(st, S_ISLNK(st.st_mode) && PointsAtDirectory(dirFd, name));
}

// A path that ends in separators and names a link without them stands for the link itself,
// as on Windows: lstat() would follow the link through the trailing slash. Cuts the
// separators off in that case.
void TrimToLink(char* mapped) {
  std::size_t length = std::strlen(mapped);
  std::size_t trimmed = length;
  while (trimmed > 1 && mapped[trimmed - 1] == '/') --trimmed;
  if (trimmed == length) return;
  const char cut = mapped[trimmed];
  mapped[trimmed] = '\0';
  struct stat st;
  if (lstat(mapped, &st) != 0 || !S_ISLNK(st.st_mode)) mapped[trimmed] = cut;
}

bool CopyName(const char* name, FindEntry* entry) {
  std::size_t length = std::strlen(name);
  if (length >= sizeof entry->name) return false;
  std::memcpy(entry->name, name, length + 1);
  return true;
}

// The attribute word of a listed entry, when its type alone tells it: the directory and
// link bits are exact; the read-only bit is left out for plain files and directories, whose
// type the entry itself tells: a stat per entry would make listing (and so removing) a tree
// cost a system call more per file, and no listing caller looks at that bit (LookUp reports
// it). kInvalidAttributes for a link (does it point at a directory?) or a type the file
// system does not tell: those take a stat.
uint32_t AttributesOfType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return kAttrDirectory;
    case DT_REG:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return kAttrNormal;
    default:
      return kInvalidAttributes;
  }
}

// Learns from entry `d` whether the listing's numbers are inodes: "." names the directory
// itself, whose inode the handle knows.
void LearnListedNumbers(DirectoryHandle* directory, const struct dirent* d) {
  using Numbers = DirectoryHandle::Numbers;
  if (directory->numbers != Numbers::kUntold || std::strcmp(d->d_name, ".") != 0) return;
  directory->numbers = d->d_ino == directory->inode ? Numbers::kInodes : Numbers::kOther;
}

// Fills the attributes and the identity of listed entry `d` of `directory`; false when it is
// gone since it was listed. The identity is the entry's inode on its directory's device (a
// volume mounted on it is another device, never entered): the listed number where the
// listing's numbers are inodes, else, for a sub-directory, what fstatat tells now, before
// anything opens it; a file's is not needed (0: unknown).
bool DescribeListed(DirectoryHandle* directory, const struct dirent* d, FindEntry* entry) {
  using Numbers = DirectoryHandle::Numbers;
  const uint32_t attributes = AttributesOfType(d->d_type);
  const bool numbersAreInodes = directory->numbers == Numbers::kInodes;
  const bool needStat = attributes == kInvalidAttributes ||
                        (attributes == kAttrDirectory && !numbersAreInodes);
  entry->volumeId = directory->device;
  entry->fileId = numbersAreInodes ? d->d_ino : 0;
  if (!needStat) {
    entry->attributes = attributes;
    return true;
  }
  struct stat st;
  if (fstatat(directory->fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool link = S_ISLNK(st.st_mode);
  entry->attributes = AttributesFromStat(st, link && PointsAtDirectory(directory->fd, d->d_name));
  if (S_ISDIR(st.st_mode)) {
    if (directory->numbers == Numbers::kUntold) {
      // A sub-directory listed before ".": its stat tells what the listed numbers are.
      directory->numbers = d->d_ino == st.st_ino ? Numbers::kInodes : Numbers::kOther;
    }
    entry->fileId = st.st_ino;
  }
  return true;
}

// One component of a path: what the *at calls may be given without leaving the directory.
bool IsSingleName(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr &&
         std::strchr(name, '\\') == nullptr && std::strcmp(name, "..") != 0;
}

// Takes over `fd` (closed on failure): a handle when it is an open directory.
DirectoryHandle* AdoptDirectory(int fd) {
  if (fd < 0) return nullptr;
  struct stat st;
  DirectoryHandle* handle = nullptr;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) handle = new (std::nothrow) DirectoryHandle();
  DIR* dir = handle != nullptr ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    delete handle;
    close(fd);
    return nullptr;
  }
  handle->dir = dir;
  handle->fd = fd;
  handle->device = st.st_dev;
  handle->inode = st.st_ino;
  return handle;
}

constexpr int kOpenDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A path with its trailing slashes cut off ("/" stays): through a trailing slash even
// O_NOFOLLOW would follow a link in the last component.
void TrimTrailingSlashes(char* path) {
  std::size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
}

// A mount's root, or the root of the whole tree, whose ".." is itself.
bool IsMountRoot(const DirectoryHandle& handle) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx stx;
  if (statx(handle.fd, "", AT_EMPTY_PATH, STATX_INO, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
#endif
  struct stat up;
  if (fstatat(handle.fd, "..", &up, 0) != 0) return false;
  return up.st_dev != handle.device || up.st_ino == handle.inode;
}

timespec DeadlineAfter(uint32_t milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

void InitMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attr);
  pthread_condattr_destroy(&attr);
}

// Waits until *flag is true or the time is up; the mutex is held on entry and on return.
bool WaitUntilSet(pthread_cond_t* condition, pthread_mutex_t* mutex, const bool* flag,
                  uint32_t milliseconds) {
  if (milliseconds == kWaitForever) {
    while (!*flag) pthread_cond_wait(condition, mutex);
    return true;
  }
  timespec deadline = DeadlineAfter(milliseconds);
  while (!*flag) {
    if (pthread_cond_timedwait(condition, mutex, &deadline) == ETIMEDOUT) return *flag;
  }
  return true;
}

void DropThreadReference(ThreadHandle* thread) {
  if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    pthread_cond_destroy(&thread->ended);
    pthread_mutex_destroy(&thread->mutex);
    delete thread;
  }
}

void* ThreadTrampoline(void* raw) {
  ThreadHandle* thread = static_cast<ThreadHandle*>(raw);
  thread->entry(thread->argument);
  pthread_mutex_lock(&thread->mutex);
  thread->done = true;
  pthread_cond_broadcast(&thread->ended);
  pthread_mutex_unlock(&thread->mutex);
  DropThreadReference(thread);
  return nullptr;
}

// Opens the root of drive `letter` with `flags` when its place shows the directory pinned
// for the letter; -1 otherwise. Anything else there (the directory beneath a mount point once
// the volume is unmounted, lazily too, or another volume mounted there) is not the drive:
// the drive is not ready.
int OpenPinnedRoot(char letter, int flags) {
  char root[kPosixPathSize];
  posix::RootIdentity identity;
  if (!posix::DriveTable::Instance().RootOf(letter, root, sizeof root, &identity)) return -1;
  const int fd = open(root, flags);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !identity.Matches(st.st_dev, st.st_ino))) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when `root` shows the directory `identity`: the directory itself, not a link to it.
bool ShowsPinnedRoot(const char* root, const posix::RootIdentity& identity) {
  struct stat st;
  return lstat(root, &st) == 0 && S_ISDIR(st.st_mode) && identity.Matches(st.st_dev, st.st_ino);
}

// The file system figures of `place`: a drive ("D:") at its root while the root's place shows
// the directory pinned for its letter, so that a drive whose place shows another directory has
// none; any other path as it resolves. The place is looked at after the measurement, so that
// what lay there while the drive's volume was away (the directory beneath its mount point)
// is never measured for the drive.
bool MeasurePlace(const char* place, struct statvfs* vfs) {
  char rest[kPosixPathSize];
  char letter = 0;
  if (!posix::SplitDrivePath(place, &letter, rest, sizeof rest)) return false;
  if (letter == 0) return statvfs(rest, vfs) == 0;
  if (rest[0] != '\0') return false;  // a drive is measured at its root
  char root[kPosixPathSize];
  posix::RootIdentity identity;
  return posix::DriveTable::Instance().RootOf(letter, root, sizeof root, &identity) &&
         statvfs(root, vfs) == 0 && ShowsPinnedRoot(root, identity);
}

class PosixPlatform final : public Platform {
 public:
  uint32_t LogicalDriveMask() override { return posix::DriveTable::Instance().Mask(); }

  int DriveType(const char* root) override {
    char mapped[kPosixPathSize];
    if (root[0] == '\0' || root[1] != ':') return kDriveNoRootDir;
    return posix::DriveTable::Instance().RootOf(root[0], mapped, sizeof mapped) ? kDriveFixed
                                                                              : kDriveNoRootDir;
  }

  bool SystemDirectory(char* buffer, std::size_t size) override {
    static const char kSystemDirectory[] = "C:\\";
    if (size < sizeof kSystemDirectory) return false;
    std::memcpy(buffer, kSystemDirectory, sizeof kSystemDirectory);
    return true;
  }

  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    struct statvfs vfs;
    if (!MeasurePlace(drive, &vfs)) return false;
    const uint64_t blockSize = vfs.f_frsize;
    if (freeToCaller != nullptr) *freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * blockSize;
    if (total != nullptr) *total = static_cast<uint64_t>(vfs.f_blocks) * blockSize;
    return true;
  }

  SpaceAccounting SpaceAccountingOf(const char* drive) override {
    DirectoryHandle* root = OpenRootOfDrive(drive);
    if (root == nullptr) return SpaceAccounting::kUnknown;
    struct statfs fs;
    const SpaceAccounting accounting =
        fstatfs(root->fd, &fs) == 0 ? AccountingOf(fs) : SpaceAccounting::kUnknown;
    CloseDirectory(root);
    return accounting;
  }

  bool FlushVolume(const char* drive) override {
    // Through the root held as the drive's volume, never through a path resolved anew: a
    // volume mounted or unmounted at the root's place meanwhile is not the drive.
    DirectoryHandle* root = OpenRootOfDrive(drive);
    if (root == nullptr) return false;
    const bool flushed = syncfs(root->fd) == 0;  // writes out and commits the file system
    CloseDirectory(root);
    return flushed;
  }

  // The root of the drive named "D:", as OpenDriveRoot opens it.
  DirectoryHandle* OpenRootOfDrive(const char* drive) {
    if (drive[0] == '\0' || drive[1] != ':' || drive[2] != '\0') return nullptr;
    return OpenDriveRoot(drive[0]);
  }

  DirectoryHandle* OpenDirectory(const char* path) override {
    char rest[kPosixPathSize];
    char letter = 0;
    if (!posix::SplitDrivePath(path, &letter, rest, sizeof rest)) return nullptr;
    TrimTrailingSlashes(rest);
    if (letter == 0) return AdoptDirectory(open(rest, kOpenDirectoryFlags));
    DirectoryHandle* root = OpenDriveRoot(letter);
    if (root == nullptr || rest[0] == '\0') return root;
    DirectoryHandle* directory =
        AdoptDirectory(posix::OpenBeneath(root->fd, rest, kOpenDirectoryFlags));
    CloseDirectory(root);
    return directory;
  }

  DirectoryHandle* OpenDriveRoot(char letter) override {
    return AdoptDirectory(OpenPinnedRoot(letter, kOpenDirectoryFlags));
  }

  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override {
    if (!IsSingleName(entry.name) || std::strcmp(entry.name, ".") == 0) return nullptr;
    DirectoryHandle* handle = AdoptDirectory(openat(parent->fd, entry.name, kOpenDirectoryFlags));
    if (handle == nullptr) return nullptr;
    const bool sameObject = (entry.volumeId == 0 || entry.volumeId == handle->device) &&
                            (entry.fileId == 0 || entry.fileId == handle->inode);
    if (!sameObject) {
      CloseDirectory(handle);
      return nullptr;
    }
    return handle;
  }

  void CloseDirectory(DirectoryHandle* directory) override {
    closedir(directory->dir);
    delete directory;
  }

  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override {
    while (struct dirent* d = readdir(directory->dir)) {
      LearnListedNumbers(directory, d);
      // A name with a backslash cannot be named in the library's paths: joined to its
      // directory it would name another path ("..\\x" leaves the tree). It is not listed.
      if (std::strchr(d->d_name, '\\') != nullptr) continue;
      if (!CopyName(d->d_name, entry)) continue;
      if (DescribeListed(directory, d, entry)) return true;  // else gone since it was listed
    }
    return false;
  }

  void RewindDirectory(DirectoryHandle* directory) override { rewinddir(directory->dir); }

  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override {
    if (!IsSingleName(name) || !CopyName(name, entry)) return false;
    struct stat st;
    if (fstatat(directory->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const bool link = S_ISLNK(st.st_mode);
    entry->attributes = AttributesFromStat(st, link && PointsAtDirectory(directory->fd, name));
    entry->volumeId = st.st_dev;
    entry->fileId = st.st_ino;
    return true;
  }

  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override {
    // unlinkat() without AT_REMOVEDIR refuses directories, as a file deletion must, and
    // removes a link itself.
    return IsSingleName(name) && unlinkat(directory->fd, name, 0) == 0;
  }

  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override {
    if (!IsSingleName(name)) return false;
    struct stat st;
    if (fstatat(directory->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      // A link to a directory goes the way an empty directory does: the link alone.
      return PointsAtDirectory(directory->fd, name) && unlinkat(directory->fd, name, 0) == 0;
    }
    return unlinkat(directory->fd, name, AT_REMOVEDIR) == 0;
  }

  bool LiftEntryProtection(DirectoryHandle* directory, uint32_t* saved) override {
    return posix::LiftEntryProtection(directory->fd, saved);
  }

  void RestoreProtection(DirectoryHandle* directory, uint32_t saved) override {
    posix::RestoreMode(directory->fd, saved);
  }

  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override {
    return IsSingleName(name) &&
           posix::SetOwnerWritable(directory->fd, name, (attributes & kAttrReadOnly) == 0);
  }

  bool IsVolumeRoot(DirectoryHandle* directory) override {
    return IsMountRoot(*directory) ||
           posix::DriveTable::Instance().IsDriveRoot(directory->device, directory->inode);
  }

  bool MakeDir(const char* path) override {
    char rest[kPosixPathSize];
    char letter = 0;
    if (!posix::SplitDrivePath(path, &letter, rest, sizeof rest)) return false;
    if (letter == 0) return mkdir(rest, 0777) == 0;
    const char* name = nullptr;
    const int parent = OpenParentBeneath(letter, rest, &name);
    if (parent < 0) return false;
    const bool made = mkdirat(parent, name, 0777) == 0;  // in the directory held, by name
    close(parent);
    return made;
  }

  uint32_t Attributes(const char* path) override {
    char rest[kPosixPathSize];
    char letter = 0;
    if (!posix::SplitDrivePath(path, &letter, rest, sizeof rest)) return kInvalidAttributes;
    if (letter == 0) {
      TrimToLink(rest);
      return AttributesAt(AT_FDCWD, rest);
    }
    TrimTrailingSlashes(rest);
    if (rest[0] == '\0') return RootAttributes(letter);
    const char* name = nullptr;
    const int parent = OpenParentBeneath(letter, rest, &name);
    if (parent < 0) return kInvalidAttributes;
    const uint32_t attributes = AttributesAt(parent, name);  // a link's own, never its target's
    close(parent);
    return attributes;
  }

  void Pause(uint32_t milliseconds) override {
    timespec pause = {static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }

  ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) override {
    ThreadHandle* thread = new (std::nothrow) ThreadHandle();
    if (thread == nullptr) return nullptr;
    InitMonotonicCondition(&thread->ended);
    thread->entry = entry;
    thread->argument = argument;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t id;
    int failed = pthread_create(&id, &attr, ThreadTrampoline, thread);
    pthread_attr_destroy(&attr);
    if (failed != 0) {
      pthread_cond_destroy(&thread->ended);
      delete thread;
      return nullptr;
    }
    static std::atomic<uint32_t> lastId{0};
    if (threadId != nullptr) *threadId = lastId.fetch_add(1) + 1;
    return thread;
  }

  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override {
    pthread_mutex_lock(&thread->mutex);
    bool ended = WaitUntilSet(&thread->ended, &thread->mutex, &thread->done, milliseconds);
    pthread_mutex_unlock(&thread->mutex);
    return ended;
  }

  void ReleaseThread(ThreadHandle* thread) override { DropThreadReference(thread); }

  EventHandle* NewEvent() override {
    EventHandle* event = new (std::nothrow) EventHandle();
    if (event != nullptr) InitMonotonicCondition(&event->signalled);
    return event;
  }

  void SignalEvent(EventHandle* event) override {
    pthread_mutex_lock(&event->mutex);
    event->set = true;
    pthread_cond_signal(&event->signalled);
    pthread_mutex_unlock(&event->mutex);
  }

  bool WaitEvent(EventHandle* event, uint32_t milliseconds) override {
    pthread_mutex_lock(&event->mutex);
    bool signalled = WaitUntilSet(&event->signalled, &event->mutex, &event->set, milliseconds);
    if (signalled) event->set = false;  // auto-reset: the satisfied wait takes the signal
    pthread_mutex_unlock(&event->mutex);
    return signalled;
  }

  void ReleaseEvent(EventHandle* event) override {
    pthread_cond_destroy(&event->signalled);
    pthread_mutex_destroy(&event->mutex);
    delete event;
  }

 private:
  // The directory above the last component of `rest` (a path below drive `letter`'s root,
  // cut there in place), opened beneath the root; that component's name goes to `name`.
  // A descriptor to close, or -1 for the root itself or what cannot be opened beneath it.
  int OpenParentBeneath(char letter, char* rest, const char** name) {
    TrimTrailingSlashes(rest);
    char* slash = std::strrchr(rest, '/');
    *name = slash != nullptr ? slash + 1 : rest;
    if (!IsSingleName(*name)) return -1;
    DirectoryHandle* root = OpenDriveRoot(letter);
    if (root == nullptr) return -1;
    int parent;
    if (slash == nullptr) {
      parent = fcntl(root->fd, F_DUPFD_CLOEXEC, 0);
    } else {
      *slash = '\0';
      parent = posix::OpenBeneath(root->fd, rest, O_PATH | O_DIRECTORY);
    }
    CloseDirectory(root);
    return parent;
  }

  uint32_t RootAttributes(char letter) {
    DirectoryHandle* root = OpenDriveRoot(letter);
    if (root == nullptr) return kInvalidAttributes;
    const uint32_t attributes = AttributesAt(root->fd, ".");
    CloseDirectory(root);
    return attributes;
  }
};

}  // namespace

Platform& Platform::Default() {
  // Never destroyed: worker threads may outlive the static objects of the library.
  static Platform* platform = new PosixPlatform();
  return *platform;
}

// ---- RecursiveLock ----

static_assert(sizeof(pthread_mutex_t) <= 64, "RecursiveLock storage is too small");

namespace {
pthread_mutex_t* NativeLock(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}
}  // namespace

RecursiveLock::RecursiveLock() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (storage_) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(NativeLock(storage_)); }
void RecursiveLock::lock() { pthread_mutex_lock(NativeLock(storage_)); }
void RecursiveLock::unlock() { pthread_mutex_unlock(NativeLock(storage_)); }
bool RecursiveLock::try_lock() { return pthread_mutex_trylock(NativeLock(storage_)) == 0; }

}  // namespace diskspace
