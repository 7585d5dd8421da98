#include "fsutil/drive_space.h"

namespace diskspace {
namespace {

uint32_t MeasureMB(Platform& platform, char letter, SpaceKind kind) {
  if (static_cast<signed char>(letter) <= 0) return 0;
  const char drive[3] = {letter, ':', '\0'};
  uint64_t bytes = 0;
  if (!platform.DiskSpace(drive, kind, &bytes)) return 0;
  return static_cast<uint32_t>(bytes >> 20);  // partial megabytes dropped, count wraps at 2^32
}

}  // namespace

uint32_t GetDiskFreeMB(Platform& platform, char letter) {
  return MeasureMB(platform, letter, SpaceKind::kFreeToCaller);
}

uint32_t GetDiskTotalMB(Platform& platform, char letter) {
  return MeasureMB(platform, letter, SpaceKind::kTotal);
}

}  // namespace diskspace
