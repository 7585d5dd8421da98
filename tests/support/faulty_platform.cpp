/*
 * Sits between the library and a real backend: a call can be faked, refused, counted or recorded
 * here, and is otherwise handed on to the PlatformWrapper base. An override that can fail usually
 * asks Fails first, which draws on one countdown shared by all threads, then looks at the state a
 * test has set, then calls the base and logs the outcome. That state lies behind one mutex that is
 * not recursive. Fails, Log, IsMarked and Credit lock it themselves, so an override leaves its own
 * locked block before it calls them, a hook or the backend. Directory handles given out are
 * Tracked records, which must be unwrapped with Inner before the backend sees them.
 */
#include "support/faulty_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace diskspace {
namespace testing {
namespace {

// Changes ASCII letters only and ignores the locale, so 'g' and 'G' reach the same entry of
// space_.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Runs an assignment that may allocate; false when the allocation failed.
template <typename Assignment>
bool TryAssign(Assignment assign) {
  // Only std::bad_alloc is turned into false; any other exception passes through to the caller.
  try {
    assign();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// "dir\." stands for "dir" itself.
std::string_view WithoutDot(std::string_view path) {
  // "G:\Data1\." becomes "G:\Data1". The size test leaves a bare "\." whole, so the result is
  // never cut down to nothing. The view still points into the caller's characters and must not
  // outlive them.
  if (path.size() > 2 && path.substr(path.size() - 2) == "\\.") path.remove_suffix(2);
  return path;
}

}  // namespace

// ---- Space ----

void FaultyPlatform::EditSpace(char letter, const std::function<void(Space&)>& edit) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The index creates the letter's entry when there is none, and SpaceAccountingOf and FlushVolume
  // treat a drive with an entry as faked, whichever setter made it. `edit` runs with the lock
  // held, so it must not call a method that locks.
  edit(space_[Upper(letter)]);
}

FaultyPlatform::Space FaultyPlatform::SpaceOf(char letter) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = space_.find(Upper(letter));
  // A letter never set reads as a default Space, all zeros, and the lookup adds no entry for it.
  return it == space_.end() ? Space() : it->second;
}

void FaultyPlatform::SetFreeBytes(char letter, uint64_t bytes) {
  EditSpace(letter, [&](Space& space) {
    // A new figure ends an earlier FailSpace. Credits, pending changes and the flush count stay as
    // they were.
    space.failed = false;
    space.hasFree = true;
    space.freeBytes = bytes;
  });
}

void FaultyPlatform::SetTotalBytes(char letter, uint64_t bytes) {
  EditSpace(letter, [&](Space& space) {
    space.failed = false;
    // Setting only a total leaves hasFree false, so DiskSpace still takes the free figure from the
    // backend.
    space.hasTotal = true;
    space.totalBytes = bytes;
  });
}

// The shift rounds down to whole megabytes: 1572864 bytes, one and a half, read as 1.
uint64_t FaultyPlatform::FreeMB(char letter) const { return SpaceOf(letter).freeBytes >> 20; }

void FaultyPlatform::FailSpace(char letter) {
  // The figures are kept, but DiskSpace looks at this flag before it uses them.
  EditSpace(letter, [](Space& space) { space.failed = true; });
}

void FaultyPlatform::CreditPerFile(char letter, uint64_t megabytes) {
  // A credit alone does not make the free figure a faked one: Credit adds to freeBytes, but
  // DiskSpace reports that only after SetFreeBytes has set hasFree.
  EditSpace(letter, [&](Space& space) { space.creditMB = megabytes; });
}

void FaultyPlatform::CreditOnFlush(char letter, uint64_t megabytes, bool tellsItIsLate) {
  EditSpace(letter, [&](Space& space) {
    // The delay comes from this field alone, which Credit adds to pendingMB instead of freeBytes.
    // The accounting value changes only what SpaceAccountingOf answers.
    space.lateCreditMB = megabytes;
    space.accounting = tellsItIsLate ? SpaceAccounting::kAtCommit : SpaceAccounting::kAtOnce;
  });
}

void FaultyPlatform::SetSpaceAccounting(char letter, SpaceAccounting accounting) {
  EditSpace(letter, [&](Space& space) { space.accounting = accounting; });
}

void FaultyPlatform::ChangeOnFlush(char letter, int64_t megabytes) {
  // Changes add up until a flush succeeds: -30 followed by 10 leaves -20 pending.
  EditSpace(letter, [&](Space& space) { space.pendingMB += megabytes; });
}

void FaultyPlatform::FailFlushes(char letter, bool fail) {
  EditSpace(letter, [&](Space& space) { space.failFlushes = fail; });
}

int FaultyPlatform::Flushes(char letter) const { return SpaceOf(letter).flushes; }

std::vector<std::string> FaultyPlatform::SpaceQueries() const { return Locked(spaceQueries_); }

void FaultyPlatform::ClearSpaceQueries() {
  std::lock_guard<std::mutex> hold(mutex_);
  spaceQueries_.clear();
}

// The faked figures of `drive` ("D:") into `space`; false when none are faked for it, so
// that it is measured as the backend measures it. Called with the lock held.
bool FaultyPlatform::FakesSpaceOf(const char* drive, Space* space) const {
  auto it = space_.find(Upper(drive[0]));
  // Only the two-character form is faked; "G:\" goes to the backend even when the letter has an
  // entry.
  if (it == space_.end() || std::strlen(drive) != 2) return false;
  *space = it->second;
  // An entry that holds nothing but credits or an accounting mode does not count as faked space.
  return space->hasFree || space->failed || space->hasTotal;
}

bool FaultyPlatform::DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) {
  constexpr uint64_t kFakeTotal = uint64_t{1} << 40;
  // Asked before the lock is taken, since Fails locks the same mutex when it fires. A query failed
  // here is not added to spaceQueries_.
  if (Fails("DiskSpace", drive)) return false;
  Space space;
  bool faked = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    Record(spaceQueries_, drive);
    // The entry is copied out, so the backend can be asked below without holding the lock.
    faked = FakesSpaceOf(drive, &space);
  }
  if (!faked) return PlatformWrapper::DiskSpace(drive, freeToCaller, total);
  if (space.failed) return false;
  // What is faked comes from here, the rest from the backend.
  uint64_t realFree = 0;
  uint64_t realTotal = 0;
  // The backend is asked only for a figure that is wanted and not faked. With only a total set, a
  // query for free space needs it; with only a free figure set, the total comes from kFakeTotal
  // and it is not needed.
  const bool needReal = (freeToCaller != nullptr && !space.hasFree) ||
                        (total != nullptr && !space.hasTotal && !space.hasFree);
  // The outputs are written only after this point, so a failing query leaves them untouched.
  if (needReal && !PlatformWrapper::DiskSpace(drive, &realFree, &realTotal)) return false;
  if (freeToCaller != nullptr) *freeToCaller = space.hasFree ? space.freeBytes : realFree;
  if (total != nullptr) {
    *total = space.hasTotal ? space.totalBytes : space.hasFree ? kFakeTotal : realTotal;
  }
  return true;
}

