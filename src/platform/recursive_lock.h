// A mutual-exclusion lock that the thread holding it may enter again: a critical section on
// Windows, a recursive pthread mutex elsewhere. It meets the standard Lockable requirements,
// so std::lock_guard and std::unique_lock hold it on every way out of a scope.
#ifndef DISKSPACE_PLATFORM_RECURSIVE_LOCK_H_
#define DISKSPACE_PLATFORM_RECURSIVE_LOCK_H_

namespace diskspace {

class RecursiveLock {
 public:
  RecursiveLock();
  ~RecursiveLock();
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock();
  void unlock();
  bool try_lock();

 private:
  // Room for the backend's native lock, so that this header needs no OS header.
  alignas(8) unsigned char storage_[64];
};

}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_RECURSIVE_LOCK_H_
