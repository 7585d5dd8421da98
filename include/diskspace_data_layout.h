/* diskspace_data_layout.h: the rules of stored data, a contract between the library and every
 * host that writes for it (docs/data-layout.md). What the managers take for a data directory
 * and for a day, and the defaults they start with until a host sets otherwise. Header-only,
 * valid C99 and C++: a host that loads the library at run time, and links nothing of it,
 * reads the very same rules as the library's own scan.
 *
 * - A data directory is a directory at a drive's root whose name matches the root-directory
 *   flag followed by '*' (Win32 matching: ASCII letters in either case, '*' and '?' as
 *   wildcards) and does not begin with '.'; links take no part.
 * - A day is a directory inside a data directory whose name does not begin with '.', has at
 *   most 35 characters, and sorts (as a byte string) strictly below "9999-99-99"; the
 *   smallest such name that holds a file is the oldest day. "2026-12-22" is the shape that
 *   makes text order date order.
 */
#ifndef DISKSPACE_DATA_LAYOUT_H_
#define DISKSPACE_DATA_LAYOUT_H_

#include <stddef.h>
#include <string.h>

/* The name prefix of data directories until DISK_SetRootDirectoryFlag sets another. */
#define DISKSPACE_DEFAULT_ROOT_FLAG "Data(Server@"
/* A root-directory flag holds at most 127 characters (the library keeps no more). */
#define DISKSPACE_ROOT_FLAG_SIZE 128
/* The thresholds, in megabytes, of a manager before DISK_Init sets them. */
#define DISKSPACE_DEFAULT_CLEANUP_MB 800u
#define DISKSPACE_DEFAULT_RESERVE_MB 200u
/* A day name holds at most 35 characters; only names below DISKSPACE_NO_DAY are days. */
#define DISKSPACE_DAY_NAME_SIZE 36
#define DISKSPACE_NO_DAY "9999-99-99"

/* Win32's matching of one name against one pattern: '*' for any run of characters, '?' for
 * one, ASCII letters in either case, and "*.*" for every name. Nonzero on a match. */
static inline int DISKSPACE_MatchesNamePattern(const char* pattern, const char* name) {
  const char* starPattern = NULL;
  const char* starName = NULL;
  if (strcmp(pattern, "*") == 0 || strcmp(pattern, "*.*") == 0) return 1;
  while (*name != '\0') {
    const char p = (*pattern >= 'A' && *pattern <= 'Z') ? (char)(*pattern - 'A' + 'a') : *pattern;
    const char n = (*name >= 'A' && *name <= 'Z') ? (char)(*name - 'A' + 'a') : *name;
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && p == n)) {
      ++pattern;
      ++name;
    } else if (starPattern != NULL) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return 0;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

/* Nonzero when `name`, at a drive's root, matches the data directories' pattern for
 * `rootFlag` (at most 127 characters; a longer flag matches nothing). Only a directory whose
 * name does not begin with '.', and no link, is a data directory: the caller tells them from
 * the rest. */
static inline int DISKSPACE_IsDataDirectoryName(const char* name, const char* rootFlag) {
  char pattern[DISKSPACE_ROOT_FLAG_SIZE + 1];
  const size_t length = strlen(rootFlag);
  if (length >= DISKSPACE_ROOT_FLAG_SIZE) return 0;
  memcpy(pattern, rootFlag, length);
  pattern[length] = '*';
  pattern[length + 1] = '\0';
  return DISKSPACE_MatchesNamePattern(pattern, name);
}

/* Nonzero when `name`, inside a data directory, is a day that a purge may choose. */
static inline int DISKSPACE_IsDayName(const char* name) {
  return name[0] != '.' && strlen(name) < DISKSPACE_DAY_NAME_SIZE &&
         strcmp(name, DISKSPACE_NO_DAY) < 0;
}

#ifdef __cplusplus
#include <cstdint>

namespace diskspace {

constexpr char kDefaultRootFlag[] = DISKSPACE_DEFAULT_ROOT_FLAG;
constexpr std::size_t kRootFlagSize = DISKSPACE_ROOT_FLAG_SIZE;
constexpr uint32_t kDefaultCleanupMB = DISKSPACE_DEFAULT_CLEANUP_MB;
constexpr uint32_t kDefaultReserveMB = DISKSPACE_DEFAULT_RESERVE_MB;
constexpr std::size_t kDayNameSize = DISKSPACE_DAY_NAME_SIZE;
constexpr char kNoDay[] = DISKSPACE_NO_DAY;

inline bool IsDataDirectoryName(const char* name, const char* rootFlag) {
  return DISKSPACE_IsDataDirectoryName(name, rootFlag) != 0;
}
inline bool IsDayName(const char* name) { return DISKSPACE_IsDayName(name) != 0; }

}  // namespace diskspace
#endif

#endif /* DISKSPACE_DATA_LAYOUT_H_ */