SpaceAccounting FaultyPlatform::SpaceAccountingOf(const char* drive) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = space_.find(Upper(drive[0]));
    // Any entry decides the answer, even one made by FailSpace, whose accounting is still the
    // default kAtOnce.
    if (it != space_.end()) return it->second.accounting;
  }
  return PlatformWrapper::SpaceAccountingOf(drive);
}

bool FaultyPlatform::FlushVolume(const char* drive) {
  // Runs without the lock and before the pending change is read, so a hook may call ChangeOnFlush
  // and have this same flush show the change.
  if (flushHook_) flushHook_(drive);
  if (Fails("FlushVolume", drive)) return false;
  bool faked = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = space_.find(Upper(drive[0]));
    if (it != space_.end()) {
      Space& space = it->second;
      faked = true;
      // Counted before the failure test, so flushes refused by FailFlushes are included; one
      // failed by ArmFailure returned earlier and is not.
      ++space.flushes;
      // Leaves pendingMB alone, so the change shows at the first flush that succeeds later.
      if (space.failFlushes) return false;
      // The size is taken without its sign because freeBytes is unsigned. With 100 MB free, a
      // pending -30 leaves 70, while -150 stops at 0 instead of wrapping round to a huge figure.
      const uint64_t change = static_cast<uint64_t>(std::llabs(space.pendingMB)) << 20;
      if (space.pendingMB >= 0) {
        space.freeBytes += change;
      } else {
        space.freeBytes = change > space.freeBytes ? 0 : space.freeBytes - change;
      }
      space.pendingMB = 0;
    }
  }
  // The stored data of a faked drive lies on a real volume all the same, which is flushed;
  // the fake's own figures decide what the flush shows.
  const bool flushed = PlatformWrapper::FlushVolume(drive);
  // For a faked drive the backend's result is ignored.
  return faked || flushed;
}

