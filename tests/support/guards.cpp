/*
 * Passes drive settings to the one process-wide drive table; an empty list of roots lifts the
 * override, so a guard can restore the state without one.
 */
#include "support/guards.h"

#ifndef _WIN32
#include "platform/posix/drive_table.h"
#endif

namespace diskspace {
namespace testing {

#ifndef _WIN32
void SetDriveRoots(DriveRoots roots) {
  posix::DriveTable& table = posix::DriveTable::Instance();
  if (roots.empty()) {
    table.ClearOverrideForTesting();
  } else {
    table.OverrideForTesting(roots);
  }
}

void SetDriveMapFile(std::string path) { posix::DriveTable::Instance().SetMapFileForTesting(path); }
#endif

}  // namespace testing
}  // namespace diskspace
