// The two process-wide manager instances and the selected-manager reference.
//
// Both instances are static objects of the library: the per-key instance is constructed
// first, then the single-disk instance, and they are destroyed in the reverse order. No
// export creates or deletes a manager. The selection is set only by DISK_Init and cleared
// only by DISK_Done; hosts do not call those two while another manager export runs.
#ifndef DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_
#define DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"

namespace diskspace {
namespace exports {

CAsyncDiskSpaceMgr& PerKeyManager();
CSyncDiskSpaceMgr& SingleDiskManager();

// The selected manager, or null.
CBaseDiskSpaceMgr* SelectedManager();
void SelectManager(CBaseDiskSpaceMgr* manager);

}  // namespace exports
}  // namespace diskspace

#endif  // DISKSPACE_EXPORTS_MANAGER_INSTANCES_H_
