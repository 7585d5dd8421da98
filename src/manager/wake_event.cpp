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
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(milliseconds);
  if (handle_ != nullptr) {
    if (platform_.WaitEvent(handle_, milliseconds)) return true;
    // Unsignalled: the wait took its time, or it failed, which it does at once (and a wait
    // without a limit ends only when signalled). A failed wait is no wake: acting on it
    // would start a purge nobody asked for, or a tick with no pause before it.
    const bool tookItsTime = milliseconds != kWaitForever &&
                             Clock::now() - start >= std::chrono::milliseconds(milliseconds) / 2;
    if (tookItsTime) return false;
  }
  return PollUntil(deadline, milliseconds == kWaitForever, runFlag);
}

bool WakeEvent::PollUntil(Clock::time_point deadline, bool forever,
                          const std::atomic<int32_t>* runFlag) {
  for (;;) {
    if (TakeSignal()) return true;
    if (runFlag != nullptr && runFlag->load() == 0) return false;
    uint32_t slice = kFallbackPollMilliseconds;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      slice = std::min<uint32_t>(slice, static_cast<uint32_t>(left.count()));
    }
    platform_.Pause(slice);
  }
}

bool WakeEvent::TakeSignal() {
  if (handle_ != nullptr) return platform_.WaitEvent(handle_, 0);
  return pending_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace diskspace
