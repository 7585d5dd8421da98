// diskspace watch: runs a manager on the drives given until interrupted (or for
// --seconds), printing every file it deletes with a time stamp and a status line per tick.
// Ctrl+C stops it through DISK_Stop and DISK_Done.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "clock_text.h"
#include "commands.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/manager_session.h"
#include "host/values.h"

namespace diskspace_tool {
namespace {

constexpr auto kStatusInterval = std::chrono::milliseconds(2000);  // the managers' tick
constexpr double kStopLimitSeconds = 90;  // the library waits up to 60 s per thread

// Shared with the delete callback, which runs on a worker thread of the library.
struct Watch {
  std::mutex output;
  std::atomic<uint64_t> deleted{0};
};

void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  Watch& watch = *reinterpret_cast<Watch*>(userValue);
  watch.deleted.fetch_add(1);
  std::lock_guard<std::mutex> hold(watch.output);
  std::printf("%s deleted %s\n", WallClockText().c_str(), DisplayPath(path).c_str());
  std::fflush(stdout);
}

void PrintStatus(Watch& watch, const DiskLibrary& disk, ManagerMode mode,
                 const std::string& sequence, uint32_t cleanupMB, uint32_t reserveMB) {
  std::string line = WallClockText() + " status";
  for (char letter : sequence) {
    const uint32_t freeMB = disk.DISK_GetDiskFreeSize(letter);
    const char* state = freeMB <= reserveMB ? "full" : freeMB <= cleanupMB ? "low" : "ok";
    line += "  " + std::string(1, letter) + " " + std::to_string(freeMB) + " MB " + state;
  }
  if (mode == ManagerMode::kSingleDisk) {
    const int32_t current = disk.DISK_GetCurrentDisk(0);
    line += current > 0 ? "  current " + std::string(1, static_cast<char>(current))
                        : std::string("  no current disk");
  }
  line += "  deleted " + std::to_string(watch.deleted.load());
  std::lock_guard<std::mutex> hold(watch.output);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int RunWatch(const ParsedArgs& args, DiskLibrary& disk) {
  for (const char* required : {"--mode", "--cleanup", "--reserve"}) {
    if (!args.Has(required)) throw UsageError(std::string(required) + " is required");
  }
  const ManagerMode mode = ParseMode(args.Value("--mode"));
  const uint32_t cleanupMB = ParseMegabytes(args.Value("--cleanup"), "--cleanup");
  const uint32_t reserveMB = ParseMegabytes(args.Value("--reserve"), "--reserve");
  const std::string rootFlag = args.Has("--root") ? CheckRootFlag(args.Value("--root")) : "";
  const uint32_t seconds =
      args.Has("--seconds") ? ParseCount(args.Value("--seconds"), "--seconds", 1, 86400 * 365) : 0;
  const std::string letters = ParseLetters(args.positionals());

  InstallInterruptHandler();
  Watch watch;
  ManagerSession session(disk, mode, cleanupMB, reserveMB, letters);
  if (!rootFlag.empty()) {
    disk.DISK_SetRootDirectoryFlag(rootFlag.c_str(), static_cast<int32_t>(rootFlag.size()));
  }
  disk.DISK_RegisterDeleteFileCallback(OnFileDeleted, reinterpret_cast<DISK_USERVALUE>(&watch));
  if (disk.DISK_Start() != 0) {
    std::fprintf(stderr, "diskspace watch: the manager did not start\n");
    return kExitFailed;
  }
  std::fprintf(stderr, "%s manager on %s: cleanup %u MB, reserve %u MB; Ctrl+C stops it\n",
               ModeName(mode), SpacedLetters(session.sequence()).c_str(), cleanupMB, reserveMB);
  const auto start = std::chrono::steady_clock::now();
  while (!SleepUnlessInterrupted(kStatusInterval)) {
    PrintStatus(watch, disk, mode, session.sequence(), cleanupMB, reserveMB);
    if (seconds != 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
      break;
    }
  }
  double stopSeconds = 0;
  if (!session.Stop(kStopLimitSeconds, &stopSeconds)) {
    std::fprintf(stderr, "diskspace watch: DISK_Stop did not return within %.0f s\n",
                 kStopLimitSeconds);
    std::fflush(nullptr);
    std::_Exit(kExitFailed);
  }
  disk.DISK_RegisterDeleteFileCallback(nullptr, 0);
  std::lock_guard<std::mutex> hold(watch.output);
  std::fprintf(stderr, "stopped in %.2f s; %llu files deleted\n", stopSeconds,
               static_cast<unsigned long long>(watch.deleted.load()));
  return kExitOk;
}

}  // namespace

const Command& WatchCommand() {
  static const Command command{
      "watch",
      "watch --mode single|per-key --cleanup MB --reserve MB [--root FLAG] [--seconds N] LETTERS",
      "run a manager on these drives until interrupted, printing what it deletes",
      "Selects the single-disk or the per-key manager with the two thresholds and the disk\n"
      "sequence LETTERS, starts it, and prints each file that it deletes with a time stamp,\n"
      "plus a status line every 2 s (free megabytes per drive: ok, low = at or below the\n"
      "cleanup threshold, full = at or below the reserve threshold; the current disk of a\n"
      "single-disk manager). Ctrl+C stops it cleanly (DISK_Stop, then DISK_Done). THE\n"
      "MANAGER DELETES THE OLDEST DAYS OF THE DATA DIRECTORIES ON THESE DRIVES.\n\n"
      "  --mode MODE      single (one current disk) or per-key (one disk per key)\n"
      "  --cleanup MB     cleanup threshold: at or below it a drive is cleaned\n"
      "  --reserve MB     reserve threshold: at or below it a drive is not handed out\n"
      "  --root FLAG      name prefix of the data directories (default Data(Server@)\n"
      "  --seconds N      stop by itself after N seconds",
      {{"--mode", "MODE"}, {"--cleanup", "MB"}, {"--reserve", "MB"}, {"--root", "FLAG"},
       {"--seconds", "N"}},
      1,
      26,
      RunWatch};
  return command;
}

}  // namespace diskspace_tool
