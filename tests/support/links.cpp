#include "support/links.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#endif

namespace diskspace {
namespace testing {

namespace fs = std::filesystem;

#ifndef _WIN32

bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

bool UnderWine() { return false; }

bool IsSymlink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

void RemoveSymlink(const fs::path& link) {
  if (IsSymlink(link)) {
    std::error_code ec;
    fs::remove(link, ec);
  }
}

#else

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);

UnixNameFn UnixNameFunction() {
  FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  return reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(found));
}

// The Unix path of a Windows path, or "" outside Wine.
std::string UnixPath(const fs::path& path) {
  UnixNameFn unixName = UnixNameFunction();
  if (unixName == nullptr) return std::string();
  char* name = unixName(fs::absolute(path).c_str());
  if (name == nullptr) return std::string();
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a Unix shell command line from Wine. Wine gives no waitable handle for a Unix
// process, so the command writes its exit status to a file that this polls for.
bool RunUnixShell(const std::string& script, const fs::path& statusFile) {
  std::string unixStatus = UnixPath(statusFile);
  if (unixStatus.empty()) return false;
  std::error_code ec;
  fs::remove(statusFile, ec);
  std::string command = "/bin/sh -c \"" + script + "; echo $? > '" + unixStatus + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA("Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(statusFile);
    int status = -1;
    if (in >> status) {
      in.close();
      fs::remove(statusFile, ec);
      return status == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Where the shell leaves its exit status: outside every tree a test looks at.
fs::path StatusFile() {
  static std::atomic<unsigned> counter{0};
  return fs::temp_directory_path() / ("dslink-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(counter++) + ".status");
}

}  // namespace

bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::string unixTarget = UnixPath(target);
  std::string unixLink = UnixPath(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  // Single quotes keep spaces and backslashes; the test paths hold no quote.
  std::string script = "ln -s '" + unixTarget + "' '" + unixLink + "'";
  return RunUnixShell(script, StatusFile());
}

void RemoveSymlink(const fs::path& link) {
  std::string unixLink = UnixPath(link);
  if (!unixLink.empty()) RunUnixShell("test ! -L '" + unixLink + "' || rm '" + unixLink + "'", StatusFile());
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool IsSymlink(const fs::path& path) {
  std::string unixLink = UnixPath(path);
  if (unixLink.empty()) return false;
  return RunUnixShell("test -L '" + unixLink + "'", StatusFile());
}

#endif

}  // namespace testing
}  // namespace diskspace
