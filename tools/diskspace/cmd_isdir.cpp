// diskspace isdir PATH: DISK_IsDirectory.
#include <cstdio>

#include "commands.h"
#include "host/drives.h"

namespace diskspace_tool {
namespace {

int RunIsdir(const ParsedArgs& args, DiskLibrary& disk) {
  const std::string& path = args.positionals()[0];
  // Only a result of exactly 1 counts as a plain directory; any other value is taken as a no.
  const bool plain = disk.DISK_IsDirectory(path.c_str()) == 1;
  // Both answers go to stdout, because a no is a result and not an error. The exit code repeats
  // the answer, so a script need not read the text.
  std::printf("%s: %s\n", DisplayPath(disk, path).c_str(),
              plain ? "a plain directory" : "not a plain directory");
  return plain ? kExitOk : kExitFailed;
}

}  // namespace

const Command& IsdirCommand() {
  static const Command command{
      "isdir",
      "isdir PATH",
      "tell whether a path is a plain directory (DISK_IsDirectory)",
      "A plain directory is a directory with no other attribute: a read-only or hidden\n"
      "directory, a file, a link or nothing at all is not one. Exit code 0 for a plain\n"
      "directory, 1 otherwise.",
      {},
      1,
      1,
      RunIsdir};
  return command;
}

}  // namespace diskspace_tool
