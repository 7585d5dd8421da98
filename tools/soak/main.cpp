// diskspace-soak: a recorder simulated on small real volumes, in single-disk mode, per-key
// mode or both, each run ending with a verdict on what the library did. It loads the
// library at run time as a host does, as the diskspace tool does.
#include <cstdio>
#include <string>
#include <vector>

#include "host/command.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/json.h"
#include "host/manager_session.h"
#include "host/values.h"
#include "soak/simulation.h"
#include "soak/volumes.h"

namespace diskspace_tool {
namespace {

constexpr char kProgram[] = "diskspace-soak";
constexpr uint32_t kDefaultSeconds = 25;
constexpr uint32_t kDefaultWriters = 4;

// The volumes to run on: the listed ones (all, or those whose listed letters are given),
// or, without a listing, the drives whose letters are given.
bool ChooseVolumes(const ParsedArgs& args, const DiskLibrary& disk, std::vector<soak::Volume>* chosen,
                   std::string* problem) {
  const std::string fixed = DiscoverFixedDrives(disk);
  if (!args.Has("--volumes")) {
    if (args.positionals().empty()) throw UsageError("give drive letters or --volumes FILE");
    for (char letter : ParseLetters(args.positionals())) {
      if (fixed.find(letter) == std::string::npos) {
        throw UsageError(std::string(1, letter) +
                         " is no drive: " + WhyNotADrive(disk, fixed, letter));
      }
      soak::Volume volume;
      volume.listed = volume.letter = letter;
      volume.kind = "drive";
      volume.path = DriveRoot(disk, letter);
      chosen->push_back(volume);
    }
    return true;
  }
  std::vector<soak::Volume> listed;
  if (!soak::ReadVolumeListing(args.Value("--volumes"), &listed, problem)) return false;
  const std::string wanted = args.positionals().empty() ? "" : ParseLetters(args.positionals());
  for (const soak::Volume& volume : listed) {
    if (wanted.empty() || wanted.find(volume.listed) != std::string::npos) chosen->push_back(volume);
  }
  for (char letter : wanted) {
    bool found = false;
    for (const soak::Volume& volume : listed) found = found || volume.listed == letter;
    if (!found) throw UsageError(std::string("the listing has no volume ") + letter);
  }
  return soak::AssignDriveLetters(disk, fixed, chosen, problem);
}

// What gave the library's letters: on Linux a listed letter is only a name in the listing,
// and discovery letters the volumes it finds by its own rules.
std::string LetterSource(const DiskLibrary& disk) {
#ifdef _WIN32
  (void)disk;
  return "the Wine prefix";
#else
  return ReadDriveOrigin(disk).mapped ? "the drive map" : "discovery";
#endif
}

// Said wherever the library knows a volume under another letter than the listing's, so that
// the drive D of the runs below is not taken for another volume than the listed X.
std::string ListedAs(const soak::Volume& volume, const std::string& source) {
  if (volume.listed == volume.letter) return "";
  return std::string(" (listed as ") + volume.listed + "; " + source + " gave it the letter " +
         volume.letter + ")";
}

void Describe(std::FILE* out, const std::vector<soak::Volume>& volumes, const std::string& source) {
  for (const soak::Volume& volume : volumes) {
    const std::string listedAs = ListedAs(volume, source);
    if (volume.kind == "drive") {
      std::fprintf(out, "  drive %c at %s\n", volume.letter, volume.path.c_str());
    } else if (volume.kind == "dir") {
      std::fprintf(out,
                   "  drive %c: %s is a plain directory (this machine does not let us mount), "
                   "sharing its file system's free space%s\n",
                   volume.letter, volume.path.c_str(), listedAs.c_str());
    } else {
      std::fprintf(out, "  drive %c: %s volume of %u MB at %s%s\n", volume.letter,
                   volume.kind.c_str(), volume.sizeMB, volume.path.c_str(), listedAs.c_str());
    }
  }
}

std::vector<ManagerMode> ModesToRun(const ParsedArgs& args) {
  const std::string mode = args.Has("--mode") ? args.Value("--mode") : "both";
  if (mode == "both") return {ManagerMode::kSingleDisk, ManagerMode::kPerKey};
  return {ParseMode(mode)};
}

soak::SimulationOptions ReadOptions(const ParsedArgs& args) {
  soak::SimulationOptions options;
  options.seconds = args.Has("--seconds") ? ParseCount(args.Value("--seconds"), "--seconds", 5, 3600)
                                          : kDefaultSeconds;
  options.writers = args.Has("--writers") ? ParseCount(args.Value("--writers"), "--writers", 1, 16)
                                          : kDefaultWriters;
  options.out = args.Has("--json") ? stderr : stdout;
  return options;
}

// The per-key manager cleans each drive by itself: on drives that share their space, the
// first one low would be purged down to the day being recorded while the others keep older
// days. It runs on the first of them alone.
soak::SimulationOptions OptionsFor(ManagerMode mode, const soak::SimulationOptions& options) {
  soak::SimulationOptions run = options;
  run.mode = mode;
  if (mode == ManagerMode::kPerKey && options.sharedSpace && options.drives.size() > 1) {
    run.drives = options.drives.substr(0, 1);
    std::fprintf(options.out,
                 "\n   the drives share one file system's free space, which the per-key "
                 "manager does not share out (it cleans each drive by itself): it runs on "
                 "%s alone\n",
                 run.drives.c_str());
  }
  return run;
}

int RunSoak(const ParsedArgs& args, DiskLibrary& disk) {
  const std::vector<ManagerMode> modes = ModesToRun(args);
  soak::SimulationOptions options = ReadOptions(args);
  std::vector<soak::Volume> volumes;
  std::string problem;
  if (!ChooseVolumes(args, disk, &volumes, &problem)) {
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    return kExitUnavailable;
  }
  for (const soak::Volume& volume : volumes) {
    options.drives += volume.letter;
    options.sharedSpace = options.sharedSpace || volume.kind == "dir";
  }
  std::fprintf(options.out, "recorder simulation on %zu drives:\n", volumes.size());
  Describe(options.out, volumes, LetterSource(disk));

  InstallInterruptHandler();
  JsonWriter out;
  out.BeginObject().Key("runs").BeginArray();
  bool passed = true;
  for (ManagerMode mode : modes) {
    if (Interrupted()) break;
    soak::SimulationResult result = soak::RunSimulation(disk, OptionsFor(mode, options));
    if (!result.ran) {
      std::fprintf(stderr, "%s: %s\n", kProgram, result.problem.c_str());
      return kExitUnavailable;
    }
    soak::PrintVerdict(options.out, result.figures, result.verdict);
    soak::WriteJson(out, result.figures, result.verdict);
    passed = passed && result.verdict.passed;
  }
  out.EndArray().Field("passed", passed).EndObject();
  if (args.Has("--json")) std::printf("%s\n", out.text().c_str());
  std::fprintf(options.out, "\n%s\n", passed ? "verdict: PASSED" : "verdict: FAILED");
  return passed ? kExitOk : kExitFailed;
}

const Command& SoakCommand() {
  static const Command command{
      "",
      "[--mode single|per-key|both] [--seconds N] [--writers N] [--json] "
      "(--volumes FILE [LETTERS] | LETTERS)",
      "simulate a recorder on small real volumes and judge how the managers kept up",
      "Several writer threads record files into day directories (2026-01-01, 2026-01-02, ...)\n"
      "in data directories named Data(Server@demo-N, for more days than the drives hold,\n"
      "while a manager keeps room: in per-key mode each writer has its own disk key, in\n"
      "single-disk mode all share the current disk. Each drive starts with a few days of\n"
      "history. Sizes, pace and both thresholds follow from the drives' free space (at most\n"
      "64 MB of it is used). A live view shows each drive; the verdict says whether every\n"
      "write found room, only the oldest days were deleted, every deleted file was reported\n"
      "exactly once and nothing newer was touched, with the deletion rate and how long\n"
      "drives stayed at the cleanup threshold. Data directories named Data(Server@demo-*\n"
      "that an earlier run left on the drives are removed first; nothing else is touched.\n"
      "Exit code 0 when every verdict holds, 1 when one does not, 3 when the volumes\n"
      "cannot be used here.\n\n"
      "  --volumes FILE   \"LETTER KIND MB PATH\" lines, as scripts/volumes.sh writes them; the\n"
      "                   LETTERS then pick volumes of the listing (default: all)\n"
      "  --mode MODE      single, per-key or both (default), one after the other\n"
      "  --seconds N      of live recording per mode, 5 to 3600 (default 25)\n"
      "  --writers N      writer threads, 1 to 16 (default 4)\n"
      "  --json           the figures and verdicts as JSON on stdout; the view goes to stderr",
      {{"--mode", "MODE"}, {"--seconds", "N"}, {"--writers", "N"}, {"--volumes", "FILE"}, {"--json", ""}},
      0,
      26,
      RunSoak};
  return command;
}

}  // namespace
}  // namespace diskspace_tool

int main(int argc, char** argv) {
  using namespace diskspace_tool;
  return RunCommand(kProgram, SoakCommand(), std::vector<std::string>(argv + 1, argv + argc));
}
