// Guards for what a test changes for a while. Each sets its value for as long as it lives
// and then puts back the value it found, also when a failing assertion leaves the test
// early, so that no setting outlives the test that made it and guards nest.
//
//   ScopedMonitorTick tick(10);        // CBaseDiskSpaceMgr::SetMonitorTickForTesting
//   ScopedStopWait wait(300);          // CThreadBox::SetStopWaitForTesting
//   RouteExports route(platform);      // exports::UsePlatformForTesting
//   ScopedDriveRoots roots({{'C', "/"}, {'D', dir}});  // posix::DriveTable overrides
//   ScopedDriveMapFile map("/no/map");  // posix::DriveTable::SetMapFileForTesting
//
// The settings are the process's; guards are made and dropped on one thread at a time.
#ifndef DISKSPACE_TESTS_SUPPORT_GUARDS_H_
#define DISKSPACE_TESTS_SUPPORT_GUARDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "exports/export_platform.h"
#include "manager/CBaseDiskSpaceMgr.h"
#include "manager/CThreadBox.h"

namespace diskspace {
namespace testing {

// Runs a function when it goes out of scope.
class Finally {
 public:
  explicit Finally(std::function<void()> f) : f_(std::move(f)) {}
  ~Finally() { f_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> f_;
};

// A testing setting: `Set` applies a value, and the value the tests last applied is kept
// here, as the library has no getter for most of them. Every change goes through Apply.
template <typename Value, auto Set>
struct Setting {
  using Type = Value;
  static Value& Current() {
    static Value current{};  // every setting starts as the product has it
    return current;
  }
  static void Apply(Value value) {
    Set(value);
    Current() = std::move(value);
  }
};

// Applies a setting's value while it lives, then the value it found.
template <typename S>
class Scoped {
 public:
  explicit Scoped(typename S::Type value) : previous_(S::Current()) { S::Apply(std::move(value)); }
  ~Scoped() { S::Apply(std::move(previous_)); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  typename S::Type previous_;
};

// 0 is the product's value in both.
using ScopedMonitorTick = Scoped<Setting<uint32_t, &CBaseDiskSpaceMgr::SetMonitorTickForTesting>>;
using ScopedStopWait = Scoped<Setting<uint32_t, &CThreadBox::SetStopWaitForTesting>>;

// Every export goes through `platform` while the object lives.
class RouteExports : public Scoped<Setting<Platform*, &exports::UsePlatformForTesting>> {
 public:
  explicit RouteExports(Platform& platform) : Scoped(&platform) {}
};

#ifndef _WIN32
// Letters and the directories they stand for, replacing the map and discovery; none
// (kLettersFromMapAndMounts) leaves the letters to them.
using DriveRoots = std::vector<std::pair<char, std::string>>;
inline const DriveRoots kLettersFromMapAndMounts;
void SetDriveRoots(DriveRoots roots);
using DriveRootsSetting = Setting<DriveRoots, &SetDriveRoots>;
using ScopedDriveRoots = Scoped<DriveRootsSetting>;

// The map file read from `path`; "" is its own place in /etc.
void SetDriveMapFile(std::string path);
using ScopedDriveMapFile = Scoped<Setting<std::string, &SetDriveMapFile>>;
#endif

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_GUARDS_H_
