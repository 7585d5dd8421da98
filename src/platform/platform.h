// The only door from the library to the operating system.
//
// Everything above this layer (drive sizes, directory helpers, tree removal, thread boxes,
// managers) reaches files, volumes, threads and events through a Platform reference that
// it is handed, never through the OS directly. Exactly one backend is compiled in:
// win32/ on Windows (the real Win32 calls, nothing more) and posix/ elsewhere. Tests wrap
// the backend in a PlatformWrapper and override only what they need, to fake free space
// or to make a delete, a thread or an event fail.
//
// Paths are 8-bit strings whose separator is the backslash, as the library composes them;
// a backend maps them to what its OS expects. Results follow the Win32 shape the core was
// designed around: an attribute word per entry, a success flag per operation, no error
// codes.
//
// Threading: every method may be called from any thread at once, except that one search,
// thread or event handle is used by one caller at a time, with SignalEvent allowed from any
// thread while another waits.
//
// Method names deliberately differ from Win32 function names: <windows.h> defines macros
// such as DeleteFile and CreateDirectory that would rename them.
#ifndef DISKSPACE_PLATFORM_PLATFORM_H_
#define DISKSPACE_PLATFORM_PLATFORM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace diskspace {

// Every path the library copies or composes fits this buffer: 259 characters and a zero.
constexpr std::size_t kPathBufferSize = 260;

// Attribute word bits, with their Win32 values.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;  // a symbolic link or junction
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// Drive types, with their Win32 values; only kDriveFixed is ever accepted as a drive.
constexpr int kDriveUnknown = 0;
constexpr int kDriveNoRootDir = 1;
constexpr int kDriveRemovable = 2;
constexpr int kDriveFixed = 3;

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// One entry of a directory listing, with what identifies it: the volume it lies on and its
// number within that volume (an inode, a file id), where the backend can tell them (0 when
// it cannot). A directory opened from an entry is checked to be that same object.
struct FindEntry {
  uint32_t attributes = 0;
  uint64_t volumeId = 0;
  uint64_t fileId = 0;
  char name[kPathBufferSize] = {};
};

// How a drive's file system accounts what is written and deleted in its free space.
enum class SpaceAccounting {
  kAtOnce,    // a query sees it at once (ext4, xfs, tmpfs; NTFS, ReFS, FAT)
  kAtCommit,  // only after the next commit, which a flush makes (btrfs, zfs, bcachefs)
  kUnknown,   // the backend cannot tell (under Wine; a file system it does not know)
};

// A symbolic link or junction: never entered, never followed.
inline bool IsLink(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrReparsePoint) != 0;
}

// Opaque handles; each backend defines them.
struct DirectoryHandle;
struct ThreadHandle;
struct EventHandle;

using ThreadEntryFn = void (*)(void* argument);

class Platform {
 public:
  virtual ~Platform() = default;

  // The backend compiled into this build. It lives as long as the process.
  static Platform& Default();

