// diskspace watch: runs a manager on the drives given until interrupted (or for --seconds).
// It writes a status line when something changes (a drive's state, the current disk, the
// days held) and otherwise every status interval, one line per day purged, and with
// --log-files one per file deleted; with --json one JSON object per event. With
// --metrics-file it keeps a file of metrics for Prometheus. Ctrl+C and SIGTERM stop it
// through DISK_Stop and DISK_Done; a second signal during the stop ends the wait at the next
// file. With --config the settings come from a file: what the service unit runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "clock_text.h"
#include "commands.h"
#include "drive_report.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/manager_session.h"
#include "host/units.h"
#include "host/values.h"
#include "layout.h"
#include "metrics.h"
#include "purge_tracker.h"
#include "settings.h"
#include "watch_events.h"

namespace diskspace_tool {
namespace {

// The sleep between two polls. It sets roughly how late the end of --seconds is noticed, and how
// long deleted files wait in the queue before the main thread groups them.
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr auto kTick = std::chrono::milliseconds(2000);  // the managers' tick
// Given to the PurgeTracker as its quiet time. A purge has no closing event from the library, so
// its end is inferred from files no longer being reported, and its line comes somewhat after its
// last file.
constexpr auto kPurgeQuiet = std::chrono::milliseconds(1500);
constexpr double kStopLimitSeconds = 90;  // the library waits up to 60 s per thread

// Shared with the delete callback, which runs on a worker thread of the library.
struct Watch {
  // Held for a whole line, so that lines of the worker and of the main thread do not mix. The code
  // here never holds output and queue together, so there is no locking order to keep between them.
  std::mutex output;
  std::atomic<uint64_t> deleted{0};
  bool json = false;
  bool logFiles = false;
  const DiskLibrary* disk = nullptr;
  std::mutex queue;
  std::vector<DeletedFile> reported;  // for the main thread, which groups them into days
  // Set once the second signal has been announced, and read at the end of each callback.
  std::atomic<bool> endAtNextFile{false};
};

// Takes the output lock itself, so it must not be called with that lock held: a std::mutex cannot
// be locked twice by one thread. The flush hands each line on at once even when stdout is a pipe,
// where it would otherwise wait in a buffer.
void PrintLine(Watch& watch, const std::string& line) {
  std::lock_guard<std::mutex> hold(watch.output);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The last line: the stop event on stdout, or for people a line on stderr, as the line of
// the start. With `watch.output` held.
void PrintStopLocked(Watch& watch, const char* reason, double stopSeconds) {
  const uint64_t deleted = watch.deleted.load();
  if (watch.json) {
    std::printf("%s\n", StopEvent(UtcTimeText(), reason, stopSeconds, deleted).c_str());
  } else {
    std::fprintf(stderr, "stopped (%s) in %.2f s; %llu files deleted\n", reason, stopSeconds,
                 static_cast<unsigned long long>(deleted));
  }
  // Flushes all output streams. OnFileDeleted leaves through std::_Exit right after this, which
  // does not have to flush them itself.
  std::fflush(nullptr);
}

// Does little on the library's thread: it counts the file, prints its line if asked and queues it,
// and leaves the grouping into days to Journal::Poll. The user value is the address of the Watch
// that SetUp registered, so that object must live until the callback is unregistered.
void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  Watch& watch = *reinterpret_cast<Watch*>(userValue);
  // Counted first, so that a stop line printed further down includes this file.
  watch.deleted.fetch_add(1);
  if (watch.logFiles) {
    PrintLine(watch, watch.json ? DeletedEvent(UtcTimeText(), path, HostPath(*watch.disk, path))
                                : WallClockText() + " deleted " + DisplayPath(*watch.disk, path));
  }
  {
    // Locked only for the append. Poll swaps the whole vector out under the same lock, so neither
    // thread waits while the other prints or measures.
    std::lock_guard<std::mutex> hold(watch.queue);
    watch.reported.push_back({path, WatchClock::now(), std::chrono::system_clock::now()});
  }
  if (watch.endAtNextFile.load()) {
    // A second signal: the file just deleted is whole, and nothing is half done. The process
    // ends here rather than wait for the pass; no thread is killed on its own.
    std::lock_guard<std::mutex> hold(watch.output);
    // The output lock is already held, hence not PrintLine. It is kept until the process ends, so
    // the main thread cannot print a line through it after this one. The 0 is there because no
    // stop time is measured on this path.
    PrintStopLocked(watch, "second signal", 0);
    std::_Exit(kExitFailed);
  }
}

ManagerSettings SettingsFromOptions(const ParsedArgs& args) {
  // Checked before anything is parsed, so the first option missing in this order is the one named.
  for (const char* required : {"--mode", "--cleanup", "--reserve"}) {
    if (!args.Has(required)) throw UsageError(std::string(required) + " is required");
  }
  ManagerSettings settings;
  settings.mode = ParseMode(args.Value("--mode"));
  settings.cleanupMB = ParseMegabytes(args.Value("--cleanup"), "--cleanup");
  settings.reserveMB = ParseMegabytes(args.Value("--reserve"), "--reserve");
  if (args.Has("--root")) settings.rootFlag = CheckRootFlag(args.Value("--root"));
  settings.letters = ParseLetters(args.positionals());
  if (args.Has("--status-interval")) {
    settings.statusSeconds = ParseCount(args.Value("--status-interval"), "--status-interval", 1, 86400);
  }
  settings.logFiles = args.Has("--log-files");
  if (args.Has("--metrics-file")) settings.metricsFile = CheckMetricsFile(args.Value("--metrics-file"));
  if (args.Has("--expect-days")) {
    settings.expectedDays = ParseCount(args.Value("--expect-days"), "--expect-days", 1, 36500);
  }
  return settings;
}

#ifndef _WIN32
// A map file that the library refuses (not trusted, or not readable) gives no drive but C:
// said as the reason, naming the map file, before the letters are found missing.
void CheckMapFile(const DiskLibrary& disk, const ManagerSettings& settings) {
  // Only an entry whose code refuses the map file ends the run; other entries passed over are not
  // reported here.
  for (const DriveOrigin::PassedOver& skipped : ReadDriveOrigin(disk).passedOver) {
    if (RefusesTheMapFile(skipped.code)) {
      throw UsageError(settings.configFile + ": drive map " + skipped.entry + " (" +
                       skipped.reason + ")");
    }
  }
}

// A service runs only on the drives of a map: discovered letters may stand for other volumes
// in the next process. And every root must be writable where it runs, which under the unit's
// ProtectSystem=strict it is only once the generator has listed it in ReadWritePaths; so must
// the metrics file's directory.
void CheckServiceDrives(const DiskLibrary& disk, const ManagerSettings& settings,
                        const std::string& sequence) {
  const std::string& configFile = settings.configFile;
  if (disk.DISK_GetDriveSource() == 0) {
    throw UsageError(configFile + ": no drive map: give 'drives = D=/srv/rec1;...' or write " +
                     "/etc/diskspace/drives");
  }
  const std::string reload = "; under the service unit run 'systemctl daemon-reload' after "
                             "changing its configuration";
  // Tried at the start, so that a root the process cannot write to is an error with its letter and
  // path instead of a purge that cannot delete. The first such drive ends the check.
  for (char letter : sequence) {
    const std::string root = DriveRoot(disk, letter);
    if (access(root.c_str(), W_OK) != 0) {
      throw UsageError(WhereSet(settings, "drives", "") + ": " + std::string(1, letter) + " (" +
                       root + ") is not writable here" + reload);
    }
  }
  if (!settings.metricsFile.empty()) {
    // Keeps everything up to and including the last slash: "/a/b/c.prom" gives "/a/b/". The
    // directory is tested and not the file, because the file need not exist yet.
    const std::string directory = settings.metricsFile.substr(0, settings.metricsFile.rfind('/') + 1);
    if (access(directory.c_str(), W_OK) != 0) {
      throw UsageError(WhereSet(settings, "metrics_file", "") + ": the metrics directory " +
                       directory + " is not writable here" + reload);
    }
  }
}
#endif

// One entry for each place in the sequence and in its order, for the start event. The root is
// filled in only outside Windows.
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

// The letters of a sequence, each once.
std::string DistinctLetters(const std::string& sequence) {
  std::string letters;
  for (char letter : sequence) {
    if (letters.find(letter) == std::string::npos) letters += letter;
  }
  return letters;
}

// Wall-clock time with its fraction, for the timestamps in the metrics. Durations are measured on
// other clocks, because this one can be set while the program runs.
double UnixSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What `watch` says between start and stop: it measures the drives, follows the purges,
// decides when a status is due and keeps the metrics.
class Journal {
 public:
  // The hooks given to the tracker hold this object's address, so a Journal must stay where it was
  // built. They are made before cache_ and singleDisk_ are initialised, which works because
  // TrackerHooks only creates the functions and calls none of them.
  Journal(Watch& watch, const DiskLibrary& disk, const ManagerSettings& settings,
          const std::string& sequence)
      : watch_(watch),
        disk_(disk),
        settings_(settings),
        tracker_(TrackerHooks(), kPurgeQuiet),
        singleDisk_(settings.mode == ManagerMode::kSingleDisk) {
    report_.cleanupMB = settings.cleanupMB;
    report_.reserveMB = settings.reserveMB;
    report_.rootFlag = RootFlagOf(settings);
    report_.expectedDays = settings.expectedDays;
    metrics_.config = settings.configFile;
    metrics_.singleDisk = singleDisk_;
    metrics_.cleanupMB = settings.cleanupMB;
    metrics_.reserveMB = settings.reserveMB;
    metrics_.startSeconds = UnixSeconds();
    // Each letter gets one entry even if the sequence repeats it. Purged adds a purge to every
    // entry with its letter, so a second entry would count it twice in the metrics.
    for (char letter : DistinctLetters(sequence)) {
      DriveMetrics drive;
      drive.report.letter = letter;
      drive.report.root = DriveRoot(disk, letter);
      metrics_.drives.push_back(drive);
    }
  }

