// The normal form of a path, which every path export works on.
//
// Both '\' and '/' separate, as in Win32. Empty and "." components are dropped and ".."
// takes away the component before it, but never climbs above the path's root: "D:\..\x" is
// "D:\x" on every build, as on Windows. The separators that stay are the ones the path was
// written with (a POSIX host's "/srv/rec/./x" stays "/srv/rec/x"), and there is no trailing
// separator except in a root ("D:\", "/"). So "D:\.", "D:\\", "D:\keep\..", "D:\.\."
// are all "D:\", "D:/." is "D:/", and "/./." and "C:\..\.." are roots too.
//
// Roots, by the start of the path:
//   "D:\..."     a drive and its root "D:\"
//   "D:..."      a drive's current directory ("D:"); ".." that it cannot take stays
//   "\\srv\share" a network share, whose root is the share
//   "\..."       the root of the current drive ("/" on POSIX)
//   otherwise    relative to the current directory; ".." that it cannot take stays
// Device paths ("\\?\", "\\.\") and three or more leading separators are no paths the
// library takes.
//
// Where the system reads paths as Win32 does (platform/path_syntax.h), the names are read
// so too before the dots are applied: a name followed by a separator loses one trailing dot
// ("D:\keep\sub.\x" is "D:\keep\sub\x"), and the last name loses all its trailing dots
// and spaces ("D:\keep\sub. " is "D:\keep\sub"; "D:\...", "D:\. " and "D:\ " are
// "D:\"). A name that Win32 would turn into ".." ("..." before a separator) and the NT
// namespace ("\??\") are refused. So every export works on what Win32 itself would open.
#ifndef DISKSPACE_FSUTIL_NORMAL_PATH_H_
#define DISKSPACE_FSUTIL_NORMAL_PATH_H_

#include <cstddef>

#include "platform/path_syntax.h"
#include "platform/platform.h"

namespace diskspace {

class NormalPath {
 public:
  // False when `path` is null, empty, 260 characters or longer, or a form the library does
  // not take; the normal form is then empty. Names are read as `syntax` has them.
  bool Assign(const char* path, PathSyntax syntax = SystemPathSyntax());

  const char* c_str() const { return text_; }
  std::size_t size() const { return length_; }
  // True when nothing follows the root: "D:\", "\", "\\srv\share", "D:" or "" (the current
  // directory). Such a path names no entry of a directory.
  bool IsRootOnly() const { return lastStart_ == length_; }
  // The last component ("b" of "D:\a\b"); empty for a root.
  const char* LastName() const { return text_ + lastStart_; }
  // Everything before the last component, the separator that joins them cut off
  // ("D:\a" of "D:\a\b", "D:\" of "D:\a", "" of "a"). Empty for a root.
  void CopyParent(char (&parent)[kPathBufferSize]) const;

 private:
  void Append(char separator, const char* component, std::size_t length);
  void DropLast();

  char text_[kPathBufferSize] = {};
  std::size_t length_ = 0;
  std::size_t rootLength_ = 0;  // the root, and the separator after it when it has one
  std::size_t lastStart_ = 0;   // where the last component starts (length_ when none)
  std::size_t keptClimbs_ = 0;  // leading ".." of a relative path, which stay
  bool shareRoot_ = false;      // a share's root takes a separator before the first name
};

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_NORMAL_PATH_H_
