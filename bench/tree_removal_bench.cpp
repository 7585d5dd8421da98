// Removal of a tree of 100 directories of 1,000 files: DISK_DestoryDirectory beside
// std::filesystem::remove_all and `rm -rf`, each on an identical fresh tree, in one run.
// Prints files per second, CPU time per file, and for the export the share of its time
// spent in the pauses it must make (1 ms before the 102nd file of a directory and every
// 101 files after), then the comparison with the targets.
//
// The trees go to DISKSPACE_BENCH_DIR (scripts/bench.sh mounts a tmpfs there), else to the
// temporary directory. DISKSPACE_BENCH_DIRS and DISKSPACE_BENCH_FILES change the shape.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

const int kDirs = EnvInt("DISKSPACE_BENCH_DIRS", 100);
const int kFilesPerDir = EnvInt("DISKSPACE_BENCH_FILES", 1000);

fs::path TreePath() {
  const char* base = std::getenv("DISKSPACE_BENCH_DIR");
  return fs::path(base != nullptr ? base : fs::temp_directory_path().string()) / "tree-removal";
}

void BuildTree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  for (int d = 0; d < kDirs; ++d) {
    fs::path dir = root / ("day" + std::to_string(d));
    fs::create_directory(dir);
    for (int f = 0; f < kFilesPerDir; ++f) {
      std::string file = (dir / ("rec" + std::to_string(f) + ".dat")).string();
      int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      if (fd >= 0) close(fd);
    }
  }
}

double ProcessCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Times the pauses that the walk asks for; everything else goes straight through.
class PauseTimer final : public PlatformWrapper {
 public:
  PauseTimer() : PlatformWrapper(Platform::Default()) {}
  void Pause(uint32_t milliseconds) override {
    Clock::time_point start = Clock::now();
    PlatformWrapper::Pause(milliseconds);
    nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ++pauses_;
  }
  void Reset() {
    nanoseconds_ = 0;
    pauses_ = 0;
  }
  double seconds() const { return static_cast<double>(nanoseconds_.load()) * 1e-9; }
  long pauses() const { return pauses_.load(); }

 private:
  std::atomic<long long> nanoseconds_{0};
  std::atomic<long> pauses_{0};
};

struct Figures {
  double wall = 0;   // seconds
  double cpu = 0;    // seconds
  double paused = 0; // seconds
  long pauses = 0;
  long files = 0;
};

// The repetition with the least wall time of each remover.
std::map<std::string, Figures> best;

void Record(benchmark::State& state, const std::string& name, const Figures& figures) {
  state.SetIterationTime(figures.wall);
  state.counters["files_per_s"] = static_cast<double>(figures.files) / figures.wall;
  state.counters["cpu_us_per_file"] = figures.cpu * 1e6 / static_cast<double>(figures.files);
  if (name == "DISK_DestoryDirectory") {
    state.counters["pause_share_pct"] = 100.0 * figures.paused / figures.wall;
    state.counters["pauses"] = static_cast<double>(figures.pauses);
  }
  auto it = best.find(name);
  if (it == best.end() || figures.wall < it->second.wall) best[name] = figures;
}

long deletedFiles = 0;
void DISK_CALL CountDeleted(const char*, DISK_USERVALUE) { ++deletedFiles; }

void BM_DestoryDirectory(benchmark::State& state) {
  PauseTimer timer;
  const testing::RouteExports route(timer);
  const fs::path root = TreePath();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree(root);
    timer.Reset();
    deletedFiles = 0;
    state.ResumeTiming();
    Figures figures;
    double cpu = ProcessCpuSeconds();
    Clock::time_point start = Clock::now();
    DISK_DestoryDirectory(root.string().c_str(), &CountDeleted, 0);
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu = ProcessCpuSeconds() - cpu;
    figures.paused = timer.seconds();
    figures.pauses = timer.pauses();
    figures.files = deletedFiles;
    if (fs::exists(root) || deletedFiles != static_cast<long>(kDirs) * kFilesPerDir) {
      state.SkipWithError("the tree was not removed completely");
    }
    Record(state, "DISK_DestoryDirectory", figures);
  }
}

