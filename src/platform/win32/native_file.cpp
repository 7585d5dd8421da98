/*
 * Looks up ntdll's file calls at run time and wraps them so that callers work from an open handle
 * and a counted name instead of a path. Each exported function takes its pointer from the table in
 * Calls() and reports null, false or kRefused when that pointer is missing, so callers need no
 * test of their own. Handles from OpenEntry and OpenItself belong to the caller; those that
 * CreateDirectoryEntry and ListedEntry open are closed before they return. A deletion runs in
 * order: open with DELETE access, MarkForDeletion, then close the handle. State kept between calls
 * is process-wide: the table, and MarkForDeletion's memory of what the system supports.
 */
#include "platform/win32/native_file.h"

#include <winternl.h>

#include <atomic>

namespace diskspace {
namespace win32 {
namespace {

using CreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                      PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using QueryInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using SetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
using QueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using QueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK,
                                              PVOID, ULONG, ULONG, BOOLEAN, PUNICODE_STRING,
                                              BOOLEAN);

// A class number fixes the layout of the buffer passed with it: 6 fills one LARGE_INTEGER, 13
// reads a BOOLEAN, 64 reads a ULONG of flags and 37 fills FILE_ID_BOTH_DIR_INFO records. A number
// and its buffer must change together. kObjectNameInformation belongs to NtQueryObject, which
// numbers its classes separately.
constexpr ULONG kFileInternalInformation = 6;
constexpr ULONG kObjectNameInformation = 1;
constexpr ULONG kFileIdBothDirectoryInformation = 37;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kDispositionDelete = 0x1;                // FILE_DISPOSITION_FLAG_DELETE
constexpr ULONG kDispositionIgnoreReadOnly = 0x10;       // ..._IGNORE_READONLY_ATTRIBUTE
// NTSTATUS is signed, so these values with the top bit set are negative, which is what NT_SUCCESS
// tests for; the casts let them compare equal to a returned status.
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121);
#ifndef FILE_OPEN_REPARSE_POINT
constexpr ULONG FILE_OPEN_REPARSE_POINT = 0x00200000;
#endif

// The ntdll functions, looked up once; a null member is a function this system lacks.
struct NativeCalls {
  CreateFileFn createFile = nullptr;
  QueryInformationFileFn queryInformationFile = nullptr;
  SetInformationFileFn setInformationFile = nullptr;
  QueryObjectFn queryObject = nullptr;
  QueryDirectoryFileFn queryDirectoryFile = nullptr;
};

// The compiler cannot check Fn against the exported function: a wrong parameter list or calling
// convention in the aliases above shows only when the call is made.
template <typename Fn>
Fn Lookup(HMODULE ntdll, const char* name) {
  FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(found));
}

// The table is filled by the first caller; C++ makes other threads wait for a local static's
// initialization, so none sees it half filled. It is constant afterwards and read without a lock.
const NativeCalls& Calls() {
  static const NativeCalls calls = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");  // in every process, never unloaded
    NativeCalls found;
    found.createFile = Lookup<CreateFileFn>(ntdll, "NtCreateFile");
    found.queryInformationFile = Lookup<QueryInformationFileFn>(ntdll, "NtQueryInformationFile");
    found.setInformationFile = Lookup<SetInformationFileFn>(ntdll, "NtSetInformationFile");
    found.queryObject = Lookup<QueryObjectFn>(ntdll, "NtQueryObject");
    found.queryDirectoryFile = Lookup<QueryDirectoryFileFn>(ntdll, "NtQueryDirectoryFile");
    return found;
  }();
  return calls;
}

// The kind is enforced by the open itself, so an entry of the wrong kind yields no handle and
// cannot be swapped between a check and the open.
ULONG KindOptions(EntryKind kind) {
  switch (kind) {
    case EntryKind::kDirectory:
      return FILE_DIRECTORY_FILE;
    case EntryKind::kNonDirectory:
      return FILE_NON_DIRECTORY_FILE;
    case EntryKind::kAny:
      break;
  }
  return 0;
}

