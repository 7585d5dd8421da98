// The product library loaded at run time as a host loads it, for the suites that load it
// so: by the name that DISKSPACE_LIBRARY_NAME gives such a suite (the DLL's name, or the
// shared library's path), with every export of the export table resolved by the host
// programs' own loader (tools/host/library.h), under its decorated name on 32-bit Windows.
#ifndef DISKSPACE_TESTS_SUPPORT_LOADED_LIBRARY_H_
#define DISKSPACE_TESTS_SUPPORT_LOADED_LIBRARY_H_

#include <string>

#include "host/library.h"

namespace diskspace {
namespace testing {

class LoadedLibrary {
 public:
  // Loads the library and resolves its exports; ok() tells whether both went.
  explicit LoadedLibrary(const std::string& name);
  // Leaves the library loaded: only Unload lets go of it, as a host that ends with worker
  // threads running never does.
  ~LoadedLibrary() = default;
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  bool ok() const { return module_ != nullptr && error_.empty(); }
  // Why it did not load, or the first export that did not resolve.
  const std::string& error() const { return error_; }
  const diskspace_tool::DiskLibrary& exports() const { return exports_; }
  // The module handle (an HMODULE on Windows), also after Unload, to compare with.
  diskspace_tool::LibraryModule module() const { return module_; }

  // FreeLibrary or dlclose, once; true when the system took the reference back.
  bool Unload();

 private:
  diskspace_tool::LibraryModule module_ = nullptr;
  diskspace_tool::DiskLibrary exports_;
  std::string error_;
  bool unloaded_ = false;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_LOADED_LIBRARY_H_
