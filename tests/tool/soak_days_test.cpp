// The days a drive holds, as the soak's live view and verdict show them: runs of
// consecutive days, so that the count beside them is the number of days shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soak/calendar.h"

namespace diskspace_tool {
namespace soak {
namespace {

TEST(SoakDays, AreShownAsTheirRunsOfConsecutiveDays) {
  const struct {
    std::vector<uint32_t> days;
    const char* shown;
  } cases[] = {
      {{}, ""},
      {{4}, "2026-01-05"},
      {{2, 3, 4}, "2026-01-03..2026-01-05"},
      // A single-disk run that came back to this drive after a stretch on another one.
      {{2, 3, 4, 8, 9}, "2026-01-03..2026-01-05, 2026-01-09..2026-01-10"},
      {{0, 2, 3, 30, 31}, "2026-01-01, 2026-01-03..2026-01-04, 2026-01-31..2026-02-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(DayRuns(c.days), c.shown);
  }
}

}  // namespace
}  // namespace soak
}  // namespace diskspace_tool
