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

/* ---- The space manager --------------------------------------------------------------
 * One process-wide manager, chosen by DISK_Init and released by DISK_Done. Call DISK_Init
 * once; optionally register the callback, set the root-directory flag and the disk
 * sequence (also later); DISK_Start; ask DISK_GetCurrentDisk for a drive whenever a writer
 * needs one; DISK_Stop; DISK_Done. Every export may be called from any thread at any time;
 * the four control exports (DISK_Init, DISK_Done, DISK_Start, DISK_Stop) run one at a time,
 * each waiting for the one under way (see README.md). */

/* Selects the single-disk manager (lowest byte of `mode` 0: one current disk for the whole
 * process) or the per-key manager (any other: one disk per key), and initialises it with
 * the cleanup and reserve thresholds in MB and, when `letters` is not null and `count`
 * above 0, the disk sequence. Ignored while a manager is selected. Always 0. */
DISK_API int32_t DISK_CALL DISK_Init(char mode, uint32_t cleanupMB, uint32_t reserveMB,
                                     const char* letters, int32_t count);
/* Stops the worker threads and releases the manager. Nothing when none is selected. */
DISK_API void DISK_CALL DISK_Done(void);
/* Registers the callback (null: none) and its user value for every file the manager deletes;
 * it is called on a worker thread of the library. The control exports do nothing there
 * (DISK_Start and DISK_Stop return -1). Under the per-key manager, whose monitor holds its
 * sequence lock through the call, it must not call DISK_GetDiskKey, DISK_GetCurrentDisk,
 * DISK_ReleaseDiskKey or DISK_SetDiskSequence, which take the key lock first (see README.md). */
DISK_API void DISK_CALL DISK_RegisterDeleteFileCallback(DeleteFileCallback callback,
                                                        DISK_USERVALUE userValue);
/* Sets the name prefix of data directories from the first `length` bytes of `text` (at most
 * 127; a zero byte ends it sooner). Null or a length of 0 or less changes nothing. */
DISK_API void DISK_CALL DISK_SetRootDirectoryFlag(const char* text, int32_t length);
/* Starts the worker threads. 0; -1 before DISK_Init or on a worker thread; -100 without a
 * manager. */
DISK_API int32_t DISK_CALL DISK_Start(void);
/* Stops the worker threads, waiting for each (at most about 60 s). 0; -1 on a worker
 * thread; -100 without a manager. */
DISK_API int32_t DISK_CALL DISK_Stop(void);
/* Copies the fixed drives found by DISK_Init (never the system drive) into `buffer`, zero
 * filled, at most `length` letters. 1; 0 for a null buffer, a length of 0 or less, or no
 * manager. */
DISK_API int32_t DISK_CALL DISK_GetSystemDiskSequence(char* buffer, int32_t length);
/* Replaces the disk sequence by the given letters that are fixed drives, in the given order.
 * 1 when replaced (also when no letter was kept); 0 for null letters, a count of 0 or less,
 * or no manager. */
DISK_API int32_t DISK_CALL DISK_SetDiskSequence(const char* letters, int32_t count);
/* Copies the disk sequence, as DISK_GetSystemDiskSequence does the fixed drives. */
DISK_API int32_t DISK_CALL DISK_GetDiskSequence(char* buffer, int32_t length);
/* A new disk key (2801, 2802, ... per manager; never reused); -100 without a manager. */
DISK_API int32_t DISK_CALL DISK_GetDiskKey(void);
/* Unbinds the key from its disk (per-key manager). */
DISK_API void DISK_CALL DISK_ReleaseDiskKey(int32_t key);
/* The drive to write on, as its character code ('D' is 68): the current disk (single-disk
 * manager, whatever the key) or the key's disk (per-key manager), or 0 when that drive is at
 * or below the reserve threshold or there is none; -100 without a manager. */
DISK_API int32_t DISK_CALL DISK_GetCurrentDisk(int32_t key);
/* The number of fixed drives found by DISK_Init; 0 without a manager. */
DISK_API int32_t DISK_CALL DISK_GetDiskTotal(void);
/* The number of letters in the disk sequence; 0 without a manager. */
DISK_API int32_t DISK_CALL DISK_GetCurrentDiskTotal(void);

