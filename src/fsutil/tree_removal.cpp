#include "fsutil/tree_removal.h"

#include <cstring>

#include "fsutil/path_format.h"

namespace diskspace {
namespace {

constexpr int32_t kFilesBetweenPauses = 100;  // pause once the count is above this
constexpr uint32_t kPauseMilliseconds = 1;
constexpr std::size_t kShortestPath = 4;  // a drive root ("D:\") is never walked

bool IsLink(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrReparsePoint) != 0;
}

bool IsReadOnly(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0;
}

uint32_t WithoutReadOnly(uint32_t attributes) {
  return (attributes & ~kAttrReadOnly) | kAttrNormal;
}

class TreeWalk {
 public:
  TreeWalk(Platform& platform, DeleteFileCallback callback, DISK_USERVALUE userValue)
      : platform_(platform), callback_(callback), userValue_(userValue) {}

  uint64_t filesDeleted() const { return filesDeleted_; }

  void RemoveLinkItself(const char* path, uint32_t attributes) {
    if ((attributes & kAttrDirectory) != 0) {
      platform_.RemoveDir(path);
    } else {
      DeleteAndReport(path);
    }
  }

  void Walk(const char* path) {
    PathBuffer pattern;
    if (FormatPath(pattern, "%s\\*", path)) {
      FindEntry entry;
      if (SearchHandle* search = platform_.OpenSearch(pattern, &entry)) {
        int32_t filesSincePause = 0;
        do {
          HandleEntry(path, entry, &filesSincePause);
        } while (platform_.NextEntry(search, &entry));
        platform_.CloseSearch(search);
      }
    }
    RemoveDirectoryItself(path);
  }

 private:
  void HandleEntry(const char* directory, const FindEntry& entry, int32_t* filesSincePause) {
    const bool isDirectory = (entry.attributes & kAttrDirectory) != 0;
    if (isDirectory && entry.name[0] == '.') return;  // stays, with all its contents
    const bool isLink = IsLink(entry.attributes);
    if (!isDirectory) PauseEvery101Files(filesSincePause);

    PathBuffer path;
    if (!JoinPath(path, directory, "\\", entry.name)) return;  // passed over; it stays
    if (isLink) {
      RemoveLinkItself(path, entry.attributes);
    } else if (isDirectory) {
      Walk(path);
    } else {
      DeleteWithRetry(path);
    }
  }

  void PauseEvery101Files(int32_t* filesSincePause) {
    if (*filesSincePause > kFilesBetweenPauses) {
      platform_.Pause(kPauseMilliseconds);
      *filesSincePause = 0;
    }
    ++*filesSincePause;
  }

  bool DeleteAndReport(const char* path) {
    if (!platform_.RemoveFile(path)) return false;
    ++filesDeleted_;
    if (callback_ != nullptr) InvokeDeleteFileCallback(callback_, path, userValue_);
    return true;
  }

  void DeleteWithRetry(const char* path) {
    if (DeleteAndReport(path)) return;
    const uint32_t attributes = platform_.Attributes(path);
    if (IsReadOnly(attributes) && !IsLink(attributes)) {
      platform_.ChangeAttributes(path, WithoutReadOnly(attributes));
      DeleteAndReport(path);
    }
  }

  void RemoveDirectoryItself(const char* path) {
    if (platform_.RemoveDir(path)) return;
    const uint32_t attributes = platform_.Attributes(path);
    if (IsReadOnly(attributes) && !IsLink(attributes)) {
      platform_.ChangeAttributes(path, WithoutReadOnly(attributes));
      platform_.RemoveDir(path);
    }
  }

  Platform& platform_;
  const DeleteFileCallback callback_;
  const DISK_USERVALUE userValue_;
  uint64_t filesDeleted_ = 0;
};

}  // namespace

int32_t RemoveTree(Platform& platform, const char* path, DeleteFileCallback callback,
                   DISK_USERVALUE userValue, uint64_t* filesDeleted) {
  if (path == nullptr) return 0;
  const std::size_t length = std::strlen(path);
  if (length < kShortestPath || length >= kPathBufferSize) return 0;

  TreeWalk walk(platform, callback, userValue);
  const uint32_t attributes = platform.Attributes(path);
  if (IsLink(attributes)) {
    // The given path itself is a link: a link to a directory goes, its target stays; a link
    // to a file is a file path, which this walk does not delete.
    if ((attributes & kAttrDirectory) != 0) walk.RemoveLinkItself(path, attributes);
  } else {
    walk.Walk(path);
  }
  if (filesDeleted != nullptr) *filesDeleted += walk.filesDeleted();
  return 1;
}

#if defined(_WIN32) && defined(__i386__)

// Pushes the two arguments, calls, then restores the stack pointer from the frame pointer,
// whichever of stdcall (callee pops) or cdecl (caller pops) the callback really follows.
extern "C" void DiskspaceCallDeleteCallback(DeleteFileCallback callback, const char* path,
                                            DISK_USERVALUE userValue);
asm(".text\n"
    ".globl _DiskspaceCallDeleteCallback\n"
    ".def _DiskspaceCallDeleteCallback; .scl 2; .type 32; .endef\n"
    "_DiskspaceCallDeleteCallback:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

void InvokeDeleteFileCallback(DeleteFileCallback callback, const char* path,
                              DISK_USERVALUE userValue) {
  DiskspaceCallDeleteCallback(callback, path, userValue);
}

#else

void InvokeDeleteFileCallback(DeleteFileCallback callback, const char* path,
                              DISK_USERVALUE userValue) {
  callback(path, userValue);
}

#endif

}  // namespace diskspace
