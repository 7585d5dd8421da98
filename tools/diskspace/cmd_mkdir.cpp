// diskspace mkdir PATH: DISK_CreateDirectory, or DISK_CreateDirectoryByFileName with
// --file, then DISK_IsDirectory to tell whether the directory is there.
#include <cstdio>

#include "commands.h"
#include "host/drives.h"

namespace diskspace_tool {
namespace {

// Everything before the last separator, as DISK_CreateDirectoryByFileName takes it.
std::string DirectoryPart(const std::string& fileName) {
  // Either separator counts, whichever comes last: "D:\rec/f.rec" gives "D:\rec". A bare "f.rec"
  // gives the empty string, and so does "/f.rec", whose only separator is its first character.
  const std::size_t last = fileName.find_last_of("\\/");
  return last == std::string::npos ? std::string() : fileName.substr(0, last);
}

int RunMkdir(const ParsedArgs& args, DiskLibrary& disk) {
  // The library takes '/' as a separator as well as the backslash: the path goes as given.
  const std::string& path = args.positionals()[0];
  const bool ofFile = args.Has("--file");
  // The directory to check afterwards. With --file the library gets the whole path and this part
  // is cut off here separately, so the two must agree on where the directory ends.
  const std::string directory = ofFile ? DirectoryPart(path) : path;
  const int32_t result =
      ofFile ? disk.DISK_CreateDirectoryByFileName(path.c_str())
             : disk.DISK_CreateDirectory(path.c_str());
  // Asked before the general refusal below, whose message blames the length: a bare "f.rec" with
  // --file is refused for want of a directory, not for being too long.
  if (result == 0 && directory.empty()) {
    std::fprintf(stderr, "diskspace mkdir: %s has no directory part\n",
                 DisplayPath(disk, path).c_str());
    return kExitFailed;
  }
  if (result == 0) {
    std::fprintf(stderr,
                 "diskspace mkdir: the library refused %s: it is longer than 259 characters\n",
                 DisplayPath(disk, path).c_str());
    return kExitFailed;
  }
  // A result other than 0 is not taken as proof that the directory exists, so the outcome is
  // checked on the disk. A directory that was there before passes as well, which makes the command
  // repeatable.
  if (disk.DISK_IsDirectory(directory.c_str()) != 1) {
    std::fprintf(stderr,
                 "diskspace mkdir: %s is not a plain directory now: a part of the path is a file "
                 "or a link, lies beyond a mount point or may not be written, or the directory "
                 "is read-only or hidden\n",
                 DisplayPath(disk, directory).c_str());
    return kExitFailed;
  }
  std::printf("%s: a plain directory\n", DisplayPath(disk, directory).c_str());
  return kExitOk;
}

}  // namespace

const Command& MkdirCommand() {
  static const Command command{
      "mkdir",
      "mkdir PATH [--file]",
      "create every directory of a path (DISK_CreateDirectory)",
      "Creates the directories of PATH from the outermost inwards, then checks with\n"
      "DISK_IsDirectory that PATH is a plain directory. With --file, PATH is the path of a\n"
      "file and only its directory part is created (DISK_CreateDirectoryByFileName). Slashes\n"
      "count as separators, as backslashes do. Exit code 0 when the directory is there, 1\n"
      "when it is not or the library refused the path.\n\n"
      "  --file           PATH names a file: create the directory that would hold it",
      {{"--file", ""}},
      1,
      1,
      RunMkdir};
  return command;
}

}  // namespace diskspace_tool
