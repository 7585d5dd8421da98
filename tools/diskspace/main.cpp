// diskspace: the host command-line tool. It loads the library at run time, as a recording
// host does, and drives its exports: the drives it sees, its file-system helpers, a
// read-only preview of a purge, a manager run until interrupted, and a recorder
// simulation on small real volumes.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command.h"

namespace diskspace_tool {
namespace {

std::vector<const Command*> AllCommands() {
  return {&DrivesCommand(), &RmtreeCommand(), &MkdirCommand(), &IsdirCommand(),
          &EmptyCommand(),  &PlanCommand(),   &WatchCommand(), &DemoCommand()};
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
      "library. Exit codes: 0 done, 1 failed or \"no\", 2 bad command line.\n");
}

void PrintHelp(const Command& command) {
  std::printf("usage: diskspace %s\n\n%s\n\n%s\n", command.synopsis.c_str(),
              command.summary.c_str(), command.details.c_str());
  std::printf("  --library PATH   load the library from PATH instead of the one beside the tool\n");
  std::printf("  --help           this text\n");
}

// One line on stderr, whatever the user typed into the arguments that it quotes.
int Usage(const std::string& where, std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "diskspace%s%s: %s\n", where.empty() ? "" : " ", where.c_str(),
               message.c_str());
  return kExitUsage;
}

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

int Run(const Command& command, const std::vector<std::string>& args) {
  std::vector<OptionSpec> options = command.options;
  options.push_back({"--library", "PATH"});
  options.push_back({"--help", ""});
  ParsedArgs parsed = ParseArgs(args, options);
  const std::size_t given = parsed.positionals().size();
  if (given < command.minPositionals) {
    throw UsageError("missing arguments (usage: diskspace " + command.synopsis + ")");
  }
  if (given > command.maxPositionals) {
    throw UsageError("unexpected argument '" + parsed.positionals()[command.maxPositionals] +
                     "'");
  }
  DiskLibrary disk;
  std::string error;
  if (!disk.Load(parsed.Value("--library"), &error)) {
    std::fprintf(stderr, "diskspace %s: %s\n", command.name.c_str(), error.c_str());
    return kExitFailed;
  }
  return command.run(parsed, disk);
}

}  // namespace
}  // namespace diskspace_tool

int main(int argc, char** argv) {
  using namespace diskspace_tool;
  if (argc < 2) return Usage("", "missing command (see diskspace --help)");
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintOverview();
    return kExitOk;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return Usage("", "unknown command '" + name + "' (see diskspace --help)");
  std::vector<std::string> args(argv + 2, argv + argc);
  if (WantsHelp(args)) {
    PrintHelp(*command);
    return kExitOk;
  }
  try {
    return Run(*command, args);
  } catch (const UsageError& error) {
    return Usage(command->name, error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "diskspace %s: %s\n", command->name.c_str(), error.what());
    return kExitFailed;
  }
}
