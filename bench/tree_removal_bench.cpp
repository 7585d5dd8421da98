// DISK_DestoryDirectory beside the removers it is measured against, in one interleaved run:
// `rm -rf`, `find -delete`, std::filesystem::remove_all, Rust's std::fs::remove_dir_all and
// Python's shutil.rmtree. Trees of 100,000 files in three shapes, on tmpfs and, where
// scripts/bench.sh mounted one, on a loop-mounted ext4 volume:
//   flat  one directory of all the files;
//   wide  directories of 10 files each;
//   deep  chains of 40 nested directories, 5 files at each level.
// Each round builds a fresh tree for every remover, in an order that rotates from round to
// round, and times only the removal. The export's wall time is taken without the pauses it
// must make (1 ms before the 102nd file of a directory and every 101 after); its CPU time is
// what its thread used. Removers that run as programs are timed from outside, their CPU
// from the kernel's accounting, less what the same program costs on an empty directory.
// Prints each remover's median and range, then per shape the export's ratio to the fastest
// peer, wall and CPU.
//
// Then the memory of a removal of one directory of a million files, on tmpfs: the export's
// peak resident memory above what the process held before, beside rm's whole peak.
//
//   tree_removal_bench [rounds, default 5]
//
// DISKSPACE_BENCH_DIR: the tmpfs (else the temporary directory); DISKSPACE_BENCH_EXT4: the
// ext4 volume; DISKSPACE_BENCH_FILES: files per tree; DISKSPACE_BENCH_SHAPES: the shapes to
// run ("flat,deep"; all by default); DISKSPACE_BENCH_MILLION=0 leaves the memory figure out.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diskspace.h"
#include "platform/platform.h"
#include "support/guards.h"

extern char** environ;

namespace diskspace {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && std::atoi(value) >= 0 ? std::atoi(value)
                                                                       : fallback;
}

const int kFiles = EnvInt("DISKSPACE_BENCH_FILES", 100000);

// ---- Trees ----

void MakeFiles(const std::string& dir, int count) {
  for (int f = 0; f < count; ++f) {
    const std::string path = dir + "/rec" + std::to_string(f) + ".dat";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  }
}

struct Shape {
  const char* name;
  void (*build)(const std::string& root);
};

const Shape kShapes[] = {
    {"flat", [](const std::string& root) { MakeFiles(root, kFiles); }},
    {"wide",
     [](const std::string& root) {
       for (int d = 0; d < kFiles / 10; ++d) {
         const std::string dir = root + "/day" + std::to_string(d);
         fs::create_directory(dir);
         MakeFiles(dir, 10);
       }
     }},
    {"deep",
     [](const std::string& root) {
       constexpr int kLevels = 40;
       constexpr int kFilesPerLevel = 5;
       for (int chain = 0; chain < kFiles / (kLevels * kFilesPerLevel); ++chain) {
         std::string dir = root + "/c" + std::to_string(chain);
         for (int level = 0; level < kLevels; ++level) {
           fs::create_directory(dir);
           MakeFiles(dir, kFilesPerLevel);
           dir += "/d";
         }
       }
     }},
};

// Builds a fresh tree and writes the volume out, so that no removal pays for the writing
// of what came before it.
void BuildTree(const std::string& root, const Shape& shape) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  shape.build(root);
  const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    syncfs(fd);
    close(fd);
  }
}

bool Selected(const Shape& shape) {
  const char* shapes = std::getenv("DISKSPACE_BENCH_SHAPES");
  if (shapes == nullptr || shapes[0] == '\0') return true;
  const std::string list = std::string(",") + shapes + ",";
  return list.find(std::string(",") + shape.name + ",") != std::string::npos;
}

// ---- Timing ----

struct Sample {
  double wall = 0;  // seconds, pauses left out
  double cpu = 0;
};

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the pauses that the walk asks for; everything else goes straight through.
class PauseTimer final : public PlatformWrapper {
 public:
  PauseTimer() : PlatformWrapper(Platform::Default()) {}
  void Pause(uint32_t milliseconds) override {
    const Clock::time_point start = Clock::now();
    PlatformWrapper::Pause(milliseconds);
    paused_ += SecondsSince(start);
  }
  double TakePaused() {
    const double paused = paused_;
    paused_ = 0;
    return paused;
  }

 private:
  double paused_ = 0;
};

PauseTimer pauseTimer;
long deletedFiles = 0;
void DISK_CALL CountDeleted(const char*, DISK_USERVALUE) { ++deletedFiles; }