  // ---- Volumes ----
  // Bit n set when drive letter 'A' + n exists.
  virtual uint32_t LogicalDriveMask() = 0;
  // Type of the drive whose root is given as "D:\".
  virtual int DriveType(const char* root) = 0;
  // The system directory ("C:\windows\system32"), zero-terminated; false on failure.
  virtual bool SystemDirectory(char* buffer, std::size_t size) = 0;
  // Bytes free to the caller and in total on the drive named "D:", each into its output
  // when that is not null (a query asks only for what it needs); false on failure.
  virtual bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) = 0;
  // How the drive's file system accounts writes and deletions: where it does so only at a
  // later commit of its own, free space read between two commits is stale. kUnknown also
  // for a drive that cannot be told now (not there).
  virtual SpaceAccounting SpaceAccountingOf(const char* drive) = 0;
  // Writes the drive's file system out through the drive's root, opened as the volume the
  // letter stands for, so that the next measurement sees what was written and deleted. It
  // also writes out whatever else waits to be written there; callers flush only where they
  // must. False when the drive could not be flushed (no such volume, an I/O error).
  virtual bool FlushVolume(const char* drive) = 0;

  // ---- Directories held open ----
  // A walk holds a handle on each directory it lists and reaches that directory's entries
  // only through it, so that no path is ever resolved twice: a link or another directory
  // swapped in meanwhile is never entered. platform/directory.h wraps these calls.
  //
  // Opens the directory `path` names. Its root is as the system resolves it (what a drive
  // letter stands for, a share, the current directory); below it the path is resolved one
  // name at a time, and no link, junction or mount point is followed at any depth. A drive
  // path ("D:\a") is opened on the volume that the letter stands for, never on what happens
  // to lie at its root's place. Null when the path names no directory or cannot be opened.
  virtual DirectoryHandle* OpenDirectory(const char* path) = 0;
  // Opens the root of drive `letter` after checking that it is the volume the letter
  // stands for (on POSIX, the mount's device); null otherwise.
  virtual DirectoryHandle* OpenDriveRoot(char letter) = 0;
  // Opens the directory that `entry` (listed in, or looked up in, `parent`) names,
  // relative to the parent's handle. Null when it is a link, a junction or no directory
  // now, or not the object the entry identified (another one swapped in, a volume mounted
  // on it): such an entry is passed over, never entered.
  virtual DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) = 0;
  virtual void CloseDirectory(DirectoryHandle* directory) = 0;
  // Fills the next entry of the listing ("." and ".." included); false at the end. In the
  // entries the directory and link bits are exact; the read-only bit may be missing where
  // a backend would need a call per entry to tell it (LookUp has it).
  virtual bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) = 0;
  // Starts the listing again from its first entry.
  virtual void RewindDirectory(DirectoryHandle* directory) = 0;
  // The entry `name` of `directory`, a link itself rather than its target, with every
  // attribute bit; false when there is none.
  virtual bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) = 0;
  // Deletes the file or link `name` of `directory` (the link, never its target); fails for
  // a directory. A read-only attribute of the file itself never stops it (on Windows hard
  // links share that attribute: it is never left changed); on failure the file is left
  // exactly as it was.
  virtual bool RemoveFileAt(DirectoryHandle* directory, const char* name) = 0;
  // Removes the empty directory `name` of `directory`, or a link to a directory (the link).
  // The directory's own read-only attribute never stops it; on failure it is left as it was.
  virtual bool RemoveDirAt(DirectoryHandle* directory, const char* name) = 0;
  // Lifts the protection of `directory` itself where it keeps the directory's entries from
  // being removed (POSIX: its owner may not write or search it), through the handle, never
  // by a path. True when it changed the directory, with what RestoreProtection puts back in
  // `*saved`; false, with nothing changed, where nothing stood in the way or the platform
  // has no such protection (Windows: a read-only directory still lets its entries go).
  virtual bool LiftEntryProtection(DirectoryHandle* directory, uint32_t* saved) = 0;
  // Puts back what LiftEntryProtection lifted.
  virtual void RestoreProtection(DirectoryHandle* directory, uint32_t saved) = 0;
  // Writes the attribute word of `name` (the read-only bit); a link is left as it is.
  virtual bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                                  uint32_t attributes) = 0;
  // True when the directory is the root of a volume or the root of a drive letter.
  virtual bool IsVolumeRoot(DirectoryHandle* directory) = 0;

  // ---- Paths ----
  // Creates the directory `path` names in the directory before it, which is opened as
  // OpenDirectory opens it; false when it exists already or cannot be created.
  virtual bool MakeDir(const char* path) = 0;
  // kInvalidAttributes on failure. A link reports its own attributes, never its target's;
  // the directories on the way are opened as OpenDirectory opens them.
  virtual uint32_t Attributes(const char* path) = 0;
  virtual void Pause(uint32_t milliseconds) = 0;
  // The span of a removal's pauses on the calling thread (PauseSpan below); spans nest. A
  // backend may make its pauses last what they ask for only within one, keeping whatever
  // that takes (on Windows a high-resolution timer, or the timer resolution raised) no
  // longer than the span. Nothing elsewhere.
  virtual void BeginPauses() {}
  virtual void EndPauses() {}

  // ---- Threads and events ----
  // Starts `entry(argument)` on a new thread; null when the thread cannot be created.
  virtual ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) = 0;
  // Waits up to `milliseconds` for the thread to end; true once it has ended.
  virtual bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) = 0;
  // Lets go of the handle; the thread itself runs on if it has not ended.
  virtual void ReleaseThread(ThreadHandle* thread) = 0;

  // An unnamed auto-reset event, not signalled; null when it cannot be created.
  virtual EventHandle* NewEvent() = 0;
  virtual void SignalEvent(EventHandle* event) = 0;
  // True when the event was signalled within `milliseconds` (kWaitForever: no limit); the
  // wait that is satisfied resets the event.
  virtual bool WaitEvent(EventHandle* event, uint32_t milliseconds) = 0;
  virtual void ReleaseEvent(EventHandle* event) = 0;
};

