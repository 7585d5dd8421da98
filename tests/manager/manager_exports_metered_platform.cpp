/*
 * Simulates drives whose free space grows as files are deleted, and records what the manager's
 * threads do, so that tests can wait for progress and check it. A successful removal either raises
 * the letter's free space at once or adds to a pending amount that the next FlushVolume makes
 * visible. The per-letter maps and the logs share one mutex, while the counts of timed waits and
 * joins are atomics that pollers read without it. WaitUntil and AwaitTicks poll such state, and
 * DeleteReports can park a deleting thread inside its callback until the test lets it go.
 */
#include "manager_exports_metered_platform.h"

#include <thread>

namespace diskspace {
namespace testing {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void MeteredPlatform::SetFree(char letter, uint64_t megabytes) {
  std::lock_guard<std::mutex> hold(meterMutex_);
  free_[Upper(letter)] = megabytes;
  // Done under the lock, so that concurrent changes reach the base platform in the same order as
  // the map.
  SetFreeMB(letter, megabytes);
}

uint64_t MeteredPlatform::Free(char letter) const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  auto it = free_.find(Upper(letter));
  return it == free_.end() ? 0 : it->second;
}

void MeteredPlatform::CreditPerFile(char letter, uint64_t megabytes) {
  std::lock_guard<std::mutex> hold(meterMutex_);
  credit_[Upper(letter)] = megabytes;
}

std::vector<std::string> MeteredPlatform::Removed() const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  return removed_;
}

std::size_t MeteredPlatform::RemovedCount() const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  return removed_.size();
}

std::vector<MeteredPlatform::WaitMark> MeteredPlatform::UntimedWaits() const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  return untimedWaits_;
}

std::size_t MeteredPlatform::UntimedWaitCount() const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  return untimedWaits_.size();
}

DirectoryHandle* MeteredPlatform::OpenDriveRoot(char letter) {
  // Runs without the lock, so the hook may itself call SetFree or the other locking methods.
  if (beforeDriveRoot) beforeDriveRoot();
  return FaultyPlatform::OpenDriveRoot(letter);
}

bool MeteredPlatform::RemoveFileAt(DirectoryHandle* directory, const char* name) {
  if (beforeFileRemoval) beforeFileRemoval();
  // A failed removal earns no credit and isn't logged.
  if (!FaultyPlatform::RemoveFileAt(directory, name)) return false;
  const std::string path = PathIn(directory, name);
  std::lock_guard<std::mutex> hold(meterMutex_);
  removed_.push_back(path);
  const char letter = Upper(path[0]);
  auto credit = credit_.find(letter);
  if (credit != credit_.end() && credit->second != 0) {
    // With 100 MB free and a credit of 50, two deletions leave 200. A letter that was never set
    // starts from 0.
    uint64_t& free = free_[letter];
    free += credit->second;
    SetFreeMB(letter, free);
  }
  auto late = lateCredit_.find(letter);
  // Adds up between flushes: three files at 40 MB leave 120 pending.
  if (late != lateCredit_.end()) pending_[letter] += late->second;
  return true;
}

void MeteredPlatform::CreditOnFlush(char letter, uint64_t megabytes, bool tellsItIsLate) {
  std::lock_guard<std::mutex> hold(meterMutex_);
  lateCredit_[Upper(letter)] = megabytes;
  tellsLate_[Upper(letter)] = tellsItIsLate;
}

int MeteredPlatform::Flushes(char letter) const {
  std::lock_guard<std::mutex> hold(meterMutex_);
  auto it = flushes_.find(Upper(letter));
  return it == flushes_.end() ? 0 : it->second;
}

bool MeteredPlatform::ReturnsSpaceLate(const char* drive) {
  std::lock_guard<std::mutex> hold(meterMutex_);
  auto it = tellsLate_.find(Upper(drive[0]));
  return it != tellsLate_.end() && it->second;
}

void MeteredPlatform::FlushVolume(const char* drive) {
  const char letter = Upper(drive[0]);
  std::lock_guard<std::mutex> hold(meterMutex_);
  // Counted even when nothing is pending.
  ++flushes_[letter];
  auto pending = pending_.find(letter);
  if (pending == pending_.end() || pending->second == 0) return;
  uint64_t& free = free_[letter];
  free += pending->second;
  // Cleared so that the next flush doesn't add the same space again.
  pending->second = 0;
  SetFreeMB(letter, free);
}

bool MeteredPlatform::WaitEvent(EventHandle* event, uint32_t milliseconds) {
  if (milliseconds == kWaitForever) {
    std::lock_guard<std::mutex> hold(meterMutex_);
    // Logged before blocking, so a test sees the mark while the thread is still waiting.
    untimedWaits_.push_back(WaitMark{removed_.size(), RemoveFileCalls()});
  } else {
    timedWaits_.fetch_add(1);
  }
  return FaultyPlatform::WaitEvent(event, milliseconds);
}

bool MeteredPlatform::JoinThread(ThreadHandle* thread, uint32_t milliseconds) {
  // Counted before blocking, so Joins() already includes a stop that is still waiting for its
  // thread.
  joins_.fetch_add(1);
  return FaultyPlatform::JoinThread(thread, milliseconds);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool AwaitTicks(const MeteredPlatform& platform, int ticks) {
  // The extra one covers a tick already under way. With 7 waits so far and ticks = 2 the target is
  // 10: wait 8 may end a tick begun before the call, while 9 and 10 end two that began after it.
  const int target = platform.TimedWaits() + ticks + 1;
  return WaitUntil([&] { return platform.TimedWaits() >= target; });
}

void DISK_CALL DeleteReports::Record(const char* path, DISK_USERVALUE self) {
  auto* reports = reinterpret_cast<DeleteReports*>(self);
  std::unique_lock<std::mutex> hold(reports->mutex_);
  // Stored before any hold, so Count() includes the report that is being held.
  reports->paths_.emplace_back(path);
  if (reports->hold_) {
    reports->waiting_.fetch_add(1);
    // Waiting gives up the mutex, so Paths(), Count() and Release() still work meanwhile.
    reports->released_.wait(hold, [&] { return !reports->hold_; });
    reports->waiting_.fetch_sub(1);
  }
}

std::vector<std::string> DeleteReports::Paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return paths_;
}

std::size_t DeleteReports::Count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return paths_.size();
}

void DeleteReports::HoldReports() {
  std::lock_guard<std::mutex> hold(mutex_);
  hold_ = true;
}

void DeleteReports::Release() {
  {
    // Changed under the mutex, or a report between its check of hold_ and its wait could miss the
    // notification and sleep on.
    std::lock_guard<std::mutex> hold(mutex_);
    hold_ = false;
  }
  released_.notify_all();
}

}  // namespace testing
}  // namespace diskspace