// `length` characters of `name` as the native calls take a name; false for none they take.
bool CountedName(const wchar_t* name, std::size_t length, UNICODE_STRING* counted) {
  // Lengths are in characters here but in bytes in a USHORT below: 0x7FFF characters make 65534
  // bytes, which fits, while 0x8000 would wrap to 0. A zero length is refused because an empty
  // name stands for the directory itself, so an open meant for an entry would yield its parent.
  if (length == 0 || length > 0x7FFF) return false;
  counted->Length = static_cast<USHORT>(length * sizeof(wchar_t));
  counted->MaximumLength = counted->Length;
  // The characters are not copied: `name` must outlive the native call. It needs no terminating
  // null.
  counted->Buffer = const_cast<PWSTR>(name);
  return true;
}

}  // namespace

HANDLE OpenEntry(HANDLE directory, const wchar_t* name, std::size_t length, ACCESS_MASK access,
                 EntryKind kind, DeleteSharing sharing) {
  const CreateFileFn create = Calls().createFile;
  UNICODE_STRING objectName;
  if (create == nullptr || !CountedName(name, length, &objectName)) return nullptr;
  OBJECT_ATTRIBUTES attributes;
  // With `directory` as root, the name is resolved from that open object, so renaming or replacing
  // a directory on its path does not redirect the open.
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, directory, nullptr);
  // Synchronous, so that the handle serves the by-handle calls of kernel32; for backup, so
  // that a directory opens as Win32's FILE_FLAG_BACKUP_SEMANTICS lets it.
  const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT |
                        FILE_SYNCHRONOUS_IO_NONALERT | KindOptions(kind);
  // With kHeld the open also fails if another handle already has DELETE access, since sharing is
  // checked in both directions.
  const ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE |
                      (sharing == DeleteSharing::kHeld ? 0 : FILE_SHARE_DELETE);
  IO_STATUS_BLOCK status;
  HANDLE file = nullptr;
  // SYNCHRONIZE must accompany FILE_SYNCHRONOUS_IO_NONALERT, or the call is rejected.
  const NTSTATUS opened = create(&file, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                                 &status, nullptr, 0, share, FILE_OPEN, options, nullptr, 0);
  return NT_SUCCESS(opened) ? file : nullptr;
}

HANDLE OpenItself(HANDLE object, ACCESS_MASK access) {
  const CreateFileFn create = Calls().createFile;
  if (create == nullptr) return nullptr;
  // An empty name relative to a handle names what the handle holds.
  UNICODE_STRING objectName = {};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, object, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE file = nullptr;
  const NTSTATUS opened =
      create(&file, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes, &status, nullptr, 0,
             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
             FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT,
             nullptr, 0);
  return NT_SUCCESS(opened) ? file : nullptr;
}

bool CreateDirectoryEntry(HANDLE directory, const wchar_t* name, std::size_t length) {
  const CreateFileFn create = Calls().createFile;
  UNICODE_STRING objectName;
  if (create == nullptr || !CountedName(name, length, &objectName)) return false;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE created = nullptr;
  // FILE_CREATE: an entry of that name, a link too, is never opened instead.
  const NTSTATUS made = create(&created, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status,
                               nullptr, FILE_ATTRIBUTE_NORMAL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
                               FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(made)) return false;
  // The handle only proves the creation; the directory stays after it closes.
  CloseHandle(created);
  return true;
}

DeleteMark MarkForDeletion(HANDLE file) {
  // Cleared for good once the system shows that it has no such class or flag.
  static std::atomic<bool> ignoresReadOnly{true};
  const SetInformationFileFn set = Calls().setInformationFile;
  if (set == nullptr) return DeleteMark::kRefused;
  IO_STATUS_BLOCK status;
  // Relaxed order is enough, as the flag guards no other data: a thread that reads it late merely
  // makes one more failing attempt.
  if (ignoresReadOnly.load(std::memory_order_relaxed)) {
    ULONG flags = kDispositionDelete | kDispositionIgnoreReadOnly;
    const NTSTATUS marked = set(file, &status, &flags, sizeof flags, kFileDispositionInformationEx);
    if (NT_SUCCESS(marked)) return DeleteMark::kMarked;
    if (marked == kStatusNotImplemented || marked == kStatusInvalidInfoClass ||
        marked == kStatusInvalidParameter) {
      // These three answers speak for the system, so later calls skip the attempt.
      // kStatusNotSupported speaks for one file system only and leaves the flag set, since the
      // next file may lie on another volume.
      ignoresReadOnly.store(false, std::memory_order_relaxed);
    } else if (marked != kStatusNotSupported) {  // not on this file system: the classic way
      return DeleteMark::kRefused;  // understood, and refused for what the entry is
    }
  }
  BOOLEAN deleteIt = TRUE;
  const NTSTATUS marked = set(file, &status, &deleteIt, sizeof deleteIt, kFileDispositionInformation);
  if (NT_SUCCESS(marked)) return DeleteMark::kMarked;
  // Only the classic way can yield kReadOnly, so a caller gets the chance to clear the attribute
  // and mark again.
  return marked == kStatusCannotDelete ? DeleteMark::kReadOnly : DeleteMark::kRefused;
}

