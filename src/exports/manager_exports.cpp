// The fourteen manager exports. Each acts on the selected manager, or returns its plain
// result when none is selected; the manager operations check their own arguments.
//
// The four control exports run one at a time under the control lock (see
// manager_instances.h). Called on a worker thread of the library, from a delete-file
// callback, they do nothing: DISK_Stop and DISK_Done would wait for the very thread that
// calls them, DISK_Init and DISK_Done take the manager locks that the per-key monitor's
// thread may already hold in the wrong order, and any of them could wait for the control
// lock while the control call that holds it waits for that thread.
#include <mutex>

#include "diskspace.h"
#include "exports/manager_instances.h"

using diskspace::CBaseDiskSpaceMgr;
using diskspace::CThreadBox;
using diskspace::exports::SelectedManager;

namespace {

constexpr int32_t kNoManager = -100;
constexpr int32_t kRefusedOnWorkerThread = -1;

// A control export's hold of the control lock, or its refusal on a worker thread.
class ControlCall {
 public:
  ControlCall() : hold_(diskspace::exports::ControlLock(), std::defer_lock) {
    if (!CThreadBox::OnWorkerThread()) hold_.lock();
  }
  bool refused() const { return !hold_.owns_lock(); }

 private:
  std::unique_lock<diskspace::RecursiveLock> hold_;
};

}  // namespace

extern "C" {

int32_t DISK_CALL DISK_Init(char mode, uint32_t cleanupMB, uint32_t reserveMB,
                            const char* letters, int32_t count) {
  const ControlCall control;
  if (control.refused()) return 0;
  if (SelectedManager() != nullptr) return 0;  // ignored while a manager is selected
  CBaseDiskSpaceMgr* manager = static_cast<unsigned char>(mode) == 0
                                   ? static_cast<CBaseDiskSpaceMgr*>(
                                         &diskspace::exports::SingleDiskManager())
                                   : &diskspace::exports::PerKeyManager();
  const int32_t result = manager->Init(cleanupMB, reserveMB, letters, count);
  // Selected once initialised: an export that finds a manager finds one that Init has
  // finished, and an Init that fails to allocate leaves none selected, to be tried again.
  diskspace::exports::SelectManager(manager);
  return result;
}

void DISK_CALL DISK_Done(void) {
  const ControlCall control;
  if (control.refused()) return;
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
  const ControlCall control;
  if (control.refused()) return kRefusedOnWorkerThread;
  CBaseDiskSpaceMgr* manager = SelectedManager();
  return manager != nullptr ? manager->Start() : kNoManager;
}

int32_t DISK_CALL DISK_Stop(void) {
  const ControlCall control;
  if (control.refused()) return kRefusedOnWorkerThread;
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
