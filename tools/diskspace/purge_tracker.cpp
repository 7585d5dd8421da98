/*
 * Groups a stream of deleted files into purges, each of one drive and one day. Take opens a purge
 * at the first file and closes it when the drive or day changes; EndIfQuiet and EndAll close it
 * through the same Finish. What was freed comes from the hooks, by comparing the day before and
 * after. NoteFree should be fed between purges, so that a purge starts from a figure older than
 * its first deletion.
 */
#include "purge_tracker.h"

#include <algorithm>
#include <utility>

namespace diskspace_tool {

bool SplitReportedPath(const std::string& path, char* letter, std::string* dataDirectory,
                       std::string* day) {
  if (path.size() < 4 || path[0] < 'A' || path[0] > 'Z' || path[1] != ':' || path[2] != '\\') {
    return false;
  }
  // In "D:\Data\2026-12-01\a.rec" the separators are at 7 and 18, giving "Data" and "2026-12-01".
  // The outputs are written only once all checks have passed.
  const std::size_t afterDirectory = path.find('\\', 3);
  if (afterDirectory == std::string::npos || afterDirectory == 3) return false;
  const std::size_t afterDay = path.find('\\', afterDirectory + 1);
  if (afterDay == std::string::npos || afterDay == afterDirectory + 1 ||
      afterDay + 1 >= path.size()) {
    return false;
  }
  *letter = path[0];
  *dataDirectory = path.substr(3, afterDirectory - 3);
  *day = path.substr(afterDirectory + 1, afterDay - afterDirectory - 1);
  return true;
}

PurgeTracker::PurgeTracker(Hooks hooks, WatchClock::duration quiet)
    : hooks_(std::move(hooks)), quiet_(quiet) {}

void PurgeTracker::NoteFree(char letter, uint64_t freeBytes) {
  // A reading taken in the middle of a purge already includes freed space, so it is no "before"
  // figure.
  if (!open_ || current_.letter != letter) free_[letter] = freeBytes;
}

std::vector<PurgedDay> PurgeTracker::Take(const std::vector<DeletedFile>& files) {
  std::vector<PurgedDay> ended;
  for (const DeletedFile& file : files) {
    char letter = 0;
    std::string directory, day;
    if (!SplitReportedPath(file.path, &letter, &directory, &day)) continue;
    // A change of data directory alone does not end the purge.
    if (open_ && (letter != current_.letter || day != current_.day)) ended.push_back(Finish());
    if (!open_) {
      open_ = true;
      current_ = PurgedDay();
      current_.letter = letter;
      current_.day = day;
      auto known = free_.find(letter);
      // Without a noted figure the drive is asked now, after the first deletion was reported.
      current_.freeBefore = known != free_.end() ? known->second : hooks_.freeBytes(letter);
      bytesBefore_ = 0;
      first_ = file.when;
      current_.started = file.wallTime;
    }
    std::vector<std::string>& directories = current_.dataDirectories;
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(directory);
      DayDirectory measured;
      if (hooks_.measured(letter, directory, day, &measured)) bytesBefore_ += measured.bytes;
    }
    ++current_.files;
    last_ = file.when;
  }
  return ended;
}

std::vector<PurgedDay> PurgeTracker::EndIfQuiet(WatchClock::time_point now) {
  // With a quiet time of 5 s and the last file at 10 s, the purge ends from 15 s on.
  if (!open_ || now - last_ < quiet_) return {};
  return {Finish()};
}

std::vector<PurgedDay> PurgeTracker::EndAll() {
  if (!open_) return {};
  return {Finish()};
}

PurgedDay PurgeTracker::Finish() {
  // current_ is not cleared, so purgingDay still returns this day after the purge has ended.
  PurgedDay done = current_;
  open_ = false;
  std::sort(done.dataDirectories.begin(), done.dataDirectories.end());  // not listing order
  uint64_t bytesLeft = 0;
  for (const std::string& directory : done.dataDirectories) {
    const DayDirectory left = hooks_.remains(done.letter, directory, done.day);
    done.filesLeft += left.files;
    bytesLeft += left.bytes;
  }
  done.freeAfter = hooks_.freeBytes(done.letter);
  // The bytes of the day as measured before, less what is left of it; a day never measured
  // (made and purged between two scans) counts the space the drive got back.
  if (bytesBefore_ > 0) {
    // Guards the unsigned subtraction: 1000 before and 200 left give 800, but 1200 left gives 0
    // instead of wrapping.
    done.bytes = bytesBefore_ > bytesLeft ? bytesBefore_ - bytesLeft : 0;
  } else {
    done.bytes = done.freeAfter > done.freeBefore ? done.freeAfter - done.freeBefore : 0;
  }
  // Runs from the first file to the last without the quiet wait; a single file gives 0.
  done.seconds = std::chrono::duration<double>(last_ - first_).count();
  // Take may open the drive's next purge right away, and this is then its "before".
  free_[done.letter] = done.freeAfter;
  return done;
}

}  // namespace diskspace_tool
