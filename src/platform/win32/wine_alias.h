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
