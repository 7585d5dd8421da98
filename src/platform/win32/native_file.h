// The native (ntdll) file calls that kernel32 does not offer: opening and creating an entry
// relative to the handle of its directory, the name of an open object, a file's number
// within its volume, and a deletion that ignores the read-only attribute.
//
// ntdll ships with every Windows; its functions are looked up once, at first use, so that
// the DLL imports nothing but the system's own DLLs and needs no import library for ntdll.
#ifndef DISKSPACE_PLATFORM_WIN32_NATIVE_FILE_H_
#define DISKSPACE_PLATFORM_WIN32_NATIVE_FILE_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace diskspace {
namespace win32 {

// What an entry must be for OpenEntry to open it.
enum class EntryKind { kAny, kDirectory, kNonDirectory };

// Whether others may open the entry for deletion while the handle is open.
enum class DeleteSharing { kShared, kHeld };

// Opens the entry `name` (`length` characters, one component) of the directory held by
// `directory`, with `access` and FILE_READ_ATTRIBUTES, its name matched without regard to
// case as Win32 matches names. A reparse point (a junction, a symbolic link, a mount point)
// is opened itself, never followed. Null when the entry cannot be opened, is gone, or is not
// of `kind`.
//
// The handle shares reading and writing, and deleting unless `sharing` holds the entry: a
// file held for its deletion is deleted by one walk alone, so that of two walks deleting it
// at once only one succeeds (and reports it); the other finds it taken, or gone.
HANDLE OpenEntry(HANDLE directory, const wchar_t* name, std::size_t length, ACCESS_MASK access,
                 EntryKind kind, DeleteSharing sharing = DeleteSharing::kShared);

// Opens the file or directory held by `object` again, with `access` and
// FILE_READ_ATTRIBUTES: the entry "." of a directory is the directory itself, and a reparse
// point is opened itself again. Null when that cannot be done.
HANDLE OpenItself(HANDLE object, ACCESS_MASK access);

// Creates the directory `name` (`length` characters, one component) in the directory held by
// `directory`; false when it exists already (as whatever it is) or cannot be created.
bool CreateDirectoryEntry(HANDLE directory, const wchar_t* name, std::size_t length);

// What marking an open entry for deletion came to.
enum class DeleteMark {
  kMarked,    // it goes when its last handle closes
  kReadOnly,  // its read-only attribute stood in the way (where the system cannot ignore it)
  kRefused,   // anything else: a directory that is not empty, an entry in use, no right
};

// Marks the entry open as `file` (with DELETE access) for deletion. Where the system has
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE (Windows 10 1809 and later), the read-only
// attribute never stands in the way; elsewhere (older systems, Wine) kReadOnly says it did.
DeleteMark MarkForDeletion(HANDLE file);

// The number of the open file within its volume, as a listing reports it for the entry;
// false when it cannot be told.
bool FileNumber(HANDLE file, uint64_t* number);

// What a listing of the directory held by `directory` tells of its entry `name` (`length`
// characters): its number (0 when the listing tells none) and attributes. The listing is
// read through a handle of its own on the same directory, so that a listing under way on
// `directory` goes on undisturbed. False when no entry of that name is listed.
bool ListedEntry(HANDLE directory, const wchar_t* name, std::size_t length, uint64_t* number,
                 uint32_t* attributes);

// The name of an open object as the system tells it ("\??\D:\a\b" under Wine). Names that do
// not fit kMaxLength characters cannot be told.
class ObjectName {
 public:
  static constexpr std::size_t kMaxLength = 1024;

  ObjectName() = default;
  ObjectName(const ObjectName&) = delete;
  ObjectName& operator=(const ObjectName&) = delete;

  // Tells the name of `object`; false (and an empty name) when it cannot be told.
  bool Query(HANDLE object);

  const wchar_t* text() const { return text_; }
  std::size_t length() const { return length_; }

 private:
  const wchar_t* text_ = nullptr;  // inside storage_, where the system put it
  std::size_t length_ = 0;
  // The system's answer: a counted string header followed by the characters.
  alignas(8) unsigned char storage_[32 + kMaxLength * sizeof(wchar_t)];
};

}  // namespace win32
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_WIN32_NATIVE_FILE_H_
