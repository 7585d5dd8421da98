// The library stays loaded while one of its worker threads runs. A host loads the shared
// library, starts a manager through its exports and lets go of the library without
// DISK_Stop: the worker threads go on running the library's code, so the library must stay
// in place. On Linux it is linked never to be unloaded; on Windows every worker thread holds
// a reference to the module and leaves through FreeLibraryAndExitThread, so the DLL goes
// only once the last of them has ended.
#include <gtest/gtest.h>

#include "support/process_threads.h"

#include <chrono>
#include <cstdint>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using diskspace::testing::ProcessThreadCount;

#if defined(_WIN32) && !defined(_WIN64)
#define EXPORT_CALL __stdcall
#else
#define EXPORT_CALL
#endif

using InitFn = int32_t(EXPORT_CALL*)(char, uint32_t, uint32_t, const char*, int32_t);
using NoArgumentFn = int32_t(EXPORT_CALL*)();
using DoneFn = void(EXPORT_CALL*)();

struct Exports {
  InitFn init = nullptr;
  NoArgumentFn start = nullptr;
  NoArgumentFn stop = nullptr;
  NoArgumentFn diskKey = nullptr;
  DoneFn done = nullptr;
  bool complete() const { return init && start && stop && diskKey && done; }
};

template <typename Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#ifdef _WIN32

template <typename Fn>
Fn Find(HMODULE library, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

Exports Resolve(HMODULE library) {
  Exports exports;
  exports.init = Find<InitFn>(library, "_DISK_Init@20");
  exports.start = Find<NoArgumentFn>(library, "_DISK_Start@0");
  exports.stop = Find<NoArgumentFn>(library, "_DISK_Stop@0");
  exports.diskKey = Find<NoArgumentFn>(library, "_DISK_GetDiskKey@0");
  exports.done = Find<DoneFn>(library, "_DISK_Done@0");
  return exports;
}

TEST(WorkerUnload, TheDllStaysLoadedWhileAWorkerThreadHoldsItsReference) {
  const int before = ProcessThreadCount();
  ASSERT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), nullptr) << "not loaded yet";
  HMODULE library = LoadLibraryA(DISKSPACE_LIBRARY_NAME);
  ASSERT_NE(library, nullptr);
  const Exports exports = Resolve(library);
  ASSERT_TRUE(exports.complete());

  EXPECT_EQ(exports.init(0, 800, 200, nullptr, 0), 0);  // no drive: the threads still run
  EXPECT_EQ(exports.start(), 0);
  // A sanitizer's runtime may start a thread of its own along with the first one.
  ASSERT_TRUE(WaitUntil([&] { return ProcessThreadCount() >= before + 2; }))
      << "the monitor and the cleanup thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int running = ProcessThreadCount();

  // The host lets go of the library without DISK_Stop.
  ASSERT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), library)
      << "the worker threads' references keep it loaded";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a monitor tick or more
  EXPECT_EQ(ProcessThreadCount(), running) << "the threads still run";
  EXPECT_EQ(GetModuleHandleA(DISKSPACE_LIBRARY_NAME), library);

  // Take a reference again before calling in, then stop and release the manager.
  HMODULE again = LoadLibraryA(DISKSPACE_LIBRARY_NAME);
  ASSERT_EQ(again, library);
  EXPECT_GT(exports.diskKey(), 2800);
  EXPECT_EQ(exports.stop(), 0);
  exports.done();
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(WaitUntil([] { return GetModuleHandleA(DISKSPACE_LIBRARY_NAME) == nullptr; }))
      << "once the last thread has left, the last reference goes and the DLL with it";
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == running - 2; }));
}

#else

Exports Resolve(void* library) {
  Exports exports;
  exports.init = reinterpret_cast<InitFn>(dlsym(library, "DISK_Init"));
  exports.start = reinterpret_cast<NoArgumentFn>(dlsym(library, "DISK_Start"));
  exports.stop = reinterpret_cast<NoArgumentFn>(dlsym(library, "DISK_Stop"));
  exports.diskKey = reinterpret_cast<NoArgumentFn>(dlsym(library, "DISK_GetDiskKey"));
  exports.done = reinterpret_cast<DoneFn>(dlsym(library, "DISK_Done"));
  return exports;
}

TEST(WorkerUnload, TheSharedLibraryIsNeverUnloadedUnderItsWorkerThreads) {
  const int before = ProcessThreadCount();
  void* library = dlopen(DISKSPACE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const Exports exports = Resolve(library);
  ASSERT_TRUE(exports.complete());

  EXPECT_EQ(exports.init(0, 800, 200, nullptr, 0), 0);  // no drive: the threads still run
  EXPECT_EQ(exports.start(), 0);
  // A sanitizer's runtime may start a thread of its own along with the first one.
  ASSERT_TRUE(WaitUntil([&] { return ProcessThreadCount() >= before + 2; }))
      << "the monitor and the cleanup thread";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int running = ProcessThreadCount();

  // The host lets go of the library without DISK_Stop.
  EXPECT_EQ(dlclose(library), 0);
  void* still = dlopen(DISKSPACE_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, library) << "the library is still loaded, at the same place";
  if (still != nullptr) dlclose(still);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a monitor tick or more
  EXPECT_EQ(ProcessThreadCount(), running) << "the threads still run the library's code";
  EXPECT_GT(exports.diskKey(), 2800) << "and its code and data are in place";

  // The host may still stop and release the manager through what it resolved before.
  EXPECT_EQ(exports.stop(), 0);
  EXPECT_TRUE(WaitUntil([&] { return ProcessThreadCount() == running - 2; }));
  exports.done();
  EXPECT_EQ(exports.start(), -100) << "no manager is selected any more";
}

#endif

}  // namespace
