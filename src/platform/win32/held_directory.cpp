#include "platform/win32/held_directory.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/win32/wine_alias.h"

namespace diskspace {
namespace win32 {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kListAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The bits an attribute change may write, as SetFileAttributes takes them.
constexpr DWORD kSettableAttributes = 0x31A7;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  return (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// A listed file id that tells nothing (some file systems give 0 or all ones) counts as
// unknown: 0.
uint64_t KnownFileId(LONGLONG id) {
  return id == 0 || id == -1 ? 0 : static_cast<uint64_t>(id);
}

// ---- Names ----

// The name of one entry as the native calls take it: a single component, converted from
// the 8-bit code page exactly. "." and "..", separators, ':' (which would name a stream of
// the entry) and the characters that a listing takes for wildcards are no such name; no
// Windows name holds them.
class EntryName {
 public:
  bool Assign(const char* name) {
    length_ = 0;
    if (name == nullptr || std::strlen(name) >= kPathBufferSize) return false;
    const int converted = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, text_,
                                              static_cast<int>(kPathBufferSize));
    if (converted <= 1) return false;  // the count includes the terminator
    length_ = static_cast<std::size_t>(converted - 1);
    return IsSingleComponent();
  }
  const wchar_t* text() const { return text_; }
  std::size_t length() const { return length_; }

 private:
  bool IsSingleComponent() const {
    if (text_[0] == L'.' && (length_ == 1 || (length_ == 2 && text_[1] == L'.'))) return false;
    return std::wcscspn(text_, L"\\/:*?<>\"|") == length_;
  }

  wchar_t text_[kPathBufferSize];
  std::size_t length_ = 0;
};

// Converts a listed name into the 8-bit code page the library's paths use, when that can be
// done exactly: no best-fit character, no default character for one the code page lacks,
// and the very same name on the way back. False otherwise: such a name cannot be spelled in
// a path, and its entry is not listed.
bool ToExactAnsi(const wchar_t* name, std::size_t length, char (&out)[kPathBufferSize]) {
  if (length == 0 || length >= kPathBufferSize) return false;
  const int wideLength = static_cast<int>(length);
  const int room = static_cast<int>(kPathBufferSize - 1);
  BOOL usedDefault = FALSE;
  // A UTF-8 code page takes neither flag nor default character; it fails on what it cannot
  // convert instead.
  const int written =
      GetACP() == CP_UTF8
          ? WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, wideLength, out, room,
                                nullptr, nullptr)
          : WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name, wideLength, out, room,
                                nullptr, &usedDefault);
  if (written <= 0 || usedDefault) return false;
  out[written] = '\0';
  if (std::strlen(out) != static_cast<std::size_t>(written)) return false;
  wchar_t back[kPathBufferSize];
  const int read = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, out, written, back,
                                       static_cast<int>(kPathBufferSize));
  return read == wideLength && std::wmemcmp(back, name, length) == 0;
}

// ---- Paths, for the directories opened by path ----

// "." or "..", `length` characters of `name`.
bool IsDotName(const char* name, std::size_t length) {
  return length > 0 && name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.'));
}

// Where the root of `path` ends: "D:\" 3, "D:" 2, "\\srv\share\" after its separator, "\" 1,
// a relative path 0.
std::size_t RootLength(const char* path) {
  if (IsAsciiLetter(path[0]) && path[1] == ':') return IsSeparator(path[2]) ? 3 : 2;
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t end = 2;
    for (int part = 0; part < 2; ++part) {  // the server, then the share
      while (path[end] != '\0' && !IsSeparator(path[end])) ++end;
      if (path[end] == '\0') return end;
      ++end;
    }
    return end;
  }
  return IsSeparator(path[0]) ? 1 : 0;
}