// A file deleted at `path` gives its drive's credit back.
void FaultyPlatform::Credit(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Recorded before the drive is looked up, so files removed from drives that are not faked are
  // listed too.
  Record(removed_, path);
  auto it = space_.find(Upper(path[0]));
  if (it == space_.end()) return;
  // Megabytes become bytes here: a credit of 5 adds 5242880. The late credit stays in megabytes
  // until FlushVolume applies it.
  it->second.freeBytes += it->second.creditMB << 20;
  it->second.pendingMB += static_cast<int64_t>(it->second.lateCreditMB);
}

// ---- Drives ----

void FaultyPlatform::SetDrives(const std::string& fixed, const std::string& other,
                               char systemDrive) {
  std::lock_guard<std::mutex> hold(mutex_);
  fakeDrives_ = true;
  fixedDrives_ = fixed;
  otherDrives_ = other;
  systemDrive_ = systemDrive;
}

void FaultyPlatform::FailSystemDirectory() {
  std::lock_guard<std::mutex> hold(mutex_);
  failSystemDirectory_ = true;
}

uint32_t FaultyPlatform::LogicalDriveMask() {
  if (Fails("LogicalDriveMask")) return 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fakeDrives_) {
      uint32_t mask = 0;
      // Bit 0 stands for A. Fixed "CD" with other "E" gives 4 + 8 + 16 = 28. The strings must hold
      // letters only, as another character would shift by an amount outside 0 to 25.
      for (char c : fixedDrives_ + otherDrives_) mask |= 1u << (Upper(c) - 'A');
      return mask;
    }
  }
  return PlatformWrapper::LogicalDriveMask();
}

int FaultyPlatform::DriveType(const char* root) {
  if (Fails("DriveType", root)) return kDriveUnknown;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fakeDrives_) {
      char letter = Upper(root[0]);
      // Looked up first, so a letter given in both lists counts as fixed.
      if (fixedDrives_.find(letter) != std::string::npos) return kDriveFixed;
      if (otherDrives_.find(letter) != std::string::npos) return kDriveRemovable;
      return kDriveNoRootDir;
    }
  }
  return PlatformWrapper::DriveType(root);
}

bool FaultyPlatform::SystemDirectory(char* buffer, std::size_t size) {
  if (Fails("SystemDirectory")) return false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Tested before the faked drives, so the failure holds whether or not SetDrives was called.
    if (failSystemDirectory_) return false;
    if (fakeDrives_) {
      int written = std::snprintf(buffer, size, "%c:\\WINDOWS\\system32", systemDrive_);
      // snprintf returns the length it needed, not what it wrote. The path has 19 characters, so a
      // buffer of 19 is refused as cut short and one of 20 is enough.
      return written > 0 && static_cast<std::size_t>(written) < size;
    }
  }
  return PlatformWrapper::SystemDirectory(buffer, size);
}

// ---- The Nth call failing ----

void FaultyPlatform::ArmFailure(int n) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    failedCall_.clear();
    failedPath_.clear();
  }
  armedFired_.store(false);
  // Stored last: from here on a call on any thread may fire, and clearing the flag or the names
  // after that would wipe out a failure that had just been recorded.
  armedCountdown_.store(n);
}

bool FaultyPlatform::DisarmFailure() {
  // A negative count means disarmed. The fired flag and the recorded names stay readable until the
  // next ArmFailure.
  armedCountdown_.store(-1);
  return armedFired_.load();
}

std::string FaultyPlatform::FailedCall() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failedCall_.empty() ? failedCall_ : failedCall_ + " " + failedPath_;
}

std::string FaultyPlatform::FailedPath() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failedPath_;
}

