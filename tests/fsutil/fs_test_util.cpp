#include "fsutil/fs_test_util.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/test_volumes.h"

namespace diskspace {
namespace testing {

namespace fs = std::filesystem;

void DISK_CALL Reports::Callback(const char* path, DISK_USERVALUE userValue) {
  Reports* self = reinterpret_cast<Reports*>(userValue);
  {
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->paths_.push_back(path);
  }
  if (self->onReport) self->onReport(path);
}

std::vector<std::string> Reports::paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return paths_;
}

std::multiset<std::string> Reports::Set() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::multiset<std::string>(paths_.begin(), paths_.end());
}

void LoggingPlatform::MarkReadOnly(const std::string& path) {
  std::lock_guard<std::mutex> hold(logMutex_);
  readOnly_.insert(path);
}

std::vector<PlatformCall> LoggingPlatform::Calls() const {
  std::lock_guard<std::mutex> hold(logMutex_);
  return calls_;
}

std::vector<PlatformCall> LoggingPlatform::Calls(const std::string& op) const {
  std::vector<PlatformCall> selected;
  for (const PlatformCall& call : Calls()) {
    if (call.op == op) selected.push_back(call);
  }
  return selected;
}

namespace {

// "dir\." stands for "dir" itself.
std::string WithoutDot(const std::string& path) {
  if (path.size() > 2 && path.compare(path.size() - 2, 2, "\\.") == 0) {
    return path.substr(0, path.size() - 2);
  }
  return path;
}

}  // namespace

bool LoggingPlatform::IsMarked(const std::string& path) const {
  std::lock_guard<std::mutex> hold(logMutex_);
  return readOnly_.count(WithoutDot(path)) != 0;
}

void LoggingPlatform::Log(PlatformCall call) {
  std::lock_guard<std::mutex> hold(logMutex_);
  calls_.push_back(std::move(call));
}

DirectoryHandle* LoggingPlatform::LogOpen(DirectoryHandle* directory, const std::string& what) {
  Log({"open", directory != nullptr ? PathOf(directory) : what, 0, directory != nullptr});
  return directory;
}

DirectoryHandle* LoggingPlatform::OpenDirectory(const char* path) {
  return LogOpen(FaultyPlatform::OpenDirectory(path), path);
}

DirectoryHandle* LoggingPlatform::OpenDriveRoot(char letter) {
  return LogOpen(FaultyPlatform::OpenDriveRoot(letter), std::string(1, letter) + ":\\");
}

DirectoryHandle* LoggingPlatform::OpenSubdirectory(DirectoryHandle* parent,
                                                   const FindEntry& entry) {
  return LogOpen(FaultyPlatform::OpenSubdirectory(parent, entry), PathIn(parent, entry.name));
}

bool LoggingPlatform::LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) {
  if (!FaultyPlatform::LookUp(directory, name, entry)) return false;
  if (IsMarked(PathIn(directory, name))) entry->attributes |= kAttrReadOnly;
  return true;
}

bool LoggingPlatform::RemoveFileAt(DirectoryHandle* directory, const char* name) {
  const std::string path = PathIn(directory, name);
  const bool keptByDirectory = posixDirectories_ && IsMarked(PathOf(directory));
  bool ok = !IsMarked(path) && !keptByDirectory && FaultyPlatform::RemoveFileAt(directory, name);
  Log({"remove-file", path, 0, ok});
  return ok;
}

bool LoggingPlatform::RemoveDirAt(DirectoryHandle* directory, const char* name) {
  const std::string path = PathIn(directory, name);
  bool ok = !IsMarked(path) && FaultyPlatform::RemoveDirAt(directory, name);
  Log({"remove-dir", path, 0, ok});
  return ok;
}

bool LoggingPlatform::ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                                         uint32_t attributes) {
  const std::string path = WithoutDot(PathIn(directory, name));
  bool ok = FaultyPlatform::ChangeAttributesAt(directory, name, attributes);
  if ((attributes & kAttrReadOnly) == 0) {
    std::lock_guard<std::mutex> hold(logMutex_);
    readOnly_.erase(path);
  }
  Log({"change", path, attributes, ok});
  return ok;
}

bool LoggingPlatform::MakeDir(const char* path) {
  bool ok = FaultyPlatform::MakeDir(path);
  Log({"make-dir", path, 0, ok});
  return ok;
}

uint32_t LoggingPlatform::Attributes(const char* path) {
  uint32_t attributes = FaultyPlatform::Attributes(path);
  if (attributes != kInvalidAttributes && IsMarked(path)) attributes |= kAttrReadOnly;
  return attributes;
}

void LoggingPlatform::Pause(uint32_t milliseconds) {
  FaultyPlatform::Pause(milliseconds);
  Log({"pause", std::string(), milliseconds, true});
}

bool SamePath(std::string a, std::string b) {
  std::replace(a.begin(), a.end(), '/', '\\');
  std::replace(b.begin(), b.end(), '/', '\\');
  return a == b;
}

InDirectory::InDirectory(const fs::path& directory) : previous_(fs::current_path()) {
  fs::current_path(directory);
}

InDirectory::~InDirectory() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

fs::path TreeParent() {
  static const fs::path parent = [] {
    std::vector<TestVolume> volumes = LoadTestVolumes();
    const TestVolume* volume = FindTestVolume(volumes, 'L');
    if (volume == nullptr) return fs::temp_directory_path();
#ifdef _WIN32
    return fs::path("L:\\");
#else
    return fs::path(volume->hostPath);
#endif
  }();
  return parent;
}

std::string PathOfLength(const std::string& base, std::size_t length, std::size_t component) {
  std::string path = base;
  char letter = 'a';
  while (path.size() < length) {
    std::size_t left = length - path.size();
    if (left == 1) {  // no room for a separator and a name: lengthen the last name
      path += letter;
      break;
    }
    path += '\\';
    path.append(std::min(component, left - 1), letter);
    letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
  }
  return path;
}

std::vector<std::string> Prefixes(const std::string& path) {
  std::vector<std::string> prefixes;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '\\' && path[i - 1] != '\\') prefixes.push_back(path.substr(0, i));
  }
  prefixes.push_back(path);
  return prefixes;
}

bool MakeRawFile(const std::string& path) {
#ifdef _WIN32
  // The ANSI calls stop at MAX_PATH; longer paths go the wide way, converted as Windows
  // converts the library's 8-bit paths.
  wchar_t wide[4096];
  int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, 4096);
  if (length <= 0) return false;
  std::wstring name = wide;
  if (path.size() >= MAX_PATH) {
    wchar_t full[4096];
    DWORD fullLength = GetFullPathNameW(wide, 4096, full, nullptr);
    if (fullLength == 0 || fullLength >= 4096) return false;
    name = std::wstring(L"\\\\?\\") + full;
  }
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
#else
  std::string posixPath = path;
  std::replace(posixPath.begin(), posixPath.end(), '\\', '/');
  std::FILE* file = std::fopen(posixPath.c_str(), "wx");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
#endif
}

}  // namespace testing
}  // namespace diskspace
