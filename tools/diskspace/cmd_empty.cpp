// diskspace empty PATH [--shallow]: DISK_IsEmptyFolder.
#include <cstdio>

#include "commands.h"
#include "host/drives.h"

namespace diskspace_tool {
namespace {

int RunEmpty(const ParsedArgs& args, DiskLibrary& disk) {
  // The command's entry below asks for exactly one positional, so index 0 exists here.
  const std::string& path = args.positionals()[0];
  const bool shallow = args.Has("--shallow");
  // The second argument picks the test: 1 looks at the folder's direct contents only, 0 searches
  // the whole tree below it.
  const bool empty = disk.DISK_IsEmptyFolder(path.c_str(), shallow ? 1 : 0) != 0;
  // The wording follows the test, since the two can disagree: a folder that holds just a
  // sub-directory without files is empty by the full search, but not empty with --shallow.
  const char* answer = empty ? (shallow ? "empty: nothing directly inside" : "empty: no file below")
                             : (shallow ? "not empty: it holds a file or a directory"
                                        : "not empty: a file lies below");
  std::printf("%s: %s\n", DisplayPath(disk, path).c_str(), answer);
  // The exit code carries the answer for scripts, so kExitFailed here means "not empty" and not
  // that something went wrong.
  return empty ? kExitOk : kExitFailed;
}

}  // namespace

const Command& EmptyCommand() {
  static const Command command{
      "empty",
      "empty PATH [--shallow]",
      "tell whether a folder holds any file (DISK_IsEmptyFolder)",
      "A folder is empty when no file lies anywhere below it; sub-directories without files\n"
      "do not count, nor does anything inside sub-directories whose names begin with '.'.\n"
      "This is the test by which a purge passes over day directories that hold no data. A\n"
      "folder that cannot be listed (missing, a file) counts as empty. Exit code 0 when\n"
      "empty, 1 when not.\n\n"
      "  --shallow        look only at what the folder directly holds: any file or any\n"
      "                   sub-directory not named with a leading '.' makes it not empty",
      {{"--shallow", ""}},
      1,
      1,
      RunEmpty};
  return command;
}

}  // namespace diskspace_tool
