// Figures of the managers that are not throughputs, printed as a table:
//   - how long a host thread asking for a new key's disk waits while the per-key monitor
//     runs a purge pass (the pass holds the manager's locks throughout): one of 10,000
//     files, and one over 3,000 empty days that finds nothing to delete (goal: under 50 ms);
//   - the CPU that a started manager uses on a low drive where only those empty days are
//     left, one pass a tick (goal: under 2 % of a core);
//   - the CPU that a started manager with 8 drives uses while there is nothing to do;
//   - how long DISK_Stop takes when the worker threads are idle.
// Usage: manager_figures [idle seconds, default 60]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "bench/bench_support.h"
#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"

namespace diskspace {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double ProcessCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kEmptyDays = 3000;
constexpr double kWaitGoalMs = 50;
constexpr double kCpuGoalPercent = 2;

// Reports every free-space query of D as 0 MB, so that the managers purge D; tells when a
// pass opens D's root.
class LowDrivePlatform : public PlatformWrapper {
 public:
  LowDrivePlatform() : PlatformWrapper(Platform::Default()) {}
  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    if (!PlatformWrapper::DiskSpace(drive, freeToCaller, total)) return false;
    if (drive[0] == 'D' && freeToCaller != nullptr) *freeToCaller = 0;
    return true;
  }
  DirectoryHandle* OpenDriveRoot(char letter) override {
    rootsOpened.fetch_add(1);
    return PlatformWrapper::OpenDriveRoot(letter);
  }
  std::atomic<int> rootsOpened{0};
};

// Drive D with one data directory of `days` days, the newest holding `newestFiles` files
// and every other one only a dot-directory, as a purged day that held one is left behind.
void LayOutDays(int days, int newestFiles) {
  fs::path base = BenchDirectory("low-drive");
  MapDrives(base, "DE");
  for (int day = 0; day < days; ++day) {
    fs::path dir = base / "D" / "Data(Server@1" / DayName(day);
    if (day + 1 < days || newestFiles == 0) {
      fs::create_directories(dir / ".thumbs");
      continue;
    }
    fs::create_directories(dir);
    for (int f = 0; f < newestFiles; ++f) WriteFile(dir / ("f" + std::to_string(f) + ".rec"));
  }
}

// One per-key monitor pass over D on a thread of its own; once it holds its locks, a new
// key asks for its disk. Returns the pass's and the wait's milliseconds.
std::pair<double, double> NewKeyWaitDuringAPass(LowDrivePlatform& platform) {
  CAsyncDiskSpaceMgr manager(platform);
  manager.Init(800, 0, "DE", 2);
  RunFlag runFlag{1};
  const Clock::time_point passStart = Clock::now();
  double passMs = 0;
  std::thread monitor([&] {
    manager.CheckAllDisks(runFlag);
    passMs = MillisecondsSince(passStart);
  });
  while (platform.rootsOpened.load() == 0) std::this_thread::yield();  // the pass holds its locks
  const Clock::time_point askStart = Clock::now();
  manager.GetCurrentDisk(manager.GetDiskKey());
  const double waitMs = MillisecondsSince(askStart);
  monitor.join();
  manager.Done();
  return {passMs, waitMs};
}

void NewKeyWaitDuringPurge() {
  constexpr int kFiles = 10000;
  std::printf("\nper-key manager: a new key's first GetCurrentDisk during a monitor pass\n");
  std::printf("%-38s %6s %10s %10s  %s\n", "pass", "run", "pass ms", "wait ms", "goal");
  for (int run = 1; run <= 3; ++run) {
    LayOutDays(1, kFiles);
    LowDrivePlatform platform;
    const auto [passMs, waitMs] = NewKeyWaitDuringAPass(platform);
    std::printf("%-38s %6d %10.1f %10.1f\n", "a day of 10,000 files deleted", run, passMs, waitMs);
  }
  LayOutDays(kEmptyDays, 0);
  for (int run = 1; run <= 5; ++run) {
    LowDrivePlatform platform;
    const auto [passMs, waitMs] = NewKeyWaitDuringAPass(platform);
    std::printf("%-38s %6d %10.1f %10.1f  %s\n", "3,000 empty days, nothing to delete", run,
                passMs, waitMs, waitMs < kWaitGoalMs ? "met" : "MISSED");
  }
}

// A started manager on D, low, where only empty days are left: each tick runs a pass that
// finds nothing to delete.
template <typename Manager>
void ManagerOnEmptyDays(const char* name, int seconds) {
  LayOutDays(kEmptyDays, 0);
  LowDrivePlatform platform;
  Manager manager(platform);
  manager.Init(800, 200, "D", 1);
  manager.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int passesBefore = platform.rootsOpened.load();
  const double cpuStart = ProcessCpuSeconds();
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = ProcessCpuSeconds() - cpuStart;
  const double wall = MillisecondsSince(start) / 1000.0;
  const int passes = platform.rootsOpened.load() - passesBefore;
  manager.Stop();
  manager.Done();
  const double percent = 100.0 * cpu / wall;
  std::printf("%-12s %10.1f %8d %12.1f %12.1f %8.2f  %s\n", name, wall, passes, cpu * 1000.0,
              passes > 0 ? cpu * 1000.0 / passes : 0.0, percent,
              percent < kCpuGoalPercent ? "met" : "MISSED");
}

template <typename Manager>
void IdleManager(const char* name, int seconds) {
  fs::path base = BenchDirectory("idle");
  const char kEight[] = "DEFGHIJK";
  MapDrives(base, kEight);
  Manager manager(Platform::Default());
  manager.Init(0, 0, kEight, 8);  // every drive has room: nothing to clean
  manager.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double cpuStart = ProcessCpuSeconds();
  Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = ProcessCpuSeconds() - cpuStart;
  double wall = MillisecondsSince(start) / 1000.0;
  Clock::time_point stopStart = Clock::now();
  manager.Stop();
  double stopMs = MillisecondsSince(stopStart);
  manager.Done();
  std::printf("%-12s %10.1f %12.4f %12.3f %10.2f\n", name, wall, cpu * 1000.0,
              100.0 * cpu / wall, stopMs);
}

}  // namespace
}  // namespace bench
}  // namespace diskspace

int main(int argc, char** argv) {
  using namespace diskspace::bench;
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) seconds = 60;
  NewKeyWaitDuringPurge();
  std::printf("\na started manager on a low drive where only %d empty days are left, "
              "over %d s each\n",
              kEmptyDays, seconds);
  std::printf("%-12s %10s %8s %12s %12s %8s  %s\n", "manager", "wall s", "passes", "cpu ms",
              "ms per pass", "cpu %", "goal");
  ManagerOnEmptyDays<diskspace::CSyncDiskSpaceMgr>("single-disk", seconds);
  ManagerOnEmptyDays<diskspace::CAsyncDiskSpaceMgr>("per-key", seconds);
  std::printf("\nstarted manager with 8 drives and nothing to do, over %d s each\n", seconds);
  std::printf("%-12s %10s %12s %12s %10s\n", "manager", "wall s", "cpu ms", "cpu %", "stop ms");
  IdleManager<diskspace::CSyncDiskSpaceMgr>("single-disk", seconds);
  IdleManager<diskspace::CAsyncDiskSpaceMgr>("per-key", seconds);
  return 0;
}
