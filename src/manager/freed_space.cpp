/*
 * Measures a drive after a purge and flushes it unless that query settles the matter; kAtCommit
 * drives are flushed unqueried.
 */
#include "manager/freed_space.h"

#include "fsutil/drive_space.h"

namespace diskspace {

void SettleFreedSpace(Platform& platform, char letter, uint32_t freeMBBefore) {
  const char drive[3] = {letter, ':', '\0'};
  if (platform.SpaceAccountingOf(drive) != SpaceAccounting::kAtCommit) {
    const DriveMeasure after = MeasureDrive(platform, letter);
    // A failed measurement also returns unflushed; an equal figure, 500 before and after, goes on
    // to the flush.
    if (!after.measured || after.freeMB > freeMBBefore) return;  // the space shows already
  }
  platform.FlushVolume(drive);
}

}  // namespace diskspace
