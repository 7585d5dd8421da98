/*
 * diskspace: keeps the fixed drives that a recording host writes to from filling up.
 *
 * The host stores its data in data directories at each drive root (names that begin with
 * the root-directory flag, "Data(Server@" unless the host sets another), one day directory
 * per day inside each ("2026-12-22"). The library tells the host which drive to write on
 * and, on two worker threads, deletes the oldest day that still holds files when drives
 * run low, reporting every deleted file to a host callback.
 *
 * Calling convention: __stdcall on 32-bit Windows (the exports are named _DISK_Init@20 and
 * so on), the platform's C convention elsewhere. Every argument of every export occupies
 * one 4-byte slot on 32-bit Windows; a narrow argument (the mode, a drive letter) counts
 * only by its lowest byte.
 *
 * Threads: every export runs on the calling thread. The delete-file callback runs on the
 * thread that deletes: the host's own thread in DISK_DestoryDirectory, otherwise one of the
 * library's worker threads (see README.md).
 */
#ifndef DISKSPACE_H
#define DISKSPACE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DISK_CALL __stdcall
#else
#define DISK_CALL
#endif

#if !defined(_WIN32) && defined(__GNUC__)
#define DISK_API __attribute__((visibility("default")))
#else
#define DISK_API /* the DLL's exports come from its .def file */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The opaque value handed back to the delete-file callback: 32 bits on 32-bit Windows,
 * pointer width elsewhere, so that a host can pass a pointer. */
#if defined(_WIN32) && !defined(_WIN64)
typedef unsigned long DISK_USERVALUE;
#else
typedef uintptr_t DISK_USERVALUE;
#endif

/* Called once for every file deleted, right after its deletion, with its full path. The
 * path is valid only during the call. */
typedef void(DISK_CALL* DeleteFileCallback)(const char* path, DISK_USERVALUE userValue);

/* ---- Volume space (no manager needed) ---------------------------------------------- */

/* Megabytes free to the calling user on drive `letter` ('D'); 0 when it cannot be measured. */
DISK_API uint32_t DISK_CALL DISK_GetDiskFreeSize(char letter);
/* Total megabytes of drive `letter`; 0 when it cannot be measured. */
DISK_API uint32_t DISK_CALL DISK_GetDiskTotalSize(char letter);

#if !defined(_WIN32)
/* Linux only: copies the mount point that drive `letter` stands for into `buffer`,
 * zero-terminated. Returns 1, or 0 when the letter stands for no drive, the buffer is null,
 * or the root does not fit `length` bytes. */
DISK_API int32_t DISK_CALL DISK_GetDriveRoot(char letter, char* buffer, int32_t length);
#endif

#ifdef __cplusplus
}
#endif

#endif /* DISKSPACE_H */
