// Wall-clock time stamps for the lines that the tool prints while a manager runs.
#ifndef DISKSPACE_TOOLS_CLOCK_TEXT_H_
#define DISKSPACE_TOOLS_CLOCK_TEXT_H_

#include <string>

namespace diskspace_tool {

// The local time as "14:03:27.125".
std::string WallClockText();

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_CLOCK_TEXT_H_
