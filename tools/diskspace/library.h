// The library, loaded at run time the way a host loads it: LoadLibrary and GetProcAddress
// with the decorated names on Windows, dlopen and dlsym elsewhere. Loading fails unless
// every export resolves, so the tool also proves the exported surface.
#ifndef DISKSPACE_TOOLS_LIBRARY_H_
#define DISKSPACE_TOOLS_LIBRARY_H_

#include <string>

#include "diskspace.h"

namespace diskspace_tool {

struct DiskLibrary {
  uint32_t(DISK_CALL* GetDiskFreeSize)(char letter) = nullptr;
  uint32_t(DISK_CALL* GetDiskTotalSize)(char letter) = nullptr;
#if !defined(_WIN32)
  int32_t(DISK_CALL* GetDriveRoot)(char letter, char* buffer, int32_t length) = nullptr;
#endif

  // Loads the library from `path` (the one next to the program when empty); on failure
  // returns false with the reason in `error`.
  bool Load(const std::string& path, std::string* error);
};

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_LIBRARY_H_
