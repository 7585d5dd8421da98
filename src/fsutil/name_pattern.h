// Win32's matching of one name against one pattern: '*' for any run of characters, '?' for
// one, ASCII letters in either case, and "*.*" for every name. The data-directory scan
// finds data directories with it, as the root-directory flag followed by '*'.
#ifndef DISKSPACE_FSUTIL_NAME_PATTERN_H_
#define DISKSPACE_FSUTIL_NAME_PATTERN_H_

namespace diskspace {

bool MatchesNamePattern(const char* pattern, const char* name);

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_NAME_PATTERN_H_
