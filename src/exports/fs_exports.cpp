// The directory exports; they keep no state, need no manager, and may be called from any
// number of threads at once.
#include "diskspace.h"
#include "exports/export_platform.h"
#include "fsutil/directory_ops.h"
#include "fsutil/tree_removal.h"

using diskspace::exports::ExportPlatform;

extern "C" {

int32_t DISK_CALL DISK_IsDirectory(const char* path) {
  return diskspace::IsPlainDirectory(ExportPlatform(), path);
}

int32_t DISK_CALL DISK_CreateDirectory(const char* path) {
  return diskspace::MakeDirectoryPath(ExportPlatform(), path);
}

int32_t DISK_CALL DISK_CreateDirectoryByFileName(const char* fileName) {
  return diskspace::MakeDirectoryOfFile(ExportPlatform(), fileName);
}

int32_t DISK_CALL DISK_IsEmptyFolder(const char* path, int32_t flag) {
  return diskspace::IsEmptyFolder(ExportPlatform(), path, flag);
}

int32_t DISK_CALL DISK_DestoryDirectory(const char* path, DeleteFileCallback callback,
                                        DISK_USERVALUE userValue) {
  return diskspace::RemoveTree(ExportPlatform(), path, callback, userValue);
}

}  // extern "C"
