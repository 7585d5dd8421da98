// What `diskspace status` costs on a drive of a million files: 30 days in two data
// directories, each day's files in sub-directories of 1,000, on the benchmark scratch area
// (a tmpfs under scripts/bench.sh). It runs the tool as an operator does, a drive map naming
// the area as drive D, and prints the wall time, the files walked per second, the CPU time
// and the largest resident size of the tool, for a run with a cold cache of the tool's own
// (every run is a new process) on a warm page cache.
//
//   status_figures [FILES]        (default 1,000,000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>

#include "bench/bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDays = 30;
constexpr int kDirectories = 2;
constexpr int kFilesPerFolder = 1000;

// Makes `files` empty files (a byte each would take a page each on tmpfs); returns the count
// made.
long MakeTree(const fs::path& root, long files) {
  long made = 0;
  const long perDay = files / (kDays * kDirectories);
  for (int directory = 1; directory <= kDirectories; ++directory) {
    for (int day = 1; day <= kDays; ++day) {
      char name[64];
      std::snprintf(name, sizeof name, "Data(Server@%d/2026-01-%02d", directory, day);
      for (long i = 0; i < perDay; ++i) {
        const fs::path folder = root / name / std::to_string(i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0) fs::create_directories(folder);
        const std::string file = (folder / (std::to_string(i) + ".rec")).string();
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          close(fd);
          ++made;
        }
      }
    }
  }
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 1000000;
  const fs::path root = diskspace::bench::BenchDirectory("status-drive");
  const auto makeStart = std::chrono::steady_clock::now();
  const long made = MakeTree(root, files);
  const double makeSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - makeStart).count();
  std::printf("tree: %ld files in %d days x %d data directories, made in %.1f s\n", made, kDays,
              kDirectories, makeSeconds);

  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 1;
  self[length] = '\0';
  const std::string tool = fs::path(self).parent_path() / "diskspace";
  const std::string map = "DISKSPACE_DRIVES=D=" + root.string();
  std::printf("%-5s %10s %14s %10s %12s\n", "run", "wall s", "files/s", "CPU s", "max RSS MB");
  for (int run = 1; run <= 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      putenv(const_cast<char*>(map.c_str()));
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(tool.c_str(), tool.c_str(), "status", "--json", "D", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("diskspace status failed (%d)\n", status);
      return 1;
    }
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-5d %10.2f %14.0f %10.2f %12.1f\n", run, wall, made / wall, cpu,
                usage.ru_maxrss / 1024.0);
  }
  fs::remove_all(root);
  return 0;
}