bool FaultyPlatform::Fails(const char* call, std::string_view path) {
  int left = armedCountdown_.load();
  // Each call takes one number from the countdown, and a failed exchange reloads `left` and tries
  // again, so two threads never take the same one. Armed with 2, successive calls see 2, 1 and 0;
  // the third fails and leaves -1, which stops the loop for all later calls.
  while (left >= 0 && !armedCountdown_.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) return false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // If the names cannot be stored the call fails all the same; only the record of it suffers.
    TryAssign([&] {
      failedCall_ = call;
      failedPath_ = path;
    });
  }
  armedFired_.store(true);
  return true;
}

bool FaultyPlatform::FailsIn(const char* call, DirectoryHandle* directory, const char* name) {
  if (armedCountdown_.load() < 0) return false;  // no path is made while nothing is armed
  std::string path;
  // A null name stands for the directory itself. When the path cannot be made, the call still
  // takes its turn in the countdown, with an empty path.
  TryAssign([&] { path = name != nullptr ? PathIn(directory, name) : PathOf(directory); });
  return Fails(call, path);
}

// ---- Files and directories ----

void FaultyPlatform::MarkReadOnly(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  readOnly_.insert(path);
  // Nothing sets this back to false. Once the last mark is gone, LookUp merely goes on making
  // paths that match nothing.
  hasReadOnlyMarks_.store(true);
}

void FaultyPlatform::FailDeletesContaining(const std::string& fragment) {
  std::lock_guard<std::mutex> hold(mutex_);
  failingDeletes_.push_back(fragment);
}

bool FaultyPlatform::IsMarked(std::string_view path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // The set compares with std::less<>, so the view is looked up without building a string, and no
  // allocation can fail here. The match is exact, including letter case.
  return readOnly_.find(WithoutDot(path)) != readOnly_.end();
}

// An entry of a directory marked read-only, where the POSIX rule is played.
bool FaultyPlatform::KeptByItsDirectory(DirectoryHandle* directory) const {
  // It is the containing directory's mark that counts; a mark on the entry itself does not keep
  // it.
  return posixDirectories_.load() && IsMarked(PathOf(directory));
}

