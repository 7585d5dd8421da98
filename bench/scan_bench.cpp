// The oldest-day search against what it cannot do without: a bare listing of the data
// directories, one emptiness test of each empty day and one of the day it chooses,
// interleaved in the same run.
//
// One table per file system, a row per cell: 10, 100, 1,000 and 10,000 days in each of 1
// and 8 data directories, with every day holding a file, or only the newest (the others
// keep just a dot-directory, as a purged day that held one does). Each figure is the
// median of interleaved rounds; the row gives the ratio and whether it stays within the
// goal of 1.5, and the directory listings one search makes (data directories listed and
// days tested for data, counted through the suites' platform).
//
// The trees go to DISKSPACE_BENCH_DIR (a tmpfs that scripts/bench.sh mounts); an ext4
// volume is measured too when DISKSPACE_SCAN_EXT4 names a directory on one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "fsutil/directory_ops.h"
#include "manager/data_dir_scan.h"
#include "support/faulty_platform.h"

namespace diskspace {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kDrive = 'D';
constexpr double kGoal = 1.5;
constexpr int kRounds = 7;
constexpr double kSampleSeconds = 0.02;  // a sample repeats its operation at least this long

struct Cell {
  int days;
  int dataDirectories;
  bool onlyNewestHoldsData;
};

std::string DataDirectoryName(int index) { return "Data(Server@" + std::to_string(index + 1); }

// Lays out the cell's days below the drive's root, oldest first.
void BuildTree(const fs::path& root, const Cell& cell) {
  for (int d = 0; d < cell.dataDirectories; ++d) {
    const fs::path dataDirectory = root / DataDirectoryName(d);
    for (int day = 0; day < cell.days; ++day) {
      const fs::path dayPath = dataDirectory / DayName(day);
      if (cell.onlyNewestHoldsData && day + 1 < cell.days) {
        fs::create_directories(dayPath / ".thumbs");
      } else {
        fs::create_directories(dayPath);
        WriteFile(dayPath / "a.rec");
      }
    }
  }
}

DataDirectoryList OpenDataDirectories(Platform& platform, const Cell& cell) {
  DataDirectoryList list;
  for (int d = 0; d < cell.dataDirectories; ++d) {
    const std::string path = std::string(1, kDrive) + ":\\" + DataDirectoryName(d);
    list.push_back(DataDirectory{path, Directory::Open(platform, path.c_str())});
  }
  return list;
}

// Every data directory listed, each empty day tested as the scan tests it, and the chosen
// day tested once: no day can be chosen without that test.
long BareListingAndEmptinessTests(const DataDirectoryList& list, const std::string& chosen,
                                  bool onlyNewestHoldsData) {
  long seen = 0;
  bool chosenTested = false;
  for (const DataDirectory& dataDirectory : list) {
    for (const FindEntry& entry : dataDirectory.directory) {
      ++seen;
      if (entry.name[0] == '.') continue;
      const bool isChosen = chosen == entry.name;
      const bool empty = onlyNewestHoldsData && !isChosen;
      if (!empty && (!isChosen || chosenTested)) continue;
      chosenTested = chosenTested || isChosen;
      const Directory day = dataDirectory.directory.OpenChild(entry);
      seen += IsEmptyFolderAt(day, dataDirectory.path.size() + 1 + std::strlen(entry.name), 0);
    }
  }
  return seen;
}

template <typename Operation>
double MillisecondsPerCall(long repeats, Operation operation) {
  const Clock::time_point start = Clock::now();
  for (long i = 0; i < repeats; ++i) operation();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
         static_cast<double>(repeats);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double bareMs = 0;
  double scanMs = 0;
  long listings = 0;  // by one search
};

Figures Measure(const Cell& cell) {
  Platform& platform = Platform::Default();
  const DataDirectoryList list = OpenDataDirectories(platform, cell);
  const std::string expected = DayName(cell.onlyNewestHoldsData ? cell.days - 1 : 0);
  RunFlag run{1};
  char oldest[kDayNameSize];
  volatile long sink = 0;
  auto bare = [&] {
    sink = sink + BareListingAndEmptinessTests(list, expected, cell.onlyNewestHoldsData);
  };
  auto scan = [&] { sink = sink + FindOldestDay(list, oldest, run); };

  scan();
  if (expected != oldest) {
    std::fprintf(stderr, "scan_bench: chose %s, not %s\n", oldest, expected.c_str());
    std::exit(1);
  }
  // Repeats for a sample long enough for the clock, from the slower of the two.
  const double once = std::max(MillisecondsPerCall(1, bare), MillisecondsPerCall(1, scan));
  const long repeats = std::max(1L, static_cast<long>(kSampleSeconds * 1000.0 / once));
  std::vector<double> bareSamples;
  std::vector<double> scanSamples;
  for (int round = 0; round < kRounds; ++round) {
    bareSamples.push_back(MillisecondsPerCall(repeats, bare));
    scanSamples.push_back(MillisecondsPerCall(repeats, scan));
  }

  testing::FaultyPlatform counting;
  const DataDirectoryList counted = OpenDataDirectories(counting, cell);
  const long before = counting.ListingCount();
  FindOldestDay(counted, oldest, run);
  return Figures{Median(bareSamples), Median(scanSamples), counting.ListingCount() - before};
}

// Returns the number of cells that missed the goal.
int MeasureFileSystem(const char* name, const fs::path& base) {
  std::printf("\n%s: FindOldestDay against a bare listing plus one emptiness test per empty "
              "day and one of the chosen day\n",
              name);
  std::printf("%7s %5s %-11s %12s %12s %7s %10s  %s\n", "days", "dirs", "data in", "bare ms",
              "scan ms", "ratio", "listings", "goal");
  int missed = 0;
  for (bool onlyNewest : {false, true}) {
    for (int dataDirectories : {1, 8}) {
      for (int days : {10, 100, 1000, 10000}) {
        const Cell cell{days, dataDirectories, onlyNewest};
        const fs::path root = base / std::string(1, kDrive);
        fs::remove_all(root);
        MapDrives(base, std::string(1, kDrive));
        BuildTree(root, cell);
        const Figures figures = Measure(cell);
        fs::remove_all(root);
        const double ratio = figures.scanMs / figures.bareMs;
        const bool met = ratio <= kGoal;
        if (!met) ++missed;
        std::printf("%7d %5d %-11s %12.4f %12.4f %7.2f %10ld  %s\n", days, dataDirectories,
                    onlyNewest ? "the newest" : "every day", figures.bareMs, figures.scanMs, ratio,
                    figures.listings, met ? "met" : "MISSED");
        std::fflush(stdout);
      }
    }
  }
  return missed;
}

}  // namespace
}  // namespace bench
}  // namespace diskspace

int main() {
  using namespace diskspace::bench;
  int missed = MeasureFileSystem("tmpfs", BenchDirectory("scan"));
  const char* ext4 = std::getenv("DISKSPACE_SCAN_EXT4");
  if (ext4 != nullptr && ext4[0] != '\0') {
    fs::path base = fs::path(ext4) / "scan";
    fs::remove_all(base);
    fs::create_directories(base);
    missed += MeasureFileSystem("ext4", base);
    fs::remove_all(base);
  }
  std::printf("\ngoal (every cell within %.1f x): %s\n", kGoal,
              missed == 0 ? "met" : "missed");
  return 0;
}
