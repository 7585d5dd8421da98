// How the system this build runs on reads a path, which the normal form of paths follows
// (fsutil/normal_path.h) so that every path export works on what the system would open.
#ifndef DISKSPACE_PLATFORM_PATH_SYNTAX_H_
#define DISKSPACE_PLATFORM_PATH_SYNTAX_H_

namespace diskspace {

enum class PathSyntax {
  // A name is what it spells, trailing dots and spaces included.
  kPosix,
  // As Win32 reads a path before it reaches the file system: a name followed by a
  // separator loses one trailing dot ("sub.\x" is "sub\x"), the last name loses all its
  // trailing dots and spaces ("sub. ." is "sub", "..." is nothing), and "\??\" leads into
  // the NT namespace, past every check of a drive path.
  kWin32,
};

// The syntax of the system this build runs on; each backend defines it.
PathSyntax SystemPathSyntax();

}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_PATH_SYNTAX_H_
