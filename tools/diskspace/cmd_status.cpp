// diskspace status [LETTERS]: what each drive holds and for how long. For every drive its
// root, where its letter came from and its file system; its free space against both
// thresholds and the state that follows; the days of recording it holds (their runs, bytes
// and files per day), the day a purge takes next, and its retention. Read-only: it selects a
// manager without starting it, as plan does.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "diskspace_data_layout.h"
#include "drive_report.h"
#include "host/drives.h"
#include "host/json.h"
#include "host/terminal.h"
#include "host/units.h"
#include "host/values.h"
#include "settings.h"

namespace diskspace_tool {
namespace {

// Everything the report shows. RunStatus fills it completely before PrintText or PrintJson runs,
// so both forms give the same figures and neither printer needs the library.
struct Status {
  ManagerSettings settings;
  std::string sequence;        // as the manager took it
  char current = 0;            // the single-disk manager's choice
  std::string differences;     // the configuration's map against the process's own
  std::vector<DriveReport> drives;
  bool exact = false;          // --bytes
};

// What the library says between DISK_Init and DISK_Done, kept as plain values so that RunStatus
// can go on using it once the manager is gone. Outside Windows the default text of source is
// replaced by what origin tells.
struct LibraryView {
  std::string fixed;
  std::string sequence;
  char current = 0;
  std::string source = "Windows";
#ifndef _WIN32
  DriveOrigin origin;
#endif
};

// Selects a manager with the settings, without starting it, and reads what it found.
LibraryView ReadLibraryView(const DiskLibrary& disk, const ManagerSettings& settings) {
  LibraryView view;
  // The first argument picks the manager: 0 for the single-disk one, 1 for the per-key one. What
  // follows reads the state this call sets up, so a new reading of the manager belongs before
  // DISK_Done.
  disk.DISK_Init(settings.mode == ManagerMode::kSingleDisk ? 0 : 1, settings.cleanupMB,
                 settings.reserveMB, settings.letters.data(),
                 static_cast<int32_t>(settings.letters.size()));
  view.fixed = ReadSystemDiskList(disk);
  view.sequence = ReadDiskSequence(disk);
  // Without a configuration the mode is not known: no current disk is shown.
  const int32_t current = disk.DISK_GetCurrentDisk(0);
  // A positive value is the code of a drive letter. In all other cases view.current stays 0, which
  // equals no letter, so PrintDrive marks no drive as current and DriveJson writes false.
  if (settings.fromConfig && settings.mode == ManagerMode::kSingleDisk && current > 0) {
    view.current = static_cast<char>(current);
  }
#ifndef _WIN32
  view.origin = ReadDriveOrigin(disk);
  view.source = view.origin.mapped ? "map (" + view.origin.source + ")" : view.origin.source;
#endif
  disk.DISK_Done();
  return view;
}

// Words the reason for a letter that is missing from view.fixed. Outside Windows the overload that
// takes the drive origin does the work, so that the map can be part of the answer; on Windows the
// reason is the list of fixed drives, and the letter and map name go unused.
std::string WhyNotADrive(const LibraryView& view, char letter, const std::string& mapName) {
#ifndef _WIN32
  return WhyNotADrive(view.origin, view.fixed, letter, mapName);
#else
  (void)letter;
  (void)mapName;
  return "not among the fixed drives (" + SpacedLetters(view.fixed) + ")";
#endif
}

// A live count of the files walked, on a terminal only.
class Progress {
 public:
  Progress() : shown_(IsTerminal(stderr)) {}
  ~Progress() { Clear(); }
  // Gives an empty function when stderr is no terminal, so a redirected stderr gets no counts. The
  // function returned holds this object's address, so the Progress must outlive the scan that uses
  // it; RunStatus declares it ahead of its loop.
  std::function<void(uint64_t)> For(char letter) {
    if (!shown_) return nullptr;
    return [this, letter](uint64_t files) {
      // A carriage return and no newline: each count overwrites the one before it on the same
      // line.
      std::fprintf(stderr, "\rreading %c: %llu files", letter, static_cast<unsigned long long>(files));
      std::fflush(stderr);
      used_ = true;
    };
  }
  // Wipes the count if one was written. Calling it again is harmless, because used_ is false after
  // the first call; the destructor then writes nothing. The destructor matters when a scan throws,
  // since an error message would otherwise follow the count on its line.
  void Clear() {
    if (used_) std::fprintf(stderr, "\r\033[K");
    used_ = false;
  }

