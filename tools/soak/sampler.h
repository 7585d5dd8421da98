// Measures the free space of every drive of the simulation ten times a second through
// DISK_GetDiskFreeSize: the figures of the live view, the lowest free space each drive
// reached, and how long a drive stayed at or below the cleanup threshold each time it
// fell there before it was above it again.
#ifndef DISKSPACE_TOOLS_SOAK_SAMPLER_H_
#define DISKSPACE_TOOLS_SOAK_SAMPLER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/library.h"

namespace diskspace_tool {
namespace soak {

struct RecoveryFigures {
  std::size_t recoveries = 0;  // falls to the threshold that ended above it again
  double medianSeconds = 0;
  double longestSeconds = 0;
  std::size_t stillLow = 0;    // drives at or below the threshold when sampling ended
};

class FreeSpaceSampler {
 public:
  FreeSpaceSampler(const DiskLibrary& disk, const std::string& drives, uint32_t cleanupMB);
  ~FreeSpaceSampler();
  FreeSpaceSampler(const FreeSpaceSampler&) = delete;
  FreeSpaceSampler& operator=(const FreeSpaceSampler&) = delete;

  void Start();
  void Stop();

  uint32_t LastFreeMB(char letter) const;
  uint32_t LowestFreeMB(char letter) const;
  RecoveryFigures Recovery() const;

 private:
  using Clock = std::chrono::steady_clock;
  static std::size_t Slot(char letter) { return static_cast<std::size_t>(letter - 'A'); }
  void Sample();

  const DiskLibrary& disk_;
  const std::string drives_;
  const uint32_t cleanupMB_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex lock_;
  std::array<uint32_t, 26> last_{};
  std::array<uint32_t, 26> lowest_{};
  std::array<bool, 26> low_{};
  std::array<Clock::time_point, 26> lowSince_{};
  std::vector<double> recoveries_;
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_SAMPLER_H_
