// diskspace drives: the fixed drives that a manager finds (the system disk list), with
// their free and total megabytes.
#include <cstdio>

#include "command.h"
#include "drives.h"
#include "json.h"

namespace diskspace_tool {
namespace {

int RunDrives(const ParsedArgs& args, DiskLibrary& disk) {
  const std::string letters = DiscoverFixedDrives(disk);
  if (args.Has("--json")) {
    JsonWriter json;
    json.BeginObject().Key("drives").BeginArray();
    for (char letter : letters) {
      json.BeginObject()
          .Field("letter", std::string(1, letter))
          .Field("freeMB", disk.GetDiskFreeSize(letter))
          .Field("totalMB", disk.GetDiskTotalSize(letter))
          .Field("root", DriveRoot(disk, letter))
          .EndObject();
    }
    json.EndArray().EndObject();
    std::printf("%s\n", json.text().c_str());
    return kExitOk;
  }
  std::printf("%-6s %10s %10s  %s\n", "drive", "free MB", "total MB", "root");
  for (char letter : letters) {
    std::printf("%-6c %10u %10u  %s\n", letter, disk.GetDiskFreeSize(letter),
                disk.GetDiskTotalSize(letter), DriveRoot(disk, letter).c_str());
  }
  if (letters.empty()) std::fprintf(stderr, "diskspace drives: the library finds no fixed drive\n");
  return kExitOk;
}

}  // namespace

const Command& DrivesCommand() {
  static const Command command{
      "drives",
      "drives [--json]",
      "the fixed drives the library manages, with free and total megabytes",
      "Lists the system disk list: the fixed drives that DISK_Init finds, in letter order,\n"
      "never the system drive. On Linux the root column is the mount point that the letter\n"
      "stands for.\n\n"
      "  --json           one JSON object {\"drives\": [{letter, freeMB, totalMB, root}]}",
      {{"--json", ""}},
      0,
      0,
      RunDrives};
  return command;
}

}  // namespace diskspace_tool