// Splits `path` into the directory that holds its last component and that component's name
// ("D:\a\" and "b" for "D:\a\b" or "D:\a\b\"). False when the path has no last component
// that a directory holds: a root, ".", "..", a drive's current directory ("D:").
bool SplitLastComponent(const char* path, char (&parent)[kPathBufferSize],
                        char (&name)[kPathBufferSize]) {
  std::size_t length = std::strlen(path);
  if (length >= kPathBufferSize) return false;
  const std::size_t root = RootLength(path);
  while (length > root && IsSeparator(path[length - 1])) --length;
  std::size_t start = length;
  while (start > root && !IsSeparator(path[start - 1])) --start;
  const std::size_t nameLength = length - start;
  const char* last = path + start;
  if (nameLength == 0 || IsDotName(last, nameLength)) return false;
  std::memcpy(name, last, nameLength);
  name[nameLength] = '\0';
  std::memcpy(parent, path, start);
  parent[start] = '\0';
  if (start == 0) std::strcpy(parent, ".");
  if (start == 2 && path[1] == ':') std::strcpy(parent + 2, ".");  // "D:." for "D:name"
  return true;
}

// ---- Held directories ----

bool BasicInfo(HANDLE file, FILE_BASIC_INFO* basic) {
  return GetFileInformationByHandleEx(file, FileBasicInfo, basic, sizeof *basic) != 0;
}

// Takes over `handle` (closed otherwise): a held directory when it is a directory and no
// reparse point, on the volume `knownVolume` when given, else on the volume the system
// tells. Under Wine the system tells none worth asking: Wine makes a serial number up per
// drive letter (one directory reached through two letters has two), and asking costs a
// round trip to its volume manager; the volume is then 0, unknown.
DirectoryHandle* AdoptDirectory(HANDLE handle, const uint32_t* knownVolume) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  const bool askVolume = knownVolume == nullptr && !RunsUnderWine();
  FILE_BASIC_INFO basic;
  BY_HANDLE_FILE_INFORMATION info;
  uint64_t number = 0;
  const bool told = askVolume ? GetFileInformationByHandle(handle, &info) != 0
                              : BasicInfo(handle, &basic) && FileNumber(handle, &number);
  const DWORD attributes = askVolume ? info.dwFileAttributes : basic.FileAttributes;
  DirectoryHandle* directory = nullptr;
  if (told && IsDirectory(attributes) && !IsReparsePoint(attributes)) {
    directory = new (std::nothrow) DirectoryHandle();
  }
  if (directory == nullptr) {
    CloseHandle(handle);
    return nullptr;
  }
  directory->handle = handle;
  if (askVolume) {
    directory->volume = info.dwVolumeSerialNumber;
    directory->number = FileIndex(info);
  } else {
    directory->volume = knownVolume != nullptr ? *knownVolume : 0;
    directory->number = number;
  }
  return directory;
}

