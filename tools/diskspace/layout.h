// The stored data on a drive as a purge sees it: the data directories at the drive root
// (names that begin with the root-directory flag, matched as the library matches them, in
// either case), the day directories inside them, whether each day holds data (asked of the
// library itself, DISK_IsEmptyFolder), and the bytes that deleting a day would free.
#ifndef DISKSPACE_TOOLS_LAYOUT_H_
#define DISKSPACE_TOOLS_LAYOUT_H_

#include <cstdint>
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

DriveData ScanDrive(const DiskLibrary& disk, char letter, const std::string& rootFlag);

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
