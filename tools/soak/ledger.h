// What the simulation wrote and what the library reported deleting, checked as the reports
// arrive: every report must name a file that was written, only once, and of the oldest day
// that still holds data on the drives that a purge covers (the purged drive for the per-key
// manager, every drive of the sequence for the single-disk manager). After the library has
// stopped, CheckDisk holds the ledger against what is on disk.
#ifndef DISKSPACE_TOOLS_SOAK_LEDGER_H_
#define DISKSPACE_TOOLS_SOAK_LEDGER_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "soak/day_clock.h"

namespace diskspace_tool {
namespace soak {

enum class PurgeScope {
  kEachDrive,  // per-key manager: a purge deletes the oldest day of one drive
  kAllDrives,  // single-disk manager: a purge deletes the oldest day over all drives
};

struct FileRecord {
  // kVanished: gone from disk without a report, found when a later report seemed to skip it.
  enum class State { kWriting, kWritten, kAbandoned, kDeleted, kVanished };
  char letter = 0;
  uint32_t day = 0;
  uint64_t bytes = 0;
  std::string path;  // in the library's form, as its reports name it
  State state = State::kWriting;
  uint32_t reports = 0;
};

struct DriveView {
  char letter = 0;
  uint64_t written = 0;
  uint64_t deleted = 0;
  // The days that hold files of the simulation on this drive, oldest first. A day whose
  // files are split over drives is held by each of them, so the days of one drive may have
  // gaps: the days in between went to another drive.
  std::vector<uint32_t> daysHeld;
};

struct LedgerTotals {
  uint64_t written = 0;
  uint64_t abandoned = 0;
  uint64_t reports = 0;
  uint64_t deleted = 0;          // files reported once
  uint64_t unknownReports = 0;   // a report of a path that the simulation never wrote
  uint64_t doubledReports = 0;   // a second report of one file
  uint64_t orderViolations = 0;  // a file deleted while an older day held data
  uint64_t recordingDayPurges = 0;  // a file of the day being recorded deleted
  std::size_t daysDeleted = 0;   // (drive, day) pairs that lost a file
  std::size_t purges = 0;        // runs of reports without a pause of 250 ms
  double deletingSeconds = 0;    // time between reports within those runs
  uint64_t deletingIntervals = 0;
};

struct DiskCheck {
  uint64_t kept = 0;                // files not reported: on disk, whole
  uint64_t missingUnreported = 0;   // gone without a report
  uint64_t damaged = 0;             // there, but not whole
  uint64_t reportedButPresent = 0;  // reported, yet still on disk
  uint64_t newerDeleted = 0;        // deleted although a day kept on the same drives is older
};

class Ledger {
 public:
  using OnDisk = std::function<bool(const FileRecord&)>;

  // `onDisk` tells whether a file is still there: a report that seems to skip an older day
  // counts against the order only while a file of that day really is on disk; files gone
  // without a report count as missing reports instead.
  Ledger(const std::string& drives, PurgeScope scope, const DayClock* recording, OnDisk onDisk);

  // A file about to be written: from now on its day holds data on `letter`.
  std::size_t Begin(char letter, const std::string& path, uint32_t day, uint64_t bytes);
  void Written(std::size_t id);
  void Abandoned(std::size_t id);  // the write failed; the writer removed what it wrote

  // The delete callback's report; from any thread.
  void Reported(const char* path);

  std::vector<DriveView> View() const;
  LedgerTotals Totals() const;

  // Once the library has stopped. `sizeOnDisk` gives a file's size, or -1 when it is gone.
  DiskCheck CheckDisk(const std::function<int64_t(const FileRecord&)>& sizeOnDisk);

  // The first problems seen, one line each; others (the writers) add theirs with Note.
  std::vector<std::string> Findings() const;
  void Note(const std::string& finding);

 private:
  using Clock = std::chrono::steady_clock;
  using DayCounts = std::map<uint32_t, uint32_t>;  // day -> files that hold it

  static std::size_t Slot(char letter) { return static_cast<std::size_t>(letter - 'A'); }
  void NoteLocked(const std::string& finding);
  void CountReportTimeLocked();
  bool OlderDayHeldLocked(const FileRecord& file, uint32_t* olderDay, char* where) const;
  // Marks the files of `day` on `letter` that are gone from disk as vanished; true when
  // none of that day is left on disk.
  bool DropVanishedLocked(char letter, uint32_t day);

  const std::string drives_;
  const PurgeScope scope_;
  const DayClock* const recording_;
  const OnDisk onDisk_;

  mutable std::mutex lock_;
  std::vector<FileRecord> files_;
  std::unordered_map<std::string, std::size_t> byPath_;
  std::array<DayCounts, 26> held_{};
  std::array<uint64_t, 26> written_{};
  std::array<uint64_t, 26> deleted_{};
  std::set<std::pair<char, uint32_t>> daysDeleted_;
  LedgerTotals totals_;
  bool anyReport_ = false;
  Clock::time_point lastReport_{};
  std::vector<std::string> findings_;
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_LEDGER_H_
