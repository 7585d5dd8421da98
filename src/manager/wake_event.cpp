#include "manager/wake_event.h"

#include <algorithm>
#include <chrono>

namespace diskspace {
namespace {

constexpr uint32_t kFallbackPollMilliseconds = 10;

}  // namespace

WakeEvent::WakeEvent(Platform& platform, EventHandle* handle)
    : platform_(platform), handle_(handle) {}

WakeEvent::~WakeEvent() {
  if (handle_ != nullptr) platform_.ReleaseEvent(handle_);
}

void WakeEvent::Set() {
  if (handle_ != nullptr) {
    platform_.SignalEvent(handle_);
  } else {
    pending_.store(true, std::memory_order_release);
  }
}

bool WakeEvent::Wait(uint32_t milliseconds, const std::atomic<int32_t>* runFlag) {
  if (handle_ != nullptr) return platform_.WaitEvent(handle_, milliseconds);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (pending_.exchange(false, std::memory_order_acq_rel)) return true;
    if (runFlag != nullptr && runFlag->load() == 0) return false;
    uint32_t slice = kFallbackPollMilliseconds;
    if (milliseconds != kWaitForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      slice = std::min<uint32_t>(slice, static_cast<uint32_t>(left.count()));
    }
    platform_.Pause(slice);
  }
}

}  // namespace diskspace
