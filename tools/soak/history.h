// The recordings already on the drives when the simulated recorder starts: whole days in
// every writer's data directory on every drive, so that the drives come close to the
// cleanup threshold at once instead of after minutes of live writing.
#ifndef DISKSPACE_TOOLS_SOAK_HISTORY_H_
#define DISKSPACE_TOOLS_SOAK_HISTORY_H_

#include <cstdint>
#include <string>

#include "host/library.h"
#include "soak/ledger.h"
#include "soak/recording.h"

namespace diskspace_tool {
namespace soak {

struct HistoryPlan {
  uint32_t days = 0;               // days 0 to days - 1
  uint64_t bytesPerDriveDay = 0;
  uint64_t fileBytes = 0;
  int writers = 1;                 // the data directories to spread each day over
};

// Writes the history onto each drive of `drives`; false, with the reason, when a file
// could not be written.
bool WriteHistory(const DiskLibrary& disk, Ledger& ledger, const Recording& recording,
                  const std::string& drives, const HistoryPlan& plan, std::string* error);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_HISTORY_H_
