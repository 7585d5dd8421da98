/*
 * Converts clock readings to calendar fields with the platform's reentrant functions, which fill
 * the caller's own struct, and builds the local time stamp from one reading, so its seconds and
 * milliseconds belong together.
 */
#include "clock_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace diskspace_tool {

std::tm UtcParts(std::time_t seconds) {
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  return parts;
}

std::tm LocalParts(std::time_t seconds) {
  std::tm parts{};
#ifdef _WIN32
  localtime_s(&parts, &seconds);
#else
  localtime_r(&seconds, &parts);
#endif
  return parts;
}

std::string WallClockText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the part below a full second: 5,125 ms since the epoch gives 125.
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  const std::tm local = LocalParts(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, millis);
  return text;
}

}  // namespace diskspace_tool
