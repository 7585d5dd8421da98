// Directory creation and inspection: the helpers behind DISK_IsDirectory,
// DISK_CreateDirectory, DISK_CreateDirectoryByFileName and DISK_IsEmptyFolder. The emptiness
// test is also how the oldest-day search passes over days that hold no file.
//
// Every path is taken in its normal form (fsutil/normal_path.h): '\' and '/' both separate,
// "." and ".." are applied, and ".." never climbs above a root. None of these functions
// keeps state; any number of threads may call them at once.
#ifndef DISKSPACE_FSUTIL_DIRECTORY_OPS_H_
#define DISKSPACE_FSUTIL_DIRECTORY_OPS_H_

#include <cstdint>

#include "platform/directory.h"
#include "platform/platform.h"

namespace diskspace {

// 1 when the entry that `path` names has the attribute word 0x10 exactly (a plain
// directory, no other attribute bit), else 0. A path with a wildcard is no directory.
int32_t IsPlainDirectory(Platform& platform, const char* path);

// Creates every directory of `path`, outermost first. 1 when the path has 1 to 259
// characters (whether or not each directory could be made), 0 when refused.
int32_t MakeDirectoryPath(Platform& platform, const char* path);

// Creates the directory part of a file path (everything before its last separator).
// Nonzero when that part already was a plain directory; else the result of
// MakeDirectoryPath on it, 0 when the part is empty. 0 for a null, empty or too long name.
int32_t MakeDirectoryOfFile(Platform& platform, const char* fileName);

// 1 when the folder counts as empty, 0 when it holds content. With `flag` 0 a folder is
// empty when no file lies anywhere below it (sub-directories that hold no file do not
// count); with a nonzero flag when it directly holds neither a file nor a sub-directory.
// Directories whose names begin with '.' are passed over, contents and all. A link counts
// as content and is never entered; a path that is itself a link, or that cannot be listed,
// counts as empty.
int32_t IsEmptyFolder(Platform& platform, const char* path, int32_t flag);

// The same test of a folder held open, whose path has `pathLength` characters: entries
// below it whose paths would not fit 259 characters are passed over.
int32_t IsEmptyFolderAt(const Directory& folder, std::size_t pathLength, int32_t flag);

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_DIRECTORY_OPS_H_
