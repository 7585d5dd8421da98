#include "fsutil/directory_ops.h"

#include <cstring>

#include "fsutil/normal_path.h"
#include "fsutil/path_format.h"

namespace diskspace {
namespace {

bool HasWildcard(const char* path) { return std::strpbrk(path, "*?") != nullptr; }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Opens a normal form that may be empty (the current directory).
Directory OpenNormal(Platform& platform, const char* normal) {
  return Directory::Open(platform, normal[0] != '\0' ? normal : ".");
}

// True when `name` of `folder` is a link now: a directory entry that could not be entered
// may have been a link swapped in, which counts as content.
bool IsLinkNow(const Directory& folder, const char* name) {
  FindEntry now;
  return folder.LookUp(name, &now) && IsLink(now.attributes);
}

// Creates every directory of a normal form, outermost first. The prefixes go to the platform
// as they stand, never read as a path again: a name that ends in a dot or a space there
// (one that a separator followed) is already what Win32 reads.
int32_t MakeNormalPath(Platform& platform, const NormalPath& normal) {
  PathBuffer prefix;
  const std::size_t length = normal.size();
  std::memcpy(prefix, normal.c_str(), length + 1);
  for (std::size_t i = 0; i <= length; ++i) {
    if (!IsSeparator(prefix[i]) && prefix[i] != '\0') continue;
    const char cut = prefix[i];
    prefix[i] = '\0';
    platform.MakeDir(prefix);  // an existing prefix, a drive name or an empty one just fails
    prefix[i] = cut;
  }
  return 1;
}

}  // namespace

int32_t IsPlainDirectory(Platform& platform, const char* path) {
  if (!FitsPathBuffer(path) || HasWildcard(path)) return 0;
  NormalPath normal;
  if (!normal.Assign(path) || normal.IsRootOnly()) return 0;  // a root is no entry
  PathBuffer parentPath;
  normal.CopyParent(parentPath);
  FindEntry entry;
  const Directory parent = OpenNormal(platform, parentPath);
  if (!parent || !parent.LookUp(normal.LastName(), &entry)) return 0;
  return entry.attributes == kAttrDirectory ? 1 : 0;
}

int32_t MakeDirectoryPath(Platform& platform, const char* path) {
  if (!FitsPathBuffer(path)) return 0;
  NormalPath normal;
  if (!normal.Assign(path)) return 0;
  return MakeNormalPath(platform, normal);
}

int32_t MakeDirectoryOfFile(Platform& platform, const char* fileName) {
  if (!FitsPathBuffer(fileName)) return 0;
  PathBuffer directory;
  std::size_t length = std::strlen(fileName);
  std::memcpy(directory, fileName, length + 1);
  // Clear from the end up to and including the last separator: a name ending in one has
  // the whole name less that separator as its directory part.
  while (length > 0) {
    const char cleared = directory[--length];
    directory[length] = '\0';
    if (IsSeparator(cleared)) break;
  }
  if (directory[0] == '\0') return 0;
  NormalPath normal;
  if (!normal.Assign(directory)) return 0;
  if (platform.Attributes(normal.c_str()) == kAttrDirectory) return 1;
  return MakeNormalPath(platform, normal);
}

int32_t IsEmptyFolderAt(const Directory& folder, std::size_t pathLength, int32_t flag) {
  for (const FindEntry& entry : folder) {
    if ((entry.attributes & kAttrDirectory) == 0) return 0;  // a file, whatever its name
    if (entry.name[0] == '.') continue;  // the folder itself, its parent, dot-named ones
    // A sub-directory counts with a nonzero flag, and a link is content never entered.
    if (flag != 0 || IsLink(entry.attributes)) return 0;
    const std::size_t childLength = pathLength + 1 + std::strlen(entry.name);
    if (childLength >= kPathBufferSize) continue;  // a path that does not fit is passed over
    const Directory child = folder.OpenChild(entry);
    if (!child) {
      if (IsLinkNow(folder, entry.name)) return 0;
      continue;  // gone, unreadable, or another volume mounted there: nothing of this folder
    }
    if (IsEmptyFolderAt(child, childLength, 0) == 0) return 0;
  }
  return 1;
}

int32_t IsEmptyFolder(Platform& platform, const char* path, int32_t flag) {
  if (!FitsPathBuffer(path)) return 1;
  NormalPath normal;
  if (!normal.Assign(path)) return 1;
  // A link in the last component is not opened: a folder that is a link is never looked into.
  const Directory folder = OpenNormal(platform, normal.c_str());
  if (!folder) return 1;
  return IsEmptyFolderAt(folder, normal.size(), flag);
}

}  // namespace diskspace
