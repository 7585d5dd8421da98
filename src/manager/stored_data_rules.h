// What the managers take for stored data, and what they start with until a host sets
// otherwise. One home for the rules that the data-directory scan applies and that the host
// tool's plan shows: header-only, so that a program that loads the library at run time
// (and links nothing of it) reads the very same rules.
//
// - A data directory is a directory at a drive's root whose name matches the root-directory
//   flag followed by '*' (Win32 matching: either case, '*' and '?' as wildcards) and does
//   not begin with '.'; links take no part.
// - A day is a directory inside a data directory whose name does not begin with '.', has
//   at most 35 characters, and sorts (as a byte string) strictly below "9999-99-99"; the
//   smallest such name that holds a file is the oldest day.
#ifndef DISKSPACE_MANAGER_STORED_DATA_RULES_H_
#define DISKSPACE_MANAGER_STORED_DATA_RULES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fsutil/name_pattern.h"

namespace diskspace {

constexpr char kDefaultRootFlag[] = "Data(Server@";
constexpr std::size_t kRootFlagSize = 128;  // 127 characters and a terminator
constexpr uint32_t kDefaultCleanupMB = 800;
constexpr uint32_t kDefaultReserveMB = 200;

constexpr std::size_t kDayNameSize = 36;  // 35 characters and a terminator
constexpr char kNoDay[] = "9999-99-99";   // only names below it are days

// True when `name`, at a drive's root, matches the data directories' pattern for `rootFlag`
// (at most 127 characters). Only a directory whose name does not begin with '.', and no
// link, is a data directory: the caller tells them from the rest.
inline bool IsDataDirectoryName(const char* name, const char* rootFlag) {
  char pattern[kRootFlagSize + 1];
  const std::size_t length = std::strlen(rootFlag);
  if (length >= kRootFlagSize) return false;
  std::memcpy(pattern, rootFlag, length);
  pattern[length] = '*';
  pattern[length + 1] = '\0';
  return MatchesNamePattern(pattern, name);
}

// True when `name`, inside a data directory, is a day that a purge may choose.
inline bool IsDayName(const char* name) {
  return name[0] != '.' && std::strlen(name) < kDayNameSize && std::strcmp(name, kNoDay) < 0;
}

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_STORED_DATA_RULES_H_
