// diskspace watch: runs a manager on the drives given until interrupted (or for
// --seconds), printing every file it deletes with a time stamp and a status line per tick,
// or with --json one JSON object per event. Ctrl+C and SIGTERM stop it through DISK_Stop
// and DISK_Done. With --config the settings come from a file: what the service unit runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "clock_text.h"
#include "commands.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/manager_session.h"
#include "host/values.h"
#include "manager/stored_data_rules.h"
#include "watch_config.h"
#include "watch_events.h"

namespace diskspace_tool {
namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(2000);  // the managers' tick
constexpr double kStopLimitSeconds = 90;  // the library waits up to 60 s per thread
using diskspace::kDefaultRootFlag;

struct WatchSettings {
  ManagerMode mode = ManagerMode::kSingleDisk;
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  std::string rootFlag;  // empty: the library's own
  std::string letters;
  bool fromConfig = false;
  std::string drives;  // the configuration's drive map; empty: /etc/diskspace/drives
};

// Shared with the delete callback, which runs on a worker thread of the library.
struct Watch {
  std::mutex output;
  std::atomic<uint64_t> deleted{0};
  bool json = false;
  const DiskLibrary* disk = nullptr;
};

void PrintLine(Watch& watch, const std::string& line) {
  std::lock_guard<std::mutex> hold(watch.output);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  Watch& watch = *reinterpret_cast<Watch*>(userValue);
  watch.deleted.fetch_add(1);
  if (watch.json) {
    PrintLine(watch, DeletedEvent(UtcTimeText(), path, HostPath(*watch.disk, path)));
  } else {
    PrintLine(watch, WallClockText() + " deleted " + DisplayPath(path));
  }
}

std::vector<DriveStatus> MeasureDrives(const DiskLibrary& disk, const WatchSettings& settings,
                                       const std::string& sequence) {
  std::vector<DriveStatus> drives;
  for (char letter : sequence) {
    DriveStatus drive;
    drive.letter = letter;
    drive.freeMB = disk.DISK_GetDiskFreeSize(letter);
    drive.totalMB = disk.DISK_GetDiskTotalSize(letter);
    drive.state = !IsReady(drive.totalMB)               ? kNotReady
                  : drive.freeMB <= settings.reserveMB ? "full"
                  : drive.freeMB <= settings.cleanupMB ? "low"
                                                       : "ok";
    drives.push_back(drive);
  }
  return drives;
}

void PrintStatus(Watch& watch, const DiskLibrary& disk, const WatchSettings& settings,
                 const std::string& sequence) {
  const std::vector<DriveStatus> drives = MeasureDrives(disk, settings, sequence);
  const bool singleDisk = settings.mode == ManagerMode::kSingleDisk;
  const int32_t current = singleDisk ? disk.DISK_GetCurrentDisk(0) : 0;
  const uint64_t deleted = watch.deleted.load();
  if (watch.json) {
    const char currentDisk = current > 0 ? static_cast<char>(current) : 0;
    return PrintLine(watch, StatusEvent(UtcTimeText(), drives, singleDisk, currentDisk, deleted));
  }
  std::string line = WallClockText() + " status";
  for (const DriveStatus& drive : drives) {
    line += "  " + std::string(1, drive.letter) + " " +
            (IsReady(drive.totalMB) ? std::to_string(drive.freeMB) + " MB " + drive.state
                                    : std::string(kNotReady));
  }
  if (singleDisk) {
    line += current > 0 ? "  current " + std::string(1, static_cast<char>(current))
                        : std::string("  no current disk");
  }
  line += "  deleted " + std::to_string(deleted);
  PrintLine(watch, line);
}

WatchSettings SettingsFromOptions(const ParsedArgs& args) {
  for (const char* required : {"--mode", "--cleanup", "--reserve"}) {
    if (!args.Has(required)) throw UsageError(std::string(required) + " is required");
  }
  WatchSettings settings;
  settings.mode = ParseMode(args.Value("--mode"));
  settings.cleanupMB = ParseMegabytes(args.Value("--cleanup"), "--cleanup");
  settings.reserveMB = ParseMegabytes(args.Value("--reserve"), "--reserve");
  if (args.Has("--root")) settings.rootFlag = CheckRootFlag(args.Value("--root"));
  settings.letters = ParseLetters(args.positionals());
  return settings;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The same checks as for the options; a message names the file.
WatchSettings SettingsFromConfig(const ParsedArgs& args) {
  for (const char* option : {"--mode", "--cleanup", "--reserve", "--root"}) {
    if (args.Has(option)) throw UsageError(std::string(option) + " comes from --config");
  }
  if (!args.positionals().empty()) throw UsageError("the drive letters come from --config");
  const std::string file = args.Value("--config");
  const WatchConfig config = ReadWatchConfig(file);
  WatchSettings settings;
  settings.fromConfig = true;
  try {
    settings.mode = ParseMode(config.mode);
    settings.cleanupMB = ParseMegabytes(config.cleanup, "cleanup");
    settings.reserveMB = ParseMegabytes(config.reserve, "reserve");
    if (!config.root.empty()) settings.rootFlag = CheckRootFlag(config.root);
    settings.letters = ParseLetters(Words(config.letters));
  } catch (const UsageError& error) {
    throw UsageError(file + ": " + error.what());
  }
#ifdef _WIN32
  if (!config.drives.empty()) throw UsageError(file + ": a drive map is for Linux only");
#endif
  settings.drives = config.drives;
  return settings;
}

#ifndef _WIN32
// The configuration's drive map is the map, or else the map file: a DISKSPACE_DRIVES that the
// service's environment happens to hold must not give other letters than it says.
void UseConfiguredDriveMap(const WatchSettings& settings) {
  if (settings.drives.empty()) {
    unsetenv("DISKSPACE_DRIVES");
  } else {
    setenv("DISKSPACE_DRIVES", settings.drives.c_str(), 1);
  }
}

// A service runs only on the drives of a map: discovered letters may stand for other volumes
// in the next process. And every root must be writable where it runs, which under the unit's
// ProtectSystem=strict it is only once the generator has listed it in ReadWritePaths.
void CheckServiceDrives(const DiskLibrary& disk, const std::string& configFile,
                        const std::string& sequence) {
  if (disk.DISK_GetDriveSource() == 0) {
    throw UsageError(configFile + ": no drive map: give 'drives = D=/srv/rec1;...' or write " +
                     "/etc/diskspace/drives");
  }
  for (char letter : sequence) {
    const std::string root = DriveRoot(disk, letter);
    if (access(root.c_str(), W_OK) != 0) {
      throw UsageError(configFile + ": " + std::string(1, letter) + " (" + root +
                       ") is not writable here; under the service unit run "
                       "'systemctl daemon-reload' after changing its configuration");
    }
  }
}
#endif

std::vector<WatchedDrive> WatchedDrives(const DiskLibrary& disk, const std::string& sequence) {
  std::vector<WatchedDrive> drives;
  for (char letter : sequence) {
    WatchedDrive drive;
    drive.letter = letter;
#ifdef _WIN32
    (void)disk;  // "D:\" says nothing the letter does not
#else
    drive.root = DriveRoot(disk, letter);
#endif
    drives.push_back(drive);
  }
  return drives;
}

int RunWatch(const ParsedArgs& args, DiskLibrary& disk) {
  const WatchSettings settings =
      args.Has("--config") ? SettingsFromConfig(args) : SettingsFromOptions(args);
  const uint32_t seconds =
      args.Has("--seconds") ? ParseCount(args.Value("--seconds"), "--seconds", 1, 86400 * 365) : 0;
#ifndef _WIN32
  if (settings.fromConfig) UseConfiguredDriveMap(settings);
#endif

  InstallInterruptHandler();
  Watch watch;
  watch.json = args.Has("--json");
  watch.disk = &disk;
  std::optional<ManagerSession> session;
  session.emplace(disk, settings.mode, settings.cleanupMB, settings.reserveMB, settings.letters);
  const std::string sequence = session->sequence();
#ifndef _WIN32
  if (settings.fromConfig) CheckServiceDrives(disk, args.Value("--config"), sequence);
#endif
  if (!settings.rootFlag.empty()) {
    disk.DISK_SetRootDirectoryFlag(settings.rootFlag.c_str(),
                                   static_cast<int32_t>(settings.rootFlag.size()));
  }
  disk.DISK_RegisterDeleteFileCallback(OnFileDeleted, reinterpret_cast<DISK_USERVALUE>(&watch));
  if (disk.DISK_Start() != 0) {
    std::fprintf(stderr, "diskspace watch: the manager did not start\n");
    return kExitFailed;
  }
  if (watch.json) {
    PrintLine(watch, StartEvent(UtcTimeText(), ModeName(settings.mode), settings.cleanupMB,
                                settings.reserveMB,
                                settings.rootFlag.empty() ? kDefaultRootFlag : settings.rootFlag,
                                sequence, WatchedDrives(disk, sequence)));
  } else {
    std::fprintf(stderr, "%s manager on %s: cleanup %u MB, reserve %u MB; Ctrl+C stops it\n",
                 ModeName(settings.mode), SpacedLetters(sequence).c_str(), settings.cleanupMB,
                 settings.reserveMB);
  }
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  while (!(interrupted = SleepUnlessInterrupted(kStatusInterval))) {
    PrintStatus(watch, disk, settings, sequence);
    if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
      break;
    }
  }
  double stopSeconds = 0;
  if (!session->Stop(kStopLimitSeconds, &stopSeconds)) {
    std::fprintf(stderr, "diskspace watch: DISK_Stop did not return within %.0f s\n",
                 kStopLimitSeconds);
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  }
  disk.DISK_RegisterDeleteFileCallback(nullptr, 0);
  session.reset();  // DISK_Done
  const uint64_t deleted = watch.deleted.load();
  if (watch.json) {
    PrintLine(watch, StopEvent(UtcTimeText(), interrupted ? "signal" : "time", stopSeconds, deleted));
  } else {
    std::lock_guard<std::mutex> hold(watch.output);
    std::fprintf(stderr, "stopped in %.2f s; %llu files deleted\n", stopSeconds,
                 static_cast<unsigned long long>(deleted));
  }
  return kExitOk;
}

}  // namespace

