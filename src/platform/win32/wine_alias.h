// Unix symbolic links as Wine shows them, and how the backend tells them.
//
// Under Wine a Unix symbolic link in a mapped directory is no reparse point: it shows as
// what it points at (a link to a file as a plain file), every open resolves it, and a
// handle opened on it is a handle on its target, so that a deletion or an attribute change
// through that handle acts on the target. What gives the link away is the name that Wine
// gives the handle: the path that the link resolves to, not the name it was opened by.
//
// So an entry opened by name in a held directory is that entry itself only when its
// handle's name is the directory handle's own name followed by the entry's name. The
// backend checks that before it enters, deletes or changes anything through such a handle
// under Wine, and refuses otherwise. A directory's own name is told once per handle; each
// entry costs one name query. On Windows links are reparse points, which the handles are
// opened on themselves, and none of this applies.
//
// What the check cannot close. Wine opens an entry relative to the directory's own
// descriptor, and changes attributes through the entry's descriptor: those reach the
// object that was checked. But it deletes by path: at the last close of the handle, its
// server looks up the handle's Unix name (the directory's path as it was when the directory
// was opened, the entry's name, links resolved when the entry was opened), checks that it
// still leads to the same file, and unlinks that path. The check and the unlink are two
// lookups of the path, so a directory on it swapped for a link in between makes the unlink
// remove what the link leads to; and a swap after the check here and before the close
// does the same when the link leads to another name of the same file (a hard link). Only a
// deletion relative to the directory's descriptor would close that, and Wine has none.
#ifndef DISKSPACE_PLATFORM_WIN32_WINE_ALIAS_H_
#define DISKSPACE_PLATFORM_WIN32_WINE_ALIAS_H_

#include <cstddef>

#include "platform/win32/native_file.h"

namespace diskspace {
namespace win32 {

// True when this process runs under Wine.
bool RunsUnderWine();

// True when `entry`, the name of a handle opened as `name` (`length` characters) in the
// directory whose handle's name is `directory`, names that entry itself: the directory's
// name, a backslash and `name` (in any case, as the open matched it).
bool NamesEntryOf(const ObjectName& directory, const ObjectName& entry, const wchar_t* name,
                  std::size_t length);

}  // namespace win32
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_WIN32_WINE_ALIAS_H_
