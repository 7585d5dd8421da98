// What every sub-command declares: its name, its help, its options and how many positional
// arguments it takes; main() parses the command line against this and runs it.
#ifndef DISKSPACE_TOOLS_COMMAND_H_
#define DISKSPACE_TOOLS_COMMAND_H_

#include <string>
#include <vector>

#include "args.h"
#include "library.h"

namespace diskspace_tool {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // the operation failed, the answer is "no", a check broke
constexpr int kExitUsage = 2;        // a bad command line; nothing was done
constexpr int kExitUnavailable = 3;  // demo: the volumes it needs are not usable here

struct Command {
  std::string name;
  std::string synopsis;  // "rmtree PATH [--verbose] [--json]"
  std::string summary;   // one line for the list of sub-commands
  std::string details;   // the rest of its --help text
  std::vector<OptionSpec> options;  // besides --help and --library
  std::size_t minPositionals = 0;
  std::size_t maxPositionals = 0;
  int (*run)(const ParsedArgs& args, DiskLibrary& disk) = nullptr;
};

const Command& DrivesCommand();
const Command& RmtreeCommand();
const Command& MkdirCommand();
const Command& IsdirCommand();
const Command& EmptyCommand();
const Command& PlanCommand();
const Command& WatchCommand();
const Command& DemoCommand();

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_COMMAND_H_