// Runs a program to its end; false when it failed. Its peak memory in `*peakKilobytes`.
bool Spawn(const std::vector<std::string>& args, Sample* sample, long* peakKilobytes = nullptr) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  pid_t child = 0;
  int status = 0;
  rusage usage = {};
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return false;
  }
  sample->wall = SecondsSince(start);
  sample->cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (peakKilobytes != nullptr) *peakKilobytes = usage.ru_maxrss;
  return true;
}

const char kExport[] = "DISK_DestoryDirectory";

struct Remover {
  std::string name;
  std::vector<std::string> command;  // a program: its arguments before the path...
  std::vector<std::string> after;    // ...and after it
  std::function<bool(const std::string& root, Sample*)> inProcess;
  Sample startup;  // a program's cost on an empty directory
};

bool RunRemover(const Remover& remover, const std::string& root, Sample* sample) {
  if (remover.inProcess) return remover.inProcess(root, sample);
  std::vector<std::string> args = remover.command;
  args.push_back(root);
  args.insert(args.end(), remover.after.begin(), remover.after.end());
  if (!Spawn(args, sample)) return false;
  sample->wall = std::max(0.0, sample->wall - remover.startup.wall);
  sample->cpu = std::max(0.0, sample->cpu - remover.startup.cpu);
  return true;
}

// A program's start-up and exit: the least of several runs on an empty directory.
Sample Startup(const Remover& remover, const std::string& scratch) {
  Sample least{1e9, 1e9};
  for (int i = 0; i < 5; ++i) {
    const std::string empty = scratch + "/empty";
    fs::create_directories(empty);
    Sample sample;
    if (!RunRemover(remover, empty, &sample)) return Sample();
    least.wall = std::min(least.wall, sample.wall);
    least.cpu = std::min(least.cpu, sample.cpu);
  }
  return least;
}

bool RemoveWithTheExport(const std::string& root, Sample* sample) {
  deletedFiles = 0;
  pauseTimer.TakePaused();
  const double cpu = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  DISK_DestoryDirectory(root.c_str(), &CountDeleted, 0);
  const double wall = SecondsSince(start);
  sample->cpu = ThreadCpuSeconds() - cpu;
  sample->wall = wall - pauseTimer.TakePaused();
  return deletedFiles == kFiles;
}

bool RemoveAll(const std::string& root, Sample* sample) {
  const double cpu = ThreadCpuSeconds();
  const Clock::time_point start = Clock::now();
  std::error_code ec;
  fs::remove_all(root, ec);
  sample->wall = SecondsSince(start);
  sample->cpu = ThreadCpuSeconds() - cpu;
  return !ec;
}

std::vector<Remover> Removers(const std::string& scratch) {
  std::vector<Remover> removers = {
      {kExport, {}, {}, RemoveWithTheExport, {}},
      {"std::filesystem::remove_all", {}, {}, RemoveAll, {}},
      {"rm -rf", {"rm", "-rf"}, {}, nullptr, {}},
      {"find -delete", {"find"}, {"-delete"}, nullptr, {}},
      {"shutil.rmtree",
       {"python3", "-c", "import shutil, sys; shutil.rmtree(sys.argv[1])"},
       {},
       nullptr,
       {}},
  };
  // Rust's, built from the source beside this program's, where rustc is there.
  const std::string rust = scratch + "/remove_dir_all";
  const std::string build =
      "rustc -O -o '" + rust + "' '" DISKSPACE_SOURCE_DIR "/bench/remove_dir_all.rs' 2>/dev/null";
  if (std::system(build.c_str()) == 0) {
    removers.push_back({"Rust remove_dir_all", {rust}, {}, nullptr, {}});
  } else {
    std::printf("(no rustc: Rust's remove_dir_all is left out)\n");
  }
  for (Remover& remover : removers) {
    if (!remover.inProcess) remover.startup = Startup(remover, scratch);
  }
  return removers;
}

// ---- Figures ----

