/*
 * Polls the drives' free space on a thread of its own and turns the readings into figures that
 * other threads may ask for at the same time. Sample writes the per-letter slots and the getters
 * read them, under one mutex. Start takes the first reading itself, so figures exist once it
 * returns.
 */
#include "soak/sampler.h"

#include <algorithm>

namespace diskspace_tool {
namespace soak {
namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(100);

}  // namespace

FreeSpaceSampler::FreeSpaceSampler(const DiskLibrary& disk, const std::string& drives,
                                   uint32_t cleanupMB)
    : disk_(disk), drives_(drives), cleanupMB_(cleanupMB) {
  lowest_.fill(UINT32_MAX);
}

FreeSpaceSampler::~FreeSpaceSampler() { Stop(); }

void FreeSpaceSampler::Start() {
  Sample();
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      std::this_thread::sleep_for(kSampleInterval);
      Sample();
    }
  });
}

// May be called again, as the destructor does: a joined thread is no longer joinable. It can wait
// out one sleep.
void FreeSpaceSampler::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void FreeSpaceSampler::Sample() {
  for (char letter : drives_) {
    // The library is asked before the lock is taken, so a slow answer does not hold up the
    // getters.
    const uint32_t freeMB = disk_.DISK_GetDiskFreeSize(letter);
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(lock_);
    const std::size_t slot = Slot(letter);
    last_[slot] = freeMB;
    lowest_[slot] = std::min(lowest_[slot], freeMB);
    const bool low = freeMB <= cleanupMB_;
    if (low && !low_[slot]) lowSince_[slot] = now;
    if (!low && low_[slot]) {
      recoveries_.push_back(std::chrono::duration<double>(now - lowSince_[slot]).count());
    }
    low_[slot] = low;
  }
}

uint32_t FreeSpaceSampler::LastFreeMB(char letter) const {
  std::lock_guard<std::mutex> hold(lock_);
  return last_[Slot(letter)];
}

uint32_t FreeSpaceSampler::LowestFreeMB(char letter) const {
  std::lock_guard<std::mutex> hold(lock_);
  return lowest_[Slot(letter)];
}

RecoveryFigures FreeSpaceSampler::Recovery() const {
  std::lock_guard<std::mutex> hold(lock_);
  RecoveryFigures figures;
  std::vector<double> sorted = recoveries_;
  std::sort(sorted.begin(), sorted.end());
  figures.recoveries = sorted.size();
  if (!sorted.empty()) {
    // With an even count this is the upper middle value: of four, the third.
    figures.medianSeconds = sorted[sorted.size() / 2];
    figures.longestSeconds = sorted.back();
  }
  for (char letter : drives_) {
    if (low_[Slot(letter)]) ++figures.stillLow;
  }
  return figures;
}

}  // namespace soak
}  // namespace diskspace_tool
