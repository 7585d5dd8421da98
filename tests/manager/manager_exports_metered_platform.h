// A FaultyPlatform whose drives behave like small volumes for the manager suites: each
// letter's free megabytes are what the test set, raised by a chosen amount for every file
// that is deleted on it, so that a purge frees room the way it would on a real drive.
//
// It also keeps what the suites look at: the files removed, in order, the waits without a
// time-out (only the single-disk cleanup thread waits so; each one begins a new series of
// purge passes, or ends the thread) with what had been removed and attempted when each
// began, the timed waits (the monitor's ticks) and the joins of stopping threads.
//
// Every method may be called from any thread.
#ifndef DISKSPACE_TESTS_MANAGER_MANAGER_EXPORTS_METERED_PLATFORM_H_
#define DISKSPACE_TESTS_MANAGER_MANAGER_EXPORTS_METERED_PLATFORM_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "diskspace.h"
#include "support/faulty_platform.h"

namespace diskspace {
namespace testing {

class MeteredPlatform : public FaultyPlatform {
 public:
  struct WaitMark {
    std::size_t removed = 0;  // files removed before the wait began
    int attempts = 0;         // file deletions asked for before the wait began
  };

  MeteredPlatform() = default;

  void SetFree(char letter, uint64_t megabytes);
  uint64_t Free(char letter) const;
  // Every file deleted on `letter` from now on frees `megabytes`.
  void CreditPerFile(char letter, uint64_t megabytes);
  // The same, but the space shows only once the volume is flushed, as on file systems that
  // return it at their next commit; `tellsItIsLate` is what ReturnsSpaceLate answers (a
  // file system that returns space late without saying so when it is false).
  void CreditOnFlush(char letter, uint64_t megabytes, bool tellsItIsLate);
  int Flushes(char letter) const;

  std::vector<std::string> Removed() const;
  std::size_t RemovedCount() const;
  std::vector<WaitMark> UntimedWaits() const;
  std::size_t UntimedWaitCount() const;
  int TimedWaits() const { return timedWaits_.load(); }
  int Joins() const { return joins_.load(); }

  // Called on the calling thread before a drive's root is opened, and before a file is
  // deleted; set while no other thread uses the platform.
  std::function<void()> beforeDriveRoot;
  std::function<void()> beforeFileRemoval;

  DirectoryHandle* OpenDriveRoot(char letter) override;
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override;
  bool ReturnsSpaceLate(const char* drive) override;
  void FlushVolume(const char* drive) override;
  bool WaitEvent(EventHandle* event, uint32_t milliseconds) override;
  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override;

 private:
  mutable std::mutex meterMutex_;
  std::map<char, uint64_t> free_;
  std::map<char, uint64_t> credit_;
  std::map<char, uint64_t> lateCredit_;  // per file, shown at the next flush
  std::map<char, uint64_t> pending_;     // deleted, not shown yet
  std::map<char, bool> tellsLate_;
  std::map<char, int> flushes_;
  std::vector<std::string> removed_;
  std::vector<WaitMark> untimedWaits_;
  std::atomic<int> timedWaits_{0};
  std::atomic<int> joins_{0};
};

// Polls `done` every millisecond or so until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits until `ticks` monitor ticks that began after the call have ended: a tick has
// ended when the wait after it has begun.
bool AwaitTicks(const MeteredPlatform& platform, int ticks);

// The host's side of the delete-file callback: every path reported, in order.
class DeleteReports {
 public:
  static void DISK_CALL Record(const char* path, DISK_USERVALUE self);
  DISK_USERVALUE value() { return reinterpret_cast<DISK_USERVALUE>(this); }

  std::vector<std::string> Paths() const;
  std::size_t Count() const;
  // Blocks each report (the deleting thread) until Release(); Held() tells that one waits.
  void HoldReports();
  void Release();
  bool Held() const { return waiting_.load() > 0; }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  bool hold_ = false;
  std::atomic<int> waiting_{0};
  std::condition_variable released_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_MANAGER_EXPORTS_METERED_PLATFORM_H_
