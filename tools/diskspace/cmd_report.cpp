// diskspace report --svg FILE [LOG]: the picture of a watch log. Reads the JSON lines of
// `watch --json` (the service's journal through `journalctl -o cat`) from LOG or standard
// input and writes one self-contained SVG.
#include <cstdio>
#include <fstream>
#include <iostream>

#include "commands.h"
#include "metrics.h"
#include "svg_report.h"

namespace diskspace_tool {
namespace {

// Works on the log alone and leaves the library parameter unnamed, so a log can be drawn on a
// machine without the drives it tells of.
int RunReport(const ParsedArgs& args, DiskLibrary&) {
  // The option table only lists which options exist, so a missing --svg has to be refused here.
  if (!args.Has("--svg")) throw UsageError("--svg FILE is required");
  const std::string output = args.Value("--svg");
  const std::string input = args.positionals().empty() ? "-" : args.positionals()[0];
  WatchLog log;
  if (input == "-") {
    log = ReadWatchLog(std::cin);
  } else {
    // Binary mode keeps Windows from translating line ends and from taking a Ctrl+Z character for
    // the end of the file.
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "diskspace report: cannot read %s\n", input.c_str());
      return kExitFailed;
    }
    log = ReadWatchLog(in);
  }
  // Checked before anything is written, so a log without drives leaves an earlier picture at the
  // output path untouched. Reading a wrong kind of file ends here too, as its lines are passed
  // over.
  if (log.drives.empty()) {
    std::fprintf(stderr, "diskspace report: %s holds no status event of diskspace watch --json\n",
                 input == "-" ? "standard input" : input.c_str());
    return kExitFailed;
  }
  const std::string title = args.Has("--title") ? args.Value("--title") : "diskspace watch";
  std::string error;
  // The whole picture is built in memory before the write begins; on failure `error` holds the
  // text for the message.
  if (!WriteWholeFile(output, DrawSvg(log, title), &error)) {
    std::fprintf(stderr, "diskspace report: %s\n", error.c_str());
    return kExitFailed;
  }
  // The number of lines passed over shows when a log was only partly understood, which by itself
  // does not fail the command.
  std::fprintf(stderr, "diskspace report: %zu events, %zu days purged, %zu lines passed over\n",
               log.lines, log.purges.size(), log.skipped);
  return kExitOk;
}

}  // namespace

const Command& ReportCommand() {
  static const Command command{
      "report",
      "report --svg FILE [--title TEXT] [LOG]",
      "draw a watch log: free space, thresholds, purged days and days held",
      "Reads the JSON lines of 'diskspace watch --json' from LOG, or from standard input when\n"
      "LOG is missing or '-' (journalctl -u diskspace-watch@NAME -o cat | diskspace report\n"
      "--svg rec.svg), and writes FILE: a self-contained SVG that any browser opens, with the\n"
      "free space of each drive over time, the cleanup and reserve thresholds, each day\n"
      "purged marked with its name, and the days held per drive. Lines that are no event of\n"
      "a watch log are passed over and counted.\n\n"
      "  --svg FILE       where the picture goes\n"
      "  --title TEXT     its title (default 'diskspace watch')",
      {{"--svg", "FILE"}, {"--title", "TEXT"}},
      0,
      1,
      RunReport};
  return command;
}

}  // namespace diskspace_tool
