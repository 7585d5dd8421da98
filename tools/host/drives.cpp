/*
 * Asks the library about its drives and turns the answers into text and host paths. DriveRoot is
 * the base: HostPath puts the root in place of a letter, DisplayPath builds on HostPath, and
 * PinningMap writes the roots back as a drive map. On Linux, ReadDriveOrigin collects where the
 * letters came from and which entries were passed over, and WhyNotADrive picks from that the
 * reason for one letter. The answers reflect the library's state at the time of the call.
 */
#include "host/drives.h"

#include <algorithm>
#include <cstring>

#include "diskspace_data_layout.h"
#include "host/values.h"

namespace diskspace_tool {
namespace {

constexpr int32_t kLetterBuffer = 32;  // more than the 23 letters C to Y
using diskspace::kDefaultCleanupMB;
using diskspace::kDefaultReserveMB;

// The length is bounded by the array, so a buffer filled to its last byte needs no NUL.
std::string Letters(const char (&buffer)[kLetterBuffer]) {
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

#ifndef _WIN32
bool IsDrivePath(const std::string& path) {
  return path.size() >= 2 && path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':';
}
#endif

}  // namespace

std::string ReadSystemDiskList(const DiskLibrary& disk) {
  // Zeroed first, so a call that writes nothing gives an empty list.
  char buffer[kLetterBuffer] = {};
  disk.DISK_GetSystemDiskSequence(buffer, sizeof buffer);
  return Letters(buffer);
}

std::string ReadDiskSequence(const DiskLibrary& disk) {
  char buffer[kLetterBuffer] = {};
  disk.DISK_GetDiskSequence(buffer, sizeof buffer);
  return Letters(buffer);
}

std::string DiscoverFixedDrives(const DiskLibrary& disk) {
  // The list must be read between DISK_Init and DISK_Done, as it belongs to the selected manager.
  // Calling this while another manager is in use would disturb that one.
  disk.DISK_Init(0, kDefaultCleanupMB, kDefaultReserveMB, nullptr, 0);
  std::string letters = ReadSystemDiskList(disk);
  disk.DISK_Done();
  return letters;
}

std::string DriveRoot(const DiskLibrary& disk, char letter) {
#ifdef _WIN32
  (void)disk;
  return std::string(1, letter) + ":\\";
#else
  char root[4096];
  // Any result but 1 counts as no root, and the buffer is then not read.
  if (disk.DISK_GetDriveRoot(letter, root, sizeof root) != 1) return std::string();
  return root;
#endif
}

#ifndef _WIN32
std::string PassedOverReasonText(int32_t reason) {
  switch (reason) {
    case 1: return "not LETTER=PATH";
    case 2: return "the letter is not one of D to Y (C is /; A, B and Z are never drives)";
    case 3: return "the letter is given twice: neither entry is taken";
    case 4: return "the path is not absolute";
    case 5: return "the root is no directory (missing, a file, or out of reach)";
    case 6: return "the root is a symbolic link: name the directory itself";
    case 7: return "the root is already another letter's, or /";
    case 8: return "the map file cannot be read (not a file, no permission, or over 64 KiB): "
                   "no drive but C";
    case 9: return "the root is on a pseudo file system (proc, sysfs, devtmpfs, cgroup, ...)";
    case 10: return "the map file is not trusted: someone else could have written it; no drive "
                    "but C";
    default: return "passed over (" + std::to_string(reason) + ")";
  }
}

namespace {

// Roots the map's parser would read back as they are.
bool FitsTheVariable(const std::string& root) {
  // A ';' or a line end would split the entry and blanks at the end would be lost. The test for
  // empty must stay before back(), which is undefined on an empty string.
  return root.find_first_of(";\n\r") == std::string::npos && !root.empty() &&
         root.back() != ' ' && root.back() != '\t';
}

}  // namespace

DriveOrigin ReadDriveOrigin(const DiskLibrary& disk) {
  DriveOrigin origin;
  const int32_t source = disk.DISK_GetDriveSource();
  origin.mapped = source != 0;
  origin.source = source == 1 ? "DISKSPACE_DRIVES" : source == 2 ? "/etc/diskspace/drives" : "discovery";
  // Room for any entry: the map file holds at most 64 KiB, a variable at most 128 KiB.
  std::vector<char> entry(128 * 1024 + 1);
  // Indexes run from 0 until the library answers 0, which is therefore never a reason. The one
  // buffer serves every entry, so its text is copied into the list before the next call.
  for (int32_t index = 0;; ++index) {
    const int32_t reason =
        disk.DISK_GetPassedOverDriveEntry(index, entry.data(), static_cast<int32_t>(entry.size()));
    if (reason == 0) break;
    origin.passedOver.push_back({entry.data(), PassedOverReasonText(reason), reason});
  }
  return origin;
}

// Goes from the most exact reason to the most general: a passed-over entry for the letter, then a
// map that lacks it, then discovery. The first matching entry wins.
std::string WhyNotADrive(const DriveOrigin& origin, const std::string& fixed, char letter,
                         const std::string& mapName) {
  for (const DriveOrigin::PassedOver& skipped : origin.passedOver) {
    const std::size_t start = skipped.entry.find_first_not_of(" \t");
    // Clearing bit 0x20 folds lower case to upper: in " d=/srv/x" the first non-blank is 'd',
    // 0x64, which becomes 0x44, 'D'. `letter` must be upper case to match.
    if (start != std::string::npos && (skipped.entry[start] & ~0x20) == letter) {
      return "its map entry '" + skipped.entry + "' is passed over: " + skipped.reason;
    }
  }
  if (origin.mapped) {
    // `mapName` replaces only the name of the variable; a map read from the system file keeps its
    // own path.
    const bool named = !mapName.empty() && origin.source == "DISKSPACE_DRIVES";
    return "the drive map in " + (named ? mapName : origin.source) + " does not give it";
  }
  return "not among the fixed drives that discovery finds (" + SpacedLetters(fixed) + ")";
}

// With D at "/srv/x" and E at "/srv/a;b", "DE" gives "D=/srv/x" and adds "E" to `left`. `left`
// must not be null, and it is added to, not cleared. A letter without a root goes there as well.
std::string PinningMap(const DiskLibrary& disk, const std::string& letters, std::string* left) {
  std::string map;
  for (char letter : letters) {
    const std::string root = DriveRoot(disk, letter);
    if (!FitsTheVariable(root)) {
      *left += letter;
      continue;
    }
    map += (map.empty() ? "" : ";") + std::string(1, letter) + "=" + root;
  }
  return map;
}
#endif

std::string WhyNotADrive(const DiskLibrary& disk, const std::string& fixed, char letter,
                         const std::string& mapName) {
#ifdef _WIN32
  (void)disk;
  (void)letter;
  (void)mapName;
  return "not among the fixed drives (" + SpacedLetters(fixed) + ")";
#else
  return WhyNotADrive(ReadDriveOrigin(disk), fixed, letter, mapName);
#endif
}

std::string HostPath(const DiskLibrary& disk, const std::string& libraryPath) {
#ifdef _WIN32
  (void)disk;
  return libraryPath;
#else
  std::string path = libraryPath;
  if (IsDrivePath(path)) {
    std::string root = DriveRoot(disk, path[0]);
    if (root.empty()) return std::string();
    std::string rest = path.substr(2);
    // A root that ends in '/' already has the separator: "/" and "\a" give "/a", where plain
    // joining would give "//a".
    if (!root.empty() && root.back() == '/' && !rest.empty() && rest[0] == '\\') rest.erase(0, 1);
    path = root + rest;
  }
  // Done after the root is in place, and also for paths without a drive letter.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
#endif
}

std::string DisplayPath(const DiskLibrary& disk, const std::string& path) {
#ifdef _WIN32
  (void)disk;
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
#else
  std::string shown = HostPath(disk, path);
  // HostPath has no answer for a letter without a root, so the path as given is shown rather than
  // nothing.
  if (shown.empty()) {
    shown = path;
    std::replace(shown.begin(), shown.end(), '\\', '/');
  }
  return shown;
#endif
}

}  // namespace diskspace_tool