const Command& WatchCommand() {
  static const Command command{
      "watch",
      "watch --mode single|per-key --cleanup MB --reserve MB [--root FLAG] [--seconds N] [--json] "
      "LETTERS\n       diskspace watch --config FILE [--seconds N] [--json]",
      "run a manager on these drives until interrupted, printing what it deletes",
      "Selects the single-disk or the per-key manager with the two thresholds and the disk\n"
      "sequence LETTERS, starts it, and prints each file that it deletes with a time stamp,\n"
      "plus a status line every 2 s (free megabytes per drive: ok, low = at or below the\n"
      "cleanup threshold, full = at or below the reserve threshold, or not ready: no size,\n"
      "as when its volume is not at its place, which the manager neither hands out nor\n"
      "purges; the current disk of a single-disk manager). Ctrl+C or SIGTERM stops it\n"
      "cleanly (DISK_Stop, then DISK_Done).\n"
      "THE MANAGER DELETES THE OLDEST DAYS OF THE DATA DIRECTORIES ON THESE DRIVES.\n\n"
      "  --mode MODE      single (one current disk) or per-key (one disk per key)\n"
      "  --cleanup MB     cleanup threshold: at or below it a drive is cleaned\n"
      "  --reserve MB     reserve threshold: at or below it a drive is not handed out\n"
      "  --root FLAG      name prefix of the data directories (default Data(Server@)\n"
      "  --config FILE    the settings from FILE instead (mode, cleanup, reserve, root,\n"
      "                   letters and, on Linux, the drive map 'drives'), as the service\n"
      "                   unit diskspace-watch@NAME runs it from /etc/diskspace/watch-NAME.conf;\n"
      "                   it then runs only on the drives of a drive map, all writable\n"
      "  --seconds N      stop by itself after N seconds\n"
      "  --json           one JSON object per line and event: start, status, deleted, stop",
      {{"--mode", "MODE"}, {"--cleanup", "MB"}, {"--reserve", "MB"}, {"--root", "FLAG"},
       {"--config", "FILE"}, {"--seconds", "N"}, {"--json", ""}},
      0,
      26,
      RunWatch};
  return command;
}

}  // namespace diskspace_tool
