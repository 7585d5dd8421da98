// Space returned late. Some file systems (btrfs, zfs) give the space of deleted files back
// only at their next commit, up to half a minute later; a manager that measured right after
// a purge would see the drive as low as before and delete another day for nothing. After a
// purge has deleted files on a drive, this makes sure that the next measurement sees them.
//
// A flush also writes out whatever a recorder has pending on that volume, so it is made only
// where it is needed: on the file systems that return space late, and on any other after a
// purge that deleted files but freed nothing that the free space shows. Files that another
// process holds open keep their space until they are closed, flush or not: that space is
// truly not free, and the next purge goes on.
#ifndef DISKSPACE_MANAGER_FREED_SPACE_H_
#define DISKSPACE_MANAGER_FREED_SPACE_H_

#include <cstdint>

#include "platform/platform.h"

namespace diskspace {

// Called after a purge deleted files on `letter`, whose free megabytes measured
// `freeMBBefore` before it.
void SettleFreedSpace(Platform& platform, char letter, uint32_t freeMBBefore);

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_FREED_SPACE_H_
