// The Win32 backend: the real calls, and under Wine a guard against Unix symbolic links.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/platform.h"
#include "platform/recursive_lock.h"

namespace diskspace {
namespace {

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

void CopyEntry(const WIN32_FIND_DATAA& data, FindEntry* entry) {
  entry->attributes = data.dwFileAttributes;
  static_assert(sizeof entry->name == sizeof data.cFileName, "entry names are MAX_PATH wide");
  std::memcpy(entry->name, data.cFileName, sizeof entry->name);
  entry->name[sizeof entry->name - 1] = '\0';
}

struct ThreadStart {
  ThreadEntryFn entry;
  void* argument;
  HMODULE module;  // the reference that keeps the library loaded while the thread runs
};

DWORD WINAPI ThreadTrampoline(LPVOID raw) {
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  if (start.module != nullptr) FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

// A reference to the module that holds this code, or null when that is the program itself
// (a test linked statically), which is never unloaded.
HMODULE ReferenceOwnModule() {
  HMODULE module = nullptr;
  const DWORD lookup = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  LPCSTR address = reinterpret_cast<LPCSTR>(&ThreadTrampoline);
  if (!GetModuleHandleExA(lookup, address, &module) || module == GetModuleHandleA(nullptr)) {
    return nullptr;
  }
  HMODULE referenced = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, address, &referenced);
  return referenced;
}

bool RunsUnderWine() {
  static const bool underWine = [] {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return underWine;
}

using QueryObjectFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectNameInformation = 1;

QueryObjectFn QueryObjectFunction() {
  static const QueryObjectFn query = [] {
    FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject");
    return reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(found));
  }();
  return query;
}

// The path that a handle opened on `path` really names ("D:\dir\name"); false when it
// cannot be told. Wine's GetFinalPathNameByHandle stops at MAX_PATH; the object name does
// not.
bool ResolvedPath(const char* path, char* out, int size) {
  QueryObjectFn query = QueryObjectFunction();
  if (query == nullptr) return false;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  struct {
    USHORT length;
    USHORT maximumLength;
    wchar_t* buffer;
    wchar_t text[2048];
  } name = {};
  ULONG returned = 0;
  LONG status = query(file, kObjectNameInformation, &name, sizeof name, &returned);
  CloseHandle(file);
  if (status != 0 || name.buffer == nullptr) return false;
  const wchar_t* start = name.buffer;
  int length = name.length / 2;
  if (length >= 4 && std::wcsncmp(start, L"\\??\\", 4) == 0) {
    start += 4;
    length -= 4;
  }
  int written = WideCharToMultiByte(CP_ACP, 0, start, length, out, size - 1, nullptr, nullptr);
  if (written <= 0) return false;
  out[written] = '\0';
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What follows the last separator.
const char* LastName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (IsSeparator(*c)) name = c + 1;
  }
  return name;
}

bool SameText(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
  return aLength == bLength &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a, static_cast<int>(aLength), b,
                        static_cast<int>(bLength)) == CSTR_EQUAL;
}

// Wine shows a Unix symbolic link as what it points at (a link to a file carries no reparse
// bit at all) and resolves it in every call by name: DeleteFileA on a link deletes its
// target, RemoveDirectoryA removes an empty target directory, SetFileAttributesA changes
// the target's mode. Such a link resolves to another name, or to the same name in another
// directory, than the one it was reached by; the calls that change or remove things leave
// it alone. On Windows links are reparse points, which those calls act on themselves.
bool IsWineAlias(const char* given) {
  if (!RunsUnderWine()) return false;
  char path[1024];
  std::size_t length = std::strlen(given);
  while (length > 0 && IsSeparator(given[length - 1])) --length;
  if (length == 0 || length >= sizeof path) return false;  // the call by name decides
  if (given[length - 1] == ':') return false;             // "D:" names a drive, no entry
  std::memcpy(path, given, length);
  path[length] = '\0';

  char resolved[1024];
  if (!ResolvedPath(path, resolved, sizeof resolved)) {
    // Nothing to open (it is gone): the call by name fails on its own. Anything that is
    // there but cannot be resolved is left alone.
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
  }
  const char* name = LastName(path);
  const char* resolvedName = LastName(resolved);
  if (!SameText(name, std::strlen(name), resolvedName, std::strlen(resolvedName))) return true;

  // The same name; is it in the directory it was reached through?
  char parent[1024] = ".";
  if (name != path) {
    std::size_t parentLength = static_cast<std::size_t>(name - path);
    std::memcpy(parent, path, parentLength);  // keeps the separator: "D:\" stays a root
    parent[parentLength] = '\0';
  }
  char resolvedParent[1024];
  if (!ResolvedPath(parent, resolvedParent, sizeof resolvedParent)) return true;
  std::size_t parentLength = std::strlen(resolvedParent);
  while (parentLength > 0 && IsSeparator(resolvedParent[parentLength - 1])) --parentLength;
  std::size_t directoryLength = static_cast<std::size_t>(resolvedName - resolved);
  while (directoryLength > 0 && IsSeparator(resolved[directoryLength - 1])) --directoryLength;
  return !SameText(resolved, directoryLength, resolvedParent, parentLength);
}

