/*
 * Fills the function pointers of DiskLibrary from a module opened at run time. Load binds the
 * exports one after another and stops at the first that is missing, so after a false result some
 * pointers may be set and others null.
 */
#include "library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace diskspace_tool {
namespace {

#ifdef _WIN32
const char kDefaultLibrary[] = "diskspace.dll";
#else
const char kDefaultLibrary[] = "libdiskspace.so.1";
#endif

// There is no destructor that closes the module: the pointers bound from it must outlive this
// object, which is a local of Load.
class Resolver {
 public:
  bool Open(const std::string& path, std::string* error) {
#ifdef _WIN32
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) *error = "cannot load " + path;
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call.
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
    std::string name = decorated;
    void* address = reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
#else
    // "_DISK_GetDriveRoot@12" has its @ at index 18, so 17 characters from index 1 give
    // "DISK_GetDriveRoot".
    std::string name = decorated.substr(1, decorated.find('@') - 1);
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(GetProcAddress(module_, name.c_str()));
#else
    void* address = dlsym(module_, name.c_str());
#endif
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
  if (!library.Open(path.empty() ? kDefaultLibrary : path, error)) return false;
  return library.Bind(&GetDiskFreeSize, "_DISK_GetDiskFreeSize@4", error) &&
#if !defined(_WIN32)
         library.Bind(&GetDriveRoot, "_DISK_GetDriveRoot@12", error) &&
#endif
         library.Bind(&GetDiskTotalSize, "_DISK_GetDiskTotalSize@4", error);
}

}  // namespace diskspace_tool
