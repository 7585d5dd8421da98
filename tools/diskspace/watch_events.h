// The lines of `watch --json`: one JSON object per line and per event, for a service log or
// a program that follows the manager. Every object has "event" (start, status, purged,
// deleted, stopping or stop) and "time" (UTC, "2026-01-02T06:03:21.088Z"); the rest depends
// on the event.
#ifndef DISKSPACE_TOOLS_WATCH_EVENTS_H_
#define DISKSPACE_TOOLS_WATCH_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace diskspace_tool {

// The current time, or `time`, as "2026-01-02T06:03:21.088Z".
std::string UtcTimeText();
std::string UtcTimeText(std::chrono::system_clock::time_point time);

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
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
  // room, below-cleanup, below-reserve, not-ready (the words of drive_report.h)
  const char* state = "room";
  uint32_t heldDays = 0;
  std::string oldestDay;  // "" when no day holds data
  std::string newestDay;
  uint64_t heldBytes = 0;
  bool projected = false;
  double retentionDays = 0;  // at the recent write rate, when projected
  bool shortOfExpected = false;
};

// {"event":"status", ..., "drives":[{"letter","freeMB","totalMB","freeBytes","totalBytes",
// "state","daysHeld","oldestDay","newestDay","heldBytes","retentionDays","short"}],
// "deleted","purgedDays"} and, for the single-disk manager, "currentDisk" (a letter or
// null). "oldestDay", "newestDay" and "retentionDays" are null when unknown.
std::string StatusEvent(const std::string& time, const std::vector<DriveStatus>& drives,
                        bool singleDisk, char currentDisk, uint64_t deleted,
                        uint64_t purgedDays);

// One day purged from one drive: the files reported for it, the bytes they held, what was
// left of it afterwards, and the drive's free space around it.
struct PurgedDay {
  char letter = 0;
  std::string day;
  std::vector<std::string> dataDirectories;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t filesLeft = 0;
  uint64_t freeBefore = 0;
  uint64_t freeAfter = 0;
  double seconds = 0;
  std::chrono::system_clock::time_point started;  // its first file
};

// {"event":"purged", ..., "letter","day","started","dataDirectories","files","bytes",
//  "filesLeft","freeBytesBefore","freeBytesAfter","seconds"}: written once the purge is
// over, "started" when its first file went.
std::string PurgedEvent(const std::string& time, const PurgedDay& purge);

// {"event":"stopping", ..., "signal", "second", "purging":{"letter","day"} or null,
//  "message"}: the first signal, and a second one while the stop waits.
std::string StoppingEvent(const std::string& time, const std::string& signal, bool second,
                          char purgingLetter, const std::string& purgingDay);

// {"event":"deleted", ..., "path"} with the path as the library reported it, and natively
// "file", where it was for the host's own file calls, when known.
std::string DeletedEvent(const std::string& time, const std::string& path,
                         const std::string& file);

// {"event":"stop", ..., "reason" ("signal" or "time"), "stopSeconds", "deleted"}: written once
// DISK_Stop and DISK_Done have returned; with the reason "second signal" when a second
// signal ended the wait at a file boundary, the manager still running.
std::string StopEvent(const std::string& time, const char* reason, double stopSeconds,
                      uint64_t deleted);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_WATCH_EVENTS_H_
