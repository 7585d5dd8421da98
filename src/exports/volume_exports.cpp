// The two drive-size exports; they keep no state and need no manager.
#include "diskspace.h"
#include "exports/export_platform.h"
#include "fsutil/drive_space.h"

using diskspace::exports::ExportPlatform;

extern "C" {

uint32_t DISK_CALL DISK_GetDiskFreeSize(char letter) {
  return diskspace::GetDiskFreeMB(ExportPlatform(), letter);
}

uint32_t DISK_CALL DISK_GetDiskTotalSize(char letter) {
  return diskspace::GetDiskTotalMB(ExportPlatform(), letter);
}

}  // extern "C"
