/*
 * Builds the report on a drive by combining the library's free and total space with a scan of the
 * stored day directories. Space comes first, because the retention estimate needs the free bytes
 * it leaves in the report. The scan is then merged into one total per day name, and those ordered
 * totals feed the runs, the medians and the projected days. Nothing is kept between calls: results
 * live in the structs returned or passed in.
 */
#include "drive_report.h"

#include <algorithm>
#include <map>

#include "host/drives.h"
#include "host/units.h"
#include "host/volume_info.h"

namespace diskspace_tool {
namespace {

struct StateNames {
  DriveState state;
  const char* text;
  const char* word;
};

// NamesOf falls back to index 4, so the "not a drive" row must stay last when states are added.
constexpr StateNames kStateNames[] = {
    {DriveState::kRoom, "room", "room"},
    {DriveState::kBelowCleanup, "below cleanup", "below-cleanup"},
    {DriveState::kBelowReserve, "below reserve", "below-reserve"},
    {DriveState::kNotReady, "not ready", "not-ready"},
    {DriveState::kNotADrive, "not a drive", "not-a-drive"},
};

const StateNames& NamesOf(DriveState state) {
  for (const StateNames& names : kStateNames) {
    if (names.state == state) return names;
  }
  return kStateNames[4];
}

// The days since 1970-01-01 of a civil date (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the counted year. 1970-01-01 becomes year 1969, day 306 of it, and the result is 0.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  // For months after February the -3 wraps as unsigned and the sum wraps back, so March gives 0.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the two middle
// values, rounding down for integers: 3 and 4 give 3. An empty list gives 0.
template <typename T>
T Median(std::vector<T> values) {
  if (values.empty()) return T();
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Needs the days in name order, since each one is compared only with the one before it.
// 2024-02-28, 2024-02-29 and 2024-03-01 form one run of 3; a name that is no date ends the run.
std::vector<DayRun> RunsOf(const std::vector<DayTotal>& days) {
  std::vector<DayRun> runs;
  int64_t previous = 0;
  bool previousIsDate = false;
  for (const DayTotal& day : days) {
    int64_t number = 0;
    const bool isDate = DayNumber(day.name, &number);
    if (isDate && previousIsDate && number == previous + 1) {
      runs.back().last = day.name;
      ++runs.back().days;
    } else {
      runs.push_back(DayRun{day.name, day.name, 1});
    }
    previous = number;
    // A name that is no date leaves number at 0, so without this flag 1970-01-02, day 1, would
    // join it.
    previousIsDate = isDate;
  }
  return runs;
}

}  // namespace

const char* StateText(DriveState state) { return NamesOf(state).text; }
const char* StateWord(DriveState state) { return NamesOf(state).word; }

// The lower threshold is tested first, as a drive under the reserve is usually under the cleanup
// threshold too. With cleanup 800 and reserve 200, 801 MB free is room, 800 is below cleanup and
// 200 is below reserve.
DriveState StateOf(uint32_t freeMB, uint32_t totalMB, uint32_t cleanupMB, uint32_t reserveMB) {
  if (totalMB == 0) return DriveState::kNotReady;
  if (freeMB <= reserveMB) return DriveState::kBelowReserve;
  if (freeMB <= cleanupMB) return DriveState::kBelowCleanup;
  return DriveState::kRoom;
}

// On false, *days is left untouched. The digit check comes before the conversions, so they cannot
// throw.
bool DayNumber(const std::string& name, int64_t* days) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  const int64_t year = std::stoll(name.substr(0, 4));
  const unsigned month = static_cast<unsigned>(std::stoul(name.substr(5, 2)));
  const unsigned day = static_cast<unsigned>(std::stoul(name.substr(8, 2)));
  // February is allowed 29 days here; the leap year test below rejects 2023-02-29.
  static const unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  *days = DaysFromCivil(year, month, day);
  return true;
}

// Adds up days of the same name across the data directories. The map keeps them in name order,
// which RunsOf and EstimateRetention rely on.
HeldDays SummariseDays(const DriveData& data) {
  HeldDays held;
  std::map<std::string, DayTotal> byName;
  for (const DataDirectory& directory : data.directories) {
    for (const DayDirectory& day : directory.days) {
      if (!day.holdsData) {
        // Counted per directory: a day empty in one and filled in another adds to both emptyDays
        // and days.
        ++held.emptyDays;
        continue;
      }
      DayTotal& total = byName[day.name];
      total.name = day.name;
      total.files += day.files;
      total.bytes += day.bytes;
    }
  }
  std::vector<uint64_t> files, bytes;
  for (const auto& entry : byName) {
    held.days.push_back(entry.second);
    held.files += entry.second.files;
    held.bytes += entry.second.bytes;
    files.push_back(entry.second.files);
    bytes.push_back(entry.second.bytes);
  }
  // The two medians are taken separately and may come from different days.
  held.median.files = Median(files);
  held.median.bytes = Median(bytes);
  held.runs = RunsOf(held.days);
  return held;
}

Retention EstimateRetention(const HeldDays& held, uint64_t freeBytes, uint64_t cleanupBytes,
                            uint32_t expectedDays) {
  Retention retention;
  retention.heldDays = static_cast<uint32_t>(held.days.size());
  retention.expectedDays = expectedDays;
  if (!held.days.empty()) {
    // The newest day is still being written: the rate comes from the days before it.
    const std::size_t end = held.days.size() > 1 ? held.days.size() - 1 : 1;
    // With 10 days held, end is 9 and begin is 2, so the rate uses indexes 2 to 8. A single day
    // gives the range 0 to 1.
    const std::size_t begin = end > kRateDays ? end - kRateDays : 0;
    std::vector<uint64_t> recent;
    for (std::size_t i = begin; i < end; ++i) recent.push_back(held.days[i].bytes);
    retention.rateDays = recent.size();
    retention.dailyBytes = Median(recent);
  }
  // A median of 0 leaves the projection off and avoids dividing by zero.
  if (retention.dailyBytes > 0) {
    // The values are unsigned, so a drive already under the threshold must count as no room
    // instead of wrapping.
    const uint64_t room = freeBytes > cleanupBytes ? freeBytes - cleanupBytes : 0;
    retention.projected = true;
    // 700 GB held plus 100 GB of room at 100 GB a day projects 8 days.
    retention.projectedDays =
        static_cast<double>(held.bytes + room) / static_cast<double>(retention.dailyBytes);
  }
  const double keeps = retention.projected ? retention.projectedDays : retention.heldDays;
  retention.shortOfExpected = expectedDays != 0 && keeps < expectedDays;
  return retention;
}

void MeasureSpace(const DiskLibrary& disk, const ReportSettings& settings, DriveReport* drive) {
  drive->freeMB = disk.DISK_GetDiskFreeSize(drive->letter);
  drive->totalMB = disk.DISK_GetDiskTotalSize(drive->letter);
  // The state rests on the library's whole MB, even when exact bytes are found below.
  drive->state = StateOf(drive->freeMB, drive->totalMB, settings.cleanupMB, settings.reserveMB);
  VolumeBytes bytes;
  // The exact figures where the system gives them for the volume the library measured.
  if (drive->state != DriveState::kNotReady && ReadVolumeBytes(drive->root, &bytes) &&
      bytes.total / kBytesPerMB == drive->totalMB) {
    drive->freeBytes = bytes.free;
    drive->totalBytes = bytes.total;
  } else {
    // Widened before multiplying, because the byte count can exceed 32 bits.
    drive->freeBytes = uint64_t{drive->freeMB} * kBytesPerMB;
    drive->totalBytes = uint64_t{drive->totalMB} * kBytesPerMB;
  }
  drive->reason = drive->state == DriveState::kNotReady
                      ? "free and total space read 0: its volume is not at its place (unmounted, or another one "
                        "mounted there) or cannot be measured"
                      : "";
}

DriveReport MeasureDrive(const DiskLibrary& disk, char letter, const std::string& source,
                         const ReportSettings& settings, const ScanOptions& scan) {
  DriveReport drive;
  drive.letter = letter;
  drive.source = source;
  drive.root = DriveRoot(disk, letter);
  MeasureSpace(disk, settings, &drive);
  drive.fileSystem = FileSystemType(drive.root);
  const DriveData data = ScanDrive(disk, letter, settings.rootFlag, scan);
  for (const DataDirectory& directory : data.directories) {
    drive.dataDirectories.push_back(directory.name);
  }
  drive.held = SummariseDays(data);
  drive.retention = EstimateRetention(drive.held, drive.freeBytes,
                                      uint64_t{settings.cleanupMB} * kBytesPerMB,
                                      settings.expectedDays);
  return drive;
}

// The sizes, held days and retention stay at their zero defaults.
DriveReport NotADrive(char letter, const std::string& reason) {
  DriveReport drive;
  drive.letter = letter;
  drive.state = DriveState::kNotADrive;
  drive.reason = reason;
  return drive;
}

}  // namespace diskspace_tool
