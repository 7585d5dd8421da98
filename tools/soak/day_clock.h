// The simulated calendar's clock: the recorder's current day moves on once the writers
// together have put a day's worth of bytes into it.
#ifndef DISKSPACE_TOOLS_SOAK_DAY_CLOCK_H_
#define DISKSPACE_TOOLS_SOAK_DAY_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <mutex>

namespace diskspace_tool {
namespace soak {

class DayClock {
 public:
  DayClock(uint32_t firstDay, uint64_t bytesPerDay) : day_(firstDay), bytesPerDay_(bytesPerDay) {}

  // The day into which a file of `bytes` goes; counts its bytes.
  uint32_t Take(uint64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (bytesInDay_ >= bytesPerDay_) {
      day_.fetch_add(1);
      bytesInDay_ = 0;
    }
    bytesInDay_ += bytes;
    return day_.load();
  }

  uint32_t current() const { return day_.load(); }

 private:
  std::mutex lock_;
  std::atomic<uint32_t> day_;
  const uint64_t bytesPerDay_;
  uint64_t bytesInDay_ = 0;
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_DAY_CLOCK_H_