struct Series {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Least(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

double Most(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// "met" at or below the fastest peer; "within noise" above its median, yet within the
// range that the peer itself spread over.
const char* Verdict(const std::vector<double>& ours, const std::vector<double>& peer) {
  const double median = Median(ours);
  if (median <= Median(peer)) return "met";
  if (median <= Most(peer)) return "met, within noise";
  return "MISSED";
}

void PrintShape(const std::string& volume, const Shape& shape, const std::vector<Remover>& removers,
                std::map<std::string, Series>& series, int rounds) {
  std::printf("\n%s, %s: %d files, %d rounds; ms per removal, median [range]\n", volume.c_str(),
              shape.name, kFiles, rounds);
  std::printf("%-28s %28s %28s\n", "remover", "wall (pauses left out)", "CPU");
  for (const Remover& remover : removers) {
    const Series& s = series[remover.name];
    std::printf("%-28s %8.1f [%7.1f-%7.1f]    %8.1f [%7.1f-%7.1f]\n", remover.name.c_str(),
                Median(s.wall) * 1e3, Least(s.wall) * 1e3, Most(s.wall) * 1e3, Median(s.cpu) * 1e3,
                Least(s.cpu) * 1e3, Most(s.cpu) * 1e3);
  }
  for (const bool cpu : {false, true}) {
    const auto figures = [&](const std::string& name) -> const std::vector<double>& {
      return cpu ? series[name].cpu : series[name].wall;
    };
    std::string fastest;
    for (const Remover& remover : removers) {
      if (remover.name == kExport || figures(remover.name).empty()) continue;
      if (fastest.empty() || Median(figures(remover.name)) < Median(figures(fastest))) {
        fastest = remover.name;
      }
    }
    if (fastest.empty()) continue;
    std::printf("goal %s <= the fastest peer's (%s): ratio %.3f: %s\n", cpu ? "CPU " : "wall",
                fastest.c_str(), Median(figures(kExport)) / Median(figures(fastest)),
                Verdict(figures(kExport), figures(fastest)));
  }
  std::fflush(stdout);
}

void CompareOn(const std::string& volume, const std::string& base, int rounds) {
  const std::string scratch = base + "/tree-removal-bench";
  fs::create_directories(scratch);
  const std::vector<Remover> removers = Removers(scratch);
  std::map<std::string, std::map<std::string, Series>> byShape;
  for (int round = 0; round < rounds; ++round) {
    for (const Shape& shape : kShapes) {
      if (!Selected(shape)) continue;
      for (std::size_t i = 0; i < removers.size(); ++i) {
        const Remover& remover = removers[(i + round) % removers.size()];
        const std::string root = scratch + "/tree";
        BuildTree(root, shape);
        Sample sample;
        if (!RunRemover(remover, root, &sample) || fs::exists(root)) {
          std::printf("%s did not remove the %s tree on %s\n", remover.name.c_str(), shape.name,
                      volume.c_str());
          continue;
        }
        Series& series = byShape[shape.name][remover.name];
        series.wall.push_back(sample.wall);
        series.cpu.push_back(sample.cpu);
      }
    }
  }
  for (const Shape& shape : kShapes) {
    if (Selected(shape)) PrintShape(volume, shape, removers, byShape[shape.name], rounds);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
}

// ---- Memory of a million-file directory ----

long ProcStatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length);
  }
  return -1;
}

// In a child of its own, so that the peak is the removal's alone.
void ExportPeak(const std::string& root, int files) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const long before = ProcStatusKilobytes("VmHWM:");
    deletedFiles = 0;
    DISK_DestoryDirectory(root.c_str(), &CountDeleted, 0);
    const long peak = ProcStatusKilobytes("VmHWM:");
    std::printf("%-24s peak %6.1f MB: %.1f MB above the %.1f MB held before (%ld files)\n", kExport,
                peak / 1024.0, (peak - before) / 1024.0, before / 1024.0, deletedFiles);
    std::printf("goal: the removal under 8 MB: %s\n",
                peak - before < 8 * 1024 && deletedFiles == files ? "met" : "MISSED");
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

void MillionFileMemory(const std::string& base) {
  constexpr int kMillion = 1000000;
  const std::string root = base + "/million";
  std::printf("\nOne directory of %d files (%s): peak resident memory\n", kMillion, base.c_str());
  for (const bool rm : {false, true}) {
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::create_directories(root);
    MakeFiles(root, kMillion);
    if (!rm) {
      ExportPeak(root, kMillion);
      continue;
    }
    Sample sample;
    long peak = 0;
    if (Spawn({"rm", "-rf", root}, &sample, &peak)) {
      std::printf("%-24s peak %6.1f MB, the whole program\n", "rm -rf", peak / 1024.0);
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace diskspace

int main(int argc, char** argv) {
  using namespace diskspace;
  const int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 5;
  const testing::RouteExports route(pauseTimer);
  const char* tmpfs = std::getenv("DISKSPACE_BENCH_DIR");
  const std::string tmpfsBase = tmpfs != nullptr ? tmpfs : fs::temp_directory_path().string();
  CompareOn(tmpfs != nullptr ? "tmpfs" : "the temporary directory", tmpfsBase, rounds);
  const char* ext4 = std::getenv("DISKSPACE_BENCH_EXT4");
  if (ext4 != nullptr && ext4[0] != '\0') CompareOn("ext4", ext4, rounds);
  if (EnvInt("DISKSPACE_BENCH_MILLION", 1) != 0) MillionFileMemory(tmpfsBase);
  return 0;
}
