// A FaultyPlatform that also counts what the thread boxes ask of the platform (events made,
// signalled and released, threads released, joins and their waits) and records the search
// patterns that the scan opens. A test may hook the opening of a search, to clear a run
// flag at a chosen point of a scan. Counters may be read from any thread; the hook is set
// while no other thread uses the platform.
#ifndef DISKSPACE_TESTS_MANAGER_COUNTING_PLATFORM_H_
#define DISKSPACE_TESTS_MANAGER_COUNTING_PLATFORM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/faulty_platform.h"

namespace diskspace {
namespace testing {

class CountingPlatform : public FaultyPlatform {
 public:
  CountingPlatform() = default;

  int EventsCreated() const { return eventsCreated_.load(); }
  int EventsReleased() const { return eventsReleased_.load(); }
  int Signals() const { return signals_.load(); }
  int ThreadsReleased() const { return threadsReleased_.load(); }
  int Joins() const { return joins_.load(); }
  uint32_t LastJoinWait() const { return lastJoinWait_.load(); }

  // Patterns of every search opened (successfully or not), in order.
  std::vector<std::string> Searches() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return searches_;
  }
  void ClearSearches() {
    std::lock_guard<std::mutex> hold(mutex_);
    searches_.clear();
  }
  // Called with each pattern before the search is opened.
  void OnOpenSearch(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }

  EventHandle* NewEvent() override {
    EventHandle* event = FaultyPlatform::NewEvent();
    if (event != nullptr) eventsCreated_.fetch_add(1);
    return event;
  }
  void ReleaseEvent(EventHandle* event) override {
    eventsReleased_.fetch_add(1);
    FaultyPlatform::ReleaseEvent(event);
  }
  void SignalEvent(EventHandle* event) override {
    signals_.fetch_add(1);
    FaultyPlatform::SignalEvent(event);
  }
  void ReleaseThread(ThreadHandle* thread) override {
    threadsReleased_.fetch_add(1);
    FaultyPlatform::ReleaseThread(thread);
  }
  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override {
    joins_.fetch_add(1);
    lastJoinWait_.store(milliseconds);
    return FaultyPlatform::JoinThread(thread, milliseconds);
  }
  SearchHandle* OpenSearch(const char* pattern, FindEntry* entry) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      searches_.emplace_back(pattern);
    }
    if (hook_) hook_(pattern);
    return FaultyPlatform::OpenSearch(pattern, entry);
  }

 private:
  std::atomic<int> eventsCreated_{0};
  std::atomic<int> eventsReleased_{0};
  std::atomic<int> signals_{0};
  std::atomic<int> threadsReleased_{0};
  std::atomic<int> joins_{0};
  std::atomic<uint32_t> lastJoinWait_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> searches_;
  std::function<void(const std::string&)> hook_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_COUNTING_PLATFORM_H_
