#include "host/library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace diskspace_tool {
namespace {

#ifdef _WIN32
const char kDefaultLibrary[] = "diskspace.dll";
#else
const char kDefaultLibrary[] = "libdiskspace.so.1";
#endif

// The library that goes with this program: on Windows the DLL beside it (LoadLibrary looks
// there first); on Linux lib/libdiskspace.so.1 next to the program's bin/, as the build
// and the installed package lay them out, else wherever the dynamic loader finds it. The
// path is spelled out because dlopen under a sanitizer's interceptor does not see the
// program's own run path.
std::string DefaultLibrary() {
#ifndef _WIN32
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/'));
    path = path.substr(0, path.rfind('/') + 1) + "lib/" + kDefaultLibrary;
    if (access(path.c_str(), R_OK) == 0) return path;
  }
#endif
  return kDefaultLibrary;
}

class Resolver {
 public:
  bool Open(const std::string& path, std::string* error) {
#ifdef _WIN32
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) *error = "cannot load " + path;
#else
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) *error = dlerror();
#endif
    return module_ != nullptr;
  }

  // `decorated` is the 32-bit Windows export name ("_DISK_Init@20"); elsewhere the name
  // between the underscore and the @ is exported.
  template <typename Fn>
  bool Bind(Fn* slot, const std::string& decorated, std::string* error) {
#if defined(_WIN32) && !defined(_WIN64)
    const std::string name = decorated;
#else
    const std::string name = decorated.substr(1, decorated.find('@') - 1);
#endif
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
#else
    void* address = dlsym(module_, name.c_str());
#endif
    if (address == nullptr) {
      *error = "the library does not export " + name;
      return false;
    }
    *slot = reinterpret_cast<Fn>(address);
    return true;
  }

 private:
#ifdef _WIN32
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
};

}  // namespace

bool DiskLibrary::Load(const std::string& path, std::string* error) {
  Resolver library;
  if (!library.Open(path.empty() ? DefaultLibrary() : path, error)) return false;
  return library.Bind(&Init, "_DISK_Init@20", error) &&
         library.Bind(&Done, "_DISK_Done@0", error) &&
         library.Bind(&RegisterDeleteFileCallback, "_DISK_RegisterDeleteFileCallback@8", error) &&
         library.Bind(&SetRootDirectoryFlag, "_DISK_SetRootDirectoryFlag@8", error) &&
         library.Bind(&Start, "_DISK_Start@0", error) &&
         library.Bind(&Stop, "_DISK_Stop@0", error) &&
         library.Bind(&GetSystemDiskSequence, "_DISK_GetSystemDiskSequence@8", error) &&
         library.Bind(&SetDiskSequence, "_DISK_SetDiskSequence@8", error) &&
         library.Bind(&GetDiskSequence, "_DISK_GetDiskSequence@8", error) &&
         library.Bind(&GetDiskKey, "_DISK_GetDiskKey@0", error) &&
         library.Bind(&ReleaseDiskKey, "_DISK_ReleaseDiskKey@4", error) &&
         library.Bind(&GetCurrentDisk, "_DISK_GetCurrentDisk@4", error) &&
         library.Bind(&GetDiskTotal, "_DISK_GetDiskTotal@0", error) &&
         library.Bind(&GetCurrentDiskTotal, "_DISK_GetCurrentDiskTotal@0", error) &&
         library.Bind(&IsDirectory, "_DISK_IsDirectory@4", error) &&
         library.Bind(&CreateDirectoryPath, "_DISK_CreateDirectory@4", error) &&
         library.Bind(&CreateDirectoryByFileName, "_DISK_CreateDirectoryByFileName@4", error) &&
         library.Bind(&IsEmptyFolder, "_DISK_IsEmptyFolder@8", error) &&
         library.Bind(&DestoryDirectory, "_DISK_DestoryDirectory@12", error) &&
         library.Bind(&GetDiskFreeSize, "_DISK_GetDiskFreeSize@4", error) &&
#if !defined(_WIN32)
         library.Bind(&GetDriveRoot, "_DISK_GetDriveRoot@12", error) &&
         library.Bind(&GetDriveSource, "_DISK_GetDriveSource@0", error) &&
         library.Bind(&GetPassedOverDriveEntry, "_DISK_GetPassedOverDriveEntry@12", error) &&
#endif
         library.Bind(&GetDiskTotalSize, "_DISK_GetDiskTotalSize@4", error);
}

}  // namespace diskspace_tool
