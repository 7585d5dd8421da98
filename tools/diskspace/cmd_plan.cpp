// diskspace plan LETTERS: a read-only preview of what the managers would do now with these
// thresholds. It selects a single-disk manager without starting it (which chooses its
// current disk and deletes nothing), reads the stored data itself, and releases the
// manager again.
#include <cstdio>

#include "commands.h"
#include "diskspace_data_layout.h"
#include "host/drives.h"
#include "host/json.h"
#include "host/manager_session.h"
#include "host/units.h"
#include "host/values.h"
#include "layout.h"
#include "settings.h"

namespace diskspace_tool {
namespace {

using diskspace::kDefaultCleanupMB;
using diskspace::kDefaultReserveMB;

// RunPlan fills this in two steps: the stored data and sizes while it goes through the letters,
// and `oldest` once all drives are collected.
struct DrivePlan {
  DriveData data;
  uint32_t freeMB = 0;
  uint32_t totalMB = 0;
  OldestDay oldest;  // of this drive alone: what the per-key manager would delete
};

// Everything RunPlan finds out, complete before anything is printed, so that the table and the
// JSON object show the same state. `sequence` is the manager's and may repeat a letter, while
// `drives` holds each letter once.
struct Plan {
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  std::string rootFlag;
  std::string sequence;
  std::string configFile;   // "" without --config
  std::string differences;  // the configuration's map against the process's own
  std::vector<DrivePlan> drives;
  char singleDiskChoice = 0;  // the current disk that a single-disk manager chooses
  OldestDay oldestOverAll;    // what its cleanup would delete when it has no choice
};

std::string Size(uint64_t bytes) { return HumanBytes(bytes); }
// Widened before multiplying, as thresholds and disks of 4096 MB and more would overflow 32 bits
// in bytes.
std::string SizeOfMB(uint32_t megabytes) { return HumanBytes(uint64_t{megabytes} * kBytesPerMB); }

const char* Files(uint64_t count) { return count == 1 ? "file" : "files"; }

// A drive exactly at the threshold counts as low: 800 MB free against 800 MB is "low", 801 MB is
// "above". The per-key conditions in both printers draw the line at the same place.
const char* Side(uint32_t freeMB, uint32_t threshold) { return freeMB > threshold ? "above" : "low"; }

// Joins the names with ", " in the order of the scan; the "-" for none keeps the last column from
// looking cut off.
std::string Names(const DriveData& data) {
  std::string names;
  for (const DataDirectory& directory : data.directories) {
    names += (names.empty() ? "" : ", ") + directory.name;
  }
  return names.empty() ? "-" : names;
}

void PrintTable(const Plan& plan) {
  if (!plan.configFile.empty()) std::printf("settings from %s\n", plan.configFile.c_str());
  if (!plan.differences.empty()) {
    std::printf("the configuration's drive map differs from what this process finds without it:\n%s",
                plan.differences.c_str());
  }
  std::printf("cleanup threshold %s, reserve threshold %s, data directories %s*\n\n",
              SizeOfMB(plan.cleanupMB).c_str(), SizeOfMB(plan.reserveMB).c_str(),
              plan.rootFlag.c_str());
  // The widths match those of the row format below, column by column, and have to be changed
  // together.
  std::printf("%-5s %9s %8s %8s %9s  %-12s %9s  %s\n", "drive", "free", "cleanup", "reserve",
              "data dirs", "oldest day", "size", "data directories");
  for (const DrivePlan& drive : plan.drives) {
    // The texts made for the arguments are temporaries that live until printf returns, so their
    // c_str() pointers hold during the call but must not be kept beyond it. An empty day name
    // means that the drive holds no day with data, and both day columns show "-".
    std::printf("%-5c %9s %8s %8s %9zu  %-12s %9s  %s\n", drive.data.letter,
                SizeOfMB(drive.freeMB).c_str(), Side(drive.freeMB, plan.cleanupMB),
                Side(drive.freeMB, plan.reserveMB), drive.data.directories.size(),
                drive.oldest.name.empty() ? "-" : drive.oldest.name.c_str(),
                drive.oldest.name.empty() ? "-" : Size(drive.oldest.bytes).c_str(),
                Names(drive.data).c_str());
  }
  std::printf("\n");
  // Three outcomes, in this order: a drive with room is chosen and nothing is deleted; no drive
  // has room and the oldest day over all drives would go; or no drive has room and there is no day
  // to delete.
  if (plan.singleDiskChoice != 0) {
    std::printf("single-disk manager: writes on %c, the first drive above the cleanup threshold;"
                " it deletes nothing\n", plan.singleDiskChoice);
  } else if (!plan.oldestOverAll.name.empty()) {
    std::printf(
        "single-disk manager: no drive above the cleanup threshold; its cleanup would "
        "delete %s from every drive (%llu %s, %s), and go on while none has room\n",
        plan.oldestOverAll.name.c_str(), static_cast<unsigned long long>(plan.oldestOverAll.files),
        Files(plan.oldestOverAll.files), Size(plan.oldestOverAll.bytes).c_str());
  } else {
    std::printf("single-disk manager: no drive above the cleanup threshold and no day with "
                "data to delete\n");
  }
  bool any = false;
  for (const DrivePlan& drive : plan.drives) {
    // The per-key manager judges each drive by itself, so a low drive gets its line even while
    // another has room. With a cleanup threshold of 800 MB, a drive with 500 MB free and an oldest
    // day is listed, one with 900 MB is not.
    if (drive.freeMB > plan.cleanupMB || drive.oldest.name.empty()) continue;
    std::printf("per-key manager: would delete %s from %c at its next tick (%llu %s, %s)\n",
                drive.oldest.name.c_str(), drive.data.letter,
                static_cast<unsigned long long>(drive.oldest.files), Files(drive.oldest.files),
                Size(drive.oldest.bytes).c_str());
    any = true;
  }
  if (!any) std::printf("per-key manager: would delete nothing at its next tick\n");
}

// Writes a day as an object, or null when its name is empty, which is how an OldestDay says that
// no day was found. The caller must have written the key already.
void DayValue(JsonWriter& json, const OldestDay& day) {
  if (day.name.empty()) {
    json.Null();
    return;
  }
  json.BeginObject()
      .Field("name", day.name)
      .Field("files", static_cast<int64_t>(day.files))
      .Field("bytes", static_cast<int64_t>(day.bytes))
      .EndObject();
}

void PrintJson(const Plan& plan) {
  JsonWriter json;
  json.BeginObject()
      .Field("cleanupMB", plan.cleanupMB)
      .Field("reserveMB", plan.reserveMB)
      .Field("rootFlag", plan.rootFlag)
      .Field("sequence", plan.sequence);
  // config and mapDifferences are always written, with null for an empty text. A null
  // mapDifferences therefore means "no difference" only when config is not null.
  json.Key("config");
  if (plan.configFile.empty()) {
    json.Null();
  } else {
    json.String(plan.configFile);
  }
  json.Key("mapDifferences");
  if (plan.differences.empty()) {
    json.Null();
  } else {
    json.String(plan.differences);
  }
  json.Key("drives")
      .BeginArray();
  for (const DrivePlan& drive : plan.drives) {
    json.BeginObject()
        .Field("letter", std::string(1, drive.data.letter))
        .Field("root", drive.data.root)
        .Field("freeMB", drive.freeMB)
        .Field("totalMB", drive.totalMB)
        .Field("aboveCleanup", drive.freeMB > plan.cleanupMB)
        .Field("aboveReserve", drive.freeMB > plan.reserveMB)
        .Key("dataDirectories")
        .BeginArray();
    for (const DataDirectory& directory : drive.data.directories) json.String(directory.name);
    json.EndArray().Key("oldestDay");
    DayValue(json, drive.oldest);
    // The exact opposite of the condition under which PrintTable skips a drive; the two must
    // change together, or table and JSON would disagree.
    json.Field("perKeyWouldPurge", drive.freeMB <= plan.cleanupMB && !drive.oldest.name.empty())
        .EndObject();
  }
  json.EndArray().Key("singleDiskChoice");
  LetterValue(json, plan.singleDiskChoice);
  json.Key("singleDiskWouldPurge");
  // Once a drive is chosen the single-disk manager deletes nothing, so an empty day is passed and
  // comes out as null, even if oldestOverAll holds one.
  DayValue(json, plan.singleDiskChoice == 0 ? plan.oldestOverAll : OldestDay());
  json.EndObject();
  std::printf("%s\n", json.text().c_str());
}

// Settles the settings, asks a manager for its sequence and choice, scans the drives, works out
// the oldest days and prints. Each step needs the results of the one before.
int RunPlan(const ParsedArgs& args, DiskLibrary& disk) {
  Plan plan;
  ManagerSettings settings;
  if (args.Has("--config")) {
    // With --config the thresholds, root flag and letters come from the file; the three options
    // named here are read only in the other branch.
    settings = SettingsFromConfig(args, {"--cleanup", "--reserve", "--root"});
    plan.configFile = settings.configFile;
    plan.differences = CompareWithUnconfigured(disk, settings, settings.letters);
  } else {
    // The command's entry admits zero positionals for the sake of --config, so missing letters
    // have to be caught here.
    if (args.positionals().empty()) throw UsageError("no drive letters given");
    settings.cleanupMB = args.Has("--cleanup")
                             ? ParseMegabytes(args.Value("--cleanup"), "--cleanup")
                             : kDefaultCleanupMB;
    settings.reserveMB = args.Has("--reserve")
                             ? ParseMegabytes(args.Value("--reserve"), "--reserve")
                             : kDefaultReserveMB;
    if (args.Has("--root")) settings.rootFlag = CheckRootFlag(args.Value("--root"));
    settings.letters = ParseLetters(args.positionals());
  }
  WarnOfThresholds("diskspace plan", settings);
  plan.cleanupMB = settings.cleanupMB;
  plan.reserveMB = settings.reserveMB;
  // Without --root, or a root flag in the file, settings.rootFlag may not hold the prefix in use,
  // so the scan and both printers take it from here.
  plan.rootFlag = RootFlagOf(settings);
  {
    // The manager is held only for this block: the session's end releases it before the scan
    // starts. Whatever needs a selected manager, such as the current disk, must be asked for
    // inside.
    ManagerSession session(disk, ManagerMode::kSingleDisk, plan.cleanupMB, plan.reserveMB,
                           settings.letters, LettersFrom(settings), MapNameOf(settings));
    plan.sequence = session.sequence();
    const int32_t current = disk.DISK_GetCurrentDisk(0);
    // A positive result is the character code of the drive letter, so 68 stands for D. Zero or
    // less becomes 0, the mark for "no drive has room" that both printers test.
    plan.singleDiskChoice = current > 0 ? static_cast<char>(current) : 0;
  }
  std::vector<const DriveData*> all;
  plan.drives.reserve(plan.sequence.size());
  for (std::size_t i = 0; i < plan.sequence.size(); ++i) {
    const char letter = plan.sequence[i];
    // find gives the first place of the letter, so a later repeat differs from i: in "DED" the D
    // at index 2 is found at 0 and skipped.
    if (plan.sequence.find(letter) != i) continue;  // a drive given twice is shown once
    DrivePlan drive;
    drive.data = ScanDrive(disk, letter, plan.rootFlag);
    drive.freeMB = disk.DISK_GetDiskFreeSize(letter);
    drive.totalMB = disk.DISK_GetDiskTotalSize(letter);
    plan.drives.push_back(drive);
  }
  // A second loop, because the pointers collected here refer to elements of plan.drives: they may
  // be taken only after the last push_back, which could otherwise move the elements and leave them
  // dangling.
  for (DrivePlan& drive : plan.drives) {
    // Given one drive, the search yields what the per-key manager would delete there; given all of
    // them below, it yields the day for the single-disk manager, which deletes across every drive.
    drive.oldest = FindOldestDay({&drive.data});
    all.push_back(&drive.data);
  }
  plan.oldestOverAll = FindOldestDay(all);
  if (args.Has("--json")) {
    PrintJson(plan);
  } else {
    PrintTable(plan);
  }
  return kExitOk;
}

}  // namespace

const Command& PlanCommand() {
  static const Command command{
      "plan",
      "plan [--root FLAG] [--cleanup SIZE] [--reserve SIZE] [--json] LETTERS\n"
      "       diskspace plan --config FILE [--json]",
      "preview what the managers would do on these drives now; deletes nothing",
      "For each drive of the sequence LETTERS (\"DE\", \"D,E\" or \"D E\"): its free megabytes\n"
      "against both thresholds, the data directories found at its root, the oldest day that\n"
      "holds data and its size; then the drive that a single-disk manager would write on (or\n"
      "the day its cleanup would delete when none has room) and the days that a per-key\n"
      "manager would delete at its next tick. Every letter must be a fixed drive that the\n"
      "library manages.\n\n"
      "  --root FLAG      name prefix of the data directories (default Data(Server@)\n"
      "  --cleanup SIZE   cleanup threshold (default 800 MB; also 800M, 2G, 1T)\n"
      "  --reserve SIZE   reserve threshold (default 200 MB)\n"
      "  --config FILE    a service configuration: its thresholds, root flag, letters and\n"
      "                   drive map; says where the map differs from the letters this\n"
      "                   process finds without it\n"
      "  --json           one JSON object with the same content",
      {{"--root", "FLAG"}, {"--cleanup", "SIZE"}, {"--reserve", "SIZE"}, {"--config", "FILE"},
       {"--json", ""}},
      0,
      26,
      RunPlan};
  return command;
}

}  // namespace diskspace_tool
