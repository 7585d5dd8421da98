// The platform behind every export and both manager instances. Only the export layer knows
// it; everything below is handed the platform it works on.
#ifndef DISKSPACE_EXPORTS_EXPORT_PLATFORM_H_
#define DISKSPACE_EXPORTS_EXPORT_PLATFORM_H_

#include "platform/platform.h"

namespace diskspace {
namespace exports {

// The default backend, or what a test routed the exports to.
Platform& ExportPlatform();

// Tests only, never exported: routes every export through `platform` until called again
// with null, which goes back to the default backend. The platform must outlive every call
// and every worker thread that uses it.
void UsePlatformForTesting(Platform* platform);

}  // namespace exports
}  // namespace diskspace

#endif  // DISKSPACE_EXPORTS_EXPORT_PLATFORM_H_
