#include "fsutil/tree_removal.h"

#include <cstring>

#include "fsutil/callback_call.h"
#include "fsutil/normal_path.h"
#include "fsutil/path_format.h"

namespace diskspace {
namespace {

constexpr int32_t kFilesBetweenPauses = 100;  // pause once the count is above this
constexpr uint32_t kPauseMilliseconds = 1;
constexpr std::size_t kShortestPath = 4;  // a drive root ("D:\") is never walked

bool IsReadOnly(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0;
}

uint32_t WithoutReadOnly(uint32_t attributes) {
  return (attributes & ~kAttrReadOnly) | kAttrNormal;
}

bool IsDirectoryEntry(const FindEntry& entry) { return (entry.attributes & kAttrDirectory) != 0; }

// One removal. Every entry is reached through the directory that listed it, and every
// sub-directory is entered only as the object that was listed (Directory::OpenChild).
class TreeWalk {
 public:
  TreeWalk(DeleteFileCallback callback, DISK_USERVALUE userValue)
      : callback_(callback), userValue_(userValue) {}

  uint64_t filesDeleted() const { return filesDeleted_; }

  // Removes `entry` of `parent`, whose full path is `path`, and all below it. False, with
  // nothing touched, when it is the root of a volume or of a drive.
  bool RemoveEntry(const Directory& parent, const FindEntry& entry, const char* path) {
    if (IsLink(entry.attributes)) {
      // A link to a directory goes, its target stays; a link to a file given as the path to
      // remove is a file path, which this walk does not delete.
      if (IsDirectoryEntry(entry)) parent.RemoveChildDirectory(entry.name);
      return true;
    }
    if (IsDirectoryEntry(entry)) {
      Directory directory = parent.OpenChild(entry);
      if (directory && directory.IsVolumeRoot()) return false;
      if (directory) WalkContents(directory, path);
    }  // closed before its removal
    RemoveDirectoryItself(parent, entry.name);
    return true;
  }

 private:
  void WalkContents(const Directory& directory, const char* path) {
    int32_t filesSincePause = 0;
    for (const FindEntry& entry : directory) HandleEntry(directory, path, entry, &filesSincePause);
  }

  void HandleEntry(const Directory& directory, const char* directoryPath, const FindEntry& entry,
                   int32_t* filesSincePause) {
    const bool isDirectory = IsDirectoryEntry(entry);
    if (isDirectory && entry.name[0] == '.') return;  // stays, with all its contents
    if (!isDirectory) PauseEvery101Files(directory, filesSincePause);

    PathBuffer path;
    if (!JoinPath(path, directoryPath, "\\", entry.name)) return;  // passed over; it stays
    if (IsLink(entry.attributes)) {
      RemoveLinkItself(directory, entry, path);
    } else if (isDirectory) {
      RemoveSubdirectory(directory, entry, path);
    } else {
      DeleteWithRetry(directory, entry.name, path);
    }
  }

  void RemoveSubdirectory(const Directory& parent, const FindEntry& entry, const char* path) {
    if (Directory directory = parent.OpenChild(entry)) WalkContents(directory, path);
    // A sub-directory that could not be entered (a link or another directory swapped in,
    // a volume mounted on it) is not walked; removing it fails unless it is empty, and a
    // link swapped in goes as a link.
    RemoveDirectoryItself(parent, entry.name);
  }

  void RemoveLinkItself(const Directory& directory, const FindEntry& entry, const char* path) {
    if (IsDirectoryEntry(entry)) {
      directory.RemoveChildDirectory(entry.name);
    } else {
      DeleteAndReport(directory, entry.name, path);
    }
  }

  void PauseEvery101Files(const Directory& directory, int32_t* filesSincePause) {
    if (*filesSincePause > kFilesBetweenPauses) {
      directory.platform().Pause(kPauseMilliseconds);
      *filesSincePause = 0;
    }
    ++*filesSincePause;
  }

  bool DeleteAndReport(const Directory& directory, const char* name, const char* path) {
    if (!directory.RemoveFile(name)) return false;
    ++filesDeleted_;
    if (callback_ != nullptr) InvokeDeleteFileCallback(callback_, path, userValue_);
    return true;
  }

  void DeleteWithRetry(const Directory& directory, const char* name, const char* path) {
    if (DeleteAndReport(directory, name, path)) return;
    if (ClearReadOnly(directory, name) && DeleteAndReport(directory, name, path)) return;
    // On POSIX it is the directory that keeps a file when its owner may not write it: the
    // directory is made writable and the file tried once more, so that a read-only folder
    // never holds up its files, as on Windows.
    if (ClearReadOnly(directory, ".")) DeleteAndReport(directory, name, path);
  }

  void RemoveDirectoryItself(const Directory& parent, const char* name) {
    if (parent.RemoveChildDirectory(name)) return;
    if (ClearReadOnly(parent, name)) parent.RemoveChildDirectory(name);
  }

  // Clears the read-only bit of `name` when it is set (never on a link); true when it was.
  static bool ClearReadOnly(const Directory& directory, const char* name) {
    FindEntry now;
    if (!directory.LookUp(name, &now) || !IsReadOnly(now.attributes) || IsLink(now.attributes)) {
      return false;
    }
    directory.ChangeAttributes(name, WithoutReadOnly(now.attributes));
    return true;
  }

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
  // Every alias of a root ("D:\.", "D:\keep\..", "/./.") is refused by its normal form,
  // and whatever else turns out to be a volume's root once opened.
  NormalPath normal;
  if (!normal.Assign(path) || normal.IsRootOnly() || std::strcmp(normal.LastName(), "..") == 0) {
    return 0;
  }
  PathBuffer parentPath;
  normal.CopyParent(parentPath);
  const Directory parent = Directory::Open(platform, parentPath[0] != '\0' ? parentPath : ".");
  FindEntry top;
  if (!parent || !parent.LookUp(normal.LastName(), &top)) return 1;  // nothing to remove

  const PauseSpan pauses(platform);
  TreeWalk walk(callback, userValue);
  const bool removed = walk.RemoveEntry(parent, top, normal.c_str());
  if (filesDeleted != nullptr) *filesDeleted += walk.filesDeleted();
  return removed ? 1 : 0;
}

uint64_t RemoveEntryTree(const Directory& parent, const FindEntry& entry, const char* path,
                         DeleteFileCallback callback, DISK_USERVALUE userValue) {
  const PauseSpan pauses(parent.platform());
  TreeWalk walk(callback, userValue);
  walk.RemoveEntry(parent, entry, path);
  return walk.filesDeleted();
}

}  // namespace diskspace
