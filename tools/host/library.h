// The library, loaded at run time the way a host loads it: LoadLibrary and GetProcAddress
// with the decorated names on 32-bit Windows ("_DISK_Init@20"), dlopen and dlsym with the
// plain names elsewhere. Loading fails unless every export resolves, so every run of the
// tool also proves the exported surface.
#ifndef DISKSPACE_TOOLS_HOST_LIBRARY_H_
#define DISKSPACE_TOOLS_HOST_LIBRARY_H_

#include <string>

#include "diskspace.h"

namespace diskspace_tool {

struct DiskLibrary {
  int32_t(DISK_CALL* Init)(char mode, uint32_t cleanupMB, uint32_t reserveMB,
                           const char* letters, int32_t count) = nullptr;
  void(DISK_CALL* Done)() = nullptr;
  void(DISK_CALL* RegisterDeleteFileCallback)(DeleteFileCallback callback,
                                              DISK_USERVALUE userValue) = nullptr;
  void(DISK_CALL* SetRootDirectoryFlag)(const char* text, int32_t length) = nullptr;
  int32_t(DISK_CALL* Start)() = nullptr;
  int32_t(DISK_CALL* Stop)() = nullptr;
  int32_t(DISK_CALL* GetSystemDiskSequence)(char* buffer, int32_t length) = nullptr;
  int32_t(DISK_CALL* SetDiskSequence)(const char* letters, int32_t count) = nullptr;
  int32_t(DISK_CALL* GetDiskSequence)(char* buffer, int32_t length) = nullptr;
  int32_t(DISK_CALL* GetDiskKey)() = nullptr;
  void(DISK_CALL* ReleaseDiskKey)(int32_t key) = nullptr;
  int32_t(DISK_CALL* GetCurrentDisk)(int32_t key) = nullptr;
  int32_t(DISK_CALL* GetDiskTotal)() = nullptr;
  int32_t(DISK_CALL* GetCurrentDiskTotal)() = nullptr;
  int32_t(DISK_CALL* IsDirectory)(const char* path) = nullptr;
  // DISK_CreateDirectory (<windows.h> defines a CreateDirectory macro).
  int32_t(DISK_CALL* CreateDirectoryPath)(const char* path) = nullptr;
  int32_t(DISK_CALL* CreateDirectoryByFileName)(const char* fileName) = nullptr;
  int32_t(DISK_CALL* IsEmptyFolder)(const char* path, int32_t flag) = nullptr;
  int32_t(DISK_CALL* DestoryDirectory)(const char* path, DeleteFileCallback callback,
                                       DISK_USERVALUE userValue) = nullptr;
  uint32_t(DISK_CALL* GetDiskFreeSize)(char letter) = nullptr;
  uint32_t(DISK_CALL* GetDiskTotalSize)(char letter) = nullptr;
#if !defined(_WIN32)
  int32_t(DISK_CALL* GetDriveRoot)(char letter, char* buffer, int32_t length) = nullptr;
  int32_t(DISK_CALL* GetDriveSource)() = nullptr;
  int32_t(DISK_CALL* GetPassedOverDriveEntry)(int32_t index, char* buffer, int32_t length) = nullptr;
#endif

  // Loads the library from `path` (the one beside the program when empty); on failure
  // returns false with the reason in `error`. The library stays loaded until the process
  // ends.
  bool Load(const std::string& path, std::string* error);
};

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_LIBRARY_H_