// Forwards every call to another platform. Tests derive from it and override only the
// calls they want to fake or to fail.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(&target) {}

  Platform& target() const { return *target_.load(std::memory_order_acquire); }

  uint32_t LogicalDriveMask() override { return target().LogicalDriveMask(); }
  int DriveType(const char* root) override { return target().DriveType(root); }
  bool SystemDirectory(char* buffer, std::size_t size) override {
    return target().SystemDirectory(buffer, size);
  }
  bool DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) override {
    return target().DiskSpace(drive, freeToCaller, total);
  }
  SpaceAccounting SpaceAccountingOf(const char* drive) override {
    return target().SpaceAccountingOf(drive);
  }
  bool FlushVolume(const char* drive) override { return target().FlushVolume(drive); }
  DirectoryHandle* OpenDirectory(const char* path) override {
    return target().OpenDirectory(path);
  }
  DirectoryHandle* OpenDriveRoot(char letter) override { return target().OpenDriveRoot(letter); }
  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override {
    return target().OpenSubdirectory(parent, entry);
  }
  void CloseDirectory(DirectoryHandle* directory) override { target().CloseDirectory(directory); }
  bool ReadDirectory(DirectoryHandle* directory, FindEntry* entry) override {
    return target().ReadDirectory(directory, entry);
  }
  void RewindDirectory(DirectoryHandle* directory) override {
    target().RewindDirectory(directory);
  }
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override {
    return target().LookUp(directory, name, entry);
  }
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override {
    return target().RemoveFileAt(directory, name);
  }
  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override {
    return target().RemoveDirAt(directory, name);
  }
  bool LiftEntryProtection(DirectoryHandle* directory, uint32_t* saved) override {
    return target().LiftEntryProtection(directory, saved);
  }
  void RestoreProtection(DirectoryHandle* directory, uint32_t saved) override {
    target().RestoreProtection(directory, saved);
  }
  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override {
    return target().ChangeAttributesAt(directory, name, attributes);
  }
  bool IsVolumeRoot(DirectoryHandle* directory) override {
    return target().IsVolumeRoot(directory);
  }
  bool MakeDir(const char* path) override { return target().MakeDir(path); }
  uint32_t Attributes(const char* path) override { return target().Attributes(path); }
  void Pause(uint32_t milliseconds) override { target().Pause(milliseconds); }
  void BeginPauses() override { target().BeginPauses(); }
  void EndPauses() override { target().EndPauses(); }
  ThreadHandle* NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) override {
    return target().NewThread(entry, argument, threadId);
  }
  bool JoinThread(ThreadHandle* thread, uint32_t milliseconds) override {
    return target().JoinThread(thread, milliseconds);
  }
  void ReleaseThread(ThreadHandle* thread) override { target().ReleaseThread(thread); }
  EventHandle* NewEvent() override { return target().NewEvent(); }
  void SignalEvent(EventHandle* event) override { target().SignalEvent(event); }
  bool WaitEvent(EventHandle* event, uint32_t milliseconds) override {
    return target().WaitEvent(event, milliseconds);
  }
  void ReleaseEvent(EventHandle* event) override { target().ReleaseEvent(event); }

 protected:
  // Points the wrapper at another platform; calls already under way finish on the old one.
  void Retarget(Platform& target) { target_.store(&target, std::memory_order_release); }

 private:
  std::atomic<Platform*> target_;
};

// The span of a removal's pauses, from construction to destruction, on the calling thread.
class PauseSpan {
 public:
  explicit PauseSpan(Platform& platform) : platform_(platform) { platform_.BeginPauses(); }
  ~PauseSpan() { platform_.EndPauses(); }
  PauseSpan(const PauseSpan&) = delete;
  PauseSpan& operator=(const PauseSpan&) = delete;

 private:
  Platform& platform_;
};

}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_PLATFORM_H_
