// The library's exports, written down once. Each entry is
//
//   X(NAME, STACK_BYTES, RESULT, (PARAMETERS))
//
// NAME is the export's C name; STACK_BYTES what its arguments take on the 32-bit Windows
// stack, one 4-byte slot each, which is the n of the name the DLL exports ("_DISK_Init@20");
// RESULT and PARAMETERS are its signature as include/diskspace.h declares it.
//
// What comes from this table:
// - the DLL's .def file and the import library's, written at build time by
//   cmake/ExportTable.cmake, which reads "X(NAME, STACK_BYTES," at the start of each entry
//   of DISKSPACE_EXPORTS as text: keep those three together on one line;
// - the check, at compile time, that the library declares each export so
//   (export_table_check.cpp);
// - the loader of the host programs (tools/host/library.h), on which the test suites' loader
//   is built.
//
// NAME is the whole name, DISK_CreateDirectory and not a part to paste a prefix to: a part
// such as CreateDirectory would be renamed wherever it is expanded after <windows.h>, which
// defines it as a macro. The table is also found by the names it holds.
//
// Include include/diskspace.h first: the table names its types.
#ifndef DISKSPACE_EXPORTS_EXPORT_TABLE_H_
#define DISKSPACE_EXPORTS_EXPORT_TABLE_H_

// The exports of every build, in the order of the .def file. The DLL exports these and no
// other.
#define DISKSPACE_EXPORTS(X)                                                                   \
  X(DISK_Init, 20, int32_t,                                                                    \
    (char mode, uint32_t cleanupMB, uint32_t reserveMB, const char* letters, int32_t count))   \
  X(DISK_Done, 0, void, (void))                                                                \
  X(DISK_RegisterDeleteFileCallback, 8, void,                                                  \
    (DeleteFileCallback callback, DISK_USERVALUE userValue))                                   \
  X(DISK_SetRootDirectoryFlag, 8, void, (const char* text, int32_t length))                    \
  X(DISK_Start, 0, int32_t, (void))                                                            \
  X(DISK_Stop, 0, int32_t, (void))                                                             \
  X(DISK_GetSystemDiskSequence, 8, int32_t, (char* buffer, int32_t length))                    \
  X(DISK_SetDiskSequence, 8, int32_t, (const char* letters, int32_t count))                    \
  X(DISK_GetDiskSequence, 8, int32_t, (char* buffer, int32_t length))                          \
  X(DISK_GetDiskKey, 0, int32_t, (void))                                                       \
  X(DISK_ReleaseDiskKey, 4, void, (int32_t key))                                               \
  X(DISK_GetCurrentDisk, 4, int32_t, (int32_t key))                                            \
  X(DISK_GetDiskTotal, 0, int32_t, (void))                                                     \
  X(DISK_GetCurrentDiskTotal, 0, int32_t, (void))                                              \
  X(DISK_GetDiskFreeSize, 4, uint32_t, (char letter))                                          \
  X(DISK_GetDiskTotalSize, 4, uint32_t, (char letter))                                         \
  X(DISK_IsDirectory, 4, int32_t, (const char* path))                                          \
  X(DISK_CreateDirectory, 4, int32_t, (const char* path))                                      \
  X(DISK_CreateDirectoryByFileName, 4, int32_t, (const char* fileName))                        \
  X(DISK_IsEmptyFolder, 8, int32_t, (const char* path, int32_t flag))                          \
  X(DISK_DestoryDirectory, 12, int32_t,                                                        \
    (const char* path, DeleteFileCallback callback, DISK_USERVALUE userValue))

// The exports of the shared library alone (declared in the header off Windows): where the
// letters came from and what they stand for. Their stack bytes are what they would take on
// 32-bit Windows, so that every entry has the same form.
#define DISKSPACE_LINUX_EXPORTS(X)                                                             \
  X(DISK_GetDriveRoot, 12, int32_t, (char letter, char* buffer, int32_t length))               \
  X(DISK_GetDriveSource, 0, int32_t, (void))                                                   \
  X(DISK_GetPassedOverDriveEntry, 12, int32_t, (int32_t index, char* buffer, int32_t length))

// Every export of this build.
#if defined(_WIN32)
#define DISKSPACE_BUILD_EXPORTS(X) DISKSPACE_EXPORTS(X)
#else
#define DISKSPACE_BUILD_EXPORTS(X) DISKSPACE_EXPORTS(X) DISKSPACE_LINUX_EXPORTS(X)
#endif

#endif  // DISKSPACE_EXPORTS_EXPORT_TABLE_H_
