/*
 * Turns the simulation's day numbers into dates. DayName adds the number to a fixed first day and
 * converts the sum by integer arithmetic, without time zones; DayRuns names only the ends of each
 * run.
 */
#include "soak/calendar.h"

#include <cstdio>

namespace diskspace_tool {
namespace soak {
namespace {

// Days since 1970-01-01 of 2026-01-01.
constexpr int64_t kFirstDay = 20454;

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(int64_t z, int* year, unsigned* month, unsigned* day) {
  // Counts from 0000-03-01, so that a leap day ends its year. For 20454, z becomes 739922, era 5,
  // doe 9437, yoe 25, doy 306 and mp 10: January 1 of 25 + 2000 + 1.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

std::string DayRuns(const std::vector<uint32_t>& days) {
  std::string text;
  for (std::size_t first = 0; first < days.size();) {
    // Days 2, 3, 4 and 8 give a run from index 0 to 2, then index 3 alone.
    std::size_t last = first;
    while (last + 1 < days.size() && days[last + 1] == days[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += DayName(days[first]);
    if (last > first) text += ".." + DayName(days[last]);
    first = last + 1;
  }
  return text;
}

std::string DayName(uint32_t day) {
  int year = 0;
  unsigned month = 0, dayOfMonth = 0;
  CivilFromDays(kFirstDay + day, &year, &month, &dayOfMonth);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, month, dayOfMonth);
  return text;
}

}  // namespace soak
}  // namespace diskspace_tool
