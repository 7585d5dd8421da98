// A small concrete manager for the suites of the manager core, and a probe of its locks.
// The waits and guards that tests with real threads use are the suites' common ones
// (support/waits.h, support/guards.h).
//
// TestManager keeps the base's behaviour and adds only what a test needs: its worker
// procedures are the functions that the test sets before Start (none: return at once), and
// its SetDiskSequence keeps the letters of the system disk list in the host's order, as the
// real managers do (or, with filterSequence off, is the base's version, which does nothing).
#ifndef DISKSPACE_TESTS_MANAGER_TEST_MANAGER_H_
#define DISKSPACE_TESTS_MANAGER_TEST_MANAGER_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "manager/CBaseDiskSpaceMgr.h"
#include "support/guards.h"
#include "support/waits.h"

namespace diskspace {
namespace testing {

using Proc = std::function<void(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent)>;

class TestManager final : public CBaseDiskSpaceMgr {
 public:
  explicit TestManager(Platform& platform) : CBaseDiskSpaceMgr(platform) {}
  ~TestManager() = default;

  // Set before Start; read on the worker threads.
  Proc monitor;
  Proc cleanup;
  bool filterSequence = true;
  std::atomic<int> setSequenceCalls{0};

  int32_t SetDiskSequence(const char* letters, int32_t count) override {
    setSequenceCalls.fetch_add(1);
    if (!filterSequence) return CBaseDiskSpaceMgr::SetDiskSequence(letters, count);
    if (letters == nullptr || count <= 0) return 0;
    std::lock_guard<RecursiveLock> hold(m_csSequence);
    PublishDiskSequence(KeepSystemListDisks(letters, count));
    return 1;
  }
  void MonitorProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override {
    if (monitor) monitor(runFlag, wakeEvent);
  }
  void CleanupProc(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent) override {
    if (cleanup) cleanup(runFlag, wakeEvent);
  }

  // Replaces the sequence as given, without filtering.
  void ForceSequence(const DiskList& letters) {
    std::lock_guard<RecursiveLock> hold(m_csSequence);
    PublishDiskSequence(letters);
  }
  using CBaseDiskSpaceMgr::DiskSequence;
  using CBaseDiskSpaceMgr::SequenceLock;
  RecursiveLock& KeyLock() { return m_csKey; }
  // The root-directory flag as the scan takes it.
  std::string RootFlag() const {
    char flag[kRootFlagSize];
    CopyRootFlag(flag);
    return flag;
  }
  void SetKeyCounter(int32_t value) { m_nKeyCounter = value; }
  void WakeCleanup() { WakeCleanupThread(); }
};

// True when another thread can take `lock` at once (so nobody holds it).
inline bool LockIsFree(RecursiveLock& lock) {
  bool free = false;
  std::thread probe([&] {
    if (lock.try_lock()) {
      free = true;
      lock.unlock();
    }
  });
  probe.join();
  return free;
}

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_TEST_MANAGER_H_
