/*
 * Fills the drives one after another, each day by day, with files registered in the ledger. Each
 * file is entered under its library path before it is written under its host path, and its entry
 * is then closed as written or abandoned. The first failure ends the run and leaves the earlier
 * files in place.
 */
#include "soak/history.h"

#include "soak/file_write.h"

namespace diskspace_tool {
namespace soak {

bool WriteHistory(const DiskLibrary& disk, Ledger& ledger, const Recording& recording,
                  const std::string& drives, const HistoryPlan& plan, std::string* error) {
  // Rounds up: 10 bytes a day in files of 4 make 3 files. fileBytes must not be 0.
  const uint64_t filesPerDay = (plan.bytesPerDriveDay + plan.fileBytes - 1) / plan.fileBytes;
  for (char drive : drives) {
    for (uint32_t day = 0; day < plan.days; ++day) {
      for (uint64_t i = 0; i < filesPerDay; ++i) {
        // Deals the files out in turn: with 3 writers, i = 5 goes to writer 3 as its file number
        // 2.
        const int writer = static_cast<int>(i % static_cast<uint64_t>(plan.writers)) + 1;
        const uint64_t number = i / static_cast<uint64_t>(plan.writers) + 1;
        const std::string path = recording.LibraryPath(drive, writer, day, number);
        const std::size_t id = ledger.Begin(drive, path, day, plan.fileBytes);
        disk.DISK_CreateDirectoryByFileName(path.c_str());
        if (WriteNewFile(recording.HostPath(drive, writer, day, number), plan.fileBytes, error) !=
            WriteOutcome::kWritten) {
          ledger.Abandoned(id);
          return false;
        }
        ledger.Written(id);
      }
    }
  }
  return true;
}

}  // namespace soak
}  // namespace diskspace_tool
