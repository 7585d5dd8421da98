// The platform every suite runs the library over: it forwards each call to a real backend
// and fakes, fails, counts and records what a test asks for. A suite that needs a one-off
// override derives from it.
//
// - Space: free and total space per drive letter. Each file deleted on a drive may give
//   back a chosen number of megabytes, at once or only once the drive is flushed, so that
//   a purge frees room the way it does on a small real volume, or on a file system that
//   returns space late; what writers take may likewise show only at the next flush.
// - Drives: discovery replaced by chosen letters, drive types and system directory.
// - Files: Windows' read-only rules played on either build; chosen deletions failing.
// - Threads and events: creation refused, waits failing; what the thread boxes made,
//   signalled, joined and released, counted.
// - The Nth call failing (ArmFailure), for sweeps that fail every call of an operation in
//   turn.
// - Records: a log of every directory opened, deletion, creation, attribute change and
//   pause; the files removed; the listings started; the drive roots asked for; the waits
//   with a time-out and without.
//
// The directory handles it hands out wrap the backend's with the directory's path in the
// library's form ("G:\" for a drive root, "G:\Data1\2026-01-01" below it), so that calls
// are failed, logged and counted by path.
//
// No allocation failure gets out of it, as none gets out of a backend (a program may sweep
// allocation failures through it): a path that cannot be made fails the call that needed
// it, and what cannot be recorded is not. Every method may be called from any thread;
// hooks are set while no other thread uses the platform.
#ifndef DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
#define DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace diskspace {
namespace testing {

// One call that reached the platform, in order.
struct PlatformCall {
  // "open", "remove-file", "remove-dir", "make-dir", "change", "lift", "restore", "pause"
  std::string op;
  std::string path;  // of a directory opened, or of the entry acted on
  uint32_t attributes = 0;  // for "change"
  bool ok = false;
};

class FaultyPlatform : public PlatformWrapper {
 public:
  // A wait without a time-out (only the single-disk cleanup thread waits so: each one
  // begins a new series of purge passes, or ends the thread), with what had been done when
  // it began.
  struct WaitMark {
    std::size_t removed = 0;  // files removed before the wait began
    int attempts = 0;         // file deletions asked for before the wait began
  };

  explicit FaultyPlatform(Platform& target = Platform::Default()) : PlatformWrapper(target) {}

  // ---- Space ----
  // A drive given a free figure and no total gets a total far above it, so that it counts
  // as measured; SetTotalBytes(letter, 0) makes one whose total reads 0.
  void SetFreeBytes(char letter, uint64_t bytes);
  void SetFreeMB(char letter, uint64_t megabytes) { SetFreeBytes(letter, megabytes << 20); }
  void SetTotalBytes(char letter, uint64_t bytes);
  // The free megabytes set for `letter`, with what deletions gave back since.
  uint64_t FreeMB(char letter) const;
  // The letter's queries fail until set again.
  void FailSpace(char letter);
  // Every file deleted on `letter` from now on frees `megabytes`.
  void CreditPerFile(char letter, uint64_t megabytes);
  // The same, but the space shows only once the volume is flushed, as on file systems that
  // return it at their next commit; SpaceAccountingOf tells kAtCommit when `tellsItIsLate`,
  // else kAtOnce (a file system that returns space late without saying so).
  void CreditOnFlush(char letter, uint64_t megabytes, bool tellsItIsLate);
  // What SpaceAccountingOf tells of the letter: kAtOnce for a drive given a free figure
  // or a credit, unless set.
  void SetSpaceAccounting(char letter, SpaceAccounting accounting);
  // A change of the free space (megabytes taken by writers when negative) that shows only
  // at the next flush of the drive.
  void ChangeOnFlush(char letter, int64_t megabytes);
  // Flushes of the letter fail (and show nothing) until `fail` is false again.
  void FailFlushes(char letter, bool fail);
  // Flushes of a drive given a free figure or a credit.
  int Flushes(char letter) const;
  // Drive names ("D:") that the space queries were asked for, in order.
  std::vector<std::string> SpaceQueries() const;
  void ClearSpaceQueries();

  // ---- Drives ----
  // Replaces discovery: `fixed` and `other` letters exist, with the fixed or removable
  // type; the system directory is "<systemDrive>:\WINDOWS\system32".
  void SetDrives(const std::string& fixed, const std::string& other, char systemDrive);
  void FailSystemDirectory();

