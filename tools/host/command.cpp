/*
 * Runs one command from its arguments to its exit code. RunCommand answers help and version first,
 * then ParseLoadAndRun parses, checks the counts, loads the library and calls the command's own
 * function. Errors thrown on the way come back to RunCommand, which turns them into a line on
 * stderr and an exit code.
 */
#include "host/command.h"

#include <cstdio>
#include <exception>

namespace diskspace_tool {
namespace {

// "diskspace rmtree", or the program alone when it is one command.
std::string Who(const std::string& program, const Command& command) {
  return command.name.empty() ? program : program + " " + command.name;
}

// Whether `flag` (or `alias`) comes before the end of the options.
bool Wants(const std::vector<std::string>& args, const char* flag, const char* alias = "") {
  for (const std::string& arg : args) {
    // What follows "--" is positional, so a path named "--help" can still be given.
    if (arg == "--") return false;
    if (arg == flag || arg == alias) return true;
  }
  return false;
}

void PrintHelp(const std::string& program, const Command& command) {
  std::printf("usage: %s %s\n\n%s\n\n%s\n", program.c_str(), command.synopsis.c_str(),
              command.summary.c_str(), command.details.c_str());
  std::printf("  --library PATH   load the library from PATH instead of the one beside the program\n");
  std::printf("  --help           this text\n");
  if (command.name.empty()) std::printf("  --version        the program's version\n");
}

// The order matters: all checks that can throw UsageError here come before Load.
int ParseLoadAndRun(const std::string& program, const Command& command,
                    const std::vector<std::string>& args) {
  std::vector<OptionSpec> options = command.options;
  options.push_back({"--library", "PATH"});
  // RunCommand has already answered a plain --help; declaring it makes "--help=x" fail as a flag
  // with a value, not as an unknown option.
  options.push_back({"--help", ""});
  ParsedArgs parsed = ParseArgs(args, options);
  const std::size_t given = parsed.positionals().size();
  if (given < command.minPositionals) {
    throw UsageError("missing arguments (usage: " + program + " " + command.synopsis + ")");
  }
  if (given > command.maxPositionals) {
    // Names the first one too many: with a maximum of 1 and three given, index 1 is the second.
    throw UsageError("unexpected argument '" + parsed.positionals()[command.maxPositionals] +
                     "'");
  }
  DiskLibrary disk;
  std::string error;
  if (!disk.Load(parsed.Value("--library"), &error)) {
    std::fprintf(stderr, "%s: %s\n", Who(program, command).c_str(), error.c_str());
    return kExitFailed;
  }
  return command.run(parsed, disk);
}

}  // namespace

int PrintVersion(const std::string& program) {
  std::printf("%s %s\n", program.c_str(), DISKSPACE_VERSION);
  return kExitOk;
}

// Takes the message by value because it changes line ends to blanks in place.
int UsageLine(const std::string& who, std::string message) {
  for (char& c : message) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s: %s\n", who.c_str(), message.c_str());
  return kExitUsage;
}

int RunCommand(const std::string& program, const Command& command,
               const std::vector<std::string>& args) {
  if (Wants(args, "--help", "-h")) {
    PrintHelp(program, command);
    return kExitOk;
  }
  if (command.name.empty() && Wants(args, "--version")) return PrintVersion(program);
  try {
    return ParseLoadAndRun(program, command, args);
  } catch (const UsageError& error) {
    // Must stand before the std::exception handler, which would also catch a UsageError and return
    // kExitFailed. A UsageError thrown by the command's own run ends here too.
    return UsageLine(Who(program, command), error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", Who(program, command).c_str(), error.what());
    return kExitFailed;
  }
}

}  // namespace diskspace_tool
