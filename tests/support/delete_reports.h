// The host's side of the delete-file callback: every path the library reports, in order.
// Hand the library Record with value() as the user value: a report that came with another
// user value would land elsewhere and be missed.
#ifndef DISKSPACE_TESTS_SUPPORT_DELETE_REPORTS_H_
#define DISKSPACE_TESTS_SUPPORT_DELETE_REPORTS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"

namespace diskspace {
namespace testing {

class DeleteReports {
 public:
  static void DISK_CALL Record(const char* path, DISK_USERVALUE self);
  DISK_USERVALUE value() const { return reinterpret_cast<DISK_USERVALUE>(this); }

  std::vector<std::string> Paths() const;
  std::vector<std::string> Sorted() const;
  std::multiset<std::string> Set() const;
  std::size_t Count() const;

  // Runs inside the callback on the reporting thread, after the report is recorded. Set
  // before the reports begin.
  std::function<void(const char* path)> onReport;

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

#endif  // DISKSPACE_TESTS_SUPPORT_DELETE_REPORTS_H_
