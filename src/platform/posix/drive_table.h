// What a drive letter stands for on a POSIX system.
//
// With no configuration, the drives are the mounted block-device file systems (a
// loop-mounted ext4 image counts; tmpfs, proc and the like do not), one letter per file
// system at its shortest mount point; bind mounts of a subtree and mounts of single files
// are no drives. C is always the system drive, rooted at "/". The other file systems get
// D, E, ... Y in ascending byte order of their mount points when the table is first read.
// The table follows the mount table (it is read again whenever the kernel reports that
// mounts changed), but a letter never changes its meaning within a process: a mount point
// keeps the letter it was given, also while it is unmounted, and a new mount point takes the
// lowest letter not used before. A host's disk sequence thus never comes to name another
// volume because something was mounted or unmounted meanwhile.
//
// Each letter also keeps what its root must be when it is opened (RootIdentity): the device
// of a discovered file system, or the directory that a test mapped. A drive whose root's
// place shows something else (the volume was unmounted, lazily too, or another one mounted
// there) is not opened as that drive.
//
// Tests replace the discovered table with letters mapped to directories of their own.
#ifndef DISKSPACE_PLATFORM_POSIX_DRIVE_TABLE_H_
#define DISKSPACE_PLATFORM_POSIX_DRIVE_TABLE_H_

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace diskspace {
namespace posix {

// One line of /proc/self/mountinfo.
struct MountRecord {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the directory of the file system that is mounted ("/" for all of it)
  std::string mountPoint;  // where it is mounted
  std::string fsType;
};

std::vector<MountRecord> ParseMountInfo(const std::string& text);

// Roots by letter: index 0 is 'A'; an empty string is no drive.
using DriveRoots = std::array<std::string, 26>;

// What a drive's root directory must be: on `device` (0: not known yet), and the directory
// `inode` of it (0: whichever directory of that device the mount point shows).
struct RootIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool Matches(dev_t d, ino_t i) const {
    return (device == 0 || device == d) && (inode == 0 || inode == i);
  }
};
using DriveIdentities = std::array<RootIdentity, 26>;

struct MountProbe {
  std::function<bool(unsigned major, unsigned minor)> isBlockDevice;
  std::function<bool(const std::string& path)> isDirectory;
};

// The mount point each letter has stood for in this process (index 0 is 'A').
using LetterHistory = std::array<std::string, 26>;

// Letters the mounts as the header comment describes, and records new letters in `history`.
// The devices of the lettered roots go to `identities` when it is given.
DriveRoots AssignDriveLetters(const std::vector<MountRecord>& mounts, const MountProbe& probe,
                              LetterHistory* history, DriveIdentities* identities = nullptr);

class DriveTable {
 public:
  static DriveTable& Instance();

  // Bit n set when letter 'A' + n stands for a drive; re-reads the mount table if it changed.
  uint32_t Mask();
  // Copies the root of `letter` (either case) into `out`, and what it must be when opened
  // into `identity` when given; false when the letter stands for no drive or the root does
  // not fit.
  bool RootOf(char letter, char* out, std::size_t size, RootIdentity* identity = nullptr);
  // True when the directory `device`/`inode` is the root of a lettered drive.
  bool IsDriveRoot(dev_t device, ino_t inode);

  // Replaces discovery by the given letters and directories until cleared.
  void OverrideForTesting(const std::vector<std::pair<char, std::string>>& roots);
  void ClearOverrideForTesting();

 private:
  DriveTable();
  void RefreshLocked(bool force);
  bool MountsChangedLocked();

  struct State;
  State* state_;
};

// Maps a library path to a POSIX path: "D:\a\b" (or "D:a\b") becomes "<root of D>/a/b",
// any other path keeps its characters with backslashes turned into slashes. False when a
// drive path names a letter that stands for no drive, climbs with ".." (it would leave the
// drive), or the result does not fit `size` bytes.
bool ToPosixPath(const char* path, char* out, std::size_t size);

// Splits a library path for opening: a drive path gives its letter and the rest relative to
// the drive's root ("a/b", "" for the root itself); any other path gives letter 0 and the
// whole path with backslashes turned into slashes. False when a drive path climbs with ".."
// or the rest does not fit.
bool SplitDrivePath(const char* path, char* letter, char* rest, std::size_t size);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_DRIVE_TABLE_H_
