#include "manager/data_dir_scan.h"

#include <cstring>
#include <mutex>

#include "fsutil/directory.h"
#include "fsutil/path_format.h"
#include "fsutil/tree_removal.h"

namespace diskspace {
namespace {

bool IsRunning(const RunFlag& runFlag) { return runFlag.load() != 0; }

// Closes a directory search on every way out, an allocation failure included.
class SearchCloser {
 public:
  SearchCloser(Platform& platform, SearchHandle* search) : platform_(platform), search_(search) {}
  ~SearchCloser() {
    if (search_ != nullptr) platform_.CloseSearch(search_);
  }
  SearchCloser(const SearchCloser&) = delete;
  SearchCloser& operator=(const SearchCloser&) = delete;

 private:
  Platform& platform_;
  SearchHandle* const search_;
};

bool IsLink(uint32_t attributes) { return (attributes & kAttrReparsePoint) != 0; }

// A real directory that is neither "." nor ".." nor dot-named, and no link.
bool IsCountedDirectory(const FindEntry& entry) {
  return (entry.attributes & kAttrDirectory) != 0 && !IsLink(entry.attributes) &&
         entry.name[0] != '.';
}

void AppendDataDirectories(const CBaseDiskSpaceMgr& manager, char letter,
                           DataDirectoryList& list, const RunFlag& runFlag) {
  char flag[CBaseDiskSpaceMgr::kRootFlagSize];
  manager.CopyRootFlag(flag);
  PathBuffer pattern;
  if (!FormatPath(pattern, "%c:\\%s*", letter, flag)) return;

  Platform& platform = manager.platform();
  FindEntry entry;
  SearchHandle* search = platform.OpenSearch(pattern, &entry);
  if (search == nullptr) return;
  const SearchCloser closer(platform, search);
  do {
    PathBuffer path;
    if (IsCountedDirectory(entry) && FormatPath(path, "%c:\\%s", letter, entry.name)) {
      list.emplace_back(path);  // may throw std::bad_alloc: the search is closed all the same
    }
  } while (IsRunning(runFlag) && platform.NextEntry(search, &entry));
}

// A day directory of `dataDirectory` that may be chosen: a counted directory whose name fits
// a day name and whose path fits a path buffer.
bool IsDayCandidate(const std::string& dataDirectory, const FindEntry& entry) {
  const std::size_t length = std::strlen(entry.name);
  return IsCountedDirectory(entry) && length < kDayNameSize &&
         dataDirectory.size() + 1 + length < kPathBufferSize;
}

// Finds the smallest candidate name of `dataDirectory` that sorts strictly above `above`
// (when given) and strictly below `below`. False when there is none, or when the run flag
// was cleared before the listing ended.
bool SmallestDayBetween(Platform& platform, const std::string& dataDirectory, const char* above,
                        const char* below, char (&smallest)[kDayNameSize],
                        const RunFlag& runFlag) {
  PathBuffer pattern;
  FindEntry entry;
  SearchHandle* search = FormatPath(pattern, "%s\\*", dataDirectory.c_str())
                             ? platform.OpenSearch(pattern, &entry)
                             : nullptr;
  if (search == nullptr) return false;
  bool found = false;
  do {
    if (!IsDayCandidate(dataDirectory, entry)) continue;
    if (std::strcmp(entry.name, below) >= 0) continue;  // ties change nothing
    if (above != nullptr && std::strcmp(entry.name, above) <= 0) continue;
    if (found && std::strcmp(entry.name, smallest) >= 0) continue;
    std::memcpy(smallest, entry.name, std::strlen(entry.name) + 1);
    found = true;
  } while (IsRunning(runFlag) && platform.NextEntry(search, &entry));
  platform.CloseSearch(search);
  return found && IsRunning(runFlag);
}

// Improves `oldest` with the smallest day of `dataDirectory` that holds data. Candidates
// are tested for emptiness smallest first, so the emptiness test, which may walk a whole
// day, runs only for names that would improve on the best so far, and in the usual case
// for one name per data directory, whatever order the platform lists them in.
bool ImproveOldest(Platform& platform, const std::string& dataDirectory,
                   char (&oldest)[kDayNameSize], const RunFlag& runFlag) {
  char tested[kDayNameSize] = {};
  bool haveTested = false;
  for (;;) {
    char candidate[kDayNameSize];
    if (!SmallestDayBetween(platform, dataDirectory, haveTested ? tested : nullptr, oldest,
                            candidate, runFlag)) {
      return false;
    }
    PathBuffer day;
    FormatPath(day, "%s\\%s", dataDirectory.c_str(), candidate);  // fits: see IsDayCandidate
    if (IsEmptyFolder(platform, day, 0) == 0) {
      std::memcpy(oldest, candidate, sizeof candidate);
      return true;
    }
    std::memcpy(tested, candidate, sizeof candidate);  // empty: look for the next one above it
    haveTested = true;
    if (!IsRunning(runFlag)) return false;
  }
}

}  // namespace

void ListDataDirectories(const CBaseDiskSpaceMgr& manager, char letter, DataDirectoryList& list,
                         const RunFlag& runFlag) {
  AppendDataDirectories(manager, letter, list, runFlag);
}

void ListAllDataDirectories(const CBaseDiskSpaceMgr& manager, DataDirectoryList& list,
                            const RunFlag& runFlag) {
  std::lock_guard<RecursiveLock> hold(manager.SequenceLock());
  if (!IsRunning(runFlag)) return;
  const std::shared_ptr<const DiskList> sequence = manager.DiskSequence();
  for (char letter : *sequence) {
    AppendDataDirectories(manager, letter, list, runFlag);
    if (!IsRunning(runFlag)) return;
  }
}

int32_t FindOldestDay(Platform& platform, const DataDirectoryList& list,
                      char (&oldest)[kDayNameSize], const RunFlag& runFlag) {
  std::memset(oldest, 0, sizeof oldest);
  std::memcpy(oldest, kNoDay, sizeof kNoDay);
  int32_t found = 0;
  if (!IsRunning(runFlag)) return 0;

  for (const std::string& dataDirectory : list) {
    if (ImproveOldest(platform, dataDirectory, oldest, runFlag)) found = 1;
    if (!IsRunning(runFlag)) break;
  }
  return found;
}

uint64_t DeleteDay(Platform& platform, const DataDirectoryList& list, const char* day,
                   const DeleteReport& report, const RunFlag& runFlag) {
  uint64_t deleted = 0;
  for (const std::string& dataDirectory : list) {
    PathBuffer path;
    if (FormatPath(path, "%s\\%s", dataDirectory.c_str(), day)) {
      RemoveTree(platform, path, report.callback, report.userValue, &deleted);
    }
    if (!IsRunning(runFlag)) break;
  }
  return deleted;
}

uint64_t PurgeDiskOldestDay(const CBaseDiskSpaceMgr& manager, char letter,
                            const RunFlag& runFlag) {
  DataDirectoryList list;
  ListDataDirectories(manager, letter, list, runFlag);
  if (list.empty()) return 0;
  char oldest[kDayNameSize];
  if (FindOldestDay(manager.platform(), list, oldest, runFlag) == 0) return 0;
  if (!IsRunning(runFlag)) return 0;
  return DeleteDay(manager.platform(), list, oldest, manager.CurrentDeleteReport(), runFlag);
}

}  // namespace diskspace
