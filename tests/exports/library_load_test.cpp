// Loading the library the way a host does: nothing happens at load (no thread starts), and
// every export of the .def file resolves by its exact name (decorated on Windows).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

namespace {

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
int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
using Library = HMODULE;
Library Open() { return LoadLibraryA(DISKSPACE_LIBRARY_NAME); }
void* Find(Library library, const std::string& name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name.c_str()));
}
void Close(Library library) { FreeLibrary(library); }
#else
int ThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* d = readdir(tasks)) count += d->d_name[0] != '.';
  closedir(tasks);
  return count;
}
using Library = void*;
Library Open() { return dlopen(DISKSPACE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL); }
void* Find(Library library, const std::string& name) { return dlsym(library, name.c_str()); }
void Close(Library library) { dlclose(library); }
#endif

TEST(LibraryLoad, NothingHappensAtLoadAndEveryExportResolves) {
  std::vector<ExportName> names = ExportsOfDefFile();
  ASSERT_FALSE(names.empty()) << DISKSPACE_DEF_FILE;

  int before = ThreadCount();
  Library library = Open();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ThreadCount(), before) << "loading starts no thread";

  for (const ExportName& name : names) {
#ifdef _WIN32
    EXPECT_NE(Find(library, name.decorated), nullptr) << name.decorated;
    EXPECT_EQ(Find(library, name.plain), nullptr) << name.plain << " must not be exported";
#else
    EXPECT_NE(Find(library, name.plain), nullptr) << name.plain;
#endif
  }
  Close(library);
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