/* ---- Volume space (no manager needed) ---------------------------------------------- */

/* Megabytes free to the calling user on drive `letter` ('D'); 0 when it cannot be measured. */
DISK_API uint32_t DISK_CALL DISK_GetDiskFreeSize(char letter);
/* Total megabytes of drive `letter`; 0 when it cannot be measured. */
DISK_API uint32_t DISK_CALL DISK_GetDiskTotalSize(char letter);

/* ---- Directories (no manager needed) -------------------------------------------------
 * Paths are zero-terminated 8-bit strings of at most 259 characters whose only separator is
 * the backslash; on Linux a path is a drive path ("D:\Data(Server@1") or an absolute
 * POSIX path. */

/* 1 when `path` names a plain directory (attribute word exactly 0x10), else 0. */
DISK_API int32_t DISK_CALL DISK_IsDirectory(const char* path);
/* Creates every directory of `path`, outermost first. 1 when the path was accepted (1 to 259
 * characters), whether or not each directory could be made; 0 when refused. */
DISK_API int32_t DISK_CALL DISK_CreateDirectory(const char* path);
/* Creates the directory part of a file path (everything before its last backslash).
 * Nonzero when it already was a plain directory, else as DISK_CreateDirectory on it; 0 for
 * a null or empty name or an empty directory part. */
DISK_API int32_t DISK_CALL DISK_CreateDirectoryByFileName(const char* fileName);
/* 1 when the folder holds no file anywhere below it (flag 0) or directly holds nothing
 * (flag nonzero), sub-directories whose names begin with '.' left aside; 0 when it holds
 * content. A link counts as content. A folder that cannot be listed counts as empty. */
DISK_API int32_t DISK_CALL DISK_IsEmptyFolder(const char* path, int32_t flag);
/* Removes `path` and everything below it, reporting each deleted file to `callback` (may
 * be null) on the calling thread. Links are removed, never followed. 0 when the path is
 * refused (null, shorter than 4 or longer than 259 characters), else 1 whether or not
 * anything was removed. ("Destory" is the export's name.) */
DISK_API int32_t DISK_CALL DISK_DestoryDirectory(const char* path, DeleteFileCallback callback,
                                                 DISK_USERVALUE userValue);

#if !defined(_WIN32)
/* Linux only: copies the directory that drive `letter` stands for (a mount point, or the
 * root that the drive map names) into `buffer`, zero-terminated. Returns 1, or 0 when the
 * letter stands for no drive, the buffer is null, or the root does not fit `length` bytes. */
DISK_API int32_t DISK_CALL DISK_GetDriveRoot(char letter, char* buffer, int32_t length);
/* Linux only: where the letters D to Y came from when the library last enumerated the
 * drives: 0 discovery of the mounted file systems, 1 the drive map in the environment
 * variable DISKSPACE_DRIVES, 2 the drive map file /etc/diskspace/drives. */
DISK_API int32_t DISK_CALL DISK_GetDriveSource(void);
/* Linux only: entry `index` (from 0) of those that the library passed over when it last read
 * the drive map, copied into `buffer` as written there. Returns why it was passed over:
 * 1 not LETTER=PATH, 2 a letter outside D to Y, 3 a letter given twice, 4 a path that is not
 * absolute, 5 a root that is no directory, 6 a root that is a symbolic link, 7 a root that is
 * already another letter's (or "/"), 8 a map file that cannot be read (the entry is its
 * path), 9 a root on a pseudo file system, 10 a map file that someone other than root or
 * the effective user could have written (the entry is its path, a colon and why). 0 when
 * there is no such entry, the buffer is null, or the entry does not fit `length` bytes. */
DISK_API int32_t DISK_CALL DISK_GetPassedOverDriveEntry(int32_t index, char* buffer,
                                                        int32_t length);
#endif

#ifdef __cplusplus
}
#endif

#endif /* DISKSPACE_H */
