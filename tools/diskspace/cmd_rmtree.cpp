// diskspace rmtree PATH: DISK_DestoryDirectory on exactly the path given, with a live
// progress line on a terminal, every deleted file with --verbose, and a summary. Ctrl+C (or
// SIGTERM) ends it between two files, with the summary of what was deleted until then.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/json.h"
#include "host/terminal.h"

namespace diskspace_tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kFilesBetweenClockReads = 64;
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
constexpr std::size_t kShortestPath = 4;   // "D:\" and shorter: a drive root, never removed
constexpr std::size_t kLongestPath = 259;  // what the library's paths hold

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the callback keeps; it runs on this thread, inside the export.
struct Removal {
  const DiskLibrary* disk = nullptr;
  std::string path;  // as given
  Clock::time_point start = Clock::now();
  Clock::time_point nextProgress = start + kProgressInterval;
  uint64_t files = 0;
  bool verbose = false;
  bool json = false;
  bool progress = false;       // a live line on stderr
  bool progressShown = false;  // that line holds something
};

double Rate(const Removal& removal, double seconds) {
  return seconds > 0 ? static_cast<double>(removal.files) / seconds : 0.0;
}

void ShowProgress(Removal& removal) {
  std::fprintf(stderr, "\r  %llu files deleted, %.0f files/s ",
               static_cast<unsigned long long>(removal.files),
               Rate(removal, SecondsSince(removal.start)));
  std::fflush(stderr);
  removal.progressShown = true;
}

bool StillThere(const DiskLibrary& disk, const std::string& path) {
  std::error_code ignored;
  const std::string host = HostPath(disk, path);
  return !host.empty() &&
         std::filesystem::symlink_status(std::filesystem::path(host), ignored).type() !=
             std::filesystem::file_type::not_found;
}

// The summary on stdout: what was deleted, how fast, and whether PATH is gone.
void PrintSummary(const Removal& removal, bool remains, const char* interruptedBy) {
  const double seconds = SecondsSince(removal.start);
  if (removal.json) {
    JsonWriter out;
    out.BeginObject()
        .Field("path", removal.path)
        .Field("filesDeleted", static_cast<int64_t>(removal.files))
        .Field("seconds", seconds)
        .Field("filesPerSecond", Rate(removal, seconds))
        .Field("removed", !remains)
        .Field("interrupted", interruptedBy != nullptr)
        .EndObject();
    std::printf("%s\n", out.text().c_str());
    return;
  }
  std::string outcome = remains ? "it remains" : "removed";
  if (interruptedBy != nullptr)
    outcome = std::string("interrupted by ") + interruptedBy + "; " + outcome;
  std::printf("%s: %llu files deleted in %.3f s (%.0f files/s); %s\n",
              DisplayPath(*removal.disk, removal.path).c_str(),
              static_cast<unsigned long long>(removal.files), seconds, Rate(removal, seconds),
              outcome.c_str());
}

// Ctrl+C: the progress line is finished with the count so far, the summary follows, and the
// process ends between two files. Every file deleted until then has been counted (and, with
// --verbose, printed): the library reports each file right after its deletion.
[[noreturn]] void EndInterrupted(Removal& removal) {
  if (removal.progressShown) {
    ShowProgress(removal);
    std::fputc('\n', stderr);
  }
  PrintSummary(removal, StillThere(*removal.disk, removal.path), FirstInterruptName());
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(InterruptExitCode());
}

void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  Removal& removal = *reinterpret_cast<Removal*>(userValue);
  ++removal.files;
  if (removal.verbose) std::printf("%s\n", DisplayPath(*removal.disk, path).c_str());
  if (Interrupted()) EndInterrupted(removal);
  if (removal.progress && removal.files % kFilesBetweenClockReads == 0 &&
      Clock::now() >= removal.nextProgress) {
    removal.nextProgress = Clock::now() + kProgressInterval;
    ShowProgress(removal);
  }
}

// The last name of `path` as written, trailing separators left out.
std::string LastNameAsWritten(const std::string& path) {
  const std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string::npos) return std::string();
  const std::size_t last = path.find_last_of("\\/", end);
  const std::size_t start = last == std::string::npos ? 0 : last + 1;
  return path.substr(start, end + 1 - start);
}

// True for a last name that the library reads as the directory a path stands in or the one
// above it: "." or "..", and on Windows any name of dots and spaces, as Win32 reads names.
bool IsDotName(const std::string& name) {
#ifdef _WIN32
  return !name.empty() && name.find_first_not_of(". ") == std::string::npos;
#else
  return name == "." || name == "..";
#endif
}

// Why the library refused a path, by the rules it removes by.
std::string RefusalReason(const std::string& path) {
  if (path.size() < kShortestPath) {
    return "a path of fewer than 4 characters is a drive root (D:\\) or shorter, and a drive "
           "root is never removed";
  }
  if (path.size() > kLongestPath) return "it is longer than 259 characters";
  const std::string lastName = LastNameAsWritten(path);
  if (IsDotName(lastName)) {
    return "it ends in '" + lastName + "', which names the directory it stands in or the one "
           "above it, never a tree of its own";
  }
  return "it names the root of a drive or of a volume, which is never removed, however the "
         "path spells it (D:\\., /srv/rec1/./, a mount point)";
}

int RunRmtree(const ParsedArgs& args, DiskLibrary& disk) {
  Removal removal;
  removal.disk = &disk;
  removal.path = args.positionals()[0];  // exactly as given: no globbing, no default
  removal.json = args.Has("--json");
  removal.verbose = args.Has("--verbose") && !removal.json;
  removal.progress = !removal.verbose && !removal.json && IsTerminal(stderr);
  InstallInterruptHandler();

  const int32_t accepted = disk.DISK_DestoryDirectory(removal.path.c_str(), OnFileDeleted,
                                                      reinterpret_cast<DISK_USERVALUE>(&removal));
  if (Interrupted()) EndInterrupted(removal);
  if (removal.progressShown) {
    std::fprintf(stderr, "\r%60s\r", "");  // no ANSI sequence: the Windows console shows them
  }
  if (accepted == 0 && removal.files == 0) {
    std::fprintf(stderr, "diskspace rmtree: the library refused %s: %s\n",
                 DisplayPath(disk, removal.path).c_str(), RefusalReason(removal.path).c_str());
    return kExitFailed;
  }
  const bool remains = StillThere(disk, removal.path);
  PrintSummary(removal, remains, nullptr);
  if (remains) {
    std::fprintf(stderr,
                 "diskspace rmtree: %s remains: it holds what could not be deleted or is kept "
                 "(sub-directories whose names begin with '.')\n",
                 DisplayPath(disk, removal.path).c_str());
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
      "deleted and the rate; a summary follows. Ctrl+C stops it between two files with the\n"
      "summary of what was deleted. Exit code 0 when PATH is gone, 1 when it remains or the\n"
      "library refused it (a drive or volume root, fewer than 4 or more than 259\n"
      "characters), 130 after Ctrl+C (143 after SIGTERM).\n\n"
      "  --verbose        print every deleted file\n"
      "  --json           the summary as {path, filesDeleted, seconds, filesPerSecond, removed,\n"
      "                   interrupted}",
      {{"--verbose", ""}, {"--json", ""}},
      1,
      1,
      RunRmtree};
  return command;
}

}  // namespace diskspace_tool
