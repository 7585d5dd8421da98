/*
 * Spells the path of one simulated file in two ways, for the library and for the host's own file
 * calls, from the same letter, writer, day and number. The constructor looks up the host roots
 * once; the host paths are built on that table, indexed by letter, so letters must be 'A' to 'Z'.
 */
#include "soak/recording.h"

#include <algorithm>
#include <cstdio>

#include "host/drives.h"
#include "soak/calendar.h"

namespace diskspace_tool {
namespace soak {
namespace {

#ifdef _WIN32
constexpr char kHostSeparator = '\\';
#else
constexpr char kHostSeparator = '/';
#endif

// Number 123 becomes 000123.rec; above 999999 the name grows longer, and even 20 digits fit the
// buffer.
std::string FileName(uint64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "%06llu.rec", static_cast<unsigned long long>(number));
  return name;
}

}  // namespace

Recording::Recording(const DiskLibrary& disk, const std::string& drives) {
  for (char letter : drives) {
    std::string root = DriveRoot(disk, letter);
    if (!root.empty() && root.back() != kHostSeparator) root += kHostSeparator;
    roots_[static_cast<std::size_t>(letter - 'A')] = root;
  }
}

std::string Recording::DataDirectory(int writer) {
  return kRecorderRootFlag + std::to_string(writer);
}

std::string Recording::LibraryPath(char letter, int writer, uint32_t day, uint64_t number) const {
  return std::string(1, letter) + ":\\" + DataDirectory(writer) + "\\" + DayName(day) + "\\" +
         FileName(number);
}

std::string Recording::HostPath(char letter, int writer, uint32_t day, uint64_t number) const {
  return roots_[static_cast<std::size_t>(letter - 'A')] + DataDirectory(writer) + kHostSeparator +
         DayName(day) + kHostSeparator + FileName(number);
}

// Only the drive prefix and the separators differ between the two forms, so the rest is carried
// over.
std::string Recording::HostPathOf(const std::string& libraryPath) const {
  std::string rest = libraryPath.substr(3);  // after "G:\"
  std::replace(rest.begin(), rest.end(), '\\', kHostSeparator);
  return roots_[static_cast<std::size_t>(libraryPath[0] - 'A')] + rest;
}

}  // namespace soak
}  // namespace diskspace_tool
