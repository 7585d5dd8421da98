#include "manager/data_dir_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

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

// The days of one data directory that sort below the best so far, gathered in one listing,
// handed out smallest first. Each keeps what opening it again through the held directory
// needs (its identity as listed) in a small record, and its name in one shared buffer:
// about 35 bytes a day. The smallest is found while they are gathered; the rest are put in
// order (as a heap) only when it turns out empty, so that the usual pass, whose smallest
// candidate holds data, orders nothing.
class DayCandidates {
 public:
  // May throw std::bad_alloc.
  void Add(const FindEntry& entry) {
    const std::size_t length = std::strlen(entry.name) + 1;
    if (names_.size() > UINT32_MAX - length) throw std::bad_alloc();
    days_.push_back(Day{entry.volumeId, entry.fileId, entry.attributes,
                        static_cast<uint32_t>(names_.size())});
    names_.append(entry.name, length);
    if (days_.size() == 1 || std::strcmp(entry.name, NameOf(days_[smallest_])) < 0) {
      smallest_ = days_.size() - 1;
    }
  }

  // Moves the smallest day not yet handed out into `entry`; false when none is left.
  bool TakeSmallest(FindEntry* entry) {
    if (days_.empty()) return false;
    const SortsAfter sortsAfter{names_.data()};
    if (taken_ == 0) {
      std::swap(days_[smallest_], days_.back());
    } else {
      if (taken_ == 1) std::make_heap(days_.begin(), days_.end(), sortsAfter);
      std::pop_heap(days_.begin(), days_.end(), sortsAfter);
    }
    ++taken_;
    const Day& day = days_.back();
    const char* name = NameOf(day);
    std::memcpy(entry->name, name, std::strlen(name) + 1);  // fits: a day name
    entry->attributes = day.attributes;
    entry->volumeId = day.volumeId;
    entry->fileId = day.fileId;
    days_.pop_back();
    return true;
  }

 private:
  struct Day {
    uint64_t volumeId;
    uint64_t fileId;
    uint32_t attributes;
    uint32_t nameOffset;
  };
  // Orders the heap so that the smallest name comes first.
  struct SortsAfter {
    const char* names;
    bool operator()(const Day& a, const Day& b) const {
      return std::strcmp(names + a.nameOffset, names + b.nameOffset) > 0;
    }
  };
  const char* NameOf(const Day& day) const { return names_.data() + day.nameOffset; }

  std::vector<Day> days_;
  std::string names_;
  std::size_t smallest_ = 0;  // of days_, while none is taken
  std::size_t taken_ = 0;
};

// Lists `dataDirectory` once and gathers the days whose names sort strictly below `below`
// (ties change nothing). False when the run flag was cleared before the listing ended.
bool GatherDaysBelow(const DataDirectory& dataDirectory, const char* below,
                     DayCandidates& candidates, const RunFlag& runFlag) {
  for (const FindEntry& entry : dataDirectory.directory) {
    if (IsDayCandidate(dataDirectory, entry) && std::strcmp(entry.name, below) < 0) {
      candidates.Add(entry);
    }
    if (!IsRunning(runFlag)) return false;
  }
  return true;
}

// True when the day `entry` of `dataDirectory` holds a file. A day that cannot be entered
// (gone, unreadable, swapped for a link) holds nothing the scan may count.
bool DayHoldsData(const DataDirectory& dataDirectory, const FindEntry& entry) {
  const Directory day = dataDirectory.directory.OpenChild(entry);
  const std::size_t length = dataDirectory.path.size() + 1 + std::strlen(entry.name);
  return day && IsEmptyFolderAt(day, length, 0) == 0;
}

// Improves `oldest` with the smallest day of `dataDirectory` that holds data. The data
// directory is listed once; the days below the best so far are then tested for data
// smallest first, so that the emptiness test, which may walk a whole day, runs only for
// names that would improve on the best, and once per pass for an empty day, whatever order
// the platform lists them in.
bool ImproveOldest(const DataDirectory& dataDirectory, char (&oldest)[kDayNameSize],
                   const RunFlag& runFlag) {
  DayCandidates candidates;
  if (!GatherDaysBelow(dataDirectory, oldest, candidates, runFlag)) return false;
  FindEntry candidate;
  while (candidates.TakeSmallest(&candidate)) {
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