  // Every poll: the files reported since, the purges they ended, and a status when due.
  void Poll(bool stopping) {
    std::vector<DeletedFile> files;
    {
      std::lock_guard<std::mutex> hold(watch_.queue);
      files.swap(watch_.reported);
    }
    // The new files are taken in before the quiet time is judged, so a purge that has just
    // reported a file is not closed for being quiet.
    Purged(tracker_.Take(files));
    Purged(tracker_.EndIfQuiet(WatchClock::now()));
    // Space is measured only between purges. The value last noted in the tracker therefore dates
    // from before a purge began, and is not overwritten while files are going.
    if (!tracker_.purging()) {
      for (DriveMetrics& drive : metrics_.drives) {
        MeasureSpace(disk_, report_, &drive.report);
        tracker_.NoteFree(drive.report.letter, drive.report.freeBytes);
      }
    }
    if (stopping) return;
    const auto now = WatchClock::now();
    // The regular status comes even during a purge. The interval runs from the last status of
    // either kind: at 60 s, a status caused by a change at 40 s moves the next regular one to 100
    // s.
    if (now - lastStatus_ >= std::chrono::seconds(settings_.statusSeconds)) return Status();
    // A change is looked for once per tick of the managers, when no purge is under way.
    if (now - lastTick_ < kTick) return;
    lastTick_ = now;
    // Changed reads the drives from metrics_, and so compares the space measured a few lines
    // above, in this same poll.
    if (!tracker_.purging() && Changed()) Status();
  }

