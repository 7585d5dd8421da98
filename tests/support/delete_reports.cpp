/*
 * Gathers the reported paths under one mutex and can park the reporting thread, so that a test can
 * inspect the list while a report is held.
 */
#include "support/delete_reports.h"

#include <algorithm>

namespace diskspace {
namespace testing {

void DISK_CALL DeleteReports::Record(const char* path, DISK_USERVALUE self) {
  auto* reports = reinterpret_cast<DeleteReports*>(self);
  {
    std::unique_lock<std::mutex> hold(reports->mutex_);
    reports->paths_.emplace_back(path);
    if (reports->hold_) {
      reports->waiting_.fetch_add(1);
      // Waiting gives up the mutex, so Paths() and Count() still answer and Release() can clear
      // hold_.
      reports->released_.wait(hold, [&] { return !reports->hold_; });
      reports->waiting_.fetch_sub(1);
    }
  }
  // Called with the mutex free, so the hook may itself call Paths() or Release().
  if (reports->onReport) reports->onReport(path);
}

std::vector<std::string> DeleteReports::Paths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return paths_;
}

std::vector<std::string> DeleteReports::Sorted() const {
  std::vector<std::string> sorted = Paths();
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

std::multiset<std::string> DeleteReports::Set() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::multiset<std::string>(paths_.begin(), paths_.end());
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
    std::lock_guard<std::mutex> hold(mutex_);
    hold_ = false;
  }
  // Wakes every parked report; each rechecks hold_ under the mutex before going on.
  released_.notify_all();
}

}  // namespace testing
}  // namespace diskspace
