// Wall-clock time stamps for the lines that the tool prints while a manager runs, and the
// calendar fields of a time on both builds.
#ifndef DISKSPACE_TOOLS_CLOCK_TEXT_H_
#define DISKSPACE_TOOLS_CLOCK_TEXT_H_

#include <ctime>
#include <string>

namespace diskspace_tool {

// The local time as "14:03:27.125".
std::string WallClockText();

// The calendar fields of `seconds` in UTC, and in local time.
std::tm UtcParts(std::time_t seconds);
std::tm LocalParts(std::time_t seconds);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_CLOCK_TEXT_H_
