#include "host/library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

// The export's names, spelled from its table entry.
#define DISKSPACE_EXPORT_NAME(name, stackBytes) \
  ExportName { #name, "_" #name "@" #stackBytes }

namespace diskspace_tool {
namespace {

#ifdef _WIN32
const char kDefaultLibrary[] = "diskspace.dll";
#else
const char kDefaultLibrary[] = "libdiskspace.so.1";
#endif

template <typename Function>
bool Bind(LibraryModule module, Function* slot, const ExportName& name, std::string* error) {
  void* address = FindSymbol(module, name.exported());
  if (address == nullptr) {
    *error = std::string("the library does not export ") + name.exported();
    return false;
  }
  *slot = reinterpret_cast<Function>(address);
  return true;
}

// The library that goes with the program: on Windows the DLL beside it (LoadLibrary looks
// there first); on Linux libdiskspace.so.1 in lib/ next to the program's bin/, as the build
// lays them out, or in the library directory of the prefix the program is installed in
// (lib/<triplet> for the Debian package), else wherever the dynamic loader finds it. The
// path is spelled out because dlopen under a sanitizer's interceptor does not see the
// program's own run path.
std::string DefaultLibrary() {
#ifndef _WIN32
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string prefix(self, static_cast<std::size_t>(n));
    prefix = prefix.substr(0, prefix.rfind('/'));
    prefix = prefix.substr(0, prefix.rfind('/') + 1);
    for (const char* directory : {"lib", DISKSPACE_INSTALL_LIBDIR}) {
      const std::string path = prefix + directory + "/" + kDefaultLibrary;
      if (access(path.c_str(), R_OK) == 0) return path;
    }
  }
#endif
  return kDefaultLibrary;
}

}  // namespace

const char* ExportName::exported() const {
#if defined(_WIN32) && !defined(_WIN64)
  return decorated;
#else
  return plain;
#endif
}

const std::vector<ExportName>& ExportNames() {
#define DISKSPACE_NAME_ENTRY(name, stackBytes, result, parameters) \
  DISKSPACE_EXPORT_NAME(name, stackBytes),
  static const std::vector<ExportName> names = {DISKSPACE_BUILD_EXPORTS(DISKSPACE_NAME_ENTRY)};
#undef DISKSPACE_NAME_ENTRY
  return names;
}

LibraryModule OpenLibrary(const std::string& path, std::string* error) {
#ifdef _WIN32
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *error = "cannot load " + path;
  return reinterpret_cast<LibraryModule>(module);
#else
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) *error = dlerror();
  return module;
#endif
}

void* FindSymbol(LibraryModule module, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return dlsym(module, name);
#endif
}

bool ResolveExports(LibraryModule module, DiskLibrary* exports, std::string* error) {
#define DISKSPACE_BIND_EXPORT(name, stackBytes, result, parameters)                    \
  if (!Bind(module, &exports->name, DISKSPACE_EXPORT_NAME(name, stackBytes), error)) { \
    return false;                                                                      \
  }
  DISKSPACE_BUILD_EXPORTS(DISKSPACE_BIND_EXPORT)
#undef DISKSPACE_BIND_EXPORT
  return true;
}

bool CloseLibrary(LibraryModule module) {
#ifdef _WIN32
  return FreeLibrary(static_cast<HMODULE>(module)) != 0;
#else
  return dlclose(module) == 0;
#endif
}

bool DiskLibrary::Load(const std::string& path, std::string* error) {
  LibraryModule module = OpenLibrary(path.empty() ? DefaultLibrary() : path, error);
  return module != nullptr && ResolveExports(module, this, error);
}

}  // namespace diskspace_tool