bool FaultyPlatform::DeleteFailsByFragment(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const std::string& fragment : failingDeletes_) {
    if (path.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// A handle this platform hands out: the backend's, with the directory's library path.
struct FaultyPlatform::Tracked {
  DirectoryHandle* inner;
  std::string path;
  // Set by the first ReadDirectory and cleared by RewindDirectory, so that a listing is counted
  // once and not once per entry.
  bool listing = false;  // a listing of it has started
};

// The path is made before the backend's handle is opened, and the record without throwing,
// so that an allocation failure never leaves a handle open.
DirectoryHandle* FaultyPlatform::Track(DirectoryHandle* inner, std::string path) {
  // Logged before the null test, so an open that failed appears in the log with ok false.
  Log("open", path, 0, inner != nullptr);
  if (inner == nullptr) return nullptr;
  Tracked* tracked = new (std::nothrow) Tracked{inner, std::move(path)};
  if (tracked == nullptr) {
    // The base method is called directly because `inner` is the backend's own handle; this class's
    // CloseDirectory expects a Tracked.
    PlatformWrapper::CloseDirectory(inner);
    return nullptr;
  }
  openDirectories_.fetch_add(1);
  // The pointer is only a token for callers. Inner, PathOf and CloseDirectory cast it back, so
  // they may be given nothing but handles that came from here.
  return reinterpret_cast<DirectoryHandle*>(tracked);
}

DirectoryHandle* FaultyPlatform::Inner(DirectoryHandle* directory) {
  return reinterpret_cast<Tracked*>(directory)->inner;
}

const std::string& FaultyPlatform::PathOf(DirectoryHandle* directory) {
  // The reference points into the Tracked record and dies with it in CloseDirectory.
  return reinterpret_cast<Tracked*>(directory)->path;
}

std::string FaultyPlatform::PathIn(DirectoryHandle* directory, const char* name) {
  const std::string& path = PathOf(directory);
  // A drive root already ends in a backslash: "G:\" and "Data1" give "G:\Data1", while "G:\Data1"
  // and "x" give "G:\Data1\x".
  if (!path.empty() && path.back() == '\\') return path + name;
  return path + "\\" + name;
}

// A directory that cannot be tracked (its path not made) is one that could not be opened.
DirectoryHandle* FaultyPlatform::OpenDirectory(const char* path) {
  std::string tracked;
  if (!TryAssign([&] { tracked = path; })) return nullptr;
  // Passing null to Track logs the refused open just like one the backend refused.
  if (Fails("OpenDirectory", tracked)) return Track(nullptr, std::move(tracked));
  return Track(PlatformWrapper::OpenDirectory(path), std::move(tracked));
}

DirectoryHandle* FaultyPlatform::OpenDriveRoot(char letter) {
  std::string root;
  if (!TryAssign([&] { root = std::string(1, letter) + ":\\"; })) return nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Recorded before the hook and the armed failure, so the list holds roots that were asked for,
    // whether or not they opened.
    Record(roots_, root);
  }
  if (rootHook_) rootHook_(root);
  if (Fails("OpenDriveRoot", root)) return Track(nullptr, std::move(root));
  return Track(PlatformWrapper::OpenDriveRoot(letter), std::move(root));
}

DirectoryHandle* FaultyPlatform::OpenSubdirectory(DirectoryHandle* parent,
                                                  const FindEntry& entry) {
  std::string path;
  if (!TryAssign([&] { path = PathIn(parent, entry.name); })) return nullptr;
  if (Fails("OpenSubdirectory", path)) return Track(nullptr, std::move(path));
  // The backend must get its own parent handle, while the path was built from the wrapped one.
  return Track(PlatformWrapper::OpenSubdirectory(Inner(parent), entry), std::move(path));
}

void FaultyPlatform::CloseDirectory(DirectoryHandle* directory) {
  Tracked* tracked = reinterpret_cast<Tracked*>(directory);
  // The backend's handle is closed while the record that holds it still exists. `directory` must
  // be an open handle, not null, and cannot be used afterwards.
  PlatformWrapper::CloseDirectory(tracked->inner);
  delete tracked;
  openDirectories_.fetch_sub(1);
}

bool FaultyPlatform::ReadDirectory(DirectoryHandle* directory, FindEntry* entry) {
  Tracked* tracked = reinterpret_cast<Tracked*>(directory);
  if (!tracked->listing) {
    tracked->listing = true;
    listingsStarted_.fetch_add(1);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      Record(listings_, tracked->path);
    }
    // Called without the lock, so the hook may use the platform, for instance to change files
    // before the first entry is read.
    if (listingHook_) listingHook_(tracked->path);
  }
  // The false returned here is what a caller also gets at the end of a listing. The listing has
  // been counted by now, even if its first read fails.
  if (Fails("ReadDirectory", tracked->path)) return false;
  return PlatformWrapper::ReadDirectory(tracked->inner, entry);
}

void FaultyPlatform::RewindDirectory(DirectoryHandle* directory) {
  // The next read then counts, records and calls the hook as a new listing.
  reinterpret_cast<Tracked*>(directory)->listing = false;
  PlatformWrapper::RewindDirectory(Inner(directory));
}

bool FaultyPlatform::LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) {
  if (FailsIn("LookUp", directory, name)) return false;
  if (!PlatformWrapper::LookUp(Inner(directory), name, entry)) return false;
  std::string path;
  // The flag comes first to spare the allocation. If the path cannot be made, the entry is still
  // found but reported without the mark.
  const bool marked = hasReadOnlyMarks_.load() &&
                      TryAssign([&] { path = PathIn(directory, name); }) && IsMarked(path);
  if (marked) entry->attributes |= kAttrReadOnly;
  return true;
}

bool FaultyPlatform::RemoveFileAt(DirectoryHandle* directory, const char* name) {
  // Counts attempts, including those refused below; removed_ holds only the successes.
  removeFileCalls_.fetch_add(1);
  std::string path;
  if (!TryAssign([&] { path = PathIn(directory, name); })) return false;
  if (removalHook_) removalHook_(path);
  // The tests run from left to right and stop at the first refusal, so the backend deletes nothing
  // that a fake has refused. The armed countdown moves on even for a file that would be refused
  // anyway.
  const bool ok = !Fails("RemoveFileAt", path) && !KeptByItsDirectory(directory) &&
                  !DeleteFailsByFragment(path) &&
                  PlatformWrapper::RemoveFileAt(Inner(directory), name);
  Log("remove-file", path, 0, ok);
  // Space comes back only for a deletion that really happened.
  if (ok) Credit(path);
  return ok;
}

