#include "platform/win32/drive_pins.h"

#include <windows.h>
#include <winternl.h>

#include "platform/win32/native_file.h"
#include "platform/win32/wine_alias.h"

namespace diskspace {
namespace win32 {
namespace {

// What a root showed: its volume's serial number (0 under Wine, which makes it up) and its
// file number within the volume.
struct RootIdentity {
  bool known = false;
  uint32_t volume = 0;
  uint64_t number = 0;
  bool operator==(const RootIdentity& other) const {
    return known == other.known && volume == other.volume && number == other.number;
  }
};

// The pins, by letter ('A' is 0).
SRWLOCK g_pinLock = SRWLOCK_INIT;
RootIdentity g_pins[26];

int LetterIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// The root of drive 'A' + `index`, opened to be told and measured; INVALID_HANDLE_VALUE when
// it cannot be. A drive without its medium fails without an "insert a disk" box.
HANDLE OpenRoot(int index) {
  const char root[] = {static_cast<char>('A' + index), ':', '\\', '\0'};
  DWORD previousMode = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != 0;
  HANDLE handle = CreateFileA(root, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (quiet) SetThreadErrorMode(previousMode, nullptr);
  return handle;
}

RootIdentity Tell(HANDLE root) {
  RootIdentity identity;
  if (RunsUnderWine()) {
    // The serial number would cost a round trip to Wine's volume manager and tell nothing.
    identity.known = FileNumber(root, &identity.number);
    return identity;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(root, &info)) {
    identity.known = true;
    identity.volume = info.dwVolumeSerialNumber;
    identity.number = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return identity;
}

// True when `identity` is what was pinned for the letter; a letter without a pin takes it.
bool Confirm(int index, const RootIdentity& identity) {
  AcquireSRWLockExclusive(&g_pinLock);
  if (!g_pins[index].known) g_pins[index] = identity;
  const bool same = g_pins[index] == identity;
  ReleaseSRWLockExclusive(&g_pinLock);
  return same;
}

// FILE_FS_FULL_SIZE_INFORMATION, which GetDiskFreeSpaceEx reads too.
struct FullSize {
  LARGE_INTEGER totalUnits;
  LARGE_INTEGER callerAvailableUnits;
  LARGE_INTEGER actualAvailableUnits;
  ULONG sectorsPerUnit;
  ULONG bytesPerSector;
};
constexpr ULONG kFileFsFullSizeInformation = 7;
using QueryVolumeFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);

// The space of the volume that `root` lies on, as GetDiskFreeSpaceEx tells it, but of this
// very handle rather than of what a path names a moment later.
bool MeasureVolume(HANDLE root, uint64_t* freeToCaller, uint64_t* total) {
  static const QueryVolumeFn query = [] {
    FARPROC found = GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryVolumeInformationFile");
    return reinterpret_cast<QueryVolumeFn>(reinterpret_cast<void*>(found));
  }();
  FullSize size;
  IO_STATUS_BLOCK status;
  if (query == nullptr ||
      !NT_SUCCESS(query(root, &status, &size, sizeof size, kFileFsFullSizeInformation))) {
    return false;
  }
  const uint64_t unit = static_cast<uint64_t>(size.sectorsPerUnit) * size.bytesPerSector;
  if (freeToCaller != nullptr) {
    *freeToCaller = static_cast<uint64_t>(size.callerAvailableUnits.QuadPart) * unit;
  }
  if (total != nullptr) *total = static_cast<uint64_t>(size.totalUnits.QuadPart) * unit;
  return true;
}

}  // namespace

void PinDriveRoots(uint32_t mask) {
  RootIdentity found[26];
  for (int index = 0; index < 26; ++index) {
    const char root[] = {static_cast<char>('A' + index), ':', '\\', '\0'};
    if ((mask & (1u << index)) == 0 || GetDriveTypeA(root) != DRIVE_FIXED) continue;
    HANDLE handle = OpenRoot(index);
    if (handle == INVALID_HANDLE_VALUE) continue;  // pinned at its first measurement
    found[index] = Tell(handle);
    CloseHandle(handle);
  }
  AcquireSRWLockExclusive(&g_pinLock);
  for (int index = 0; index < 26; ++index) g_pins[index] = found[index];
  ReleaseSRWLockExclusive(&g_pinLock);
}

bool MeasurePinnedDrive(char letter, uint64_t* freeToCaller, uint64_t* total) {
  const int index = LetterIndex(letter);
  if (index < 0) return false;
  HANDLE root = OpenRoot(index);
  if (root == INVALID_HANDLE_VALUE) return false;
  const RootIdentity identity = Tell(root);
  const bool measured = identity.known && Confirm(index, identity) &&
                        MeasureVolume(root, freeToCaller, total);
  CloseHandle(root);
  return measured;
}

}  // namespace win32
}  // namespace diskspace
