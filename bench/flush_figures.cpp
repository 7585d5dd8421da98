// What the managers' flushes cost a recorder that writes next to them: on each volume given,
// a writer thread writes at a steady rate, first alone, then while a started per-key manager
// watches the volume at its real pace (a tick every 2000 ms). On a file system that accounts
// space late the monitor flushes the volume before it measures it, once a tick; elsewhere
// it flushes nothing. Prints the flushes' own time, and the writer's rate, its 99th
// percentile and its slowest write in both phases, with the ratio of the slowest writes.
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
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "manager/CAsyncDiskSpaceMgr.h"
#include "platform/platform.h"
#include "platform/posix/drive_table.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteMBPerSecond = 16;
constexpr std::size_t kChunk = 256 * 1024;
constexpr int kFileMB = 8;
constexpr int kFilesKept = 3;
constexpr auto kPhase = std::chrono::seconds(12);  // six ticks of the monitor

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct WriterFigures {
  double megabytesPerSecond = 0;
  std::vector<double> writeMs;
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
      figures.writeMs.push_back(Ms(Clock::now() - before));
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

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// The backend, with the time of each flush the manager makes.
class TimedFlushes : public diskspace::PlatformWrapper {
 public:
  TimedFlushes() : PlatformWrapper(diskspace::Platform::Default()) {}
  bool FlushVolume(const char* drive) override {
    const auto before = Clock::now();
    const bool flushed = PlatformWrapper::FlushVolume(drive);
    std::lock_guard<std::mutex> hold(mutex_);
    flushMs_.push_back(Ms(Clock::now() - before));
    return flushed;
  }
  std::vector<double> FlushMs() {
    std::lock_guard<std::mutex> hold(mutex_);
    return flushMs_;
  }

 private:
  std::mutex mutex_;
  std::vector<double> flushMs_;
};

WriterFigures WriteFor(const std::string& directory) {
  std::atomic<bool> stop{false};
  WriterFigures figures;
  std::thread writer([&] { figures = Write(directory, stop); });
  std::this_thread::sleep_for(kPhase);
  stop = true;
  writer.join();
  return figures;
}

void Measure(const std::string& kind, const std::string& directory) {
  diskspace::posix::DriveTable::Instance().OverrideForTesting({{'C', "/"}, {'D', directory}});
  TimedFlushes platform;
  const bool late = platform.SpaceAccountingOf("D:") == diskspace::SpaceAccounting::kAtCommit;

  const WriterFigures alone = WriteFor(directory);
  // Thresholds of 0: the drive always has room, so the monitor only measures it.
  diskspace::CAsyncDiskSpaceMgr manager(platform);
  manager.Init(0, 0, "D", 1);
  manager.Start();
  const WriterFigures watched = WriteFor(directory);
  manager.Stop();
  manager.Done();

  const std::vector<double> flushMs = platform.FlushMs();
  const double slowestAlone = Percentile(alone.writeMs, 1.0);
  const double slowestWatched = Percentile(watched.writeMs, 1.0);
  std::printf("%-6s %-5s %7zu %6.1f %6.1f %6.1f   %6.1f %6.2f %7.2f   %6.1f %6.2f %7.2f   %5.2f\n",
              kind.c_str(), late ? "late" : "once", flushMs.size(), Percentile(flushMs, 0),
              Percentile(flushMs, 0.5), Percentile(flushMs, 1.0), alone.megabytesPerSecond,
              Percentile(alone.writeMs, 0.99), slowestAlone, watched.megabytesPerSecond,
              Percentile(watched.writeMs, 0.99), slowestWatched,
              slowestAlone > 0 ? slowestWatched / slowestAlone : 0.0);
}

}  // namespace

int main() {
  const char* volumes = std::getenv("DISKSPACE_FLUSH_VOLUMES");
  if (volumes == nullptr || *volumes == '\0') {
    std::printf("flush_figures: no volumes (DISKSPACE_FLUSH_VOLUMES=ext4=/mnt/a,btrfs=/mnt/b)\n");
    return 0;
  }
  const auto phaseSeconds = std::chrono::duration_cast<std::chrono::seconds>(kPhase).count();
  std::printf("A writer at %d MB/s in %zu KB writes for %lld s, alone, then next to a started "
              "per-key manager\n",
              kWriteMBPerSecond, kChunk / 1024, static_cast<long long>(phaseSeconds));
  std::printf("%-6s %-5s %7s %20s   %22s   %22s   %5s\n", "fs", "space", "flushes",
              "flush ms", "writer alone", "writer watched", "ratio");
  std::printf("%-6s %-5s %7s %6s %6s %6s   %6s %6s %7s   %6s %6s %7s   %5s\n", "", "", "", "min",
              "median", "max", "MB/s", "p99 ms", "max ms", "MB/s", "p99 ms", "max ms", "max");
  std::stringstream list(volumes);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) Measure(item.substr(0, equals), item.substr(equals + 1));
  }
  return 0;
}
