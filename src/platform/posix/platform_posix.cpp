// The POSIX backend: the services the core expects from Win32, built on POSIX calls.
//
// Attribute words follow Win32: 0x10 for a directory, 0x01 when the owner may not write,
// 0x400 for a symbolic link (with 0x10 added when it points at a directory), 0x80 for any
// other file. Searches match their last component the way Win32 does: '*' and '?' as
// wildcards, ASCII letters in either case, "*.*" for every name. Names that hold a
// backslash, which no library path can name, are never listed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/posix/drive_table.h"
#include "platform/recursive_lock.h"

namespace diskspace {

// Long enough for a drive root followed by a 259-character path.
constexpr std::size_t kPosixPathSize = 4096;

struct SearchHandle {
  DIR* dir = nullptr;  // null for the search of a single plain path
  char pattern[kPathBufferSize] = {};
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

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Win32 matching of one name against one pattern component.
bool MatchesPattern(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return true;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && LowerAscii(*pattern) == LowerAscii(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool HasWildcard(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

uint32_t AttributesFromStat(const struct stat& st, bool linkToDirectory) {
  if (S_ISLNK(st.st_mode)) return kAttrReparsePoint | (linkToDirectory ? kAttrDirectory : 0);
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes == 0 ? kAttrNormal : attributes;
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

// The attribute word of a listed entry. The directory and link bits are exact; the
// read-only bit is left out for plain files and directories, whose type the entry itself
// tells: a stat per entry would make listing (and so removing) a tree cost a system call
// more per file, and no search caller looks at that bit (Attributes() reports it).
uint32_t ListedAttributes(int dirFd, const struct dirent* d) {
  switch (d->d_type) {
    case DT_DIR:
      return kAttrDirectory;
    case DT_REG:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return kAttrNormal;
    default:  // a link (does it point at a directory?) or a type the file system does not tell
      return AttributesAt(dirFd, d->d_name);
  }
}

// Reads directory entries until one matches the search's pattern.
bool NextMatch(SearchHandle* search, FindEntry* entry) {
  while (struct dirent* d = readdir(search->dir)) {
    // A name with a backslash cannot be named in the library's paths: joined to its
    // directory it would name another path ("..\\x" leaves the tree). It is not listed.
    if (std::strchr(d->d_name, '\\') != nullptr) continue;
    if (!MatchesPattern(search->pattern, d->d_name)) continue;
    uint32_t attributes = ListedAttributes(dirfd(search->dir), d);
    if (attributes == kInvalidAttributes) continue;  // gone since it was listed
    if (!CopyName(d->d_name, entry)) continue;
    entry->attributes = attributes;
    return true;
  }
  return false;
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

  bool DiskSpace(const char* drive, SpaceKind kind, uint64_t* bytes) override {
    char mapped[kPosixPathSize];
    if (!posix::ToPosixPath(drive, mapped, sizeof mapped)) return false;
    struct statvfs vfs;
    if (statvfs(mapped, &vfs) != 0) return false;
    uint64_t blocks = kind == SpaceKind::kFreeToCaller ? vfs.f_bavail : vfs.f_blocks;
    *bytes = blocks * static_cast<uint64_t>(vfs.f_frsize);
    return true;
  }

  SearchHandle* OpenSearch(const char* pattern, FindEntry* entry) override {
    char mapped[kPosixPathSize];
    if (!posix::ToPosixPath(pattern, mapped, sizeof mapped)) return nullptr;
    char* slash = std::strrchr(mapped, '/');
    const char* last = slash != nullptr ? slash + 1 : mapped;
    if (*last == '\0' || std::strlen(last) >= kPathBufferSize) return nullptr;
    return HasWildcard(last) ? OpenListing(mapped, slash, last, entry)
                             : OpenSinglePath(mapped, last, entry);
  }

  bool NextEntry(SearchHandle* search, FindEntry* entry) override {
    return search->dir != nullptr && NextMatch(search, entry);
  }

  void CloseSearch(SearchHandle* search) override {
    if (search->dir != nullptr) closedir(search->dir);
    delete search;
  }

  bool RemoveFile(const char* path) override {
    char mapped[kPosixPathSize];
    // unlink() refuses directories (EISDIR), as a file deletion must.
    return posix::ToPosixPath(path, mapped, sizeof mapped) && unlink(mapped) == 0;
  }

  bool RemoveDir(const char* path) override {
    char mapped[kPosixPathSize];
    if (!posix::ToPosixPath(path, mapped, sizeof mapped)) return false;
    TrimToLink(mapped);
    struct stat st;
    if (lstat(mapped, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      // A link to a directory goes the way an empty directory does: the link alone.
      struct stat target;
      return stat(mapped, &target) == 0 && S_ISDIR(target.st_mode) && unlink(mapped) == 0;
    }
    return rmdir(mapped) == 0;
  }

  bool MakeDir(const char* path) override {
    char mapped[kPosixPathSize];
    return posix::ToPosixPath(path, mapped, sizeof mapped) && mkdir(mapped, 0777) == 0;
  }

  uint32_t Attributes(const char* path) override {
    char mapped[kPosixPathSize];
    if (!posix::ToPosixPath(path, mapped, sizeof mapped)) return kInvalidAttributes;
    TrimToLink(mapped);
    return AttributesAt(AT_FDCWD, mapped);
  }

  bool ChangeAttributes(const char* path, uint32_t attributes) override {
    char mapped[kPosixPathSize];
    if (!posix::ToPosixPath(path, mapped, sizeof mapped)) return false;
    TrimToLink(mapped);
    struct stat st;
    if (lstat(mapped, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return true;  // a link has no mode of its own; never touch its target
    mode_t mode = st.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) != 0 ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    return chmod(mapped, mode) == 0;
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
  static SearchHandle* OpenListing(char* mapped, char* slash, const char* last,
                                   FindEntry* entry) {
    SearchHandle* search = new (std::nothrow) SearchHandle();
    if (search == nullptr) return nullptr;
    std::memcpy(search->pattern, last, std::strlen(last) + 1);
    const char* directory = ".";
    if (slash == mapped) {
      directory = "/";
    } else if (slash != nullptr) {
      *slash = '\0';
      directory = mapped;
    }
    search->dir = opendir(directory);
    if (search->dir == nullptr || !NextMatch(search, entry)) {
      if (search->dir != nullptr) closedir(search->dir);
      delete search;
      return nullptr;
    }
    return search;
  }

  static SearchHandle* OpenSinglePath(const char* mapped, const char* last, FindEntry* entry) {
    uint32_t attributes = AttributesAt(AT_FDCWD, mapped);
    if (attributes == kInvalidAttributes || !CopyName(last, entry)) return nullptr;
    SearchHandle* search = new (std::nothrow) SearchHandle();
    if (search == nullptr) return nullptr;
    entry->attributes = attributes;
    return search;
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
