// Waiting for what other threads do. A test polls the condition it waits for until it holds
// or a limit passes: it waits no longer than it must, and never for ever when the condition
// never comes.
#ifndef DISKSPACE_TESTS_SUPPORT_WAITS_H_
#define DISKSPACE_TESTS_SUPPORT_WAITS_H_

#include <chrono>
#include <functional>

namespace diskspace {
namespace testing {

class FaultyPlatform;

using Clock = std::chrono::steady_clock;

// How long a test waits for what must come soon: ample for a slow run (Wine, the
// sanitizers, a busy machine), and still an end for a test whose condition never comes.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// Polls `done` about every millisecond until it holds or `limit` has passed; its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience);

long long MillisecondsSince(Clock::time_point start);

// Waits until `ticks` monitor ticks that began after the call have ended: a tick has ended
// when the timed wait after it has begun.
bool AwaitTicks(const FaultyPlatform& platform, int ticks);

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_WAITS_H_