bool FaultyPlatform::RemoveDirAt(DirectoryHandle* directory, const char* name) {
  std::string path;
  if (!TryAssign([&] { path = PathIn(directory, name); })) return false;
  // Unlike a file, a directory gives no credit, calls no hook and is not held back by
  // FailDeletesContaining.
  const bool ok = !Fails("RemoveDirAt", path) && !KeptByItsDirectory(directory) &&
                  PlatformWrapper::RemoveDirAt(Inner(directory), name);
  Log("remove-dir", path, 0, ok);
  return ok;
}

// What LiftEntryProtection saves for a lifted mark; a backend saves less than this.
constexpr uint32_t kLiftedMark = 0x80000000u;

bool FaultyPlatform::LiftEntryProtection(DirectoryHandle* directory, uint32_t* saved) {
  const std::string& path = PathOf(directory);
  if (Fails("LiftEntryProtection", path)) return false;
  bool lifted = false;
  // A faked mark is lifted here alone and the backend's protection is left as it is. The test
  // locks and unlocks the mutex itself, so it has to come before the lock below.
  if (KeptByItsDirectory(directory)) {
    std::lock_guard<std::mutex> hold(mutex_);
    readOnly_.erase(path);
    *saved = kLiftedMark;
    lifted = true;
  } else {
    lifted = PlatformWrapper::LiftEntryProtection(Inner(directory), saved);
  }
  Log("lift", path, 0, lifted);
  return lifted;
}

void FaultyPlatform::RestoreProtection(DirectoryHandle* directory, uint32_t saved) {
  const std::string& path = PathOf(directory);
  // The saved value tells who lifted the protection. The special value means nothing to the
  // backend, so it must not be passed on.
  if (saved == kLiftedMark) {
    std::lock_guard<std::mutex> hold(mutex_);
    TryAssign([&] { readOnly_.insert(path); });
  } else {
    PlatformWrapper::RestoreProtection(Inner(directory), saved);
  }
  Log("restore", path, saved, true);
}

bool FaultyPlatform::ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                                        uint32_t attributes) {
  std::string path;
  // The dot is dropped because a directory changes its own attributes through the name ".", and
  // its mark is stored under the plain path. The backend still gets `name` as given.
  if (!TryAssign([&] { path = WithoutDot(PathIn(directory, name)); })) return false;
  const bool ok = !Fails("ChangeAttributesAt", path) &&
                  PlatformWrapper::ChangeAttributesAt(Inner(directory), name, attributes);
  // A mark goes only when the change succeeded and the new attributes lack the read-only bit.
  // Setting the bit adds no mark.
  if (ok && (attributes & kAttrReadOnly) == 0) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto marked = readOnly_.find(path);
    if (marked != readOnly_.end()) readOnly_.erase(marked);
  }
  Log("change", path, attributes, ok);
  return ok;
}

bool FaultyPlatform::IsVolumeRoot(DirectoryHandle* directory) {
  // Here true is the failing answer, as it makes the caller treat the directory as a root.
  if (FailsIn("IsVolumeRoot", directory, nullptr)) return true;
  return PlatformWrapper::IsVolumeRoot(Inner(directory));
}

bool FaultyPlatform::MakeDir(const char* path) {
  const bool ok = !Fails("MakeDir", path) && PlatformWrapper::MakeDir(path);
  Log("make-dir", path, 0, ok);
  return ok;
}

uint32_t FaultyPlatform::Attributes(const char* path) {
  if (Fails("Attributes", path)) return kInvalidAttributes;
  uint32_t attributes = PlatformWrapper::Attributes(path);
  // The invalid value must stay exactly as it is, since callers recognise failure by comparing
  // with it; a missing path therefore gets no bit added.
  if (attributes != kInvalidAttributes && IsMarked(path)) attributes |= kAttrReadOnly;
  return attributes;
}

void FaultyPlatform::Pause(uint32_t milliseconds) {
  pauses_.fetch_add(1);
  PlatformWrapper::Pause(milliseconds);
  // The length of the pause is stored in the record's attributes field.
  Log("pause", std::string_view(), milliseconds, true);
}

// ---- Threads and events ----

