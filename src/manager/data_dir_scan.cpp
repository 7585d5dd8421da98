#include "manager/data_dir_scan.h"

#include <algorithm>
#include <cstring>

#include "fsutil/directory.h"
#include "fsutil/drive_space.h"
#include "fsutil/path_format.h"
#include "fsutil/tree_removal.h"

namespace diskspace {
namespace {

bool IsRunning(const RunFlag& runFlag) { return runFlag.load() != 0; }

// A real directory that is neither "." nor ".." nor dot-named, and no link.
bool IsCountedDirectory(const FindEntry& entry) {
  return (entry.attributes & kAttrDirectory) != 0 && !IsLink(entry.attributes) &&
         entry.name[0] != '.';
}

void AppendDataDirectories(Platform& platform, const char* rootFlag, char letter,
                           DataDirectoryList& list, const RunFlag& runFlag) {
  // Opened once per pass, and only as the volume the letter stands for.
  const Directory root = Directory::OpenDriveRoot(platform, letter);
  if (!root) return;
  for (const FindEntry& entry : root) {
    // What the flag's pattern matches is what the listing handles; the run flag is looked
    // at after each such entry, so the first one is always handled.
    if (!IsDataDirectoryName(entry.name, rootFlag)) continue;
    PathBuffer path;
    if (IsCountedDirectory(entry) && FormatPath(path, "%c:\\%s", letter, entry.name)) {
      if (Directory directory = root.OpenChild(entry)) {
        // May throw std::bad_alloc: every directory held so far is closed all the same.
        list.push_back(DataDirectory{path, std::move(directory)});
      }
    }
    if (!IsRunning(runFlag)) break;
  }
}

// A day directory of `dataDirectory` that may be chosen: a counted directory whose name fits
// a day name and whose path fits a path buffer.
bool IsDayCandidate(const DataDirectory& dataDirectory, const FindEntry& entry) {
  return IsCountedDirectory(entry) && IsDayName(entry.name) &&
         dataDirectory.path.size() + 1 + std::strlen(entry.name) < kPathBufferSize;
}

// A day of a data directory that may be chosen, as little of its entry as opening it again
// needs: the scan holds one for every day below the best so far.
struct DayCandidate {
  char name[kDayNameSize];
  uint32_t attributes;
  uint64_t volumeId;
  uint64_t fileId;
};

// Orders a heap of candidates so that the smallest name comes first.
bool SortsAfter(const DayCandidate& a, const DayCandidate& b) {
  return std::strcmp(a.name, b.name) > 0;
}

// Lists `dataDirectory` once and collects the days whose names sort strictly below `below`
// (ties change nothing). False when the run flag was cleared before the listing ended.
bool CollectDaysBelow(const DataDirectory& dataDirectory, const char* below,
                      std::vector<DayCandidate>& candidates, const RunFlag& runFlag) {
  for (const FindEntry& entry : dataDirectory.directory) {
    if (IsDayCandidate(dataDirectory, entry) && std::strcmp(entry.name, below) < 0) {
      DayCandidate candidate;
      std::memcpy(candidate.name, entry.name, std::strlen(entry.name) + 1);  // fits: a day name
      candidate.attributes = entry.attributes;
      candidate.volumeId = entry.volumeId;
      candidate.fileId = entry.fileId;
      candidates.push_back(candidate);  // may throw std::bad_alloc
    }
    if (!IsRunning(runFlag)) return false;
  }
  return true;
}

// True when the day `candidate` of `dataDirectory` holds a file. A day that cannot be entered
// (gone, unreadable, swapped for a link) holds nothing the scan may count.
bool DayHoldsData(const DataDirectory& dataDirectory, const DayCandidate& candidate) {
  FindEntry entry;
  std::memcpy(entry.name, candidate.name, sizeof candidate.name);
  entry.attributes = candidate.attributes;
  entry.volumeId = candidate.volumeId;
  entry.fileId = candidate.fileId;
  const Directory day = dataDirectory.directory.OpenChild(entry);
  const std::size_t length = dataDirectory.path.size() + 1 + std::strlen(candidate.name);
  return day && IsEmptyFolderAt(day, length, 0) == 0;
}

// Improves `oldest` with the smallest day of `dataDirectory` that holds data. The data
// directory is listed once; the days below the best so far are then tested for data
// smallest first, so that the emptiness test, which may walk a whole day, runs only for
// names that would improve on the best, and once per pass for an empty day, whatever order
// the platform lists them in. The candidates are kept as a heap: when the smallest holds
// data, as it usually does, the rest are never put in order.
bool ImproveOldest(const DataDirectory& dataDirectory, char (&oldest)[kDayNameSize],
                   const RunFlag& runFlag) {
  std::vector<DayCandidate> candidates;
  if (!CollectDaysBelow(dataDirectory, oldest, candidates, runFlag)) return false;
  std::make_heap(candidates.begin(), candidates.end(), SortsAfter);
  for (auto end = candidates.end(); end != candidates.begin(); --end) {
    std::pop_heap(candidates.begin(), end, SortsAfter);
    const DayCandidate& candidate = *(end - 1);
    if (DayHoldsData(dataDirectory, candidate)) {
      std::memcpy(oldest, candidate.name, std::strlen(candidate.name) + 1);
      return true;
    }
    if (!IsRunning(runFlag)) return false;
  }
  return false;
}

}  // namespace

void ListDataDirectories(Platform& platform, const char* rootFlag, char letter,
                         DataDirectoryList& list, const RunFlag& runFlag) {
  AppendDataDirectories(platform, rootFlag, letter, list, runFlag);
}

void ListAllDataDirectories(Platform& platform, const char* rootFlag,
                            const std::vector<char>& letters, DataDirectoryList& list,
                            const RunFlag& runFlag) {
  if (!IsRunning(runFlag)) return;
  for (char letter : letters) {
    if (MeasureDrive(platform, letter).measured) {
      AppendDataDirectories(platform, rootFlag, letter, list, runFlag);
    }
    if (!IsRunning(runFlag)) return;
  }
}

int32_t FindOldestDay(const DataDirectoryList& list, char (&oldest)[kDayNameSize],
                      const RunFlag& runFlag) {
  std::memset(oldest, 0, sizeof oldest);
  std::memcpy(oldest, kNoDay, sizeof kNoDay);
  int32_t found = 0;
  if (!IsRunning(runFlag)) return 0;

  for (const DataDirectory& dataDirectory : list) {
    if (ImproveOldest(dataDirectory, oldest, runFlag)) found = 1;
    if (!IsRunning(runFlag)) break;
  }
  return found;
}

uint64_t DeleteDay(const DataDirectoryList& list, const char* day, const DeleteReport& report,
                   const RunFlag& runFlag, uint32_t* drivesDeletedOn) {
  uint64_t deleted = 0;
  for (const DataDirectory& dataDirectory : list) {
    PathBuffer path;
    FindEntry entry;
    if (FormatPath(path, "%s\\%s", dataDirectory.path.c_str(), day) &&
        dataDirectory.directory.LookUp(day, &entry)) {
      const uint64_t here = RemoveEntryTree(dataDirectory.directory, entry, path,
                                            report.callback, report.userValue);
      deleted += here;
      const int drive = dataDirectory.path[0] - 'A';
      if (here != 0 && drivesDeletedOn != nullptr && drive >= 0 && drive < 26) {
        *drivesDeletedOn |= 1u << drive;
      }
    }
    if (!IsRunning(runFlag)) break;
  }
  return deleted;
}

uint64_t PurgeDiskOldestDay(Platform& platform, const char* rootFlag, char letter,
                            const DeleteReport& report, const RunFlag& runFlag) {
  DataDirectoryList list;
  ListDataDirectories(platform, rootFlag, letter, list, runFlag);
  if (list.empty()) return 0;
  char oldest[kDayNameSize];
  if (FindOldestDay(list, oldest, runFlag) == 0) return 0;
  if (!IsRunning(runFlag)) return 0;
  return DeleteDay(list, oldest, report, runFlag);
}

}  // namespace diskspace
