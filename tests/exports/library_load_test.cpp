// Loading the library the way a host does: nothing happens at load (no thread starts), and
// every export of the .def file resolves by its exact name (decorated on Windows).
#include <gtest/gtest.h>

#include "support/process_threads.h"

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using diskspace::testing::ProcessThreadCount;

struct ExportName {
  std::string decorated;  // "_DISK_Init@20"
  std::string plain;      // "DISK_Init"
};

std::vector<ExportName> ExportsOfDefFile() {
  std::ifstream def(DISKSPACE_DEF_FILE);
  std::vector<ExportName> names;
  std::regex line("\"(_(DISK_[A-Za-z]+)@[0-9]+)\"");
  std::string text;
  while (std::getline(def, text)) {
    std::smatch m;
    if (std::regex_search(text, m, line)) names.push_back({m[1], m[2]});
  }
  return names;
}

#ifdef _WIN32
using Library = HMODULE;
Library Open() { return LoadLibraryA(DISKSPACE_LIBRARY_NAME); }
void* Find(Library library, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name.c_str()));
}
void Close(Library library) { FreeLibrary(library); }
#else
using Library = void*;
Library Open() { return dlopen(DISKSPACE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL); }
void* Find(Library library, const std::string& name) { return dlsym(library, name.c_str()); }
void Close(Library library) { dlclose(library); }
#endif

TEST(LibraryLoad, NothingHappensAtLoadAndEveryExportResolves) {
  std::vector<ExportName> names = ExportsOfDefFile();
  ASSERT_FALSE(names.empty()) << DISKSPACE_DEF_FILE;

  int before = ProcessThreadCount();
  Library library = Open();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ProcessThreadCount(), before) << "loading starts no thread";

  for (const ExportName& name : names) {
#ifdef _WIN32
    EXPECT_NE(Find(library, name.decorated), nullptr) << name.decorated;
    EXPECT_EQ(Find(library, name.plain), nullptr) << name.plain << " must not be exported";
#else
    EXPECT_NE(Find(library, name.plain), nullptr) << name.plain;
#endif
  }
#ifndef _WIN32
  for (const char* name : {"DISK_GetDriveRoot", "DISK_GetDriveSource", "DISK_GetPassedOverDriveEntry"}) {
    EXPECT_NE(Find(library, name), nullptr) << name << ", Linux only";
  }
#endif
  Close(library);
  EXPECT_EQ(ProcessThreadCount(), before);
}

}  // namespace
