// The two process-wide manager instances, the selected-manager reference and the control
// lock.
//
// Both instances are static objects of the library: the per-key instance is constructed
// first, then the single-disk instance, and they are destroyed in the reverse order. No
// export creates or deletes a manager.
//
// Every export may be called from any host thread at any time. The four control exports
// (DISK_Init, DISK_Done, DISK_Start, DISK_Stop) run one at a time under the control lock,
// as the managers' Init, Done, Start and Stop are not safe against one another. The
// selection is set only by DISK_Init, once its manager is initialised, and cleared only by
// DISK_Done, once its manager is released, both under that lock. The other exports read it
// without a lock, so one of them may still reach a manager that a DISK_Done is releasing;
// every manager operation is safe against that.
#ifndef DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_
#define DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"
#include "platform/recursive_lock.h"

namespace diskspace {
namespace exports {

CAsyncDiskSpaceMgr& PerKeyManager();
CSyncDiskSpaceMgr& SingleDiskManager();

// The selected manager, or null.
CBaseDiskSpaceMgr* SelectedManager();
// Called with the control lock held.
void SelectManager(CBaseDiskSpaceMgr* manager);

// Held by each control export for its whole run. Taken only on host threads: never on a
// worker thread of the library, which a control call may be waiting for.
RecursiveLock& ControlLock();

}  // namespace exports
}  // namespace diskspace

#endif  // DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_