// Opens, as the system resolves it, the directory that `base` names: a drive's root, a
// share, the current drive's root, or a current directory ("" or "D:", with the ".." that
// lead above it). What the letter or the current directory stands for is the system's and
// the host's own; below it nothing is resolved by path.
DirectoryHandle* OpenBase(const char* base) {
  char drive[] = {base[0], ':', '.', '\0'};  // "D:" names the drive's current directory
  const bool driveOnly = IsAsciiLetter(base[0]) && base[1] == ':' && base[2] == '\0';
  const char* opened = base[0] == '\0' ? "." : driveOnly ? drive : base;
  return AdoptDirectory(CreateFileA(opened, kListAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                        nullptr);
}

// Where the part of `path` ends that OpenBase opens: its root, and for a path relative to a
// current directory also the "." and ".." that lead it.
std::size_t BaseLength(const char* path) {
  const std::size_t root = RootLength(path);
  const bool relative = root == 0 || (root == 2 && path[1] == ':');
  if (!relative) return root;
  std::size_t base = root;
  for (std::size_t start = root;;) {
    while (IsSeparator(path[start])) ++start;
    std::size_t end = start;
    while (path[end] != '\0' && !IsSeparator(path[end])) ++end;
    if (!IsDotName(path + start, end - start)) return base;
    base = end;
    start = end;
  }
}

// The name of `directory`'s own handle, told once.
bool TellName(DirectoryHandle& directory) {
  if (!directory.named) directory.named = directory.name.Query(directory.handle);
  return directory.named;
}

// True when `entry`, opened as `name` in `directory`, is that entry itself: always on
// Windows, where the open did not follow a link; under Wine, when its handle's name says so.
bool IsTheEntry(DirectoryHandle& directory, HANDLE entry, const EntryName& name) {
  if (!RunsUnderWine()) return true;
  ObjectName entryName;
  return TellName(directory) && entryName.Query(entry) &&
         NamesEntryOf(directory.name, entryName, name.text(), name.length());
}

// Under Wine, true when `entry`, opened as `name` in `directory`, is the object that the
// directory lists under that name, and no link by the listing's word either. Wine opens an
// entry relative to the directory's descriptor but names the handle by looking the path up
// again afterwards, so a link swapped in and out between the two would lend the entry's
// name to the link's target; a listing reads the directory through its descriptor and marks
// a link to a directory as a reparse point. Always true on Windows, where an open is one
// lookup.
bool IsListedObject(DirectoryHandle& directory, HANDLE entry, const EntryName& name) {
  if (!RunsUnderWine()) return true;
  uint64_t listed = 0;
  uint32_t attributes = 0;
  uint64_t opened = 0;
  return ListedEntry(directory.handle, name.text(), name.length(), &listed, &attributes) &&
         !IsReparsePoint(attributes) && listed != 0 && FileNumber(entry, &opened) &&
         listed == opened;
}

// As IsTheEntry, for a sub-directory, which keeps its name for its own entries.
bool IsTheSubdirectory(DirectoryHandle& parent, DirectoryHandle& child, const EntryName& name) {
  if (!RunsUnderWine()) return true;
  return TellName(parent) && TellName(child) &&
         NamesEntryOf(parent.name, child.name, name.text(), name.length());
}

// Opens the sub-directory `name` of `parent`, refused when it is a reparse point (or, under
// Wine, a Unix link) or not the object that `listed` identifies, when given.
//
// Opened relative to its parent without following a reparse point, a directory lies on its
// parent's volume: a volume mounted inside another is a reparse point on Windows, and under
// Wine a Unix mount point is listed as one (one mounted after the listing has another
// number than the entry listed, and one never listed is checked against the listing).
DirectoryHandle* OpenChild(DirectoryHandle& parent, const EntryName& name,
                           const FindEntry* listed) {
  DirectoryHandle* child = AdoptDirectory(
      OpenEntry(parent.handle, name.text(), name.length(), kListAccess, EntryKind::kDirectory),
      &parent.volume);
  if (child == nullptr) return nullptr;
  // Not listed, it is checked against its directory's listing now.
  const bool sameObject = listed == nullptr
                              ? IsListedObject(parent, child->handle, name)
                              : listed->fileId == 0 || listed->fileId == child->number;
  if (!sameObject || !IsTheSubdirectory(parent, *child, name)) {
    CloseHeldDirectory(child);
    return nullptr;
  }
  return child;
}

// ---- Roots ----

// True when the handle's name within its volume is "\": the volume's root.
bool IsRootWithinVolume(HANDLE handle) {
  union {
    FILE_NAME_INFO info;
    unsigned char room[sizeof(FILE_NAME_INFO) + 8 * sizeof(wchar_t)];
  } name;
  // A longer name does not fit and fails: no root.
  return GetFileInformationByHandleEx(handle, FileNameInfo, &name, sizeof name) &&
         name.info.FileNameLength == sizeof(wchar_t) && name.info.FileName[0] == L'\\';
}

// What the letter stands for: "\Device\HarddiskVolume3" for a volume, "\??\C:\folder" for a
// folder (a substituted drive).
bool DriveTarget(char letter, char (&target)[kPathBufferSize]) {
  const char drive[] = {letter, ':', '\0'};
  return QueryDosDeviceA(drive, target, sizeof target) != 0;
}

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A letter that stands for a folder (a substituted drive) rather than a volume.
bool StandsForFolder(char letter) {
  char target[kPathBufferSize];
  return DriveTarget(letter, target) && StartsWith(target, "\\??\\");
}

// True when the root of drive `letter` is `directory`: the same number on the same volume.
bool IsRootOfDrive(const DirectoryHandle& directory, char letter) {
  const char root[] = {letter, ':', '\\', '\0'};
  HANDLE handle = CreateFileA(root, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  uint64_t number = 0;
  BY_HANDLE_FILE_INFORMATION info;
  const bool same = FileNumber(handle, &number) && number == directory.number &&
                    GetFileInformationByHandle(handle, &info) &&
                    info.dwVolumeSerialNumber == directory.volume;
  CloseHandle(handle);
  return same;
}

// True when `directory` is the root of some drive letter that a volume's root is not: of a
// letter that stands for a folder. A letter that stands for a volume has the volume's root
// for its root, which IsRootWithinVolume tells. Under Wine every letter stands for a
// directory of the Unix tree, and Wine names each directory by the drive whose root lies
// deepest on its path, by identity: the root of any drive is named "X:\" whatever path
// reached it ("Z:\srv\d" for the directory of D:), so IsRootWithinVolume tells there too.
bool IsRootOfFolderDrive(const DirectoryHandle& directory) {
  if (RunsUnderWine()) return false;
  DWORD previousMode = 0;
  // No "insert a disk" box, which would hold the thread, for a folder on a drive without
  // its medium.
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != 0;
  const DWORD drives = GetLogicalDrives();
  bool found = false;
  for (int i = 0; i < 26 && !found; ++i) {
    const char letter = static_cast<char>('A' + i);
    found = (drives & (1u << i)) != 0 && StandsForFolder(letter) &&
            IsRootOfDrive(directory, letter);
  }
  if (quiet) SetThreadErrorMode(previousMode, nullptr);
  return found;
}

// True when `directory`, opened as "X:\", is that drive's root: a volume's root, or the
// folder that the letter stands for.
bool IsDriveRoot(const DirectoryHandle& directory, char letter) {
  return IsRootWithinVolume(directory.handle) || StandsForFolder(letter);
}

// ---- The listing ----

// Reads the next batch of entries into the listing; false when none is left.
bool ReadBatch(DirectoryHandle& directory) {
  if (directory.ended) return false;
  const FILE_INFO_BY_HANDLE_CLASS kind =
      directory.restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
  directory.restart = false;
  directory.next = 0;
  directory.pending = GetFileInformationByHandleEx(directory.handle, kind, directory.listing,
                                                   sizeof directory.listing) != 0;
  // The end of the listing, or a listing that cannot go on: either way nothing follows.
  directory.ended = !directory.pending;
  return directory.pending;
}

// The entry at the listing's position, and the position moved past it; null when the batch
// holds no (whole) entry there.
const FILE_ID_BOTH_DIR_INFO* TakeListed(DirectoryHandle& directory) {
  constexpr std::size_t kNameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
  const std::size_t offset = directory.next;
  if (offset + kNameOffset > sizeof directory.listing) {
    directory.pending = false;
    return nullptr;
  }
  const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(directory.listing + offset);
  if (offset + kNameOffset + info->FileNameLength > sizeof directory.listing) {
    directory.pending = false;
    return nullptr;
  }
  directory.pending = info->NextEntryOffset != 0;
  directory.next += info->NextEntryOffset;
  return info;
}

// Fills `entry` from a listed one; false for a name that cannot be spelled exactly.
bool CopyListed(const DirectoryHandle& directory, const FILE_ID_BOTH_DIR_INFO& info,
                FindEntry* entry) {
  char name[kPathBufferSize];
  if (!ToExactAnsi(info.FileName, info.FileNameLength / sizeof(wchar_t), name)) return false;
  std::memcpy(entry->name, name, std::strlen(name) + 1);
  entry->attributes = info.FileAttributes;
  entry->volumeId = directory.volume;
  entry->fileId = KnownFileId(info.FileId.QuadPart);
  return true;
}

// ---- Changes through an entry's own handle ----

// Writes the attribute word of the object open as `file` (with FILE_WRITE_ATTRIBUTES); its
// times stay as they are.
bool WriteAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO wanted = {};  // times of zero stay as they are
  // No attribute at all reads as "leave them": a plain entry is FILE_ATTRIBUTE_NORMAL.
  wanted.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &wanted, sizeof wanted) != 0;
}

