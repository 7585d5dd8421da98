// A platform for tests: forwards to a real backend and fakes or fails what a test asks for.
//
// Free and total space can be set per drive letter (in bytes or megabytes), drive
// discovery can be replaced by a chosen mask, drive types and system directory, deletions
// of chosen paths can be made to fail, and thread or event creation can be refused. It
// also counts what the core asked of it, so that tests can check that every directory that
// was opened was closed again.
//
// The directory handles it hands out wrap the backend's with the directory's path in the
// library's form ("G:\" for a drive root, "G:\Data1\2026-01-01" below it), so that
// subclasses can fail, log or count calls by path: PathOf and PathIn give them. Every method
// is safe to call from any thread.
#ifndef DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
#define DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace diskspace {
namespace testing {

class FaultyPlatform : public PlatformWrapper {
 public:
  explicit FaultyPlatform(Platform& target = Platform::Default()) : PlatformWrapper(target) {}

  // ---- Space ----
  // A drive given a free figure and no total gets a total far above it, so that it counts
  // as measured; SetTotalBytes(letter, 0) makes one whose total reads 0.
  void SetFreeBytes(char letter, uint64_t bytes);
  void SetFreeMB(char letter, uint64_t megabytes) { SetFreeBytes(letter, megabytes << 20); }
  void SetTotalBytes(char letter, uint64_t bytes);
  // The letter's queries fail until set again.
  void FailSpace(char letter);
  // Drive names ("D:") that the space queries were asked for, in order.
  std::vector<std::string> SpaceQueries() const;
  void ClearSpaceQueries();

  // ---- Drives ----
  // Replaces discovery: `fixed` and `other` letters exist, with the fixed or removable
  // type; the system directory is "<systemDrive>:\WINDOWS\system32".
  void SetDrives(const std::string& fixed, const std::string& other, char systemDrive);
  void FailSystemDirectory();

  // ---- Files ----
  // RemoveFileAt fails for every path that contains `fragment`.
  void FailDeletesContaining(const std::string& fragment);
  // Directories open now.
  int OpenDirectoryCount() const { return openDirectories_.load(); }
  int PauseCount() const { return pauses_.load(); }
  int RemoveFileCalls() const { return removeFileCalls_.load(); }

  // ---- Threads and events ----
  void FailNextThreads(int count) { threadFailures_.store(count); }
  void FailEvents(bool fail) { failEvents_.store(fail); }
  int ThreadsCreated() const { return threadsCreated_.load(); }

  uint32_t LogicalDriveMask() override;
  int DriveType(const char* root) override;
  bool SystemDirectory(char* buffer, std::size_t size) override;
  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override;
  DirectoryHandle* OpenDirectory(const char* path) override;
  DirectoryHandle* OpenDriveRoot(char letter) override;
  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override;
  void CloseDirectory(DirectoryHandle* directory) override;
  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override;
  void RewindDirectory(DirectoryHandle* directory) override;
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override;
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override;
  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override;
  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override;
  bool IsVolumeRoot(DirectoryHandle* directory) override;
  void Pause(uint32_t milliseconds) override;
  ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) override;
  EventHandle* NewEvent() override;

 protected:
  // The library path of a directory this platform opened, and of an entry in it.
  static const std::string& PathOf(DirectoryHandle* directory);
  static std::string PathIn(DirectoryHandle* directory, const char* name);
  // Called with a directory's path when a listing of it starts (its first entry is read,
  // after it was opened or rewound).
  virtual void OnListing(const std::string& path) { (void)path; }

 private:
  struct Tracked;
  DirectoryHandle* Track(DirectoryHandle* inner, std::string path);
  static DirectoryHandle* Inner(DirectoryHandle* directory);

  struct Space {
    bool failed = false;
    bool hasFree = false;
    bool hasTotal = false;
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
  };

  mutable std::mutex mutex_;
  std::map<char, Space> space_;  // by upper-case letter
  std::vector<std::string> spaceQueries_;
  bool fakeDrives_ = false;
  std::string fixedDrives_;
  std::string otherDrives_;
  char systemDrive_ = 'C';
  bool failSystemDirectory_ = false;
  std::vector<std::string> failingDeletes_;

  std::atomic<int> openDirectories_{0};
  std::atomic<int> pauses_{0};
  std::atomic<int> removeFileCalls_{0};
  std::atomic<int> threadFailures_{0};
  std::atomic<bool> failEvents_{false};
  std::atomic<int> threadsCreated_{0};
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
