// Linux only: what the drive letters stand for, and where they came from.
#include <cstring>

#include "diskspace.h"
#include "platform/posix/drive_table.h"

using diskspace::posix::DriveTable;

// Returns 1 when the table's RootOf succeeds, and 0 when it does not or when the buffer is null or
// its length is not positive.
extern "C" int32_t DISK_CALL DISK_GetDriveRoot(char letter, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  return DriveTable::Instance().RootOf(letter, buffer, static_cast<std::size_t>(length)) ? 1 : 0;
}

extern "C" int32_t DISK_CALL DISK_GetDriveSource(void) {
  return static_cast<int32_t>(DriveTable::Instance().Source());
}

extern "C" int32_t DISK_CALL DISK_GetPassedOverDriveEntry(int32_t index, char* buffer,
                                                         int32_t length) {
  // Must come before the casts below, which would turn a negative index or length into a huge
  // unsigned value.
  if (index < 0 || buffer == nullptr || length <= 0) return 0;
  diskspace::posix::PassedOverEntry entry;
  // The text needs room for its terminating zero: 7 characters fit a length of 8, while a length
  // of 7 gives 0 and leaves the buffer untouched.
  if (!DriveTable::Instance().PassedOver(static_cast<std::size_t>(index), &entry) ||
      entry.entry.size() >= static_cast<std::size_t>(length)) {
    return 0;
  }
  std::memcpy(buffer, entry.entry.c_str(), entry.entry.size() + 1);
  return static_cast<int32_t>(entry.reason);
}
