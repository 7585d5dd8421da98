// Turns the files that the library reports, one callback each, into purged days: a purge
// deletes one day from the data directories of a drive, file after file, so the files of one
// drive and day in a row are one purge. It ends at the first file of another drive or day,
// or when no file has come for a while.
//
// Not thread-safe: the watch's main thread feeds it what the callback queued.
#ifndef DISKSPACE_TOOLS_DISKSPACE_PURGE_TRACKER_H_
#define DISKSPACE_TOOLS_DISKSPACE_PURGE_TRACKER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layout.h"
#include "watch_events.h"

namespace diskspace_tool {

using WatchClock = std::chrono::steady_clock;

struct DeletedFile {
  std::string path;  // as the library reported it: "D:\Data(Server@1\2026-12-01\a.rec"
  WatchClock::time_point when;
  std::chrono::system_clock::time_point wallTime;
};

// The drive, data directory and day of a reported path; false for a path that is not a file
// inside a day of a data directory at a drive root.
bool SplitReportedPath(const std::string& path, char* letter, std::string* dataDirectory,
                       std::string* day);

class PurgeTracker {
 public:
  struct Hooks {
    // The drive's free bytes now.
    std::function<uint64_t(char letter)> freeBytes;
    // What is left of a day in a data directory now.
    std::function<DayDirectory(char letter, const std::string& dataDirectory,
                               const std::string& day)> remains;
    // The day's files and bytes as last measured before the purge; false when never measured.
    // Called once per data directory as the purge reaches it.
    std::function<bool(char letter, const std::string& dataDirectory, const std::string& day,
                       DayDirectory* measured)> measured;
  };

  // `quiet`: how long without a file ends a purge.
  PurgeTracker(Hooks hooks, WatchClock::duration quiet);

  // The drive's free bytes as last measured while it was not being purged: a purge's "before".
  void NoteFree(char letter, uint64_t freeBytes);

  // Takes reported files in the order reported; returns the purges they completed.
  std::vector<PurgedDay> Take(const std::vector<DeletedFile>& files);
  // Ends the purge under way when its last file is older than `quiet` at `now`.
  std::vector<PurgedDay> EndIfQuiet(WatchClock::time_point now);
  // Ends the purge under way, if any.
  std::vector<PurgedDay> EndAll();

  bool purging() const { return open_; }
  char purgingLetter() const { return open_ ? current_.letter : 0; }
  const std::string& purgingDay() const { return current_.day; }

 private:
  PurgedDay Finish();

  Hooks hooks_;
  WatchClock::duration quiet_;
  std::map<char, uint64_t> free_;
  bool open_ = false;
  PurgedDay current_;
  uint64_t bytesBefore_ = 0;
  WatchClock::time_point first_{};
  WatchClock::time_point last_{};
};

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_PURGE_TRACKER_H_
