#include "fsutil/directory.h"

#include <cstring>

#include "fsutil/path_format.h"

namespace diskspace {
namespace {

bool HasWildcard(const char* path) { return std::strpbrk(path, "*?") != nullptr; }

bool IsLink(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrReparsePoint) != 0;
}

// The emptiness test of one listed folder; `path` is known to fit and not to be a link.
int32_t FolderIsEmpty(Platform& platform, const char* path, int32_t flag) {
  const bool endsInSeparator = EndsWithBackslash(path);
  PathBuffer pattern;
  if (!FormatPath(pattern, endsInSeparator ? "%s*.*" : "%s\\*.*", path)) return 1;

  FindEntry entry;
  SearchHandle* search = platform.OpenSearch(pattern, &entry);
  if (search == nullptr) return 1;
  int32_t empty = 1;
  do {
    const bool isDirectory = (entry.attributes & kAttrDirectory) != 0;
    if (!isDirectory) {
      empty = 0;  // a file, whatever its name, or a link to one
    } else if (entry.name[0] == '.') {
      continue;  // the folder itself, its parent, and every dot-named sub-directory
    } else if (flag != 0 || IsLink(entry.attributes)) {
      empty = 0;  // a sub-directory counts, and a link is content that is never entered
    } else {
      PathBuffer child;
      if (!JoinPath(child, path, endsInSeparator ? "" : "\\", entry.name)) {
        continue;  // a path that does not fit is passed over
      }
      empty = FolderIsEmpty(platform, child, 0);
    }
  } while (empty != 0 && platform.NextEntry(search, &entry));
  platform.CloseSearch(search);
  return empty;
}

}  // namespace

int32_t IsPlainDirectory(Platform& platform, const char* path) {
  if (!FitsPathBuffer(path) || HasWildcard(path)) return 0;
  FindEntry entry;
  SearchHandle* search = platform.OpenSearch(path, &entry);
  if (search == nullptr) return 0;
  int32_t plain = entry.attributes == kAttrDirectory ? 1 : 0;
  platform.CloseSearch(search);
  return plain;
}

int32_t MakeDirectoryPath(Platform& platform, const char* path) {
  if (!FitsPathBuffer(path)) return 0;
  PathBuffer prefix;
  const std::size_t length = std::strlen(path);
  std::memcpy(prefix, path, length + 1);
  for (std::size_t i = 0; i <= length; ++i) {
    if (prefix[i] != '\\' && prefix[i] != '\0') continue;
    const char cut = prefix[i];
    prefix[i] = '\0';
    platform.MakeDir(prefix);  // an existing prefix, a drive name or an empty one just fails
    prefix[i] = cut;
  }
  return 1;
}

int32_t MakeDirectoryOfFile(Platform& platform, const char* fileName) {
  if (!FitsPathBuffer(fileName)) return 0;
  PathBuffer directory;
  std::size_t length = std::strlen(fileName);
  std::memcpy(directory, fileName, length + 1);
  // Clear from the end up to and including the last backslash.
  while (length > 0) {
    const char cleared = directory[--length];
    directory[length] = '\0';
    if (cleared == '\\') break;
  }
  if (platform.Attributes(directory) == kAttrDirectory) return 1;
  return MakeDirectoryPath(platform, directory);
}

int32_t IsEmptyFolder(Platform& platform, const char* path, int32_t flag) {
  if (!FitsPathBuffer(path)) return 1;
  if (IsLink(platform.Attributes(path))) return 1;  // never looked into
  return FolderIsEmpty(platform, path, flag);
}

}  // namespace diskspace
