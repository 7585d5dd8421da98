// Removal of a directory tree, file by file, with a report of every deleted file: the walk
// behind DISK_DestoryDirectory, which the managers also use to delete a day.
//
// The walk removes what it can, passes over what it cannot, and runs to the end:
// - sub-directories whose names begin with '.' stay, with all their contents;
// - an entry's own read-only bit never stops its removal (the platform sees to that), and
//   the walk changes no file's attributes or mode;
// - where a directory's protection keeps its entries (POSIX: its owner may not write it),
//   the first entry that resists has the walk lift that protection, once, through the
//   directory's handle; a directory that stays gets it back. The directory above the tree
//   is never changed;
// - each directory is listed at most twice: to its end, then once more only when it could
//   not be removed although nothing of it stayed (entries appeared meanwhile). A listing of
//   a directory larger than one batch ends after the entries counted at its start, so a
//   writer that never stops never keeps a removal going;
// - entries are read in batches of a few thousand and handled links first, then in the
//   order of their file ids, as rm does; the order of reports within a directory is that;
// - each level pauses 1 ms before its 102nd file and every 101 files after;
// - links are removed themselves and never walked, so nothing outside the given tree is
//   ever deleted (a link to a directory goes as an empty directory does, unreported; a link
//   to a file is deleted and reported like a file);
// - every entry is reached through the directory that listed it, never by a path resolved
//   again, and a sub-directory is entered only while it is the object that was listed: a
//   link or another directory swapped in meanwhile, or a volume mounted inside the tree, is
//   passed over, never entered;
// - a volume's or drive's root is never walked, whatever path names it;
// - a file given as the path is no tree: it is left exactly as it is;
// - an entry whose path would not fit 259 characters is passed over and stays.
// The walk keeps no state; any number of threads may run it at once.
#ifndef DISKSPACE_FSUTIL_TREE_REMOVAL_H_
#define DISKSPACE_FSUTIL_TREE_REMOVAL_H_

#include <cstdint>

#include "diskspace.h"
#include "platform/directory.h"
#include "platform/platform.h"

namespace diskspace {

// Removes `path` and everything below it, calling `callback` (when not null) once for every
// file deleted, right after its deletion, with the file's full path and `userValue`.
// Returns 0 when the path is refused (null, shorter than 4 or longer than 259 characters, a
// form the library does not take, or a path whose normal form is a root or that names the
// root of a volume or drive), else 1 whether or not anything was removed. Reports carry the
// path's normal form ("D:\a\b\f" for "D:/a/./b"). Adds the number of files deleted to
// `*filesDeleted` when that is not null.
int32_t RemoveTree(Platform& platform, const char* path, DeleteFileCallback callback,
                   DISK_USERVALUE userValue, uint64_t* filesDeleted = nullptr);

// Removes `entry` of `parent` and everything below it, as RemoveTree does, reporting each
// file under `path`, the entry's full path. A volume's root is passed over. Returns the
// number of files deleted.
uint64_t RemoveEntryTree(const Directory& parent, const FindEntry& entry, const char* path,
                         DeleteFileCallback callback, DISK_USERVALUE userValue);

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_TREE_REMOVAL_H_
