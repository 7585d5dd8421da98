// Directories held open by the Win32 backend, and everything a walk does through them.
//
// A path is opened from its root (a drive's, a share's, or the current directory, which the
// system resolves) one name at a time, each relative to the directory before it, so that no
// link, junction or mount point below the root is ever followed.
//
// A held directory is a handle with backup semantics. Its listing is read through that
// handle (GetFileInformationByHandleEx, FileIdBothDirectoryInfo), and each of its entries is
// opened relative to it (NtCreateFile with the handle as root and FILE_OPEN_REPARSE_POINT),
// so that a junction or symbolic link is opened itself, never followed. An entry is deleted
// through its own handle (a delete disposition), never by a path; a sub-directory is entered
// only when it is no reparse point and is the object that was listed (the same number on
// the same volume).
//
// Under Wine, where Unix symbolic links are no reparse points, every handle opened on an
// entry is also checked to be that entry and not a link's target (wine_alias.h).
#ifndef DISKSPACE_PLATFORM_WIN32_HELD_DIRECTORY_H_
#define DISKSPACE_PLATFORM_WIN32_HELD_DIRECTORY_H_

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/native_file.h"

namespace diskspace {

struct DirectoryHandle {
  HANDLE handle = nullptr;
  uint32_t volume = 0;  // the volume's serial number; 0 under Wine, which has none to tell
  uint64_t number = 0;  // the directory's number within its volume

  // The listing under way: `listing` holds a batch of entries, the next one at `next`.
  bool restart = true;  // the next batch is read from the first entry again
  bool ended = false;   // no batch is left
  bool pending = false;  // an entry of the batch is still to be read
  DWORD next = 0;
  alignas(8) unsigned char listing[16384];

  // Under Wine, the handle's own name, told once.
  bool named = false;
  win32::ObjectName name;
};

namespace win32 {

DirectoryHandle* OpenDirectoryAtPath(const char* path);
DirectoryHandle* OpenDriveRootDirectory(char letter);
DirectoryHandle* OpenListedSubdirectory(DirectoryHandle& parent, const FindEntry& entry);
void CloseHeldDirectory(DirectoryHandle* directory);

bool ReadListedEntry(DirectoryHandle& directory, FindEntry* entry);
void RewindListing(DirectoryHandle& directory);
bool LookUpEntry(DirectoryHandle& directory, const char* name, FindEntry* entry);

bool RemoveFileEntry(DirectoryHandle& directory, const char* name);
bool RemoveDirectoryEntry(DirectoryHandle& directory, const char* name);
bool ChangeEntryAttributes(DirectoryHandle& directory, const char* name, uint32_t attributes);

bool IsVolumeOrDriveRoot(DirectoryHandle& directory);

// The attribute word of `path`, a link's own (under Wine, a Unix link's too).
uint32_t PathAttributes(const char* path);
// Creates the directory `path` names in the directory before it, opened as
// OpenDirectoryAtPath opens it; false when it exists already or cannot be created.
bool MakeDirectoryAtPath(const char* path);

}  // namespace win32
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_WIN32_HELD_DIRECTORY_H_