  // The first status, or the last: whatever the drives look like now.
  void Status() {
    const char current = CurrentDisk();
    for (DriveMetrics& drive : metrics_.drives) {
      ScanOptions scan;
      scan.cache = &cache_;
      // Replaces the whole report but leaves drive.purges beside it alone, so the purge counts go
      // on growing from the start of the run. The source is left empty, as no output of watch
      // shows it.
      drive.report = MeasureDrive(disk_, drive.report.letter, std::string(), report_, scan);
      drive.current = singleDisk_ && drive.report.letter == current;
    }
    // Comes after the loop, when all drives have been through the cache; earlier, the days of
    // drives still to be measured would not have been looked up yet.
    cache_.DropUnseen();
    shown_ = Summary(metrics_.drives, current);
    lastStatus_ = WatchClock::now();
    PrintStatus(current);
    WriteMetrics();
  }

  // Closes what is still open without waiting for the quiet time. It belongs after the manager has
  // stopped, when no more files can follow.
  void EndPurges() { Purged(tracker_.EndAll()); }

  // Says that the stop has begun and, if a purge is under way, which day it is taking. The caller
  // has to poll first, since the tracker knows only the files it has been given.
  void Stopping(bool second) {
    const std::string signal = FirstInterruptName();
    if (watch_.json) {
      PrintLine(watch_, StoppingEvent(UtcTimeText(), signal, second, tracker_.purgingLetter(),
                                      tracker_.purgingDay()));
      return;
    }
    std::string line = WallClockText() + (second ? " second signal: the wait ends at the next file"
                                                 : " stopping (" + signal + "): waiting for the "
                                                   "pass under way");
    if (tracker_.purging()) {
      line += " (purging " + tracker_.purgingDay() + " from " + tracker_.purgingLetter() + ")";
    }
    PrintLine(watch_, line);
  }

