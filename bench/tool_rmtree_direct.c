/*
 * The other side of bench/tool_rmtree.sh: a minimal host that calls DISK_DestoryDirectory
 * itself, counting the reports, and makes the identical trees that both sides remove.
 *
 *   tool_rmtree_direct make DIR DIRECTORIES FILES_PER_DIRECTORY BYTES
 *   tool_rmtree_direct remove DIR
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diskspace.h"

#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

static void DISK_CALL Count(const char* path, DISK_USERVALUE userValue) {
  (void)path;
  ++*(unsigned long*)userValue;
}

static int MakeTree(const char* root, int directories, int files, size_t bytes) {
  char path[1024];
  char* block = calloc(bytes > 0 ? bytes : 1, 1);
  int d, f;
  for (d = 0; d < directories; ++d) {
    /* The library's own separator, which both builds take. */
    snprintf(path, sizeof path, "%s\\d%04d\\x", root, d);
    DISK_CreateDirectoryByFileName(path);
    for (f = 0; f < files; ++f) {
      FILE* out;
      snprintf(path, sizeof path, "%s" SEP "d%04d" SEP "f%05d.rec", root, d, f);
      out = fopen(path, "wb");
      if (out == NULL || fwrite(block, 1, bytes, out) != bytes || fclose(out) != 0) {
        fprintf(stderr, "tool_rmtree_direct: cannot write %s\n", path);
        free(block);
        return 1;
      }
    }
  }
  free(block);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "make") == 0) {
    return MakeTree(argv[2], atoi(argv[3]), atoi(argv[4]), (size_t)atol(argv[5]));
  }
  if (argc == 3 && strcmp(argv[1], "remove") == 0) {
    unsigned long files = 0;
    if (DISK_DestoryDirectory(argv[2], Count, (DISK_USERVALUE)&files) == 0) return 1;
    printf("%lu files deleted\n", files);
    return 0;
  }
  fprintf(stderr, "usage: tool_rmtree_direct make DIR DIRECTORIES FILES BYTES | remove DIR\n");
  return 2;
}