// Opens the object that `file` holds once more, to write its attributes; null unless the new
// handle is that very object (under Wine an empty name is looked up again by path).
HANDLE OpenAttributeWriter(HANDLE file) {
  HANDLE writer = OpenItself(file, FILE_WRITE_ATTRIBUTES);
  uint64_t held = 0;
  uint64_t reopened = 0;
  if (writer != nullptr &&
      !(FileNumber(file, &held) && FileNumber(writer, &reopened) && held == reopened)) {
    CloseHandle(writer);
    return nullptr;
  }
  return writer;
}

// Marks the entry open as `file` for deletion whatever its read-only attribute. Where the
// system cannot ignore the attribute, it is cleared for the deletion and put back at once,
// whether the deletion was taken or not: hard links share the attribute, so a file that goes
// here may stay under another name, and one that stays must keep it.
bool DeleteThroughHandle(HANDLE file) {
  const DeleteMark mark = MarkForDeletion(file);
  if (mark != DeleteMark::kReadOnly) return mark == DeleteMark::kMarked;
  FILE_BASIC_INFO basic;
  if (!BasicInfo(file, &basic) || (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return false;  // something else refused it
  }
  HANDLE writer = OpenAttributeWriter(file);
  if (writer == nullptr) return false;
  const DWORD kept = basic.FileAttributes & kSettableAttributes;
  bool marked = false;
  if (WriteAttributes(writer, kept & ~FILE_ATTRIBUTE_READONLY)) {
    marked = MarkForDeletion(file) == DeleteMark::kMarked;
    WriteAttributes(writer, kept);
  }
  CloseHandle(writer);
  return marked;
}

// Deletes the entry `name` of `directory`, opened as `kind`, through its own handle, when
// what it is passes `mayDelete`.
template <typename Check>
bool DeleteEntry(DirectoryHandle& directory, const EntryName& name, EntryKind kind,
                 DeleteSharing sharing, Check mayDelete) {
  HANDLE file = OpenEntry(directory.handle, name.text(), name.length(), DELETE, kind, sharing);
  if (file == nullptr) return false;
  const bool deleted = mayDelete(file) && IsTheEntry(directory, file, name) &&
                       DeleteThroughHandle(file);
  CloseHandle(file);  // the deletion takes effect as the last handle goes
  return deleted;
}

bool AnyEntry(HANDLE) { return true; }

bool IsLinkHandle(HANDLE file) {
  FILE_BASIC_INFO basic;
  return BasicInfo(file, &basic) && IsReparsePoint(basic.FileAttributes);
}

// The entry "." of a directory: the held directory itself, which needs no check of its
// own (it was checked when it was opened).
bool IsItself(const char* name) { return name != nullptr && std::strcmp(name, ".") == 0; }

bool LookUpItself(DirectoryHandle& directory, FindEntry* entry) {
  FILE_BASIC_INFO basic;
  uint64_t number = 0;
  if (!BasicInfo(directory.handle, &basic) || !FileNumber(directory.handle, &number)) return false;
  entry->attributes = basic.FileAttributes;
  entry->volumeId = directory.volume;
  entry->fileId = number;
  std::memcpy(entry->name, ".", 2);
  return true;
}

bool ChangeOwnAttributes(DirectoryHandle& directory, uint32_t attributes) {
  HANDLE itself = OpenItself(directory.handle, FILE_WRITE_ATTRIBUTES);
  if (itself == nullptr) return false;
  const bool changed =
      WriteAttributes(itself, (attributes & kSettableAttributes) | FILE_ATTRIBUTE_NORMAL);
  CloseHandle(itself);
  return changed;
}

}  // namespace

