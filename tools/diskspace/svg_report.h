// The picture of a watch log: free space per drive over time with the two thresholds, each
// purged day marked with its name, and the days held per drive. One self-contained SVG file:
// no script, no style sheet, no font or image from elsewhere.
#ifndef DISKSPACE_TOOLS_DISKSPACE_SVG_REPORT_H_
#define DISKSPACE_TOOLS_DISKSPACE_SVG_REPORT_H_

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace diskspace_tool {

struct WatchLog {
  struct Sample {
    double time = 0;  // Unix seconds
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    uint32_t daysHeld = 0;
  };
  struct Purge {
    double time = 0;
    char letter = 0;
    std::string day;
    uint64_t bytes = 0;
  };
  std::map<char, std::vector<Sample>> drives;  // the status events, by letter
  std::vector<Purge> purges;
  uint64_t cleanupBytes = 0;  // of the last start event
  uint64_t reserveBytes = 0;
  std::size_t lines = 0;      // events read
  std::size_t skipped = 0;    // lines that were no event of a watch log
};

// "2026-12-22T06:03:19.088Z" as Unix seconds; false for anything else.
bool ParseUtcTime(const std::string& text, double* seconds);

// Reads the JSON lines of `watch --json` (as `journalctl -o cat` prints them): start, status
// and purged events; every other line is counted as skipped.
WatchLog ReadWatchLog(std::istream& in);

std::string DrawSvg(const WatchLog& log, const std::string& title);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_SVG_REPORT_H_