// The value is cast as ListedEntry casts a listed id, so that the two can be compared. `number` is
// left untouched on failure.
bool FileNumber(HANDLE file, uint64_t* number) {
  const QueryInformationFileFn query = Calls().queryInformationFile;
  if (query == nullptr) return false;
  LARGE_INTEGER index;  // FILE_INTERNAL_INFORMATION
  IO_STATUS_BLOCK status;
  if (!NT_SUCCESS(query(file, &status, &index, sizeof index, kFileInternalInformation))) {
    return false;
  }
  *number = static_cast<uint64_t>(index.QuadPart);
  return true;
}

bool ListedEntry(HANDLE directory, const wchar_t* name, std::size_t length, uint64_t* number,
                 uint32_t* attributes) {
  const NativeCalls& calls = Calls();
  // A valid entry name holds none of the listing's wildcards, so it matches itself alone
  // (in any case).
  UNICODE_STRING mask;
  if (calls.createFile == nullptr || calls.queryDirectoryFile == nullptr ||
      !CountedName(name, length, &mask)) {
    return false;
  }
  // An empty name relative to a handle opens that handle's own object once more, with a
  // listing position of its own.
  UNICODE_STRING none = {0, 0, nullptr};
  OBJECT_ATTRIBUTES attributesOfNone;
  InitializeObjectAttributes(&attributesOfNone, &none, 0, directory, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE again = nullptr;
  const ULONG options =
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT;
  if (!NT_SUCCESS(calls.createFile(&again, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributesOfNone,
                                   &status, nullptr, 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   FILE_OPEN, options, nullptr, 0))) {
    return false;
  }
  // The 600 extra bytes leave room for a name of 255 characters, which takes 510.
  alignas(8) unsigned char listing[sizeof(FILE_ID_BOTH_DIR_INFO) + 600];
  // The first TRUE asks for a single entry, the second starts the scan from the beginning; `mask`
  // makes that entry the one named, so no loop is needed.
  const bool listed =
      NT_SUCCESS(calls.queryDirectoryFile(again, nullptr, nullptr, nullptr, &status, listing,
                                          sizeof listing, kFileIdBothDirectoryInformation, TRUE,
                                          &mask, TRUE));
  // Closed before the result is looked at, so that neither outcome leaks the handle.
  CloseHandle(again);
  if (!listed) return false;
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(listing);
  // An id of -1 is passed on as 0, the value callers take for no number told.
  const LONGLONG id = entry->FileId.QuadPart;
  *number = id == -1 ? 0 : static_cast<uint64_t>(id);
  *attributes = entry->FileAttributes;
  return true;
}

bool ObjectName::Query(HANDLE object) {
  // Cleared first, so that a failed query does not leave the name of an earlier object behind.
  text_ = nullptr;
  length_ = 0;
  const QueryObjectFn query = Calls().queryObject;
  if (query == nullptr) return false;
  ULONG returned = 0;
  if (!NT_SUCCESS(query(object, kObjectNameInformation, storage_, sizeof storage_, &returned))) {
    return false;
  }
  const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(storage_);
  // The query can succeed for an object without a name, which then has no buffer; that counts as a
  // failure here.
  if (name->Buffer == nullptr || name->Length == 0) return false;
  // Points into storage_, so the text lasts only until the next Query or the end of this object.
  text_ = name->Buffer;
  length_ = name->Length / sizeof(wchar_t);
  return true;
}

}  // namespace win32
}  // namespace diskspace
