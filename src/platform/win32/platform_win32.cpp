// The Win32 backend: the real calls. Directories are held open and reached through their
// handles (held_directory.h); under Wine every handle on an entry is also checked not to be
// a Unix symbolic link's target (wine_alias.h).
#include <windows.h>

#include <new>

#include "platform/path_syntax.h"
#include "platform/platform.h"
#include "platform/recursive_lock.h"
#include "platform/win32/drive_pins.h"
#include "platform/win32/held_directory.h"
#include "platform/win32/native_file.h"
#include "platform/win32/pauses.h"
#include "platform/win32/wine_alias.h"

namespace diskspace {
namespace {

HANDLE AsHandle(void* handle) { return static_cast<HANDLE>(handle); }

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

// Flushes the root of drive `letter`, held as the volume the letter stands for and opened
// again through its handle with write access, which a flush needs. Under Wine the flush is
// an fsync of the root directory, which does not commit btrfs: the space of deleted files
// shows there only at the file system's own next commit.
bool FlushDriveRoot(char letter) {
  DirectoryHandle* root = win32::OpenDriveRootDirectory(letter);
  if (root == nullptr) return false;
  HANDLE writable = win32::OpenItself(root->handle, FILE_WRITE_DATA);
  win32::CloseHeldDirectory(root);
  if (writable == nullptr) return false;
  const bool flushed = FlushFileBuffers(writable) != 0;
  CloseHandle(writable);
  return flushed;
}

class Win32Platform final : public Platform {
 public:
  uint32_t LogicalDriveMask() override {
    const uint32_t mask = GetLogicalDrives();
    win32::PinDriveRoots(mask);  // what each letter stands for, from this enumeration on
    return mask;
  }

  int DriveType(const char* root) override { return static_cast<int>(GetDriveTypeA(root)); }

  bool SystemDirectory(char* buffer, std::size_t size) override {
    UINT length = GetSystemDirectoryA(buffer, static_cast<UINT>(size));
    return length > 0 && length < size;
  }

  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    // A drive ("D:") is measured only while its root shows what its letter stood for.
    if (drive[0] != '\0' && drive[1] == ':' && drive[2] == '\0') {
      return win32::MeasurePinnedDrive(drive[0], freeToCaller, total);
    }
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

  // NTFS, ReFS and FAT account writes and deletions at once. Under Wine the Unix file system
  // behind a drive cannot be told: Wine names every one NTFS.
  SpaceAccounting SpaceAccountingOf(const char*) override {
    return win32::RunsUnderWine() ? SpaceAccounting::kUnknown : SpaceAccounting::kAtOnce;
  }
  bool FlushVolume(const char* drive) override {
    if (drive[0] == '\0' || drive[1] != ':' || drive[2] != '\0') return false;
    return FlushDriveRoot(drive[0]);
  }

  DirectoryHandle* OpenDirectory(const char* path) override {
    return win32::OpenDirectoryAtPath(path);
  }
  DirectoryHandle* OpenDriveRoot(char letter) override {
    return win32::OpenDriveRootDirectory(letter);
  }
  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override {
    return win32::OpenListedSubdirectory(*parent, entry);
  }
  void CloseDirectory(DirectoryHandle* directory) override {
    win32::CloseHeldDirectory(directory);
  }
  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override {
    return win32::ReadListedEntry(*directory, entry);
  }
  void RewindDirectory(DirectoryHandle* directory) override { win32::RewindListing(*directory); }
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override {
    return win32::LookUpEntry(*directory, name, entry);
  }
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override {
    return win32::RemoveFileEntry(*directory, name);
  }
  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override {
    return win32::RemoveDirectoryEntry(*directory, name);
  }
  // A read-only directory lets its entries go on Windows: there is nothing to lift.
  bool LiftEntryProtection(DirectoryHandle*, uint32_t*) override { return false; }
  void RestoreProtection(DirectoryHandle*, uint32_t) override {}
  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override {
    return win32::ChangeEntryAttributes(*directory, name, attributes);
  }
  bool IsVolumeRoot(DirectoryHandle* directory) override {
    return win32::IsVolumeOrDriveRoot(*directory);
  }

  bool MakeDir(const char* path) override { return win32::MakeDirectoryAtPath(path); }
  uint32_t Attributes(const char* path) override { return win32::PathAttributes(path); }
  void Pause(uint32_t milliseconds) override { win32::Pause(milliseconds); }
  void BeginPauses() override { win32::BeginPauses(); }
  void EndPauses() override { win32::EndPauses(); }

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

PathSyntax SystemPathSyntax() { return PathSyntax::kWin32; }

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