ThreadHandle* FaultyPlatform::NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) {
  int failures = threadFailures_.load();
  while (failures > 0) {
    // Takes one refusal from the count, so FailNextThreads(2) refuses exactly two calls however
    // many threads compete. Such a refusal returns before Fails and does not move the armed
    // countdown.
    if (threadFailures_.compare_exchange_weak(failures, failures - 1)) return nullptr;
  }
  if (Fails("NewThread")) return nullptr;
  ThreadHandle* thread = PlatformWrapper::NewThread(entry, argument, threadId);
  // Only threads really made are counted, so the figure can be compared with ThreadsReleased.
  if (thread != nullptr) threadsCreated_.fetch_add(1);
  return thread;
}

bool FaultyPlatform::JoinThread(ThreadHandle* thread, uint32_t milliseconds) {
  joins_.fetch_add(1);
  // Holds the latest wait only; each join overwrites it, including one that is about to fail.
  lastJoinWait_.store(milliseconds);
  if (Fails("JoinThread")) return false;
  return PlatformWrapper::JoinThread(thread, milliseconds);
}

void FaultyPlatform::ReleaseThread(ThreadHandle* thread) {
  threadsReleased_.fetch_add(1);
  PlatformWrapper::ReleaseThread(thread);
}

EventHandle* FaultyPlatform::NewEvent() {
  // While events are refused, Fails is not reached and the armed countdown stands still.
  if (failEvents_.load() || Fails("NewEvent")) return nullptr;
  EventHandle* event = PlatformWrapper::NewEvent();
  if (event != nullptr) eventsCreated_.fetch_add(1);
  return event;
}

void FaultyPlatform::SignalEvent(EventHandle* event) {
  // Counted before the signal goes out, so a thread woken by it already finds it in the count.
  signals_.fetch_add(1);
  PlatformWrapper::SignalEvent(event);
}

bool FaultyPlatform::WaitEvent(EventHandle* event, uint32_t milliseconds) {
  if (milliseconds == kWaitForever) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Marked before the wait can fail or block, so a test sees a wait that is still going on.
    // After five deletions asked for and three done, the mark is {3, 5}. RemoveFileCalls reads an
    // atomic and so does not lock again.
    TryAssign([&] { untimedWaits_.push_back(WaitMark{removed_.size(), RemoveFileCalls()}); });
  } else {
    timedWaits_.fetch_add(1);
  }
  if (failWaits_.load() || Fails("WaitEvent")) return false;
  return PlatformWrapper::WaitEvent(event, milliseconds);
}

void FaultyPlatform::ReleaseEvent(EventHandle* event) {
  eventsReleased_.fetch_add(1);
  PlatformWrapper::ReleaseEvent(event);
}

std::vector<FaultyPlatform::WaitMark> FaultyPlatform::UntimedWaits() const {
  return Locked(untimedWaits_);
}

std::size_t FaultyPlatform::UntimedWaitCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return untimedWaits_.size();
}

// ---- Records ----

void FaultyPlatform::Log(const char* op, std::string_view path, uint32_t attributes, bool ok) {
  // Locks by itself, unlike Record, so it must be called without the lock. Calls from several
  // threads appear in the order in which they get here.
  std::lock_guard<std::mutex> hold(mutex_);
  TryAssign([&] { calls_.push_back(PlatformCall{op, std::string(path), attributes, ok}); });
}

// Called with the lock held.
void FaultyPlatform::Record(std::vector<std::string>& into, std::string_view path) {
  TryAssign([&] { into.emplace_back(path); });
}

std::vector<PlatformCall> FaultyPlatform::Calls() const { return Locked(calls_); }

std::vector<PlatformCall> FaultyPlatform::Calls(const std::string& op) const {
  std::vector<PlatformCall> selected;
  // Works on a snapshot, so calls logged meanwhile are left out and the lock is not held during
  // the comparison.
  for (const PlatformCall& call : Calls()) {
    if (call.op == op) selected.push_back(call);
  }
  return selected;
}

std::vector<std::string> FaultyPlatform::Removed() const { return Locked(removed_); }

std::size_t FaultyPlatform::RemovedCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return removed_.size();
}

std::vector<std::string> FaultyPlatform::Listings() const { return Locked(listings_); }

void FaultyPlatform::ClearListings() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only the recorded paths go; ListingCount keeps its running total, so a test has to compare it
  // with an earlier reading.
  listings_.clear();
  roots_.clear();
}

std::vector<std::string> FaultyPlatform::DriveRootsOpened() const { return Locked(roots_); }

}  // namespace testing
}  // namespace diskspace
