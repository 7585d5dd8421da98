/*
 * Builds backslash-separated test paths, creates files at them, and picks the directory in which
 * trees are made. Paths are plain strings until MakeRawFile hands one to the system, converting it
 * to wide characters on Windows and to forward slashes elsewhere. TreeParent relies on VolumeRoot
 * and falls back to the temporary directory when that returns an empty path.
 */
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
  // The error_code overload keeps a failed return from throwing, which in a destructor would end
  // the program.
  fs::current_path(previous_, ec);
}

fs::path VolumeRoot(char letter, std::string* kind) {
  std::vector<TestVolume> volumes = LoadTestVolumes();
  const TestVolume* volume = FindTestVolume(volumes, letter);
  // `kind` keeps its old value here.
  if (volume == nullptr) return fs::path();
  if (kind != nullptr) *kind = volume->kind;
#ifdef _WIN32
  return fs::path(std::string(1, letter) + ":\\");
#else
  return fs::path(volume->hostPath);
#endif
}

fs::path TreeParent() {
  static const fs::path parent = [] {
    const fs::path root = VolumeRoot('L');
    return root.empty() ? fs::temp_directory_path() : root;
  }();
  return parent;
}

// From "D:", length 8 and component 3 give "D:\aaa\b"; length 7 gives "D:\aaab", whose last name
// exceeds `component` by one. A base already long enough comes back unchanged.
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
    // Only the first backslash of a run ends a prefix: "D:\a\\b" gives "D:", "D:\a" and the whole.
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
    // This prefix turns off path normalization, so the name must already be absolute.
    name = std::wstring(L"\\\\?\\") + full;
  }
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
#else
  std::string posixPath = path;
  std::replace(posixPath.begin(), posixPath.end(), '\\', '/');
  // The "x" makes an existing file a failure, as CREATE_NEW does.
  std::FILE* file = std::fopen(posixPath.c_str(), "wx");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
#endif
}

}  // namespace testing
}  // namespace diskspace
