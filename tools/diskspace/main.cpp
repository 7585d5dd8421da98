// diskspace: the host command-line tool. It loads the library at run time, as a recording
// host does, and drives its exports: the drives it sees, its file-system helpers, a
// read-only preview of a purge and a manager run until interrupted. The recorder
// simulation is a program of its own, diskspace-soak (tools/soak).
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

namespace diskspace_tool {
namespace {

constexpr char kProgram[] = "diskspace";

std::vector<const Command*> AllCommands() {
  return {&DrivesCommand(), &RmtreeCommand(), &MkdirCommand(), &IsdirCommand(),
          &EmptyCommand(),  &StatusCommand(), &PlanCommand(),   &WatchCommand(),
          &ReportCommand()};
}

const Command* FindCommand(const std::string& name) {
  for (const Command* command : AllCommands()) {
    if (command->name == name) return command;
  }
  return nullptr;
}

void PrintOverview() {
  std::printf("usage: diskspace COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n");
  for (const Command* command : AllCommands()) {
    std::printf("  %-8s %s\n", command->name.c_str(), command->summary.c_str());
  }
  std::printf(
      "\nEvery command takes --help, and --library PATH to load another build of the\n"
      "library; diskspace --version prints the version. Exit codes: 0 done, 1 failed or\n"
      "\"no\", 2 bad command line, 130 interrupted (rmtree). man diskspace tells all.\n");
}

}  // namespace
}  // namespace diskspace_tool

int main(int argc, char** argv) {
  using namespace diskspace_tool;
  if (argc < 2) return UsageLine(kProgram, "missing command (see diskspace --help)");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintOverview();
    return kExitOk;
  }
  if (name == "--version") return PrintVersion(kProgram);
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    return UsageLine(kProgram, "unknown command '" + name + "' (see diskspace --help)");
  }
  return RunCommand(kProgram, *command, std::vector<std::string>(argv + 2, argv + argc));
}