class Win32Platform final : public Platform {
 public:
  uint32_t LogicalDriveMask() override { return GetLogicalDrives(); }

  int DriveType(const char* root) override { return static_cast<int>(GetDriveTypeA(root)); }

  bool SystemDirectory(char* buffer, std::size_t size) override {
    UINT length = GetSystemDirectoryA(buffer, static_cast<UINT>(size));
    return length > 0 && length < size;
  }

  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    ULARGE_INTEGER free;
    ULARGE_INTEGER all;
    if (!GetDiskFreeSpaceExA(drive, freeToCaller != nullptr ? &free : nullptr,
                             total != nullptr ? &all : nullptr, nullptr)) {
      return false;
    }
    if (freeToCaller != nullptr) *freeToCaller = free.QuadPart;
    if (total != nullptr) *total = all.QuadPart;
    return true;
  }

  // NTFS and FAT return the space of a deleted file at once.
  bool ReturnsSpaceLate(const char*) override { return false; }
  void FlushVolume(const char*) override {}

  SearchHandle* OpenSearch(const char* pattern, FindEntry* entry) override {
    WIN32_FIND_DATAA data;
    HANDLE search = FindFirstFileA(pattern, &data);
    if (search == INVALID_HANDLE_VALUE) return nullptr;
    CopyEntry(data, entry);
    return reinterpret_cast<SearchHandle*>(search);
  }

  bool NextEntry(SearchHandle* search, FindEntry* entry) override {
    WIN32_FIND_DATAA data;
    if (!FindNextFileA(AsHandle(search), &data)) return false;
    CopyEntry(data, entry);
    return true;
  }

  void CloseSearch(SearchHandle* search) override { FindClose(AsHandle(search)); }

  bool RemoveFile(const char* path) override {
    return !IsWineAlias(path) && DeleteFileA(path) != 0;
  }
  bool RemoveDir(const char* path) override {
    return !IsWineAlias(path) && RemoveDirectoryA(path) != 0;
  }
  bool MakeDir(const char* path) override { return CreateDirectoryA(path, nullptr) != 0; }
  uint32_t Attributes(const char* path) override {
    uint32_t attributes = GetFileAttributesA(path);
    // Under Wine "link\\" reads through the link, but the path names the link itself.
    std::size_t length = std::strlen(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && length > 0 && IsSeparator(path[length - 1]) &&
        IsWineAlias(path)) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
  }
  bool ChangeAttributes(const char* path, uint32_t attributes) override {
    return !IsWineAlias(path) && SetFileAttributesA(path, attributes) != 0;
  }
  void Pause(uint32_t milliseconds) override { Sleep(milliseconds); }

  ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) override {
    ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument, ReferenceOwnModule()};
    if (start == nullptr) return nullptr;
    HMODULE module = start->module;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &id);
    if (thread == nullptr) {
      delete start;
      if (module != nullptr) FreeLibrary(module);
      return nullptr;
    }
    if (threadId != nullptr) *threadId = id;
    return reinterpret_cast<ThreadHandle*>(thread);
  }

  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override {
    return WaitForSingleObject(AsHandle(thread), milliseconds) == WAIT_OBJECT_0;
  }

  void ReleaseThread(ThreadHandle* thread) override { CloseHandle(AsHandle(thread)); }

  EventHandle* NewEvent() override {
    return reinterpret_cast<EventHandle*>(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  }
  void SignalEvent(EventHandle* event) override { SetEvent(AsHandle(event)); }
  bool WaitEvent(EventHandle* event, uint32_t milliseconds) override {
    return WaitForSingleObject(AsHandle(event), milliseconds) == WAIT_OBJECT_0;
  }
  void ReleaseEvent(EventHandle* event) override { CloseHandle(AsHandle(event)); }
};

}  // namespace

Platform& Platform::Default() {
  // Never destroyed: worker threads may outlive the static objects of the library.
  static Platform* platform = new Win32Platform();
  return *platform;
}

// ---- RecursiveLock ----

static_assert(sizeof(CRITICAL_SECTION) <= 64, "RecursiveLock storage is too small");

namespace {
CRITICAL_SECTION* NativeLock(unsigned char* storage) {
  return reinterpret_cast<CRITICAL_SECTION*>(storage);
}
}  // namespace

RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(NativeLock(storage_)); }
void RecursiveLock::lock() { EnterCriticalSection(NativeLock(storage_)); }
void RecursiveLock::unlock() { LeaveCriticalSection(NativeLock(storage_)); }
bool RecursiveLock::try_lock() { return TryEnterCriticalSection(NativeLock(storage_)) != 0; }

}  // namespace diskspace