  // ---- Files ----
  // The path reports bit 0x01 until an attribute change clears it. As the backends do, a
  // deletion or removal of the path itself ignores the bit.
  void MarkReadOnly(const std::string& path);
  // The POSIX rule as well: a directory marked read-only keeps its entries, files and
  // sub-directories, until LiftEntryProtection lifts its mark (RestoreProtection puts the
  // mark back).
  void KeepEntriesOfReadOnlyDirectories() { posixDirectories_.store(true); }
  // RemoveFileAt fails for every path that contains `fragment`.
  void FailDeletesContaining(const std::string& fragment);

  // ---- Threads and events ----
  void FailNextThreads(int count) { threadFailures_.store(count); }
  void FailEvents(bool fail) { failEvents_.store(fail); }
  // Every wait on an event fails at once, as waits on a broken handle do.
  void FailWaits(bool fail) { failWaits_.store(fail); }

  // ---- The Nth call failing ----
  // Of the calls that can report a failure, the one after `n` more (0: the next one) fails,
  // once, whichever thread makes it, the way the backend's fails:
  //   - a directory, a thread or an event is not made; a listing ends early; an entry is
  //     not found; a deletion, creation or attribute change fails; a path's attributes or
  //     a drive's space cannot be read or the drive is not flushed; a join ends unjoined
  //     and a wait unsignalled, both at once;
  //   - drive discovery finds no drive, a drive's type is unknown, the system directory
  //     cannot be read;
  //   - the check for a volume's root cannot confirm that it is none, so the caller must
  //     refuse.
  // Calls that report nothing (closes, rewinds, pauses, signals, releases) and the question
  // how a drive accounts space never fail.
  void ArmFailure(int n);
  // Disarms; true when the armed failure fired.
  bool DisarmFailure();
  // The call that failed and its path ("LookUp G:\Data1\2026-01-01"); empty when none did.
  std::string FailedCall() const;
  // Just its path ("G:\Data1\2026-01-01", "G:" for a space query).
  std::string FailedPath() const;

  // ---- Counts ----
  int OpenDirectoryCount() const { return openDirectories_.load(); }  // open now
  int PauseCount() const { return pauses_.load(); }
  int RemoveFileCalls() const { return removeFileCalls_.load(); }
  int ThreadsCreated() const { return threadsCreated_.load(); }
  int ThreadsReleased() const { return threadsReleased_.load(); }
  int Joins() const { return joins_.load(); }
  uint32_t LastJoinWait() const { return lastJoinWait_.load(); }
  int EventsCreated() const { return eventsCreated_.load(); }
  int EventsReleased() const { return eventsReleased_.load(); }
  int Signals() const { return signals_.load(); }
  int TimedWaits() const { return timedWaits_.load(); }  // the monitors' ticks
  std::vector<WaitMark> UntimedWaits() const;
  std::size_t UntimedWaitCount() const;

  // ---- Records ----
  std::vector<PlatformCall> Calls() const;
  std::vector<PlatformCall> Calls(const std::string& op) const;
  // The files removed, in order.
  std::vector<std::string> Removed() const;
  std::size_t RemovedCount() const;
  // Paths of every directory whose listing started, in order ("G:\" for a drive's root).
  std::vector<std::string> Listings() const;
  long ListingCount() const { return listingsStarted_.load(); }
  // Forgets the listings and the drive roots asked for.
  void ClearListings();
  // Drive roots asked for ("G:\"), opened or not, in order.
  std::vector<std::string> DriveRootsOpened() const;

  // ---- Hooks, each called with a path on the calling thread ----
  using Hook = std::function<void(const std::string& path)>;
  // As a directory's listing starts, before its first entry is read.
  void OnListingStart(Hook hook) { listingHook_ = std::move(hook); }
  // Before a drive's root ("G:\") is opened.
  void OnDriveRootOpen(Hook hook) { rootHook_ = std::move(hook); }
  // Before a file is deleted.
  void OnFileRemoval(Hook hook) { removalHook_ = std::move(hook); }
  // Before a drive ("G:") is flushed.
  void OnVolumeFlush(Hook hook) { flushHook_ = std::move(hook); }

