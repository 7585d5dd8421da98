// The library, loaded at run time the way a host loads it: LoadLibrary and GetProcAddress
// with the decorated names on 32-bit Windows ("_DISK_Init@20"), dlopen and dlsym with the
// plain names elsewhere. Every export of the library's export table
// (src/exports/export_table.h) must resolve, so every run of a host program also proves
// the exported surface.
#ifndef DISKSPACE_TOOLS_HOST_LIBRARY_H_
#define DISKSPACE_TOOLS_HOST_LIBRARY_H_

#include <string>
#include <vector>

#include "diskspace.h"
#include "exports/export_table.h"

namespace diskspace_tool {

// The exports of this build, each a member named as the export is: disk.DISK_Init(...).
struct DiskLibrary {
#define DISKSPACE_EXPORT_MEMBER(name, stackBytes, result, parameters) \
  result(DISK_CALL* name) parameters = nullptr;
  DISKSPACE_BUILD_EXPORTS(DISKSPACE_EXPORT_MEMBER)
#undef DISKSPACE_EXPORT_MEMBER

  // Loads the library from `path` (the one that goes with the program when empty); on
  // failure returns false with the reason in `error`. The library stays loaded until the
  // process ends.
  bool Load(const std::string& path, std::string* error);
};

struct ExportName {
  const char* plain;      // "DISK_Init"
  const char* decorated;  // "_DISK_Init@20"
  // The name this build's library exports: the decorated one on 32-bit Windows.
  const char* exported() const;
};

// The exports of this build, in the table's order.
const std::vector<ExportName>& ExportNames();

// The library as a module, for a host that also lets go of it again (the test suites).
using LibraryModule = void*;

// Null on failure, with the reason in `error`.
LibraryModule OpenLibrary(const std::string& path, std::string* error);
// The address of the symbol `name`, looked up exactly as given; null when there is none.
void* FindSymbol(LibraryModule module, const char* name);
// Resolves every member of `exports`; false, naming the first export missing, when one is.
bool ResolveExports(LibraryModule module, DiskLibrary* exports, std::string* error);
// FreeLibrary or dlclose; true when the system took the reference back.
bool CloseLibrary(LibraryModule module);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_LIBRARY_H_