 private:
  // What decides whether a status is due: per drive its state and the days held, and the
  // current disk.
  static std::string Summary(const std::vector<DriveMetrics>& drives, char current) {
    std::string summary(1, current == 0 ? '-' : current);
    for (const DriveMetrics& drive : drives) {
      const HeldDays& held = drive.report.held;
      summary += std::string("|") + StateWord(drive.report.state) + ":" +
                 std::to_string(held.days.size()) +
                 (held.days.empty() ? "" : held.days.front().name + held.days.back().name);
    }
    return summary;
  }

  // Against the last status, with the days held as listed now, without walking them.
  bool Changed() const {
    std::vector<DriveMetrics> listed = metrics_.drives;
    ScanOptions scan;
    scan.measure = false;
    for (DriveMetrics& drive : listed) {
      drive.report.held = SummariseDays(ScanDrive(disk_, drive.report.letter, report_.rootFlag, scan));
    }
    return Summary(listed, CurrentDisk()) != shown_;
  }

  // Returns 0 for a per-key manager, which has no current disk, and when the library gives no
  // positive value.
  char CurrentDisk() const {
    if (!singleDisk_) return 0;
    const int32_t current = disk_.DISK_GetCurrentDisk(0);
    return current > 0 ? static_cast<char>(current) : 0;
  }

  PurgeTracker::Hooks TrackerHooks() {
    PurgeTracker::Hooks hooks;
    // Measures into a report of its own, so the figures in metrics_ stay as the last poll or
    // status left them.
    hooks.freeBytes = [this](char letter) {
      DriveReport drive;
      drive.letter = letter;
      drive.root = DriveRoot(disk_, letter);
      MeasureSpace(disk_, report_, &drive);
      return drive.freeBytes;
    };
    hooks.remains = [this](char letter, const std::string& directory, const std::string& day) {
      return MeasureHostDay(DayPath(letter, directory, day));
    };
    // Gives the tracker the figures the last walk found for a day, and drops them from the cache
    // at the same time: the day is being purged, so they no longer hold.
    hooks.measured = [this](char letter, const std::string& directory, const std::string& day,
                            DayDirectory* measured) {
      const std::string path = DayPath(letter, directory, day);
      const bool found = cache_.Find(path, measured);
      cache_.Forget(path);
      return found;
    };
    return hooks;
  }

  // Builds the library's form of the path, such as D:\x\y for letter D, directory x and day y, and
  // turns it into the host's. If there is no host path, the library's form is used as it is.
  std::string DayPath(char letter, const std::string& directory, const std::string& day) const {
    const std::string library = std::string(1, letter) + ":\\" + directory + "\\" + day;
    const std::string host = HostPath(disk_, library);
    return host.empty() ? library : host;
  }

  // Books each finished purge on its drive and prints its line. The time recorded is the moment of
  // booking, which lies after the last file by at least the wait that closed the purge.
  void Purged(const std::vector<PurgedDay>& purges) {
    for (const PurgedDay& purge : purges) {
      for (DriveMetrics& drive : metrics_.drives) {
        if (drive.report.letter != purge.letter) continue;
        ++drive.purges.days;
        drive.purges.files += purge.files;
        drive.purges.bytes += purge.bytes;
        drive.purges.filesLeft += purge.filesLeft;
        drive.purges.lastPurgeSeconds = UnixSeconds();
      }
      ++purgedDays_;
      PrintLine(watch_, watch_.json ? PurgedEvent(UtcTimeText(), purge) : PurgedLine(purge));
    }
  }

