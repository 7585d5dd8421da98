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
// Wine opens an entry relative to the directory's own descriptor, but it names the handle
// by looking the path up again just after: a link swapped in for the open and out again
// for the naming lends the entry's name to the link's target. So a directory entered by a
// walk is also checked against what its parent's listing (read through the descriptor)
// has under that name, and so is an entry looked up or changed. A deletion needs no such
// check: what Wine unlinks is the name in the directory, a link itself.
//
// What no check can close. Wine deletes by path: at the last close of the handle, its
// server looks up the handle's Unix name (the directory's path as it was when the directory
// was opened, then the entry's name), checks that it still leads to the same file, and
// unlinks that path. The check and the unlink are two lookups of the path, so a directory
// on it swapped for a link in between makes the unlink remove what the link leads to; a
// swap after the checks here and before the close does the same when the link leads to
// another name of the same file (a hard link). And since a listing reads a link to a file
// as that file, a file swapped for such a link at the open, back at the naming and again at
// the listing has its target's attributes changed. A directory made in a held one is made by
// path too, so one on that path swapped for a link just then gets it made behind the link.
// Only calls relative to the directory's descriptor would close these, and Wine offers none.
//
// Nor does Wine name the handle of an entry whose name ends in a dot or a space by that
// name (it drops them), so such an entry never passes the check: it is left where it is.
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
