// The stored data on a drive as a purge sees it: the data directories at the drive root
// (names that begin with the root-directory flag, matched as the library matches them, in
// either case), the day directories inside them, whether each day holds data (asked of the
// library itself, DISK_IsEmptyFolder), and the bytes that deleting a day would free.
#ifndef DISKSPACE_TOOLS_LAYOUT_H_
#define DISKSPACE_TOOLS_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/library.h"

namespace diskspace_tool {

struct DayDirectory {
  std::string name;
  bool holdsData = false;  // a file lies below it: a purge may choose it
  uint64_t files = 0;      // what a purge would delete (dot-named sub-directories stay)
  uint64_t bytes = 0;
};

struct DataDirectory {
  std::string name;
  std::vector<DayDirectory> days;  // the day candidates, in name order
};

struct DriveData {
  char letter = 0;
  std::string root;  // "" when the letter stands for no drive
  std::vector<DataDirectory> directories;
};

// The files and bytes of days measured before, by the day's host path, for a program that
// scans the same drives again and again: a day that is not the newest of its data directory
// is no longer written, so it is walked once, until Forget says that a purge touched it.
class DayCache {
 public:
  bool Find(const std::string& hostDay, DayDirectory* day) const;
  void Keep(const std::string& hostDay, const DayDirectory& day);
  void Forget(const std::string& hostDay) { days_.erase(hostDay); }
  // Called after each scan: drops the days that the last two scans did not see, so that
  // the cache never outgrows the drives. Two: a day that a purge is emptying may look empty
  // to one scan before the purge's files have reached the watch, which then asks for it.
  void DropUnseen();

 private:
  struct Entry {
    uint64_t files = 0;
    uint64_t bytes = 0;
    mutable bool seen = true;  // by the scan under way
    int missed = 0;            // scans in a row that did not see it
  };
  std::map<std::string, Entry> days_;
};

struct ScanOptions {
  bool measure = true;          // walk the days that hold data for their files and bytes
  DayCache* cache = nullptr;    // days measured before
  // Called now and then while a day is walked, with the files counted so far on the drive.
  std::function<void(uint64_t files)> progress;
};

// Each day that holds data is walked at most once.
DriveData ScanDrive(const DiskLibrary& disk, char letter, const std::string& rootFlag,
                    const ScanOptions& options = ScanOptions());

// The files and bytes below a day directory at `hostDay` that a tree removal would delete
// (dot-named sub-directories stay); `holdsData` when there is any.
DayDirectory MeasureHostDay(const std::string& hostDay);

// The oldest day that holds data over `drives`, as a purge of those drives chooses it, with
// what deleting it from every data directory of those drives would remove. An empty name
// when there is none.
struct OldestDay {
  std::string name;
  uint64_t files = 0;
  uint64_t bytes = 0;
};
OldestDay FindOldestDay(const std::vector<const DriveData*>& drives);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_LAYOUT_H_
