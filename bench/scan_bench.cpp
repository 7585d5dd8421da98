// The oldest-day search over 3 drives x 2 data directories x 365 days x 20 files, beside a
// bare listing of the same day directories, with the number of directory listings each
// makes. Days are created oldest first; tmpfs then lists them newest first, the order in
// which every day improves on the one before.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_support.h"
#include "manager/data_dir_scan.h"
#include "support/faulty_platform.h"

namespace diskspace {
namespace bench {
namespace {

constexpr char kDrives[] = "DEF";
constexpr int kDataDirectoriesPerDrive = 2;
constexpr int kDays = 365;
constexpr int kFilesPerDay = 20;

// Counts the listings started: every directory opened and listed, and every listing of a
// directory started again.
testing::FaultyPlatform& Counting() {
  static testing::FaultyPlatform* platform = new testing::FaultyPlatform();
  return *platform;
}

DataDirectoryList BuildTree() {
  fs::path base = BenchDirectory("scan");
  MapDrives(base, kDrives);
  DataDirectoryList list;
  for (const char* drive = kDrives; *drive != '\0'; ++drive) {
    for (int d = 1; d <= kDataDirectoriesPerDrive; ++d) {
      std::string name = "Data(Server@" + std::to_string(d);
      std::string path = std::string(1, *drive) + ":\\" + name;
      fs::create_directories(base / std::string(1, *drive) / name);
      Directory directory = Directory::Open(Counting(), path.c_str());
      list.push_back(DataDirectory{path, std::move(directory)});
      for (int day = 0; day < kDays; ++day) {
        char dayName[16];
        std::snprintf(dayName, sizeof dayName, "2026-%02d-%02d", 1 + day / 28, 1 + day % 28);
        fs::path dir = base / std::string(1, *drive) / name / dayName;
        fs::create_directories(dir);
        for (int f = 0; f < kFilesPerDay; ++f) WriteFile(dir / ("f" + std::to_string(f) + ".rec"));
      }
    }
  }
  return list;
}

const DataDirectoryList& Tree() {
  static const DataDirectoryList list = BuildTree();
  return list;
}

void BM_FindOldestDay(benchmark::State& state) {
  const DataDirectoryList& list = Tree();
  RunFlag run{1};
  char oldest[kDayNameSize];
  const long before = Counting().ListingCount();
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindOldestDay(list, oldest, run));
  }
  state.counters["listings"] = benchmark::Counter(
      static_cast<double>(Counting().ListingCount() - before), benchmark::Counter::kAvgIterations);
  state.SetLabel(oldest);
}

void BM_BareListingOfDays(benchmark::State& state) {
  const DataDirectoryList& list = Tree();
  long entries = 0;
  const long before = Counting().ListingCount();
  for (auto _ : state) {
    for (const DataDirectory& dataDirectory : list) {
      for (const FindEntry& entry : dataDirectory.directory) {
        benchmark::DoNotOptimize(entry.name[0]);
        ++entries;
      }
    }
  }
  state.counters["listings"] = benchmark::Counter(
      static_cast<double>(Counting().ListingCount() - before), benchmark::Counter::kAvgIterations);
  state.counters["entries"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_BareListingOfDays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindOldestDay)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bench
}  // namespace diskspace

BENCHMARK_MAIN();
