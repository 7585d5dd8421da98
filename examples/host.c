/* A minimal recording host in C, built against the installed diskspace package.
 *
 * It picks the per-key manager for two writers, asks which drive each should write on,
 * and reports the drives that the library found. Usage: host [LETTERS], for instance
 * "host DE"; without letters it uses every fixed drive the library finds. */
#include <stdio.h>
#include <string.h>

#include "diskspace.h"

static void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  unsigned long* deleted = (unsigned long*)userValue;
  ++*deleted;
  printf("deleted %s\n", path);
}

int main(int argc, char** argv) {
  static unsigned long deleted = 0;
  char drives[24] = {0};
  const char* sequence = argc > 1 ? argv[1] : NULL;
  int writer;

  DISK_Init(1, 800, 200, NULL, 0); /* per-key manager, default thresholds */
  DISK_GetSystemDiskSequence(drives, (int32_t)sizeof drives - 1);
  printf("fixed drives: %s (%d)\n", drives[0] ? drives : "none", (int)DISK_GetDiskTotal());
  if (sequence == NULL) sequence = drives;
  DISK_SetDiskSequence(sequence, (int32_t)strlen(sequence));
  DISK_RegisterDeleteFileCallback(OnFileDeleted, (DISK_USERVALUE)&deleted);

  if (DISK_Start() != 0) {
    fprintf(stderr, "host: the manager did not start\n");
    return 1;
  }
  for (writer = 0; writer < 2; ++writer) {
    int32_t key = DISK_GetDiskKey();
    int32_t letter = DISK_GetCurrentDisk(key);
    if (letter > 0) {
      printf("writer %d (key %d) writes on %c: (%u MB free)\n", writer, (int)key, (char)letter,
             (unsigned)DISK_GetDiskFreeSize((char)letter));
    } else {
      printf("writer %d (key %d) has no drive with room\n", writer, (int)key);
    }
    DISK_ReleaseDiskKey(key);
  }
  DISK_Stop();
  DISK_Done();
  printf("files deleted: %lu\n", deleted);
  return 0;
}
