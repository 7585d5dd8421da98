// Linux only: which mount point a drive letter stands for.
#include <cstring>

#include "diskspace.h"
#include "platform/posix/drive_table.h"

extern "C" int32_t DISK_CALL DISK_GetDriveRoot(char letter, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  return diskspace::posix::DriveTable::Instance().RootOf(letter, buffer,
                                                         static_cast<std::size_t>(length))
             ? 1
             : 0;
}
