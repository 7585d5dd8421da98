/*
 * The other side of bench/tool_rmtree.sh: a minimal host that calls DISK_DestoryDirectory
 * itself, counting the reports, and makes the identical trees that both sides remove. The
 * removal's own time, measured in the process, is printed too (bench/wine_deletion_rate.sh).
 * On Windows, `bare` removes a tree the way a plain Win32 program does, with no guard at
 * all: a FindFirstFileA walk, DeleteFileA and RemoveDirectoryA by path, the floor that the
 * library's removal is measured against.
 *
 *   tool_rmtree_direct make DIR DIRECTORIES FILES_PER_DIRECTORY BYTES
 *   tool_rmtree_direct remove DIR
 *   tool_rmtree_direct bare DIR        (Windows)
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 199309L
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "diskspace.h"

#ifdef _WIN32
#include <windows.h>
#define SEP "\\"
#else
#include <time.h>
#define SEP "/"
#endif

static double Seconds(void) {
#ifdef _WIN32
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return (double)now.QuadPart / (double)frequency.QuadPart;
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
#endif
}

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

#ifdef _WIN32
/* Deletes what `directory` holds and the directory itself, by path; the number of files. */
static unsigned long BareRemove(const char* directory) {
  char pattern[MAX_PATH];
  char path[MAX_PATH];
  WIN32_FIND_DATAA found;
  unsigned long files = 0;
  HANDLE search;
  snprintf(pattern, sizeof pattern, "%s\\*", directory);
  search = FindFirstFileA(pattern, &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0) continue;
      snprintf(path, sizeof path, "%s\\%s", directory, found.cFileName);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        files += BareRemove(path);
      } else if (DeleteFileA(path)) {
        ++files;
      }
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(directory);
  return files;
}
#endif

int main(int argc, char** argv) {
  if (argc == 6 && strcmp(argv[1], "make") == 0) {
    return MakeTree(argv[2], atoi(argv[3]), atoi(argv[4]), (size_t)atol(argv[5]));
  }
  if (argc == 3 && strcmp(argv[1], "remove") == 0) {
    unsigned long files = 0;
    const double start = Seconds();
    if (DISK_DestoryDirectory(argv[2], Count, (DISK_USERVALUE)&files) == 0) return 1;
    printf("%lu files deleted in %.6f s\n", files, Seconds() - start);
    return 0;
  }
#ifdef _WIN32
  if (argc == 3 && strcmp(argv[1], "bare") == 0) {
    const double start = Seconds();
    const unsigned long files = BareRemove(argv[2]);
    printf("%lu files deleted in %.6f s\n", files, Seconds() - start);
    return 0;
  }
#endif
  fprintf(stderr, "usage: tool_rmtree_direct make DIR DIRECTORIES FILES BYTES | remove DIR | bare DIR\n");
  return 2;
}
