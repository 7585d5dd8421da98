// A FaultyPlatform that also counts what the thread boxes ask of the platform (events made,
// signalled and released, threads released, joins and their waits) and records the
// directories whose listings the scan starts. A test may hook the start of a listing, to
// clear a run flag at a chosen point of a scan. Counters may be read from any thread; the hook is set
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

  // Paths of every directory whose listing started, in order ("G:\" for a drive's root).
  std::vector<std::string> Listings() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return listings_;
  }
  void ClearListings() {
    std::lock_guard<std::mutex> hold(mutex_);
    listings_.clear();
    roots_.clear();
  }
  // Called with a directory's path as its listing starts, before the first entry is read.
  void OnListingStart(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }
  // Drive roots asked for ("G:\"), opened or not, in order.
  std::vector<std::string> DriveRootsOpened() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return roots_;
  }
  // Called with "G:\" before a drive's root is opened.
  void OnDriveRootOpen(std::function<void(const std::string&)> hook) {
    rootHook_ = std::move(hook);
  }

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
  DirectoryHandle* OpenDriveRoot(char letter) override {
    const std::string root = std::string(1, letter) + ":\\";
    {
      std::lock_guard<std::mutex> hold(mutex_);
      roots_.push_back(root);
    }
    if (rootHook_) rootHook_(root);
    return FaultyPlatform::OpenDriveRoot(letter);
  }
  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override {
    joins_.fetch_add(1);
    lastJoinWait_.store(milliseconds);
    return FaultyPlatform::JoinThread(thread, milliseconds);
  }
 protected:
  void OnListing(const std::string& path) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      listings_.push_back(path);
    }
    if (hook_) hook_(path);
  }

 private:
  std::atomic<int> eventsCreated_{0};
  std::atomic<int> eventsReleased_{0};
  std::atomic<int> signals_{0};
  std::atomic<int> threadsReleased_{0};
  std::atomic<int> joins_{0};
  std::atomic<uint32_t> lastJoinWait_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> listings_;
  std::vector<std::string> roots_;
  std::function<void(const std::string&)> hook_;
  std::function<void(const std::string&)> rootHook_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_COUNTING_PLATFORM_H_
