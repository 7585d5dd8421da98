// The lines of `watch --json`: one JSON object per line and per event, for a service log or
// a program that follows the manager. Every object has "event" (start, status, deleted or
// stop) and "time" (UTC, "2026-01-02T06:03:21.088Z"); the rest depends on the event.
#ifndef DISKSPACE_TOOLS_WATCH_EVENTS_H_
#define DISKSPACE_TOOLS_WATCH_EVENTS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace diskspace_tool {

// The current time as "2026-01-02T06:03:21.088Z".
std::string UtcTimeText();

struct WatchedDrive {
  char letter = 0;
  std::string root;  // natively the directory the letter stands for; "" on Windows
};

// {"event":"start", ..., "mode", "cleanupMB", "reserveMB", "rootFlag", "sequence",
//  "drives":[{"letter","root"}]}; "root" natively only.
std::string StartEvent(const std::string& time, const char* mode, uint32_t cleanupMB,
                       uint32_t reserveMB, const std::string& rootFlag,
                       const std::string& sequence, const std::vector<WatchedDrive>& drives);

struct DriveStatus {
  char letter = 0;
  uint32_t freeMB = 0;
  uint32_t totalMB = 0;
  // ok, low (at or below cleanup), full (at or below reserve), "not ready" (no size)
  const char* state = "ok";
};

// {"event":"status", ..., "drives":[{"letter","freeMB","totalMB","state"}], "deleted"} and,
// for the single-disk manager, "currentDisk" (a letter or null).
std::string StatusEvent(const std::string& time, const std::vector<DriveStatus>& drives,
                        bool singleDisk, char currentDisk, uint64_t deleted);

// {"event":"deleted", ..., "path"} with the path as the library reported it, and natively
// "file", where it was for the host's own file calls, when known.
std::string DeletedEvent(const std::string& time, const std::string& path,
                         const std::string& file);

// {"event":"stop", ..., "reason" ("signal" or "time"), "stopSeconds", "deleted"}: written once
// DISK_Stop and DISK_Done have returned.
std::string StopEvent(const std::string& time, const char* reason, double stopSeconds,
                      uint64_t deleted);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_WATCH_EVENTS_H_
