/*
 * Polls conditions against a steady clock, which changes to the system time do not disturb.
 */
#include "support/waits.h"

#include <thread>

#include "support/faulty_platform.h"

namespace diskspace {
namespace testing {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    // One more look, in case the condition came true after the last check.
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool AwaitTicks(const FaultyPlatform& platform, int ticks) {
  // The extra one covers a tick already running: from 5 waits, one tick needs 7.
  const int target = platform.TimedWaits() + ticks + 1;
  return WaitUntil([&] { return platform.TimedWaits() >= target; });
}

}  // namespace testing
}  // namespace diskspace