// ---- The calls of the platform ----

DirectoryHandle* OpenDirectoryAtPath(const char* path) {
  if (std::strlen(path) >= kPathBufferSize) return nullptr;
  const std::size_t baseLength = BaseLength(path);
  char base[kPathBufferSize];
  std::memcpy(base, path, baseLength);
  base[baseLength] = '\0';
  DirectoryHandle* directory = OpenBase(base);
  // Every name below the base through the directory before it, so that no link, junction
  // or mount point is followed at any depth.
  for (std::size_t start = baseLength; directory != nullptr;) {
    while (IsSeparator(path[start])) ++start;
    std::size_t end = start;
    while (path[end] != '\0' && !IsSeparator(path[end])) ++end;
    if (end == start) break;
    char component[kPathBufferSize];
    std::memcpy(component, path + start, end - start);
    component[end - start] = '\0';
    start = end;
    if (std::strcmp(component, ".") == 0) continue;
    EntryName name;
    DirectoryHandle* child = name.Assign(component) ? OpenChild(*directory, name, nullptr) : nullptr;
    CloseHeldDirectory(directory);
    directory = child;
  }
  return directory;
}

DirectoryHandle* OpenDriveRootDirectory(char letter) {
  if (letter < 'A' || letter > 'Z') return nullptr;
  const char root[] = {letter, ':', '\\', '\0'};
  DirectoryHandle* directory = OpenBase(root);
  if (directory != nullptr && !IsDriveRoot(*directory, letter)) {
    CloseHeldDirectory(directory);
    return nullptr;
  }
  return directory;
}

