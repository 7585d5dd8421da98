/*
 * Runs attempts with n rising from 0 until one does not fire, one fails fatally or the limit is
 * reached.
 */
#include "support/fault_sweep.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace diskspace {
namespace testing {

int SweepFailurePoints(const std::function<bool(int n)>& attempt, int most) {
  for (int n = 0; n < most; ++n) {
    SCOPED_TRACE("failure point " + std::to_string(n));
    const bool fired = attempt(n);
    if (::testing::Test::HasFatalFailure()) return -1;
    // With three failure points, runs 0 to 2 fire and run 3 returns 3.
    if (!fired) {
      std::printf("[  SWEPT   ] %d failure points\n", n);
      return n;
    }
  }
  ADD_FAILURE() << most << " failure points, and the operation still did not complete";
  return -1;
}

}  // namespace testing
}  // namespace diskspace
