#include "exports/manager_instances.h"

#include <atomic>
#include <new>

#include "exports/export_platform.h"

namespace diskspace {
namespace exports {
namespace {

class ManagerInstances {
 public:
  ManagerInstances()
      : perKey_(new (perKeyStorage_) CAsyncDiskSpaceMgr(ExportPlatform())),
        singleDisk_(new (singleDiskStorage_) CSyncDiskSpaceMgr(ExportPlatform())) {}

  // Reverse order of construction. If a worker thread still runs (the host unloads or
  // exits without DISK_Stop or DISK_Done, or a thread outlived its stop), both instances
  // stay as they are instead: that thread may still use them, and the process is ending.
  ~ManagerInstances() {
    if (CThreadBox::LiveThreads() != 0) return;
    singleDisk_->~CSyncDiskSpaceMgr();
    perKey_->~CAsyncDiskSpaceMgr();
  }

  CAsyncDiskSpaceMgr& perKey() { return *perKey_; }
  CSyncDiskSpaceMgr& singleDisk() { return *singleDisk_; }

 private:
  alignas(CAsyncDiskSpaceMgr) unsigned char perKeyStorage_[sizeof(CAsyncDiskSpaceMgr)];
  alignas(CSyncDiskSpaceMgr) unsigned char singleDiskStorage_[sizeof(CSyncDiskSpaceMgr)];
  CAsyncDiskSpaceMgr* const perKey_;
  CSyncDiskSpaceMgr* const singleDisk_;
};

ManagerInstances g_instances;
std::atomic<CBaseDiskSpaceMgr*> g_selected{nullptr};

}  // namespace

CAsyncDiskSpaceMgr& PerKeyManager() { return g_instances.perKey(); }
CSyncDiskSpaceMgr& SingleDiskManager() { return g_instances.singleDisk(); }

CBaseDiskSpaceMgr* SelectedManager() { return g_selected.load(std::memory_order_acquire); }

void SelectManager(CBaseDiskSpaceMgr* manager) {
  g_selected.store(manager, std::memory_order_release);
}

RecursiveLock& ControlLock() {
  // In static storage and never destroyed: a host thread may still call a control export
  // while the process ends.
  alignas(RecursiveLock) static unsigned char storage[sizeof(RecursiveLock)];
  static RecursiveLock* lock = new (storage) RecursiveLock();
  return *lock;
}

}  // namespace exports
}  // namespace diskspace
