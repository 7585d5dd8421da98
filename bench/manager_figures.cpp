// Figures of the managers that are not throughputs, printed as a table:
//   - how long a host thread asking for a new key's disk waits while the per-key monitor
//     runs a purge pass of 10,000 files (the pass holds the manager's locks throughout);
//   - the CPU that a started manager with 8 drives uses while there is nothing to do;
//   - how long DISK_Stop takes when the worker threads are idle.
// Usage: manager_figures [idle seconds, default 60]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

// Reports every free-space query of D as 0 MB, so that the per-key monitor purges D.
class LowDrivePlatform : public PlatformWrapper {
 public:
  LowDrivePlatform() : PlatformWrapper(Platform::Default()) {}
  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    if (!PlatformWrapper::DiskSpace(drive, freeToCaller, total)) return false;
    if (drive[0] == 'D' && freeToCaller != nullptr) *freeToCaller = 0;
    return true;
  }
};

std::atomic<long> g_deleted{0};
void DISK_CALL CountDeleted(const char*, DISK_USERVALUE) { g_deleted.fetch_add(1); }

void NewKeyWaitDuringPurge() {
  constexpr int kFiles = 10000;
  std::printf("\nper-key manager: a new key's first GetCurrentDisk during a purge of %d files\n",
              kFiles);
  std::printf("%-6s %14s %14s\n", "run", "pass ms", "wait ms");
  for (int run = 1; run <= 3; ++run) {
    fs::path base = BenchDirectory("purge-wait");
    MapDrives(base, "DE");
    fs::path day = base / "D" / "Data(Server@1" / "2026-01-01";
    fs::create_directories(day);
    for (int f = 0; f < kFiles; ++f) WriteFile(day / ("f" + std::to_string(f) + ".rec"));

    LowDrivePlatform platform;
    CAsyncDiskSpaceMgr manager(platform);
    manager.Init(800, 0, "DE", 2);
    manager.RegisterDeleteFileCallback(CountDeleted, 0);
    g_deleted = 0;
    RunFlag runFlag{1};
    Clock::time_point passStart = Clock::now();
    double passMs = 0;
    std::thread monitor([&] {
      manager.CheckAllDisks(runFlag);
      passMs = MillisecondsSince(passStart);
    });
    while (g_deleted.load() == 0) std::this_thread::yield();  // the pass holds its locks now
    Clock::time_point askStart = Clock::now();
    manager.GetCurrentDisk(manager.GetDiskKey());
    double waitMs = MillisecondsSince(askStart);
    monitor.join();
    manager.Done();
    std::printf("%-6d %14.1f %14.1f\n", run, passMs, waitMs);
  }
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
  std::printf("\nstarted manager with 8 drives and nothing to do, over %d s each\n", seconds);
  std::printf("%-12s %10s %12s %12s %10s\n", "manager", "wall s", "cpu ms", "cpu %", "stop ms");
  IdleManager<diskspace::CSyncDiskSpaceMgr>("single-disk", seconds);
  IdleManager<diskspace::CAsyncDiskSpaceMgr>("per-key", seconds);
  return 0;
}
