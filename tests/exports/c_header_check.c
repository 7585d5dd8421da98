/* The public header, compiled as strict C: every declaration is valid C99, and a host's
 * callback of the documented type converts without a cast. */
#include "diskspace.h"
#include "diskspace_data_layout.h"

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

/* The rules of stored data, as a C host calls them. */
int c_header_check_layout(void);
int c_header_check_layout(void) {
  return DISKSPACE_IsDataDirectoryName("data(server@1", DISKSPACE_DEFAULT_ROOT_FLAG) +
         DISKSPACE_IsDayName("2026-12-22") + (int)DISKSPACE_DEFAULT_CLEANUP_MB;
}
