#include "platform/win32/pauses.h"

#include <windows.h>

#include <atomic>

namespace diskspace {
namespace win32 {
namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif
constexpr UINT kFinestPeriod = 1;  // milliseconds
constexpr UINT kTimerNoError = 0;  // TIMERR_NOERROR
constexpr LONGLONG kTicksPerMillisecond = 10000;  // of 100 ns

using TimePeriodFn = UINT(WINAPI*)(UINT);

// timeBeginPeriod and timeEndPeriod, from winmm loaded once and kept; null where there is
// none.
struct TimerResolution {
  TimePeriodFn begin = nullptr;
  TimePeriodFn end = nullptr;
};

const TimerResolution& Resolution() {
  static const TimerResolution calls = [] {
    TimerResolution found;
    HMODULE winmm = LoadLibraryA("winmm.dll");
    if (winmm == nullptr) return found;
    found.begin = reinterpret_cast<TimePeriodFn>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    found.end = reinterpret_cast<TimePeriodFn>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeEndPeriod")));
    if (found.begin == nullptr || found.end == nullptr) found = TimerResolution();
    return found;
  }();
  return calls;
}

// Cleared for good once the system refuses a high-resolution timer.
std::atomic<bool> highResolutionTimers{true};

// The calling thread's span: how deep spans nest, and what its pauses took.
struct Span {
  int depth = 0;
  HANDLE timer = nullptr;
  bool raisedResolution = false;
};
thread_local Span span;

HANDLE SpanTimer() {
  if (span.timer == nullptr && highResolutionTimers.load(std::memory_order_relaxed)) {
    span.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                        TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (span.timer == nullptr) highResolutionTimers.store(false, std::memory_order_relaxed);
  }
  return span.timer;
}

// True when the pause was taken on the span's timer.
bool WaitOnTimer(uint32_t milliseconds) {
  HANDLE timer = SpanTimer();
  if (timer == nullptr) return false;
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(milliseconds) * kTicksPerMillisecond;  // from now
  // The timer is due after `milliseconds`; a wait that does not end a second later is not
  // kept up.
  const DWORD limit = milliseconds < INFINITE - 1000 ? milliseconds + 1000 : INFINITE - 1;
  return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
         WaitForSingleObject(timer, limit) == WAIT_OBJECT_0;
}

void RaiseResolution() {
  if (span.raisedResolution) return;
  const TimerResolution& resolution = Resolution();
  span.raisedResolution =
      resolution.begin != nullptr && resolution.begin(kFinestPeriod) == kTimerNoError;
}

}  // namespace

void BeginPauses() { ++span.depth; }

void EndPauses() {
  if (span.depth == 0 || --span.depth > 0) return;
  if (span.timer != nullptr) CloseHandle(span.timer);
  span.timer = nullptr;
  if (span.raisedResolution) Resolution().end(kFinestPeriod);
  span.raisedResolution = false;
}

void Pause(uint32_t milliseconds) {
  if (span.depth > 0) {
    if (WaitOnTimer(milliseconds)) return;
    RaiseResolution();
  }
  Sleep(milliseconds);
}

}  // namespace win32
}  // namespace diskspace