 private:
  bool shown_;
  bool used_ = false;
};

// Zero takes the plural: 0 files, 1 file, 2 files.
std::string Plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string DayFigures(const DayTotal& day, bool exact) {
  return Plural(day.files, "file", "files") + ", " + ShownBytes(day.bytes, exact);
}

// A run of one day is its name alone, a longer one its two ends: a run of the single day a and a
// run of three days from c to e give "a, c to e". No runs give an empty text.
std::string RunsText(const std::vector<DayRun>& runs) {
  std::string text;
  for (const DayRun& run : runs) {
    if (!text.empty()) text += ", ";
    text += run.days == 1 ? run.first : run.first + " to " + run.last;
  }
  return text;
}

void PrintRetention(const DriveReport& drive, bool exact) {
  const Retention& retention = drive.retention;
  std::string line = "   retention  holds " + Plural(retention.heldDays, "day", "days");
  // The projected days and the daily rate are read only when there is a projection. The days are
  // rounded to one decimal, so 12.34 is shown as 12.3.
  if (retention.projected) {
    char days[32];
    std::snprintf(days, sizeof days, "%.1f", retention.projectedDays);
    line += "; at " + ShownBytes(retention.dailyBytes, exact) + " a day (median of " +
            Plural(retention.rateDays, "day", "days") + ") it keeps " + days + " days";
  } else {
    line += "; no write rate yet";
  }
  std::printf("%s\n", line.c_str());
  if (retention.shortOfExpected) {
    std::printf("   !          keeps fewer days than the %u expected\n", retention.expectedDays);
  }
}

void PrintDrive(const Status& status, const DriveReport& drive) {
  const bool exact = status.exact;
  const ManagerSettings& settings = status.settings;
  // A letter that is no drive has only its reason to show, so the lines on space, days and
  // retention are left out.
  if (drive.state == DriveState::kNotADrive) {
    std::printf("%c  not a drive: %s\n\n", drive.letter, drive.reason.c_str());
    return;
  }
  std::printf("%c  %s  (%s, %s)%s\n", drive.letter, drive.root.c_str(), drive.source.c_str(),
              drive.fileSystem.empty() ? "file system unknown" : drive.fileSystem.c_str(),
              status.current == drive.letter ? "  current disk" : "");
  if (drive.state == DriveState::kNotReady) {
    std::printf("   space      not ready: %s\n", drive.reason.c_str());
  } else {
    // The thresholds are widened to 64 bits before they are multiplied, because some thresholds in
    // bytes do not fit 32: 5000 MB is about 5 billion bytes, and 32 bits end near 4.29 billion.
    std::printf("   space      %s free of %s; cleanup at %s, reserve at %s: %s\n",
                ShownBytes(drive.freeBytes, exact).c_str(), ShownBytes(drive.totalBytes, exact).c_str(),
                ShownBytes(uint64_t{settings.cleanupMB} * kBytesPerMB, exact).c_str(),
                ShownBytes(uint64_t{settings.reserveMB} * kBytesPerMB, exact).c_str(),
                StateText(drive.state));
  }
  std::string directories;
  for (const std::string& name : drive.dataDirectories) directories += (directories.empty() ? "" : ", ") + name;
  std::printf("   data dirs  %s\n", directories.empty() ? "none" : directories.c_str());
  const HeldDays& held = drive.held;
  // Both branches leave their last line open, so that the empty day directories can still be added
  // before the newline. A drive without days but with two such directories reads "none; 2 day
  // directories holding nothing"; with days held, the remark ends the "per day" line.
  if (held.days.empty()) {
    std::printf("   days held  none");
  } else {
    std::printf("   days held  %s, %s to %s (%s); %s in all\n", Plural(held.days.size(), "day", "days").c_str(),
                held.days.front().name.c_str(), held.days.back().name.c_str(), RunsText(held.runs).c_str(),
                DayFigures(DayTotal{"", held.files, held.bytes}, exact).c_str());
    std::printf("   per day    last %s: %s; median %s", held.days.back().name.c_str(),
                DayFigures(held.days.back(), exact).c_str(), DayFigures(held.median, exact).c_str());
  }
  if (held.emptyDays > 0) {
    std::printf("; %s holding nothing", Plural(held.emptyDays, "day directory", "day directories").c_str());
  }
  std::printf("\n");
  // The days are in order from oldest to newest, so the front one is the next to go. The "due now"
  // remark is for the states other than room and not ready; a letter that is no drive has already
  // returned above.
  if (!held.days.empty()) {
    std::printf("   next purge %s (%s)%s\n", held.days.front().name.c_str(),
                DayFigures(held.days.front(), exact).c_str(),
                drive.state == DriveState::kRoom || drive.state == DriveState::kNotReady
                    ? ""
                    : ", due now: the drive is at or below the cleanup threshold");
  }
  PrintRetention(drive, exact);
  std::printf("\n");
}

void PrintText(const Status& status) {
  const ManagerSettings& settings = status.settings;
  if (settings.fromConfig) std::printf("%s manager, ", ModeName(settings.mode));
  std::printf("drives %s; data directories %s*", SpacedLetters(status.sequence).c_str(),
              RootFlagOf(settings).c_str());
  // Zero stands for no expectation, and then nothing is said of it.
  if (settings.expectedDays != 0) std::printf("; each drive should keep %u days", settings.expectedDays);
  std::printf("\n");
  if (settings.fromConfig) std::printf("settings from %s\n", settings.configFile.c_str());
  if (!status.differences.empty()) {
    std::printf("the configuration's drive map differs from what this process finds without it:\n%s",
                status.differences.c_str());
  }
  std::printf("\n");
  for (const DriveReport& drive : status.drives) PrintDrive(status, drive);
  // Drives that fall short are named once more after all the blocks, where the warning is not lost
  // between the details of many drives.
  for (const DriveReport& drive : status.drives) {
    if (drive.retention.shortOfExpected) {
      std::printf("! %c keeps fewer days than the %u expected\n", drive.letter, drive.retention.expectedDays);
    }
  }
}

void DayJson(JsonWriter& json, const DayTotal& day) {
  json.BeginObject()
      .Field("name", day.name)
      .Field("files", static_cast<int64_t>(day.files))
      .Field("bytes", static_cast<int64_t>(day.bytes))
      .EndObject();
}

// The first or last of the days held, or null when none is.
void HeldDayJson(JsonWriter& json, const std::string& name, const HeldDays& held, bool first) {
  json.Key(name);
  if (held.days.empty()) {
    json.Null();
  } else {
    DayJson(json, first ? held.days.front() : held.days.back());
  }
}

// An empty text becomes null, so a consumer can tell "no value" without a convention of its own.
// Callers pass an empty text for just this: the mode when there is no configuration, or the oldest
// and newest day of a drive that holds none.
void TextOrNull(JsonWriter& json, const std::string& name, const std::string& text) {
  json.Key(name);
  if (text.empty()) {
    json.Null();
  } else {
    json.String(text);
  }
}

// Objects and arrays are opened and closed across several chains of calls, so the place of a field
// in the code decides which object it lands in. "days" stays open until the array "perDay" has
// been closed, and the two EndObject calls at the end close "retention" and then the drive.
void DriveJson(JsonWriter& json, const Status& status, const DriveReport& drive) {
  json.BeginObject()
      .Field("letter", std::string(1, drive.letter))
      .Field("state", StateWord(drive.state));
  // This object is shorter than the others: letter, state and reason only. Consumers have to look
  // at the state before they expect a root or days.
  if (drive.state == DriveState::kNotADrive) {
    json.Field("reason", drive.reason).EndObject();
    return;
  }
  if (!drive.reason.empty()) json.Field("reason", drive.reason);
  // Held in 64 bits so that the threshold products below are computed in 64 bits as well.
  const uint64_t mb = kBytesPerMB;
  json.Field("root", drive.root)
      .Field("source", drive.source)
      .Field("fileSystem", drive.fileSystem)
      .Field("current", status.current == drive.letter)
      .Field("freeBytes", static_cast<int64_t>(drive.freeBytes))
      .Field("totalBytes", static_cast<int64_t>(drive.totalBytes))
      .Field("cleanupBytes", static_cast<int64_t>(status.settings.cleanupMB * mb))
      .Field("reserveBytes", static_cast<int64_t>(status.settings.reserveMB * mb))
      .Key("dataDirectories")
      .BeginArray();
  for (const std::string& name : drive.dataDirectories) json.String(name);
  json.EndArray();
  const HeldDays& held = drive.held;
  json.Key("days").BeginObject().Field("count", static_cast<int64_t>(held.days.size()));
  TextOrNull(json, "oldest", held.days.empty() ? std::string() : held.days.front().name);
  TextOrNull(json, "newest", held.days.empty() ? std::string() : held.days.back().name);
  json.Field("emptyDays", static_cast<int64_t>(held.emptyDays))
      .Field("files", static_cast<int64_t>(held.files))
      .Field("bytes", static_cast<int64_t>(held.bytes))
      .Key("runs")
      .BeginArray();
  for (const DayRun& run : held.runs) {
    json.BeginObject().Field("first", run.first).Field("last", run.last).Field("days", run.days).EndObject();
  }
  json.EndArray();
  HeldDayJson(json, "last", held, false);
  json.Key("median").BeginObject()
      .Field("files", static_cast<int64_t>(held.median.files))
      .Field("bytes", static_cast<int64_t>(held.median.bytes))
      .EndObject()
      .Key("perDay")
      .BeginArray();
  for (const DayTotal& day : held.days) DayJson(json, day);
  json.EndArray().EndObject();
  HeldDayJson(json, "nextPurge", held, true);
  const Retention& retention = drive.retention;
  json.Key("retention").BeginObject().Field("heldDays", retention.heldDays).Key("projectedDays");
  if (retention.projected) {
    json.Number(retention.projectedDays);
  } else {
    json.Null();
  }
  json.Field("dailyBytes", static_cast<int64_t>(retention.dailyBytes))
      .Field("rateDays", static_cast<int64_t>(retention.rateDays))
      .Key("expectedDays");
  // Zero means that no number of days was expected, and it is written as null, as is a projection
  // that could not be made.
  if (retention.expectedDays == 0) {
    json.Null();
  } else {
    json.Integer(retention.expectedDays);
  }
  json.Field("short", retention.shortOfExpected).EndObject().EndObject();
}

// The whole object is built in memory and printed in one go, so an exception while it is being
// built leaves no half object on stdout.
void PrintJson(const Status& status) {
  const ManagerSettings& settings = status.settings;
  JsonWriter json;
  json.BeginObject();
  TextOrNull(json, "mode", settings.fromConfig ? ModeName(settings.mode) : "");
  json.Field("cleanupBytes", static_cast<int64_t>(settings.cleanupMB * kBytesPerMB))
      .Field("reserveBytes", static_cast<int64_t>(settings.reserveMB * kBytesPerMB))
      .Field("rootFlag", RootFlagOf(settings))
      .Field("sequence", status.sequence);
  TextOrNull(json, "config", settings.configFile);
  TextOrNull(json, "mapDifferences", status.differences);
  json.Key("drives").BeginArray();
  for (const DriveReport& drive : status.drives) DriveJson(json, status, drive);
  json.EndArray().EndObject();
  std::printf("%s\n", json.text().c_str());
}

// Settings come either from the configuration or from the options. Without a configuration both
// thresholds have defaults here, unlike in watch, which insists on being given them, and no
// letters at all means the fixed drives that are discovered.
ManagerSettings SettingsOf(const ParsedArgs& args, DiskLibrary& disk) {
  if (args.Has("--config")) {
    // The list names the options whose values a configuration supplies itself. --bytes and --json
    // only shape the output and are not in it.
    return SettingsFromConfig(args, {"--cleanup", "--reserve", "--root", "--expect-days"});
  }
  ManagerSettings settings;
  settings.cleanupMB = args.Has("--cleanup") ? ParseMegabytes(args.Value("--cleanup"), "--cleanup")
                                             : diskspace::kDefaultCleanupMB;
  settings.reserveMB = args.Has("--reserve") ? ParseMegabytes(args.Value("--reserve"), "--reserve")
                                             : diskspace::kDefaultReserveMB;
  if (args.Has("--root")) settings.rootFlag = CheckRootFlag(args.Value("--root"));
  if (args.Has("--expect-days")) {
    settings.expectedDays = ParseCount(args.Value("--expect-days"), "--expect-days", 1, 36500);
  }
  settings.letters = args.positionals().empty() ? DiscoverFixedDrives(disk) : ParseLetters(args.positionals());
  return settings;
}

// Settles the settings first, since the library is selected with them, then takes the library's
// view, measures drive by drive and prints last. A letter that is no drive becomes an entry in the
// report and does not change the exit code.
int RunStatus(const ParsedArgs& args, DiskLibrary& disk) {
  Status status;
  status.settings = SettingsOf(args, disk);
  WarnOfThresholds("diskspace status", status.settings);
  status.exact = args.Has("--bytes");
  const ManagerSettings& settings = status.settings;
  if (settings.fromConfig) {
    status.differences = CompareWithUnconfigured(disk, settings, settings.letters);
  }
  LibraryView view = ReadLibraryView(disk, settings);
  // The configuration's own map reaches the library as DISKSPACE_DRIVES; it is the file's.
  if (settings.fromConfig && !settings.drives.empty()) view.source = "map (" + settings.configFile + ")";
  status.sequence = view.sequence;
  status.current = view.current;
  ReportSettings report;
  report.cleanupMB = settings.cleanupMB;
  report.reserveMB = settings.reserveMB;
  report.rootFlag = RootFlagOf(settings);
  report.expectedDays = settings.expectedDays;
  Progress progress;
  std::string shown;
  for (char letter : settings.letters) {
    if (shown.find(letter) != std::string::npos) continue;  // a letter given twice is shown once
    shown += letter;
    // Only letters the library itself counts as fixed drives are measured; for the others the
    // reason is worded and no scan is made.
    if (view.fixed.find(letter) == std::string::npos) {
      status.drives.push_back(NotADrive(letter, WhyNotADrive(view, letter, MapNameOf(settings))));
      continue;
    }
    ScanOptions scan;
    scan.progress = progress.For(letter);
    status.drives.push_back(MeasureDrive(disk, letter, view.source, report, scan));
  }
  // stdout and stderr often share one terminal, so the count has to be gone before the report
  // begins.
  progress.Clear();
  if (args.Has("--json")) {
    PrintJson(status);
  } else {
    PrintText(status);
  }
  return kExitOk;
}

}  // namespace

const Command& StatusCommand() {
  // Built on the first call and kept until the program ends, so the reference stays valid. Every
  // option this command asks for has its entry in the list near the end, where an empty second
  // text marks an option without a value. The 800 MB and 200 MB in the help are plain text and
  // have to follow kDefaultCleanupMB and kDefaultReserveMB.
  static const Command command{
      "status",
      "status [--root FLAG] [--cleanup SIZE] [--reserve SIZE] [--expect-days N] [--bytes]\n"
      "       [--json] [LETTERS]\n"
      "       diskspace status --config FILE [--bytes] [--json]",
      "how many days each drive holds and keeps, and its room; deletes nothing",
      "For each drive of LETTERS (every fixed drive when none is given): its root, where the\n"
      "letter came from and the file system; free and total space against the cleanup and\n"
      "reserve thresholds and its state (room, below cleanup, below reserve, not ready,\n"
      "or not a drive with the reason); the days it holds (count, oldest, newest, runs of\n"
      "days, bytes and files of the last day and of the median day); the day a purge takes\n"
      "next; and its retention: the days it holds, and the days it keeps at the recent write\n"
      "rate (docs/service.md says how both are reckoned). Each day is read once.\n\n"
      "  --root FLAG      name prefix of the data directories (default Data(Server@)\n"
      "  --cleanup SIZE   cleanup threshold (default 800 MB; also 800M, 2G, 1T)\n"
      "  --reserve SIZE   reserve threshold (default 200 MB)\n"
      "  --expect-days N  the days each drive should keep; a drive that keeps fewer stands out\n"
      "  --config FILE    a service configuration: its mode, thresholds, root flag, letters,\n"
      "                   expect_days and drive map; says where the map differs from the\n"
      "                   letters this process finds without it\n"
      "  --bytes          exact byte counts in place of human units\n"
      "  --json           one JSON object with the same content, sizes in bytes",
      {{"--root", "FLAG"}, {"--cleanup", "SIZE"}, {"--reserve", "SIZE"}, {"--expect-days", "N"},
       {"--config", "FILE"}, {"--bytes", ""}, {"--json", ""}},
      0,
      26,
      RunStatus};
  return command;
}

}  // namespace diskspace_tool
