// How big and how fast the simulated recorder is, worked out from the free space of its
// drives so that a correct library keeps up:
//
// - the part of each drive's free space that the simulation plays in, its budget, is the
//   free space of the emptiest drive, at most 64 MB; on larger drives (or directories of a
//   big file system) both thresholds are moved up so that only the budget is used;
// - cleanup threshold at 45 % of the budget, reserve threshold at 18 %;
// - a day fills 14 % of the budget on a drive and takes 3 s to write there, so that one
//   purge frees more than a drive receives in one 2000 ms tick of the managers;
// - between the two thresholds lie more than 5 s of writing, so that a drive that falls to
//   the cleanup threshold just after a tick is purged long before it reaches the reserve;
// - the reserve threshold is many times what the writers have in flight at once;
// - three days of history fill each drive to about half a day above the cleanup threshold.
#ifndef DISKSPACE_TOOLS_SOAK_SIZING_H_
#define DISKSPACE_TOOLS_SOAK_SIZING_H_

#include <cstddef>
#include <cstdint>

namespace diskspace_tool {
namespace soak {

struct SizingInput {
  uint32_t lowestFreeMB = 0;  // the emptiest drive's free space
  std::size_t drives = 1;
  std::size_t writers = 1;
  bool perKey = false;
  bool sharedSpace = false;   // the drives are directories of one file system
};

struct Sizing {
  bool usable = false;        // false: too little free space to play in
  uint32_t budgetMB = 0;
  uint32_t baseMB = 0;        // free space left alone below the budget
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  uint64_t dayBytesPerDrive = 0;
  uint64_t dayBytes = 0;      // all writers together, per simulated day
  uint64_t fileBytes = 0;
  double secondsPerDriveDay = 0;   // a drive takes a day in this time, in either mode
  std::size_t writersPerDrive = 0; // who share that pace: all writers under the single-disk
                                   // manager, those whose keys a drive holds under per-key
  double writerBytesPerSecond = 0;
  uint32_t historyDays = 0;
  bool scaled() const { return baseMB > 0; }
};

Sizing PlanSizing(const SizingInput& input);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_SIZING_H_
