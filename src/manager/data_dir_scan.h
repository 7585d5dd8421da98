// Finds the host's stored data on the drives, works out the oldest day that still holds
// data, and deletes that day: the only place where the managers decide what to delete.
//
// Layout, from the drive root down: data directories directly under the root whose names
// begin with the root-directory flag; day directories directly inside them, compared as
// byte strings (the smallest name is the oldest day, and only names below "9999-99-99"
// count); a day holds data when a file lies anywhere below it. Entries whose names begin
// with '.', links, names longer than a day name may be, and entries whose paths would not
// fit 259 characters take no part: nothing is ever cut short and then compared, chosen or
// deleted.
//
// A pass opens each drive's root once, checked to be the volume the letter stands for, and
// holds every data directory it lists open: what it deletes is reached through those
// handles only, so an unmount, a lazy unmount or a new mount during the pass never sends it
// into another file system, and a link swapped in for a day is never followed.
//
// The scan takes what it works with as plain values: the platform, the root-directory flag
// (the data directories' name prefix), the drive letters and the sink for reports, as the
// manager holds them when the pass begins. It keeps no state and takes no lock.
//
// Every operation reads the calling worker thread's run flag at the points where a stop
// must be seen: after each entry of a listing or a day search, after each data directory,
// and after each day removal.
#ifndef DISKSPACE_MANAGER_DATA_DIR_SCAN_H_
#define DISKSPACE_MANAGER_DATA_DIR_SCAN_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "diskspace.h"
#include "diskspace_data_layout.h"
#include "platform/directory.h"
#include "platform/platform.h"

namespace diskspace {

// A delete-file callback together with the user value registered with it.
struct DeleteReport {
  DeleteFileCallback callback = nullptr;
  DISK_USERVALUE userValue = 0;
};

// A data directory of a pass: its path ("D:\Data(Server@1"), which reports begin with, and
// the directory itself, held open for the pass.
struct DataDirectory {
  std::string path;
  Directory directory;
};

// The data directories of a pass, in listing order, drive by drive.
using DataDirectoryList = std::vector<DataDirectory>;


using RunFlag = std::atomic<int32_t>;

// Appends the data directories on `letter` whose names begin with `rootFlag`.
void ListDataDirectories(Platform& platform, const char* rootFlag, char letter,
                         DataDirectoryList& list, const RunFlag& runFlag);

// Appends the data directories of every drive of `letters`, in that order. A drive that
// cannot be measured is never purged: it is passed over.
void ListAllDataDirectories(Platform& platform, const char* rootFlag,
                            const std::vector<char>& letters, DataDirectoryList& list,
                            const RunFlag& runFlag);

// Writes the smallest day name that holds data over all `list` into `oldest` (or "9999-99-99"
// when there is none); 1 when a day was chosen. Each data directory is listed once; the
// emptiness test runs only for a name that improves on the best so far, smallest first, so
// an empty day costs one test a search. The days below the best are held meanwhile (about
// 35 bytes each); std::bad_alloc passes out when they cannot be.
int32_t FindOldestDay(const DataDirectoryList& list, char (&oldest)[kDayNameSize],
                      const RunFlag& runFlag);

// Removes `day` from every data directory of `list`, reporting each deleted file. Returns
// the number of files deleted; sets bit n of `*drivesDeletedOn`, when given, for each drive
// 'A' + n where files went.
uint64_t DeleteDay(const DataDirectoryList& list, const char* day, const DeleteReport& report,
                   const RunFlag& runFlag, uint32_t* drivesDeletedOn = nullptr);

// Removes the oldest day that holds data on `letter` from every data directory of that
// drive, and touches no other drive. Returns the number of files deleted.
uint64_t PurgeDiskOldestDay(Platform& platform, const char* rootFlag, char letter,
                            const DeleteReport& report, const RunFlag& runFlag);

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_DATA_DIR_SCAN_H_
