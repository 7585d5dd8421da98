// diskspace rmtree PATH: DISK_DestoryDirectory on exactly the path given, with a live
// progress line on a terminal, every deleted file with --verbose, and a summary.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "host/drives.h"
#include "host/json.h"
#include "host/terminal.h"

namespace diskspace_tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFilesBetweenClockReads = 64;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the callback keeps; it runs on this thread, inside the export.
struct Removal {
  Clock::time_point start = Clock::now();
  Clock::time_point nextProgress = start + kProgressInterval;
  uint64_t files = 0;
  bool verbose = false;
  bool progress = false;  // a live line on stderr
};

void ShowProgress(Removal& removal) {
  const double seconds = SecondsSince(removal.start);
  std::fprintf(stderr, "\r  %llu files deleted, %.0f files/s ",
               static_cast<unsigned long long>(removal.files),
               seconds > 0 ? static_cast<double>(removal.files) / seconds : 0.0);
  std::fflush(stderr);
}

void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  Removal& removal = *reinterpret_cast<Removal*>(userValue);
  ++removal.files;
  if (removal.verbose) std::printf("%s\n", DisplayPath(path).c_str());
  if (removal.progress && removal.files % kFilesBetweenClockReads == 0 &&
      Clock::now() >= removal.nextProgress) {
    removal.nextProgress = Clock::now() + kProgressInterval;
    ShowProgress(removal);
  }
}

bool StillThere(const DiskLibrary& disk, const std::string& path) {
  std::error_code ignored;
  const std::string host = HostPath(disk, path);
  return !host.empty() &&
         std::filesystem::symlink_status(std::filesystem::path(host), ignored).type() !=
             std::filesystem::file_type::not_found;
}

int RunRmtree(const ParsedArgs& args, DiskLibrary& disk) {
  const std::string path = args.positionals()[0];  // exactly as given: no globbing, no default
  const bool json = args.Has("--json");
  Removal removal;
  removal.verbose = args.Has("--verbose") && !json;
  removal.progress = !removal.verbose && !json && IsTerminal(stderr);

  const int32_t accepted =
      disk.DISK_DestoryDirectory(path.c_str(), OnFileDeleted,
                                 reinterpret_cast<DISK_USERVALUE>(&removal));
  const double seconds = SecondsSince(removal.start);
  if (removal.progress && removal.files >= kFilesBetweenClockReads) {
    std::fprintf(stderr, "\r%60s\r", "");  // no ANSI sequence: the Windows console shows them
  }
  if (accepted == 0) {
    std::fprintf(stderr, "diskspace rmtree: the library refused %s (it takes 4 to 259 characters)\n",
                 path.c_str());
    return kExitFailed;
  }
  const bool remains = StillThere(disk, path);
  const double rate = seconds > 0 ? static_cast<double>(removal.files) / seconds : 0.0;
  if (json) {
    JsonWriter out;
    out.BeginObject()
        .Field("path", path)
        .Field("filesDeleted", static_cast<int64_t>(removal.files))
        .Field("seconds", seconds)
        .Field("filesPerSecond", rate)
        .Field("removed", !remains)
        .EndObject();
    std::printf("%s\n", out.text().c_str());
  } else {
    std::printf("%s: %llu files deleted in %.3f s (%.0f files/s)%s\n", path.c_str(),
                static_cast<unsigned long long>(removal.files), seconds, rate,
                remains ? "; it remains" : "; removed");
  }
  if (remains) {
    std::fprintf(stderr,
                 "diskspace rmtree: %s remains: it holds what could not be deleted or is kept "
                 "(sub-directories whose names begin with '.')\n",
                 path.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

const Command& RmtreeCommand() {
  static const Command command{
      "rmtree",
      "rmtree PATH [--verbose] [--json]",
      "remove a directory tree with DISK_DestoryDirectory, reporting every file",
      "Removes PATH and everything below it, file by file, exactly as a manager's purge\n"
      "does: sub-directories whose names begin with '.' stay with their contents, read-only\n"
      "files are deleted, links are removed and never followed. PATH goes to the library as\n"
      "given (no wildcards, no default). On a terminal a progress line shows the files\n"
      "deleted and the rate; a summary follows. Exit code 0 when PATH is gone, 1 when it\n"
      "remains or the library refused it (fewer than 4 or more than 259 characters).\n\n"
      "  --verbose        print every deleted file, as the library reports it\n"
      "  --json           the summary as {path, filesDeleted, seconds, filesPerSecond, removed}",
      {{"--verbose", ""}, {"--json", ""}},
      1,
      1,
      RunRmtree};
  return command;
}

}  // namespace diskspace_tool
