/* The public header, compiled as strict C: every declaration is valid C99, and a host's
 * callback of the documented type converts without a cast. */
#include "diskspace.h"

static void DISK_CALL OnDeleted(const char* path, DISK_USERVALUE userValue) {
  (void)path;
  (void)userValue;
}

DeleteFileCallback c_header_check_callback(void);
DeleteFileCallback c_header_check_callback(void) { return OnDeleted; }

uint32_t c_header_check_sizes(void);
uint32_t c_header_check_sizes(void) {
  return DISK_GetDiskFreeSize('D') + DISK_GetDiskTotalSize('D');
}
