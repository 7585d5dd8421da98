// What the flush after a purge costs next to a recorder that writes: on each volume given,
// a writer thread writes at a steady rate, first alone, then while the volume is flushed
// the way a manager flushes it after a purge (once a second here, where a manager would
// at most once per 2000 ms tick). Prints the flush's own time, and the writer's rate and
// slowest write in both phases.
//
// The volumes come as DISKSPACE_FLUSH_VOLUMES="ext4=/mnt/a,btrfs=/mnt/b" (scripts/bench.sh
// makes loop volumes on the disk for it when it runs as root).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/drive_table.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteMBPerSecond = 16;
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kFileMB = 8;
constexpr int kFilesKept = 3;
constexpr auto kPhase = std::chrono::seconds(8);
constexpr auto kFlushEvery = std::chrono::seconds(1);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct WriterFigures {
  double megabytesPerSecond = 0;
  double slowestWriteMs = 0;
};

// Writes files of kFileMB in chunks at kWriteMBPerSecond until `stop`, keeping the last
// kFilesKept files, as a recorder does on its drive.
WriterFigures Write(const std::string& directory, const std::atomic<bool>& stop) {
  const std::string chunk(kChunk, 'r');
  const auto interval = std::chrono::microseconds(1000000LL * static_cast<long long>(kChunk) /
                                                  (kWriteMBPerSecond << 20));
  WriterFigures figures;
  long long written = 0;
  const auto start = Clock::now();
  auto next = start;
  for (int file = 0; !stop.load(); ++file) {
    const std::string path = directory + "/rec" + std::to_string(file);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) break;
    for (std::size_t done = 0; done < (std::size_t{kFileMB} << 20) && !stop.load(); done += kChunk) {
      const auto before = Clock::now();
      if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) break;
      figures.slowestWriteMs = std::max(figures.slowestWriteMs, Ms(Clock::now() - before));
      written += static_cast<long long>(kChunk);
      next += interval;
      std::this_thread::sleep_until(next);
    }
    close(fd);
    unlink((directory + "/rec" + std::to_string(file - kFilesKept)).c_str());
  }
  figures.megabytesPerSecond =
      static_cast<double>(written) / (1 << 20) / std::chrono::duration<double>(Clock::now() - start).count();
  for (int file = 0; file < 10000; ++file) unlink((directory + "/rec" + std::to_string(file)).c_str());
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Measure(const std::string& kind, const std::string& directory) {
  diskspace::posix::DriveTable::Instance().OverrideForTesting({{'C', "/"}, {'D', directory}});
  diskspace::Platform& platform = diskspace::Platform::Default();
  const char drive[] = "D:";

  std::atomic<bool> stop{false};
  WriterFigures alone;
  std::thread writer([&] { alone = Write(directory, stop); });
  std::this_thread::sleep_for(kPhase);
  stop = true;
  writer.join();

  stop = false;
  WriterFigures flushed;
  std::vector<double> flushMs;
  writer = std::thread([&] { flushed = Write(directory, stop); });
  const auto end = Clock::now() + kPhase;
  while (Clock::now() < end) {
    std::this_thread::sleep_for(kFlushEvery);
    const auto before = Clock::now();
    platform.FlushVolume(drive);
    flushMs.push_back(Ms(Clock::now() - before));
  }
  stop = true;
  writer.join();

  std::printf("%-6s %-5s %8.1f %8.1f %8.1f   %6.1f %7.1f   %6.1f %7.1f\n", kind.c_str(),
              platform.SpaceAccountingOf(drive) == diskspace::SpaceAccounting::kAtCommit ? "late"
                                                                                 : "once",
              flushMs.empty() ? 0.0 : *std::min_element(flushMs.begin(), flushMs.end()),
              Median(flushMs), flushMs.empty() ? 0.0 : *std::max_element(flushMs.begin(), flushMs.end()),
              alone.megabytesPerSecond, alone.slowestWriteMs, flushed.megabytesPerSecond,
              flushed.slowestWriteMs);
}

}  // namespace

int main() {
  const char* volumes = std::getenv("DISKSPACE_FLUSH_VOLUMES");
  if (volumes == nullptr || *volumes == '\0') {
    std::printf("flush_figures: no volumes (DISKSPACE_FLUSH_VOLUMES=ext4=/mnt/a,btrfs=/mnt/b)\n");
    return 0;
  }
  std::printf("A writer at %d MB/s in %zu KB writes, alone, then with a flush every %lld s\n",
              kWriteMBPerSecond, kChunk / 1024,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kFlushEvery).count()));
  std::printf("%-6s %-5s %8s %8s %8s   %6s %7s   %6s %7s\n", "fs", "space", "flush", "ms", "",
              "alone", "", "flushed", "");
  std::printf("%-6s %-5s %8s %8s %8s   %6s %7s   %6s %7s\n", "", "", "min", "median", "max",
              "MB/s", "max ms", "MB/s", "max ms");
  std::stringstream list(volumes);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) Measure(item.substr(0, equals), item.substr(equals + 1));
  }
  return 0;
}
