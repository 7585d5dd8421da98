// What a command of a host program declares: its name, its help, its options and how many
// positional arguments it takes. RunCommand parses the command line against this, loads
// the library and runs it, the same way in every program of tools/.
#ifndef DISKSPACE_TOOLS_HOST_COMMAND_H_
#define DISKSPACE_TOOLS_HOST_COMMAND_H_

#include <string>
#include <vector>

#include "host/args.h"
#include "host/library.h"

namespace diskspace_tool {

// Exit codes of the host programs.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;       // the operation failed, the answer is "no", a check broke
constexpr int kExitUsage = 2;        // a bad command line; nothing was done
constexpr int kExitUnavailable = 3;  // the volumes it needs are not usable here

struct Command {
  std::string name;      // "rmtree"; empty for a program that is one command
  std::string synopsis;  // "rmtree PATH [--verbose] [--json]": what follows the program's name
  std::string summary;   // one line, for a list of commands
  std::string details;   // the rest of its --help text
  std::vector<OptionSpec> options;  // besides --help and --library
  std::size_t minPositionals = 0;
  std::size_t maxPositionals = 0;
  int (*run)(const ParsedArgs& args, DiskLibrary& disk) = nullptr;
};

// Runs `command` of the program `program` ("diskspace") on the arguments after its name:
// its usage on stdout for --help (and, for a program that is one command, its version for
// --version); otherwise the command line checked against what the
// command declares, the library loaded (--library PATH, else the one beside the program)
// and the command run. Returns the exit code. A bad command line gives one line on stderr
// and kExitUsage, and nothing reaches the library.
int RunCommand(const std::string& program, const Command& command,
               const std::vector<std::string>& args);

// "PROGRAM VERSION" on stdout ("diskspace 1.0.0"), for --version; returns kExitOk.
int PrintVersion(const std::string& program);

// One line on stderr, "WHO: MESSAGE", whatever the user typed into the arguments that the
// message quotes; returns kExitUsage.
int UsageLine(const std::string& who, std::string message);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_COMMAND_H_
