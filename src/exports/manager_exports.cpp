// The fourteen manager exports. Each acts on the selected manager, or returns its plain
// result when none is selected; the manager operations check their own arguments.
#include "diskspace.h"
#include "exports/manager_instances.h"

using diskspace::CBaseDiskSpaceMgr;
using diskspace::exports::SelectedManager;

namespace {

constexpr int32_t kNoManager = -100;

}  // namespace

extern "C" {

int32_t DISK_CALL DISK_Init(char mode, uint32_t cleanupMB, uint32_t reserveMB,
                            const char* letters, int32_t count) {
  if (SelectedManager() != nullptr) return 0;  // ignored while a manager is selected
  CBaseDiskSpaceMgr* manager = static_cast<unsigned char>(mode) == 0
                                   ? static_cast<CBaseDiskSpaceMgr*>(
                                         &diskspace::exports::SingleDiskManager())
                                   : &diskspace::exports::PerKeyManager();
  diskspace::exports::SelectManager(manager);
  return manager->Init(cleanupMB, reserveMB, letters, count);
}

void DISK_CALL DISK_Done(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  if (manager == nullptr) return;
  manager->Stop();
  manager->Done();
  diskspace::exports::SelectManager(nullptr);
}

void DISK_CALL DISK_RegisterDeleteFileCallback(DeleteFileCallback callback,
                                               DISK_USERVALUE userValue) {
  if (CBaseDiskSpaceMgr* manager = SelectedManager()) {
    manager->RegisterDeleteFileCallback(callback, userValue);
  }
}

void DISK_CALL DISK_SetRootDirectoryFlag(const char* text, int32_t length) {
  if (CBaseDiskSpaceMgr* manager = SelectedManager()) manager->SetRootDirectoryFlag(text, length);
}

int32_t DISK_CALL DISK_Start(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->Start() : kNoManager;
}

int32_t DISK_CALL DISK_Stop(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->Stop() : kNoManager;
}

int32_t DISK_CALL DISK_GetSystemDiskSequence(char* buffer, int32_t length) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->GetSystemDiskSequence(buffer, length) : 0;
}

int32_t DISK_CALL DISK_SetDiskSequence(const char* letters, int32_t count) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->SetDiskSequence(letters, count) : 0;
}

int32_t DISK_CALL DISK_GetDiskSequence(char* buffer, int32_t length) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->GetDiskSequence(buffer, length) : 0;
}

int32_t DISK_CALL DISK_GetDiskKey(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->GetDiskKey() : kNoManager;
}

void DISK_CALL DISK_ReleaseDiskKey(int32_t key) {
  if (CBaseDiskSpaceMgr* manager = SelectedManager()) manager->ReleaseDiskKey(key);
}

int32_t DISK_CALL DISK_GetCurrentDisk(int32_t key) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  if (manager == nullptr) return kNoManager;
  return static_cast<signed char>(manager->GetCurrentDisk(key));  // a letter is below 128
}

int32_t DISK_CALL DISK_GetDiskTotal(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->GetDiskTotal() : 0;
}

int32_t DISK_CALL DISK_GetCurrentDiskTotal(void) {
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->GetCurrentDiskTotal() : 0;
}

}  // extern "C"
