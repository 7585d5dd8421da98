/*
 * Asks the operating system for a volume's free and total bytes and for its file system's name,
 * once with Windows calls and once with POSIX ones. A failed query gives false and leaves the
 * caller's figures as they were, or gives an empty name. Outside Windows the name comes from the
 * kernel's mount table, matched against the resolved root.
 */
#include "host/volume_info.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace diskspace_tool {

#ifdef _WIN32
bool ReadVolumeBytes(const std::string& root, VolumeBytes* bytes) {
  ULARGE_INTEGER available, total, free;
  if (!GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free)) return false;
  bytes->free = available.QuadPart;
  bytes->total = total.QuadPart;
  return true;
}

std::string FileSystemType(const std::string& root) {
  char name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                             sizeof name)) {
    return std::string();
  }
  return name;
}
#else
bool ReadVolumeBytes(const std::string& root, VolumeBytes* bytes) {
  struct statvfs info;
  if (statvfs(root.c_str(), &info) != 0) return false;
  // f_bavail leaves out the blocks reserved for root, and f_frsize is the unit of both counts. The
  // cast comes first so that the product is taken in 64 bits.
  bytes->free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  bytes->total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
  return true;
}

namespace {

// A mount point as /proc/self/mountinfo writes it: blanks, tabs, newlines and backslashes
// as three octal digits.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // \040 becomes a blank, as octal 40 is 32; a backslash without three octal digits after it
    // stays.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Contains(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return true;
  // /mnt/a holds /mnt/a/x but not /mnt/ab, hence the look at the character after the prefix.
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

}  // namespace

// The type of the last mount, in the table's order, whose mount point holds the root: the
// one on top.
std::string FileSystemType(const std::string& root) {
  char resolved[PATH_MAX];
  if (realpath(root.c_str(), resolved) == nullptr) return std::string();
  const std::string path = resolved;
  std::ifstream table("/proc/self/mountinfo");
  std::string line, type;
  std::size_t longest = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, source, mountPoint, field;
    fields >> id >> parent >> device >> source >> mountPoint;
    mountPoint = Unescaped(mountPoint);
    // The number of optional fields varies, so the type is found by the lone dash before it.
    while (fields >> field && field != "-") {
    }
    std::string fsType;
    fields >> fsType;
    // For /data/x, mounts on /, /data and /data again have lengths 1, 5 and 5: the longest wins,
    // and the later of equals.
    if (!Contains(mountPoint, path) || mountPoint.size() < longest) continue;
    longest = mountPoint.size();
    type = fsType;
  }
  return type;
}
#endif

}  // namespace diskspace_tool
