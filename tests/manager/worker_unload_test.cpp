// The library stays loaded while one of its worker threads runs. A host loads the shared
// library, starts a manager through its exports and lets go of the library without
// DISK_Stop: the worker threads go on running the library's code, so the library must stay
// in place. On Linux it is linked never to be unloaded; on Windows every worker thread holds
// a reference to the module and leaves through FreeLibraryAndExitThread, so the DLL goes
// only once the last of them has ended.
#include <gtest/gtest.h>

#include "support/loaded_library.h"
#include "support/process_threads.h"
#include "support/waits.h"

#include <chrono>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using diskspace::testing::LoadedLibrary;
using diskspace::testing::ProcessThreadCount;
using diskspace::testing::WaitUntil;
using diskspace_tool::DiskLibrary;

#ifdef _WIN32

TEST(WorkerUnload, TheDllStaysLoadedWhileAWorkerThreadHoldsItsReference) {
  const int before = ProcessThreadCount();
  ASSERT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), nullptr) << "not loaded yet";
  LoadedLibrary library(DISKSPACE_LIBRARY_NAME);
  ASSERT_TRUE(library.ok()) << library.error();
  const HMODULE dll = static_cast<HMODULE>(library.module());
  const DiskLibrary& exports = library.exports();

  EXPECT_EQ(exports.DISK_Init(0, 800, 200, nullptr, 0), 0);  // no drive: the threads still run
  EXPECT_EQ(exports.DISK_Start(), 0);
  // A sanitizer's runtime may start a thread of its own along with the first one.
  ASSERT_TRUE(WaitUntil([&] { return ProcessThreadCount() >= before + 2; }))
      << "the monitor and the cleanup thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int running = ProcessThreadCount();

  // The host lets go of the library without DISK_Stop.
  ASSERT_TRUE(library.Unload());
  EXPECT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), dll)
      << "the worker threads' references keep it loaded";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a monitor tick or more
  EXPECT_EQ(ProcessThreadCount(), running) << "the threads still run";
  EXPECT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), dll);

  // Take a reference again before calling in, then stop and release the manager.
  LoadedLibrary again(DISKSPACE_LIBRARY_NAME);
  ASSERT_EQ(again.module(), library.module());
  EXPECT_GT(exports.DISK_GetDiskKey(), 2800);
  EXPECT_EQ(exports.DISK_Stop(), 0);
  exports.DISK_Done();
  EXPECT_TRUE(again.Unload());
  EXPECT_TRUE(WaitUntil([] { return GetModuleHandleA(DISKSPACE_LIBRARY_NAME) == nullptr; }))
      << "once the last thread has left, the last reference goes and the DLL with it";
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == running - 2; }));
}

#else

TEST(WorkerUnload, TheSharedLibraryIsNeverUnloadedUnderItsWorkerThreads) {
  const int before = ProcessThreadCount();
  LoadedLibrary library(DISKSPACE_LIBRARY_NAME);
  ASSERT_TRUE(library.ok()) << library.error();
  const DiskLibrary& exports = library.exports();

  EXPECT_EQ(exports.DISK_Init(0, 800, 200, nullptr, 0), 0);  // no drive: the threads still run
  EXPECT_EQ(exports.DISK_Start(), 0);
  // A sanitizer's runtime may start a thread of its own along with the first one.
  ASSERT_TRUE(WaitUntil([&] { return ProcessThreadCount() >= before + 2; }))
      << "the monitor and the cleanup thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int running = ProcessThreadCount();

  // The host lets go of the library without DISK_Stop.
  EXPECT_TRUE(library.Unload());
  void* still = dlopen(DISKSPACE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, library.module()) << "the library is still loaded, at the same place";
  if (still != nullptr) dlclose(still);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a monitor tick or more
  EXPECT_EQ(ProcessThreadCount(), running) << "the threads still run the library's code";
  EXPECT_GT(exports.DISK_GetDiskKey(), 2800) << "and its code and data are in place";

  // The host may still stop and release the manager through what it resolved before.
  EXPECT_EQ(exports.DISK_Stop(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == running - 2; }));
  exports.DISK_Done();
  EXPECT_EQ(exports.DISK_Start(), -100) << "no manager is selected any more";
}

#endif

}  // namespace
