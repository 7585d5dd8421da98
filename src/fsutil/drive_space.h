// Free and total size of a drive in whole megabytes: the one measure by which the managers
// judge a drive, and the two exported size queries.
#ifndef DISKSPACE_FSUTIL_DRIVE_SPACE_H_
#define DISKSPACE_FSUTIL_DRIVE_SPACE_H_

#include <cstdint>

#include "platform/platform.h"

namespace diskspace {

// Megabytes free to the calling user on `letter`, the low 32 bits of (bytes >> 20). 0 when
// the byte is no drive (0, or 128 to 255: the platform is not asked) or the drive cannot be
// measured, so that a drive that cannot be measured counts as full. The letter reaches the
// platform as received, without a change of case.
uint32_t GetDiskFreeMB(Platform& platform, char letter);

// Total megabytes of `letter`, measured the same way.
uint32_t GetDiskTotalMB(Platform& platform, char letter);

// How the managers judge a drive. A drive whose free-space query fails, or whose total reads
// 0 (a file system that reports nothing, a drive not ready), is not measured: it is never
// handed out, never chosen and never purged. Counting it as full instead would make the
// managers delete its days one after another to no end.
struct DriveMeasure {
  bool measured = false;
  uint32_t freeMB = 0;  // as GetDiskFreeMB; 0 when not measured
};
DriveMeasure MeasureDrive(Platform& platform, char letter);

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_DRIVE_SPACE_H_
