/*
 * Turns byte counts into text, either scaled by powers of 1024 or exact.
 */
#include "host/units.h"

#include <cstdio>

namespace diskspace_tool {

std::string HumanBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Never four digits: 1000 KiB and more read as 0.98 MiB.
  while (value >= 999.5 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  // The cut-offs sit where rounding would add a digit: 9.994 prints as 9.99, while 9.996 would
  // become 10.00 and so gets one decimal, 10.0.
  const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
  std::snprintf(text, sizeof text, format, value, kUnits[unit]);
  return text;
}

std::string ShownBytes(uint64_t bytes, bool exact) {
  return exact ? std::to_string(bytes) + " B" : HumanBytes(bytes);
}

}  // namespace diskspace_tool