void BM_RemoveAll(benchmark::State& state) {
  const fs::path root = TreePath();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree(root);
    state.ResumeTiming();
    Figures figures;
    double cpu = ProcessCpuSeconds();
    Clock::time_point start = Clock::now();
    std::uintmax_t removed = fs::remove_all(root);
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu = ProcessCpuSeconds() - cpu;
    figures.files = static_cast<long>(kDirs) * kFilesPerDir;
    if (removed != static_cast<std::uintmax_t>(figures.files + kDirs + 1)) {
      state.SkipWithError("remove_all removed something else");
    }
    Record(state, "std::filesystem::remove_all", figures);
  }
}

void BM_RmRf(benchmark::State& state) {
  const fs::path root = TreePath();
  for (auto _ : state) {
    state.PauseTiming();
    BuildTree(root);
    state.ResumeTiming();
    Figures figures;
    std::string path = root.string();
    char rm[] = "rm";
    char flags[] = "-rf";
    char* argv[] = {rm, flags, &path[0], nullptr};
    Clock::time_point start = Clock::now();
    pid_t child = 0;
    int status = 0;
    rusage usage = {};
    if (posix_spawnp(&child, "rm", nullptr, nullptr, argv, environ) != 0 ||
        wait4(child, &status, 0, &usage) != child || status != 0) {
      state.SkipWithError("rm -rf failed");
    }
    figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
    figures.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    figures.files = static_cast<long>(kDirs) * kFilesPerDir;
    Record(state, "rm -rf", figures);
  }
}

BENCHMARK(BM_DestoryDirectory)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoveAll)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RmRf)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintComparison() {
  std::printf("\nTree removal, %d directories x %d files, best of 3 (%s)\n", kDirs, kFilesPerDir,
              TreePath().parent_path().string().c_str());
  std::printf("%-28s %12s %14s %12s %10s\n", "remover", "wall ms", "files/s", "CPU us/file",
              "pauses");
  for (const char* name : {"DISK_DestoryDirectory", "std::filesystem::remove_all", "rm -rf"}) {
    auto it = best.find(name);
    if (it == best.end()) continue;
    const Figures& f = it->second;
    std::string pauses = f.pauses > 0 ? std::to_string(f.pauses) + " (" +
                                            std::to_string(static_cast<int>(100 * f.paused / f.wall + 0.5)) +
                                            "% of wall)"
                                      : "-";
    std::printf("%-28s %12.1f %14.0f %12.3f %10s\n", name, f.wall * 1e3, f.files / f.wall,
                f.cpu * 1e6 / f.files, pauses.c_str());
  }
  auto disk = best.find("DISK_DestoryDirectory");
  auto all = best.find("std::filesystem::remove_all");
  if (disk == best.end() || all == best.end()) return;
  const Figures& d = disk->second;
  const Figures& r = all->second;
  double wallLimit = (r.wall + d.paused) * 1.10;
  bool cpuMet = d.cpu / d.files <= r.cpu / r.files;
  bool wallMet = d.wall <= wallLimit;
  std::printf("target CPU per file <= remove_all's: %.3f <= %.3f us: %s\n",
              d.cpu * 1e6 / d.files, r.cpu * 1e6 / r.files, cpuMet ? "met" : "MISSED");
  std::printf("target wall <= (remove_all + pauses) + 10%%: %.1f <= %.1f ms: %s\n", d.wall * 1e3,
              wallLimit * 1e3, wallMet ? "met" : "MISSED");
  std::printf("wall without the pauses: %.1f ms (remove_all %.1f ms)\n", (d.wall - d.paused) * 1e3,
              r.wall * 1e3);
}

}  // namespace
}  // namespace diskspace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  diskspace::PrintComparison();
  std::error_code ec;
  std::filesystem::remove_all(diskspace::TreePath(), ec);
  return 0;
}
