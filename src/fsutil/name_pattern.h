// Win32's matching of one name against one pattern: '*' for any run of characters, '?' for
// one, ASCII letters in either case, and "*.*" for every name. The data-directory scan
// finds data directories with it, as the root-directory flag followed by '*'; the host tool
// shows what a purge would take with the same rule. Header-only, for both.
#ifndef DISKSPACE_FSUTIL_NAME_PATTERN_H_
#define DISKSPACE_FSUTIL_NAME_PATTERN_H_

#include <cstring>

namespace diskspace {

inline bool MatchesNamePattern(const char* pattern, const char* name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return true;
  const char* starPattern = nullptr;
  const char* starName = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern != '\0' && lower(*pattern) == lower(*name))) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_NAME_PATTERN_H_