  uint32_t LogicalDriveMask() override;
  int DriveType(const char* root) override;
  bool SystemDirectory(char* buffer, std::size_t size) override;
  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override;
  SpaceAccounting SpaceAccountingOf(const char* drive) override;
  bool FlushVolume(const char* drive) override;
  DirectoryHandle* OpenDirectory(const char* path) override;
  DirectoryHandle* OpenDriveRoot(char letter) override;
  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override;
  void CloseDirectory(DirectoryHandle* directory) override;
  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override;
  void RewindDirectory(DirectoryHandle* directory) override;
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override;
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override;
  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override;
  bool LiftEntryProtection(DirectoryHandle* directory, uint32_t* saved) override;
  void RestoreProtection(DirectoryHandle* directory, uint32_t saved) override;
  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override;
  bool IsVolumeRoot(DirectoryHandle* directory) override;
  bool MakeDir(const char* path) override;
  uint32_t Attributes(const char* path) override;
  void Pause(uint32_t milliseconds) override;
  ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) override;
  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override;
  void ReleaseThread(ThreadHandle* thread) override;
  EventHandle* NewEvent() override;
  void SignalEvent(EventHandle* event) override;
  bool WaitEvent(EventHandle* event, uint32_t milliseconds) override;
  void ReleaseEvent(EventHandle* event) override;

 protected:
  // The library path of a directory this platform opened, and of an entry in it.
  static const std::string& PathOf(DirectoryHandle* directory);
  static std::string PathIn(DirectoryHandle* directory, const char* name);

 private:
  struct Tracked;
  struct Space {
    bool failed = false;
    bool hasFree = false;
    bool hasTotal = false;
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
    uint64_t creditMB = 0;       // per file deleted, at once
    uint64_t lateCreditMB = 0;   // per file deleted, at the next flush
    int64_t pendingMB = 0;       // deleted or written, not shown yet
    SpaceAccounting accounting = SpaceAccounting::kAtOnce;
    bool failFlushes = false;
    int flushes = 0;
  };

  // A copy of a record, taken under the lock.
  template <typename Value>
  Value Locked(const Value& value) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return value;
  }
  void EditSpace(char letter, const std::function<void(Space&)>& edit);
  Space SpaceOf(char letter) const;
  DirectoryHandle* Track(DirectoryHandle* inner, std::string path);
  static DirectoryHandle* Inner(DirectoryHandle* directory);
  // True when this call is the armed one; it is then recorded with `call` and `path`.
  bool Fails(const char* call, std::string_view path = std::string_view());
  bool FailsIn(const char* call, DirectoryHandle* directory, const char* name);
  bool FakesSpaceOf(const char* drive, Space* space) const;
  void Credit(const std::string& path);
  bool IsMarked(std::string_view path) const;
  bool KeptByItsDirectory(DirectoryHandle* directory) const;
  bool DeleteFailsByFragment(const std::string& path) const;
  void Log(const char* op, std::string_view path, uint32_t attributes, bool ok);
  void Record(std::vector<std::string>& into, std::string_view path);

  mutable std::mutex mutex_;  // guards everything below that is not atomic
  std::map<char, Space> space_;  // by upper-case letter
  std::vector<std::string> spaceQueries_;
  bool fakeDrives_ = false;
  std::string fixedDrives_;
  std::string otherDrives_;
  char systemDrive_ = 'C';
  bool failSystemDirectory_ = false;
  std::vector<std::string> failingDeletes_;
  std::set<std::string, std::less<>> readOnly_;
  std::vector<PlatformCall> calls_;
  std::vector<std::string> removed_;
  std::vector<std::string> listings_;
  std::vector<std::string> roots_;
  std::vector<WaitMark> untimedWaits_;
  std::string failedCall_;
  std::string failedPath_;

  std::atomic<bool> hasReadOnlyMarks_{false};  // a LookUp makes no path while there are none
  std::atomic<bool> posixDirectories_{false};
  std::atomic<int> armedCountdown_{-1};
  std::atomic<bool> armedFired_{false};
  std::atomic<int> openDirectories_{0};
  std::atomic<int> pauses_{0};
  std::atomic<int> removeFileCalls_{0};
  std::atomic<int> threadFailures_{0};
  std::atomic<bool> failEvents_{false};
  std::atomic<bool> failWaits_{false};
  std::atomic<int> threadsCreated_{0};
  std::atomic<int> threadsReleased_{0};
  std::atomic<int> joins_{0};
  std::atomic<uint32_t> lastJoinWait_{0};
  std::atomic<int> eventsCreated_{0};
  std::atomic<int> eventsReleased_{0};
  std::atomic<int> signals_{0};
  std::atomic<int> timedWaits_{0};
  std::atomic<long> listingsStarted_{0};

  Hook listingHook_;
  Hook rootHook_;
  Hook removalHook_;
  Hook flushHook_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
