// The settings of a `watch` run read from a file rather than the command line: what the
// service unit diskspace-watch@NAME.service runs from /etc/diskspace/watch-NAME.conf.
//
// One "key = value" per line; blanks around the key and the value go; a line whose first
// character other than blanks is '#' is a comment, and blank lines are nothing. The keys are
// watch's options of the same name (mode, cleanup, reserve, root), the disk sequence
// (letters) and the drive map in the form of DISKSPACE_DRIVES (drives; without it, or with
// nothing after the '=', the map is /etc/diskspace/drives), and what the service reports:
// status_interval (seconds between status events when nothing changes), log_files (yes or
// no: a line per deleted file), metrics_file (where the metrics go) and expect_days (the
// days of recording each drive should keep). An unknown key or a key given twice is an
// error: a mistyped "reserve" would otherwise leave its value unused.
#ifndef DISKSPACE_TOOLS_WATCH_CONFIG_H_
#define DISKSPACE_TOOLS_WATCH_CONFIG_H_

#include <map>
#include <string>

namespace diskspace_tool {

// The values as written; watch checks them as it checks its options. Empty: not given.
struct WatchConfig {
  std::string mode;
  std::string cleanup;
  std::string reserve;
  std::string root;
  std::string letters;
  std::string drives;
  std::string statusInterval;
  std::string logFiles;
  std::string metricsFile;
  std::string expectDays;
  std::map<std::string, int> lines;  // the line of each key given, for messages
};

// "FILE:LINE" of `key` in the configuration read from `fileName`, or "FILE" when not given.
std::string WhereInConfig(const WatchConfig& config, const std::string& fileName,
                          const std::string& key);

// Throws UsageError ("FILE:LINE: ...") for a line that is no "key = value", an unknown key, a
// key given twice or a required one missing (mode, cleanup, reserve, letters).
WatchConfig ParseWatchConfig(const std::string& text, const std::string& fileName);

// Reads and parses the file; throws UsageError when it cannot be read, is larger than any
// configuration an operator writes (64 KiB) or, on Linux, is not trusted (common/
// trusted_file.h: a file that someone else could have written would choose what a root
// service deletes; a FIFO or a device is never opened).
WatchConfig ReadWatchConfig(const std::string& fileName);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_WATCH_CONFIG_H_
