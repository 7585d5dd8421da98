// The Win32 backend: the real calls, nothing more.
#include <windows.h>

#include <cstring>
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

class Win32Platform final : public Platform {
 public:
  uint32_t LogicalDriveMask() override { return GetLogicalDrives(); }

  int DriveType(const char* root) override { return static_cast<int>(GetDriveTypeA(root)); }

  bool SystemDirectory(char* buffer, std::size_t size) override {
    UINT length = GetSystemDirectoryA(buffer, static_cast<UINT>(size));
    return length > 0 && length < size;
  }

  bool DiskSpace(const char* drive, SpaceKind kind, uint64_t* bytes) override {
    ULARGE_INTEGER value;
    BOOL ok = kind == SpaceKind::kFreeToCaller
                  ? GetDiskFreeSpaceExA(drive, &value, nullptr, nullptr)
                  : GetDiskFreeSpaceExA(drive, nullptr, &value, nullptr);
    if (!ok) return false;
    *bytes = value.QuadPart;
    return true;
  }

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

  bool RemoveFile(const char* path) override { return DeleteFileA(path) != 0; }
  bool RemoveDir(const char* path) override { return RemoveDirectoryA(path) != 0; }
  bool MakeDir(const char* path) override { return CreateDirectoryA(path, nullptr) != 0; }
  uint32_t Attributes(const char* path) override { return GetFileAttributesA(path); }
  bool ChangeAttributes(const char* path, uint32_t attributes) override {
    return SetFileAttributesA(path, attributes) != 0;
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
