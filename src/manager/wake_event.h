// The wake event that a thread box hands its procedure.
//
// Normally it is the platform's unnamed auto-reset event. When that cannot be created it
// falls back to a flag that a wait polls in short sleeps, so that a timed wait still waits
// its time (a monitor keeps its pace instead of spinning), a wake still arrives, and a stop
// request is still seen within one poll. A platform wait that fails is no wake either: the
// rest of it goes in the same polls, so that a failing event never makes a worker act
// unasked or spin.
#ifndef DISKSPACE_MANAGER_WAKE_EVENT_H_
#define DISKSPACE_MANAGER_WAKE_EVENT_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace diskspace {

class WakeEvent {
 public:
  // Takes over `handle`, which may be null.
  WakeEvent(Platform& platform, EventHandle* handle);
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool HasPlatformEvent() const { return handle_ != nullptr; }

  // Wakes one wait, or the next one if none is waiting. Any thread may call it.
  void Set();

  // Waits up to `milliseconds` (kWaitForever: no limit) for Set(); true when woken. The
  // fallback also returns once `*runFlag` reads 0, when a run flag is given.
  bool Wait(uint32_t milliseconds, const std::atomic<int32_t>* runFlag);

 private:
  using Clock = std::chrono::steady_clock;
  // Looks for the signal every poll until `deadline` (or, `forever`, without a limit).
  bool PollUntil(Clock::time_point deadline, bool forever, const std::atomic<int32_t>* runFlag);
  // Takes the signal if it is there, without waiting.
  bool TakeSignal();

  Platform& platform_;
  EventHandle* const handle_;
  std::atomic<bool> pending_{false};  // the fallback's signal
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_WAKE_EVENT_H_
