#include "manager/data_dir_scan.h"

#include <cstring>
#include <mutex>

#include "fsutil/directory.h"
#include "fsutil/path_format.h"
#include "fsutil/tree_removal.h"

namespace diskspace {
namespace {

bool IsRunning(const RunFlag& runFlag) { return runFlag.load() != 0; }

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
  do {
    PathBuffer path;
    if (IsCountedDirectory(entry) && FormatPath(path, "%c:\\%s", letter, entry.name)) {
      list.emplace_back(path);
    }
  } while (IsRunning(runFlag) && platform.NextEntry(search, &entry));
  platform.CloseSearch(search);
}

// Considers one entry of a data directory as the oldest day so far.
bool ImprovesOldest(Platform& platform, const std::string& dataDirectory, const FindEntry& entry,
                    const char* oldest) {
  if (!IsCountedDirectory(entry)) return false;
  if (std::strlen(entry.name) >= kDayNameSize) return false;  // no day name is that long
  if (std::strcmp(entry.name, oldest) >= 0) return false;    // ties change nothing
  PathBuffer day;
  if (!FormatPath(day, "%s\\%s", dataDirectory.c_str(), entry.name)) return false;
  return IsEmptyFolder(platform, day, 0) == 0;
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
    PathBuffer pattern;
    FindEntry entry;
    SearchHandle* search = FormatPath(pattern, "%s\\*", dataDirectory.c_str())
                               ? platform.OpenSearch(pattern, &entry)
                               : nullptr;
    if (search != nullptr) {
      do {
        if (ImprovesOldest(platform, dataDirectory, entry, oldest)) {
          std::memcpy(oldest, entry.name, std::strlen(entry.name) + 1);
          found = 1;
        }
      } while (IsRunning(runFlag) && platform.NextEntry(search, &entry));
      platform.CloseSearch(search);
    }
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