DirectoryHandle* OpenListedSubdirectory(DirectoryHandle& parent, const FindEntry& entry) {
  EntryName name;
  if (!name.Assign(entry.name)) return nullptr;
  return OpenChild(parent, name, &entry);
}

void CloseHeldDirectory(DirectoryHandle* directory) {
  CloseHandle(directory->handle);
  delete directory;
}

bool ReadListedEntry(DirectoryHandle& directory, FindEntry* entry) {
  for (;;) {
    if (!directory.pending && !ReadBatch(directory)) return false;
    const FILE_ID_BOTH_DIR_INFO* info = TakeListed(directory);
    if (info != nullptr && CopyListed(directory, *info, entry)) return true;
  }
}

void RewindListing(DirectoryHandle& directory) {
  directory.restart = true;
  directory.ended = false;
  directory.pending = false;
}

bool LookUpEntry(DirectoryHandle& directory, const char* name, FindEntry* entry) {
  if (IsItself(name)) return LookUpItself(directory, entry);
  EntryName entryName;
  if (!entryName.Assign(name)) return false;
  HANDLE file = OpenEntry(directory.handle, entryName.text(), entryName.length(), 0,
                          EntryKind::kAny);
  if (file == nullptr) return false;
  FILE_BASIC_INFO basic;
  uint64_t number = 0;
  // An entry lies on its directory's volume: a volume mounted there is a reparse point (and
  // under Wine, which opens a Unix mount as a plain directory, one by the listing's word).
  const bool found = BasicInfo(file, &basic) && FileNumber(file, &number);
  if (found) {
    entry->attributes = basic.FileAttributes;
    // Under Wine a Unix link opens as its target: it is reported as the link it is, and so is
    // an entry that is not what the listing has under its name (swapped as it was opened).
    if (!IsTheEntry(directory, file, entryName) ||
        !IsListedObject(directory, file, entryName)) {
      entry->attributes = kAttrReparsePoint | (basic.FileAttributes & kAttrDirectory);
    }
    entry->volumeId = directory.volume;
    entry->fileId = number;
    std::memcpy(entry->name, name, std::strlen(name) + 1);
  }
  CloseHandle(file);
  return found;
}

