// The simulated calendar: consecutive days named the way hosts name day directories,
// "2026-01-01", "2026-01-02", ..., so that text order is date order.
#ifndef DISKSPACE_TOOLS_SOAK_CALENDAR_H_
#define DISKSPACE_TOOLS_SOAK_CALENDAR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace diskspace_tool {
namespace soak {

// Day 0 is 2026-01-01; day n is n days later.
std::string DayName(uint32_t day);

// Days in ascending order as runs of consecutive days, so that a count of them matches what
// is shown: "2026-01-03..2026-01-05, 2026-01-09"; "" for none.
std::string DayRuns(const std::vector<uint32_t>& days);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_CALENDAR_H_
