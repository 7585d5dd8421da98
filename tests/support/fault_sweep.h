// Failure sweeps in the manner of SQLite's fault injection: an operation runs again and
// again with its Nth failure point failing, N = 0, 1, 2, ..., until a run completes
// without the armed failure firing. After every run the test checks what must hold
// whatever failed: nothing crashed, nothing leaked, nothing was deleted that should stay.
// The failure points are the calls of a FaultyPlatform (ArmFailure) or a program's
// allocations (failing_allocation.h).
#ifndef DISKSPACE_TESTS_SUPPORT_FAULT_SWEEP_H_
#define DISKSPACE_TESTS_SUPPORT_FAULT_SWEEP_H_

#include <functional>

namespace diskspace {
namespace testing {

// `attempt(n)` sets up, runs the operation with failure point n armed, checks, and
// returns whether the armed failure fired. Returns the number of failure points the
// operation has (the n of the run that completed), or -1, with a test failure, when `most`
// runs did not reach the end or a run failed fatally.
int SweepFailurePoints(const std::function<bool(int n)>& attempt, int most = 2000);

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_FAULT_SWEEP_H_
