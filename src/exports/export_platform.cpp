#include "exports/export_platform.h"

namespace diskspace {
namespace exports {
namespace {

class PlatformSwitch final : public PlatformWrapper {
 public:
  PlatformSwitch() : PlatformWrapper(Platform::Default()) {}
  void Use(Platform* platform) { Retarget(platform != nullptr ? *platform : Platform::Default()); }
};

PlatformSwitch& Switch() {
  // Never destroyed: worker threads may outlive the static objects of the library.
  static PlatformSwitch* platformSwitch = new PlatformSwitch();
  return *platformSwitch;
}

}  // namespace

Platform& ExportPlatform() { return Switch(); }

void UsePlatformForTesting(Platform* platform) { Switch().Use(platform); }

}  // namespace exports
}  // namespace diskspace
