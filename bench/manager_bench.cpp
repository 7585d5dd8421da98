// GetCurrentDisk of each manager, on one thread and on eight, beside a bare free-space
// query of the same drive: the platform's query, and the megabyte measure built on it.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>

#include <memory>

#include "bench/bench_support.h"
#include "fsutil/drive_space.h"
#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"

namespace diskspace {
namespace bench {
namespace {

struct Drives {
  Drives() : base(BenchDirectory("current-disk")) { MapDrives(base, "DE"); }
  fs::path base;
};

const Drives& TwoDrives() {
  static const Drives drives;
  return drives;
}

void BM_StatvfsOfTheDriveRoot(benchmark::State& state) {
  const std::string root = (TwoDrives().base / "D").string();
  struct statvfs vfs;
  for (auto _ : state) benchmark::DoNotOptimize(statvfs(root.c_str(), &vfs));
}

void BM_GetDiskFreeMB(benchmark::State& state) {
  TwoDrives();
  for (auto _ : state) benchmark::DoNotOptimize(GetDiskFreeMB(Platform::Default(), 'D'));
}

template <typename Manager>
Manager& StartedManager() {
  TwoDrives();
  static Manager* manager = [] {
    auto* m = new Manager(Platform::Default());
    m->Init(0, 0, "DE", 2);  // thresholds of 0: the drives always have room
    return m;
  }();
  return *manager;
}

void BM_SingleDiskGetCurrentDisk(benchmark::State& state) {
  CSyncDiskSpaceMgr& manager = StartedManager<CSyncDiskSpaceMgr>();
  for (auto _ : state) benchmark::DoNotOptimize(manager.GetCurrentDisk(0));
}

void BM_PerKeyGetCurrentDisk(benchmark::State& state) {
  CAsyncDiskSpaceMgr& manager = StartedManager<CAsyncDiskSpaceMgr>();
  const int32_t key = manager.GetDiskKey();  // a key of its own for every thread
  for (auto _ : state) benchmark::DoNotOptimize(manager.GetCurrentDisk(key));
}

BENCHMARK(BM_StatvfsOfTheDriveRoot)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_GetDiskFreeMB)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SingleDiskGetCurrentDisk)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PerKeyGetCurrentDisk)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace bench
}  // namespace diskspace

BENCHMARK_MAIN();
