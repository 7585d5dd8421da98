// A host that ends while a manager's worker threads still run: it calls neither DISK_Stop
// nor DISK_Done. manager_exports_exit_test runs it and expects it to end with 0.
//
//   manager_exports_exit_child core MODE
//       the library linked in: Init with MODE (0 or 1), Start with a 1 ms tick, return
//   manager_exports_exit_child core-purging FLAG ROOT
//       the library linked in: the per-key manager purges drive J (ROOT natively) under the
//       root-directory flag FLAG; main returns while the monitor is inside a purge
//   manager_exports_exit_child library MODE | library-unloaded MODE | library-done MODE
//       the product library loaded as a host loads it: Init with MODE, Start, then return,
//       or unload it and let a tick pass before returning, or Done and unload first
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "diskspace.h"
#include "exports/export_platform.h"
#include "manager/CBaseDiskSpaceMgr.h"
#include "support/faulty_platform.h"
#include "support/loaded_library.h"

#ifndef _WIN32
#include "platform/posix/drive_table.h"
#endif

namespace {

constexpr char kFlag[] = "Data(ExitChild@";

std::atomic<bool> g_inPurge{false};

// Like a host whose own exit handlers take a while, the process lingers at exit with the
// worker threads still running. The handler is registered before the library's static
// objects are built (the earliest initialization priority), so it runs after they are
// destroyed: what the threads touch then must still be there.
void LingerAtExit() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

struct SlowExit {
  SlowExit() { std::atexit(&LingerAtExit); }
};
__attribute__((init_priority(101))) SlowExit g_slowExit;

void DISK_CALL SlowReport(const char*, DISK_USERVALUE) {
  g_inPurge.store(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int RunLinkedIn(char mode) {
  diskspace::CBaseDiskSpaceMgr::SetMonitorTickForTesting(1);
  DISK_Init(mode, 800, 200, nullptr, 0);
  DISK_SetRootDirectoryFlag(kFlag, static_cast<int32_t>(std::strlen(kFlag)));
  if (DISK_Start() != 0) return 2;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}

int RunPurging(const std::string& flag, const std::string& root) {
#ifndef _WIN32
  diskspace::posix::DriveTable::Instance().OverrideForTesting({{'C', "/"}, {'J', root}});
#else
  (void)root;
#endif
  // Never destroyed: the monitor thread goes on using it while the process ends.
  auto* platform = new diskspace::testing::FaultyPlatform();
  platform->SetDrives("J", "", 'C');
  platform->SetFreeMB('J', 0);
  diskspace::exports::UsePlatformForTesting(platform);
  diskspace::CBaseDiskSpaceMgr::SetMonitorTickForTesting(1);

  DISK_Init(1, 800, 200, "J", 1);
  DISK_SetRootDirectoryFlag(flag.c_str(), static_cast<int32_t>(flag.size()));
  DISK_RegisterDeleteFileCallback(&SlowReport, 0);
  if (DISK_Start() != 0) return 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!g_inPurge.load()) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int RunLibrary(const std::string& how, char mode) {
  diskspace::testing::LoadedLibrary library(DISKSPACE_LIBRARY_NAME);
  if (!library.ok()) return 4;
  const diskspace_tool::DiskLibrary& disk = library.exports();
  disk.DISK_Init(mode, 800, 200, nullptr, 0);
  disk.DISK_SetRootDirectoryFlag(kFlag, static_cast<int32_t>(std::strlen(kFlag)));
  if (disk.DISK_Start() != 0) return 2;
  if (how == "library") return 0;
  if (how == "library-done") disk.DISK_Done();
  library.Unload();
  // A monitor tick of the library (2000 ms) comes after the unload.
  if (how == "library-unloaded") std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  const char mode = argc > 2 && argv[2][0] == '1' ? 1 : 0;
  if (how == "core" && argc == 3) return RunLinkedIn(mode);
  if (how == "core-purging" && argc == 4) return RunPurging(argv[2], argv[3]);
  if ((how == "library" || how == "library-unloaded" || how == "library-done") && argc == 3) {
    return RunLibrary(how, mode);
  }
  return 9;
}
