#include "manager/data_dir_scan.h"

#include <cstring>

#include "fsutil/directory_ops.h"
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

// Finds the smallest candidate of `dataDirectory` whose name sorts strictly above `above`
// (when given) and strictly below `below`. False when there is none, or when the run flag
// was cleared before the listing ended.
bool SmallestDayBetween(const DataDirectory& dataDirectory, const char* above, const char* below,
                        FindEntry* smallest, const RunFlag& runFlag) {
  bool found = false;
  for (const FindEntry& entry : dataDirectory.directory) {
    const bool better = IsDayCandidate(dataDirectory, entry) &&
                        std::strcmp(entry.name, below) < 0 &&  // ties change nothing
                        (above == nullptr || std::strcmp(entry.name, above) > 0) &&
                        (!found || std::strcmp(entry.name, smallest->name) < 0);
    if (better) {
      *smallest = entry;
      found = true;
    }
    if (!IsRunning(runFlag)) return false;
  }
  return found;
}

// True when the day `entry` of `dataDirectory` holds a file. A day that cannot be entered
// (gone, unreadable, swapped for a link) holds nothing the scan may count.
bool DayHoldsData(const DataDirectory& dataDirectory, const FindEntry& entry) {
  const Directory day = dataDirectory.directory.OpenChild(entry);
  const std::size_t length = dataDirectory.path.size() + 1 + std::strlen(entry.name);
  return day && IsEmptyFolderAt(day, length, 0) == 0;
}

// Improves `oldest` with the smallest day of `dataDirectory` that holds data. Candidates
// are tested for emptiness smallest first, so the emptiness test, which may walk a whole
// day, runs only for names that would improve on the best so far, and in the usual case
// for one name per data directory, whatever order the platform lists them in.
bool ImproveOldest(const DataDirectory& dataDirectory, char (&oldest)[kDayNameSize],
                   const RunFlag& runFlag) {
  char tested[kDayNameSize] = {};
  bool haveTested = false;
  for (;;) {
    FindEntry candidate;
    if (!SmallestDayBetween(dataDirectory, haveTested ? tested : nullptr, oldest, &candidate,
                            runFlag)) {
      return false;
    }
    const std::size_t length = std::strlen(candidate.name) + 1;  // fits: see IsDayCandidate
    if (DayHoldsData(dataDirectory, candidate)) {
      std::memcpy(oldest, candidate.name, length);
      return true;
    }
    std::memcpy(tested, candidate.name, length);  // empty: look for the next one above it
    haveTested = true;
    if (!IsRunning(runFlag)) return false;
  }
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
