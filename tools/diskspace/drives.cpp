/*
 * Wraps the library's buffer-filling calls as strings and translates between its drive-letter
 * paths and the paths of the host. On Windows the two forms are the same; elsewhere the root the
 * library reports for a letter replaces the "C:" part and backslashes become slashes.
 */
#include "drives.h"

#include <algorithm>
#include <cstring>

namespace diskspace_tool {
namespace {

constexpr int32_t kLetterBuffer = 32;  // more than the 23 letters C to Y
constexpr uint32_t kDefaultCleanupMB = 800;
constexpr uint32_t kDefaultReserveMB = 200;

std::string Letters(const char (&buffer)[kLetterBuffer]) {
  // The length is bounded by the array, so a completely filled buffer without a terminator is
  // still read within its 32 bytes.
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

#ifndef _WIN32
bool IsDrivePath(const std::string& path) {
  return path.size() >= 2 && path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':';
}
#endif

}  // namespace

std::string ReadSystemDiskList(const DiskLibrary& disk) {
  char buffer[kLetterBuffer] = {};
  disk.GetSystemDiskSequence(buffer, sizeof buffer);
  return Letters(buffer);
}

std::string ReadDiskSequence(const DiskLibrary& disk) {
  char buffer[kLetterBuffer] = {};
  disk.GetDiskSequence(buffer, sizeof buffer);
  return Letters(buffer);
}

// The list is read between Init and Done and copied into a string before Done.
std::string DiscoverFixedDrives(const DiskLibrary& disk) {
  disk.Init(0, kDefaultCleanupMB, kDefaultReserveMB, nullptr, 0);
  std::string letters = ReadSystemDiskList(disk);
  disk.Done();
  return letters;
}

std::string DriveRoot(const DiskLibrary& disk, char letter) {
#ifdef _WIN32
  (void)disk;
  return std::string(1, letter) + ":\\";
#else
  char root[4096];
  if (disk.GetDriveRoot(letter, root, sizeof root) != 1) return std::string();
  return root;
#endif
}

std::string HostPath(const DiskLibrary& disk, const std::string& libraryPath) {
#ifdef _WIN32
  (void)disk;
  return libraryPath;
#else
  std::string path = libraryPath;
  // Only capital letters count as drives; other paths just get their slashes changed.
  if (IsDrivePath(path)) {
    std::string root = DriveRoot(disk, path[0]);
    // Without this, "C:\a" on a drive with no root would become "/a" on the host.
    if (root.empty()) return std::string();
    std::string rest = path.substr(2);
    // Avoids a doubled slash: root "/" with "C:\a" gives "/a".
    if (!root.empty() && root.back() == '/' && !rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    path = root + rest;
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
#endif
}

std::string DisplayPath(const std::string& reported) {
#ifdef _WIN32
  return reported;
#else
  // Only paths starting with a slash are host paths; drive-letter paths keep their backslashes.
  if (reported.empty() || reported[0] != '/') return reported;
  std::string shown = reported;
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
#endif
}

}  // namespace diskspace_tool