bool RemoveFileEntry(DirectoryHandle& directory, const char* name) {
  EntryName entry;
  if (!entry.Assign(name)) return false;
  // A file, or a file's link, held so that one walk alone deletes and reports it; failing
  // that, a link to a directory (a junction, a directory symbolic link), which goes as a
  // link too. A directory itself never.
  return DeleteEntry(directory, entry, EntryKind::kNonDirectory, DeleteSharing::kHeld,
                     AnyEntry) ||
         DeleteEntry(directory, entry, EntryKind::kDirectory, DeleteSharing::kShared,
                     IsLinkHandle);
}

bool RemoveDirectoryEntry(DirectoryHandle& directory, const char* name) {
  EntryName entry;
  if (!entry.Assign(name)) return false;
  // A directory, or a link to one (a junction, a directory symbolic link): opened itself.
  // Not held: of walks removing it at once, the one that finds it empty must not be kept
  // out by one that finds it still full.
  return DeleteEntry(directory, entry, EntryKind::kDirectory, DeleteSharing::kShared,
                     AnyEntry);
}

bool ChangeEntryAttributes(DirectoryHandle& directory, const char* name, uint32_t attributes) {
  if (IsItself(name)) return ChangeOwnAttributes(directory, attributes);
  EntryName entry;
  if (!entry.Assign(name)) return false;
  HANDLE file = OpenEntry(directory.handle, entry.text(), entry.length(), FILE_WRITE_ATTRIBUTES,
                          EntryKind::kAny);
  if (file == nullptr) return false;
  FILE_BASIC_INFO basic;
  bool changed = false;
  if (BasicInfo(file, &basic)) {
    if (IsReparsePoint(basic.FileAttributes)) {
      changed = true;  // a link is left as it is, and its target is never reached
    } else if (IsTheEntry(directory, file, entry) && IsListedObject(directory, file, entry)) {
      changed = WriteAttributes(file, (attributes & kSettableAttributes) | FILE_ATTRIBUTE_NORMAL);
    }
  }
  CloseHandle(file);
  return changed;
}

bool IsVolumeOrDriveRoot(DirectoryHandle& directory) {
  // The root of a volume (and so of a drive that stands for one, whatever path reached it),
  // or the root of a drive that stands for a folder.
  return IsRootWithinVolume(directory.handle) || IsRootOfFolderDrive(directory);
}

uint32_t PathAttributes(const char* path) {
  char parentPath[kPathBufferSize];
  char last[kPathBufferSize];
  if (!SplitLastComponent(path, parentPath, last)) {
    // A root or a current directory: what the system resolves, with no name below it.
    return std::strlen(path) < kPathBufferSize ? GetFileAttributesA(path) : kInvalidAttributes;
  }
  // The last name looked up in its directory, a link's own (under Wine a Unix link's too).
  DirectoryHandle* parent = OpenDirectoryAtPath(parentPath);
  if (parent == nullptr) return kInvalidAttributes;
  FindEntry entry;
  const bool found = LookUpEntry(*parent, last, &entry);
  CloseHeldDirectory(parent);
  return found ? entry.attributes : kInvalidAttributes;
}

bool MakeDirectoryAtPath(const char* path) {
  char parentPath[kPathBufferSize];
  char last[kPathBufferSize];
  EntryName name;
  if (!SplitLastComponent(path, parentPath, last) || !name.Assign(last)) return false;
  DirectoryHandle* parent = OpenDirectoryAtPath(parentPath);
  if (parent == nullptr) return false;
  const bool made = CreateDirectoryEntry(parent->handle, name.text(), name.length());
  CloseHeldDirectory(parent);
  return made;
}

}  // namespace win32
}  // namespace diskspace