  std::string PurgedLine(const PurgedDay& purge) const {
    std::string directories;
    for (const std::string& directory : purge.dataDirectories) {
      directories += (directories.empty() ? "" : ", ") + directory;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", purge.seconds);
    std::string line = WallClockText() + " purged " + purge.day + " from " + purge.letter + " (" +
                       directories + "): " + std::to_string(purge.files) + " files, " +
                       HumanBytes(purge.bytes) + ", free " + HumanBytes(purge.freeBefore) +
                       " -> " + HumanBytes(purge.freeAfter) + ", " + seconds;
    if (purge.filesLeft > 0) line += "; " + std::to_string(purge.filesLeft) + " files left";
    return line;
  }

  void PrintStatus(char current) {
    // This count includes files of a purge still under way, whereas purgedDays_ grows only when a
    // purge has ended, so the two need not match.
    const uint64_t deleted = watch_.deleted.load();
    if (watch_.json) {
      std::vector<DriveStatus> drives;
      for (const DriveMetrics& drive : metrics_.drives) drives.push_back(StatusOf(drive.report));
      PrintLine(watch_, StatusEvent(UtcTimeText(), drives, singleDisk_, current, deleted, purgedDays_));
      return;
    }
    std::string line = WallClockText() + " status";
    for (const DriveMetrics& drive : metrics_.drives) {
      const DriveReport& report = drive.report;
      line += "  " + std::string(1, report.letter) + " " + HumanBytes(report.freeBytes) + " " +
              StateText(report.state) + ", " + std::to_string(report.retention.heldDays) + " days";
      if (report.retention.shortOfExpected) line += " (short)";
    }
    if (singleDisk_) {
      line += current != 0 ? "  current " + std::string(1, current) : std::string("  no current disk");
    }
    line += "  deleted " + std::to_string(deleted);
    PrintLine(watch_, line);
  }

  static DriveStatus StatusOf(const DriveReport& report) {
    DriveStatus status;
    status.letter = report.letter;
    status.freeMB = report.freeMB;
    status.totalMB = report.totalMB;
    status.freeBytes = report.freeBytes;
    status.totalBytes = report.totalBytes;
    status.state = StateWord(report.state);
    status.heldDays = report.retention.heldDays;
    // A drive without days has no first or last one to read; both names then keep their initial
    // values.
    if (!report.held.days.empty()) {
      status.oldestDay = report.held.days.front().name;
      status.newestDay = report.held.days.back().name;
    }
    status.heldBytes = report.held.bytes;
    status.projected = report.retention.projected;
    status.retentionDays = report.retention.projectedDays;
    status.shortOfExpected = report.retention.shortOfExpected;
    return status;
  }

  void WriteMetrics() {
    if (settings_.metricsFile.empty()) return;
    std::string error;
    // The write is tried at every status, while the message appears only when the attempt before
    // it did not fail. A success clears metricsFailed_, so a later failure is reported again. The
    // lock keeps the message apart from lines of the worker thread.
    if (!WriteWholeFile(settings_.metricsFile, MetricsText(metrics_), &error) && !metricsFailed_) {
      std::lock_guard<std::mutex> hold(watch_.output);
      std::fprintf(stderr, "diskspace watch: %s\n", error.c_str());  // once, not every status
    }
    metricsFailed_ = !error.empty();
  }

  Watch& watch_;
  // The library, the settings and the Watch are held by reference and must outlive the Journal;
  // RunWatch declares all of them before it.
  const DiskLibrary& disk_;
  const ManagerSettings& settings_;
  ReportSettings report_;
  PurgeTracker tracker_;
  DayCache cache_;
  MetricsSnapshot metrics_;
  bool singleDisk_;
  std::string shown_;
  uint64_t purgedDays_ = 0;
  bool metricsFailed_ = false;
  WatchClock::time_point lastTick_ = WatchClock::now();
  WatchClock::time_point lastStatus_ = WatchClock::now();
};

// Has to run before DISK_Start: the manager needs the name prefix before its first pass, and a
// file deleted before the callback is registered would be missing from the counts.
void SetUp(DiskLibrary& disk, const ManagerSettings& settings, Watch& watch) {
  if (!settings.rootFlag.empty()) {
    disk.DISK_SetRootDirectoryFlag(settings.rootFlag.c_str(),
                                   static_cast<int32_t>(settings.rootFlag.size()));
  }
  disk.DISK_RegisterDeleteFileCallback(OnFileDeleted, reinterpret_cast<DISK_USERVALUE>(&watch));
}

int RunWatch(const ParsedArgs& args, DiskLibrary& disk) {
  const ManagerSettings settings =
      args.Has("--config")
          ? SettingsFromConfig(args, {"--mode", "--cleanup", "--reserve", "--root",
                                      "--status-interval", "--log-files", "--metrics-file",
                                      "--expect-days"})
          : SettingsFromOptions(args);
  // 0 means no time limit. The range starts at 1, so it cannot be asked for by number; the upper
  // end is 365 days in seconds.
  const uint32_t seconds =
      args.Has("--seconds") ? ParseCount(args.Value("--seconds"), "--seconds", 1, 86400 * 365) : 0;
  WarnOfThresholds("diskspace watch", settings);
#ifndef _WIN32
  // The map is put in place before the session selects a manager, so that the letters are resolved
  // through it.
  if (settings.fromConfig) {
    UseConfiguredDriveMap(settings);
    CheckMapFile(disk, settings);
  }
#endif

  // Before the manager is selected and started, so a signal during the setup already reaches the
  // handler instead of ending the process at once.
  InstallInterruptHandler();
  // Declared before the session, because the library's thread writes to it through the callback:
  // locals are destroyed in reverse order, so the Watch goes last. The session is optional so that
  // it can be ended by hand before the stop line.
  Watch watch;
  watch.json = args.Has("--json");
  watch.logFiles = settings.logFiles;
  watch.disk = &disk;
  std::optional<ManagerSession> session;
  session.emplace(disk, settings.mode, settings.cleanupMB, settings.reserveMB, settings.letters,
                  LettersFrom(settings), MapNameOf(settings));
  const std::string sequence = session->sequence();
#ifndef _WIN32
  if (settings.fromConfig) CheckServiceDrives(disk, settings, sequence);
#endif
  SetUp(disk, settings, watch);
  Journal journal(watch, disk, settings, sequence);
  if (disk.DISK_Start() != 0) {
    std::fprintf(stderr, "diskspace watch: the manager did not start\n");
    return kExitFailed;
  }
  if (watch.json) {
    PrintLine(watch, StartEvent(UtcTimeText(), ModeName(settings.mode), settings.cleanupMB,
                                settings.reserveMB, RootFlagOf(settings), sequence,
                                WatchedDrives(disk, sequence)));
  } else {
    std::fprintf(stderr, "%s manager on %s: cleanup %s, reserve %s; Ctrl+C stops it\n",
                 ModeName(settings.mode), SpacedLetters(sequence).c_str(),
                 HumanBytes(uint64_t{settings.cleanupMB} * kBytesPerMB).c_str(),
                 HumanBytes(uint64_t{settings.reserveMB} * kBytesPerMB).c_str());
  }
  // Gives the first line and also the first summary, without which Changed would have nothing to
  // compare with.
  journal.Status();
  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false;
  // The assignment is meant: interrupted stays false when the time limit breaks the loop, and it
  // later chooses between "signal" and "time".
  while (!(interrupted = SleepUnlessInterrupted(kPoll))) {
    journal.Poll(false);
    if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
      break;
    }
  }
  if (interrupted) {
    journal.Poll(true);  // the files reported so far: which purge is under way
    journal.Stopping(false);
  }
  double stopSeconds = 0;
  bool secondSeen = false;
  // The function passed in keeps the journal going during the wait, so purges are still followed
  // and printed while the pass finishes.
  const bool stopped = session->Stop(kStopLimitSeconds, &stopSeconds, [&] {
    journal.Poll(true);
    if (!secondSeen && InterruptCount() >= 2) {
      // Announced once and before the flag is set. After the store, the worker may end the process
      // at its next file, and the line could be lost.
      secondSeen = true;
      journal.Stopping(true);
      watch.endAtNextFile.store(true);
    }
  });
  if (!stopped) {
    std::fprintf(stderr, "diskspace watch: DISK_Stop did not return within %.0f s\n",
                 kStopLimitSeconds);
    // Leaves without running destructors: a library thread may still be at work and use the Watch,
    // which a normal return would destroy. Since std::_Exit need not flush, the streams are
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  }
  // The manager has stopped, so the last files can be collected: Poll takes what is queued,
  // EndPurges closes the purge still open, and the final status then includes both. All of this
  // comes before DISK_Done, as the status still asks the library about the drives.
  disk.DISK_RegisterDeleteFileCallback(nullptr, 0);
  journal.Poll(true);
  journal.EndPurges();
  journal.Status();
  session.reset();  // DISK_Done
  std::lock_guard<std::mutex> hold(watch.output);
  PrintStopLocked(watch, interrupted ? "signal" : "time", stopSeconds);
  return kExitOk;
}

}  // namespace

const Command& WatchCommand() {
  // Built on the first call and kept until the program ends. The letters are not demanded by the
  // option table alone, since with --config they come from the file. An option added to
  // SettingsFromOptions needs its entry here, and if a configuration can set it, also a place in
  // the list RunWatch passes to SettingsFromConfig.
  static const Command command{
      "watch",
      "watch --mode single|per-key --cleanup SIZE --reserve SIZE [--root FLAG] [--seconds N]\n"
      "       [--status-interval S] [--log-files] [--metrics-file PATH] [--expect-days N]\n"
      "       [--json] LETTERS\n"
      "       diskspace watch --config FILE [--seconds N] [--json]",
      "run a manager on these drives until interrupted, reporting what it purges",
      "Selects the single-disk or the per-key manager with the two thresholds and the disk\n"
      "sequence LETTERS and starts it. It prints a status line (per drive its free space and\n"
      "state, room, below cleanup, below reserve or not ready, and the days it holds; the\n"
      "current disk of a single-disk manager) when any of that changes, and otherwise every\n"
      "status interval; one line per day purged from a drive (its data directories, files,\n"
      "bytes, free space before and after, seconds); with --log-files also each file\n"
      "deleted. Ctrl+C or SIGTERM stops it cleanly (DISK_Stop, then DISK_Done), after the\n"
      "pass under way; a second signal ends that wait at the next file deleted.\n"
      "THE MANAGER DELETES THE OLDEST DAYS OF THE DATA DIRECTORIES ON THESE DRIVES.\n\n"
      "  --mode MODE      single (one current disk) or per-key (one disk per key)\n"
      "  --cleanup SIZE   cleanup threshold: at or below it a drive is cleaned (800, 800M, 2G)\n"
      "  --reserve SIZE   reserve threshold: at or below it a drive is not handed out\n"
      "  --root FLAG      name prefix of the data directories (default Data(Server@)\n"
      "  --status-interval S  seconds between status lines when nothing changes (default 60)\n"
      "  --log-files      a line for every file deleted\n"
      "  --metrics-file PATH  keep Prometheus metrics in PATH (for node_exporter's textfile\n"
      "                   collector: a .prom file in its directory), replaced at every status\n"
      "  --expect-days N  the days each drive should keep; a drive that keeps fewer stands out\n"
      "  --config FILE    the settings from FILE instead (mode, cleanup, reserve, root,\n"
      "                   letters, status_interval, log_files, metrics_file, expect_days and,\n"
      "                   on Linux, the drive map 'drives'), as the service unit\n"
      "                   diskspace-watch@NAME runs it from /etc/diskspace/watch-NAME.conf;\n"
      "                   it then runs only on the drives of a drive map, all writable\n"
      "  --seconds N      stop by itself after N seconds\n"
      "  --json           one JSON object per line and event: start, status, purged, deleted,\n"
      "                   stopping, stop",
      {{"--mode", "MODE"}, {"--cleanup", "SIZE"}, {"--reserve", "SIZE"}, {"--root", "FLAG"},
       {"--config", "FILE"}, {"--seconds", "N"}, {"--status-interval", "S"}, {"--log-files", ""},
       {"--metrics-file", "PATH"}, {"--expect-days", "N"}, {"--json", ""}},
      0,
      26,
      RunWatch};
  return command;
}

}  // namespace diskspace_tool
