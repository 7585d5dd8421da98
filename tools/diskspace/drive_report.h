// What an operator asks of a drive: where it is, how much room it has against the two
// thresholds, the days of recording it holds, the day a purge takes next, and how many days
// it keeps. Shared by `status`, the status events of `watch` and its metrics.
//
// Retention, as docs/service.md defines it:
// - held: the days held, the day names that hold data on the drive (over all its data
//   directories, each name once);
// - projected: the days the drive holds once the manager keeps it at its cleanup threshold,
//   at the recent write rate: (bytes held + free bytes above the cleanup threshold) divided
//   by the median bytes of the recent days (up to kRateDays days before the newest, which is
//   still being written; the newest alone when it is the only day).
#ifndef DISKSPACE_TOOLS_DISKSPACE_DRIVE_REPORT_H_
#define DISKSPACE_TOOLS_DISKSPACE_DRIVE_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/library.h"
#include "layout.h"

namespace diskspace_tool {

constexpr std::size_t kRateDays = 7;

enum class DriveState { kRoom, kBelowCleanup, kBelowReserve, kNotReady, kNotADrive };

// "room", "below cleanup", "below reserve", "not ready", "not a drive".
const char* StateText(DriveState state);
// The same as one word for JSON and metrics: "room", "below-cleanup", ...
const char* StateWord(DriveState state);

// As the managers compare: the good side is strictly above a threshold. A drive whose total
// reads 0 cannot be measured (or is not ready): the library counts it as 0 MB free.
DriveState StateOf(uint32_t freeMB, uint32_t totalMB, uint32_t cleanupMB, uint32_t reserveMB);

struct DayTotal {
  std::string name;
  uint64_t files = 0;
  uint64_t bytes = 0;
};

struct DayRun {
  std::string first;
  std::string last;
  uint32_t days = 0;
};

struct HeldDays {
  std::vector<DayTotal> days;  // the day names that hold data, in name order
  std::vector<DayRun> runs;    // consecutive dates; a name that is no date is a run alone
  std::size_t emptyDays = 0;   // day directories that hold nothing
  uint64_t files = 0;
  uint64_t bytes = 0;
  DayTotal median;             // the median files and bytes of a day (name empty)
};

HeldDays SummariseDays(const DriveData& data);

struct Retention {
  uint32_t heldDays = 0;
  bool projected = false;      // false when no day holds data
  double projectedDays = 0;
  uint64_t dailyBytes = 0;     // the recent write rate
  std::size_t rateDays = 0;    // the days it is the median of
  uint32_t expectedDays = 0;   // 0: no expectation given
  // Keeps fewer days than expected: the projection when there is one, else the days held.
  bool shortOfExpected = false;
};

Retention EstimateRetention(const HeldDays& held, uint64_t freeBytes, uint64_t cleanupBytes,
                            uint32_t expectedDays);

// The days since 1970-01-01 of a name "YYYY-MM-DD" that is a real date; false otherwise.
bool DayNumber(const std::string& name, int64_t* days);

struct DriveReport {
  char letter = 0;
  std::string root;
  std::string source;       // where the letter came from
  std::string fileSystem;
  DriveState state = DriveState::kNotADrive;
  std::string reason;       // why it is not a drive, or cannot be measured
  uint32_t freeMB = 0;
  uint32_t totalMB = 0;
  uint64_t freeBytes = 0;
  uint64_t totalBytes = 0;
  std::vector<std::string> dataDirectories;
  HeldDays held;
  Retention retention;
};

struct ReportSettings {
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  std::string rootFlag;
  uint32_t expectedDays = 0;
};

// Measures a drive of the library's lists: its space, then its stored data.
DriveReport MeasureDrive(const DiskLibrary& disk, char letter, const std::string& source,
                         const ReportSettings& settings, const ScanOptions& scan);

// Space and state alone, without reading the stored data.
void MeasureSpace(const DiskLibrary& disk, const ReportSettings& settings, DriveReport* drive);

DriveReport NotADrive(char letter, const std::string& reason);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_DRIVE_REPORT_H_
