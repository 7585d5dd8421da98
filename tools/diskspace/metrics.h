// The metrics of `watch` in Prometheus' text format, for node_exporter's textfile collector:
// gauges per drive (labels letter and root), counters of what the purges took, the time of
// the last purge and the service's start. The file is replaced whole at every status event
// (a temporary file beside it, then a rename), so a scrape never reads half of it.
#ifndef DISKSPACE_TOOLS_DISKSPACE_METRICS_H_
#define DISKSPACE_TOOLS_DISKSPACE_METRICS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "drive_report.h"

namespace diskspace_tool {

// What the purges of one drive took since the service started.
struct PurgeCounts {
  uint64_t days = 0;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t filesLeft = 0;       // files of a purged day that were still there after it
  double lastPurgeSeconds = 0;  // Unix time; 0 before the first
};

struct DriveMetrics {
  DriveReport report;
  PurgeCounts purges;
  bool current = false;  // the single-disk manager's current disk
};

struct MetricsSnapshot {
  std::string config;  // the configuration file, "" for options: tells services apart
  bool singleDisk = false;
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  double startSeconds = 0;
  std::vector<DriveMetrics> drives;
};

std::string MetricsText(const MetricsSnapshot& snapshot);

// Writes `text` to `path` atomically, readable by all (the collector runs as another user);
// false with the reason in `error`. (Not named ReplaceFile: <windows.h> makes that a macro.)
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_METRICS_H_
