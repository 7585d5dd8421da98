#include "fsutil/drive_space.h"

namespace diskspace {
namespace {

uint32_t Megabytes(uint64_t bytes) {
  return static_cast<uint32_t>(bytes >> 20);  // partial megabytes dropped, count wraps at 2^32
}

// Asks the platform for the figures wanted, for a byte that names a drive; false when it is
// no drive (0, or 128 to 255: the platform is not asked) or cannot be measured.
bool AskSpace(Platform& platform, char letter, uint64_t* freeToCaller, uint64_t* total) {
  if (static_cast<signed char>(letter) <= 0) return false;
  const char drive[3] = {letter, ':', '\0'};
  return platform.DiskSpace(drive, freeToCaller, total);
}

}  // namespace

uint32_t GetDiskFreeMB(Platform& platform, char letter) {
  uint64_t bytes = 0;
  return AskSpace(platform, letter, &bytes, nullptr) ? Megabytes(bytes) : 0;
}

uint32_t GetDiskTotalMB(Platform& platform, char letter) {
  uint64_t bytes = 0;
  return AskSpace(platform, letter, nullptr, &bytes) ? Megabytes(bytes) : 0;
}

DriveMeasure MeasureDrive(Platform& platform, char letter) {
  uint64_t free = 0;
  uint64_t total = 0;
  if (!AskSpace(platform, letter, &free, &total) || total == 0) return DriveMeasure();
  return DriveMeasure{true, Megabytes(free)};
}

}  // namespace diskspace
