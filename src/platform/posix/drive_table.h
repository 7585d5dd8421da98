// What a drive letter stands for on a POSIX system.
//
// C is always the system drive, rooted at "/". The other letters, D to Y, come from one of
// two sources, read again whenever the drives are enumerated (Mask(), which DISK_Init calls):
//
// - The operator's drive map (drive_map.h), when one is given: its letters are the drives,
//   and nothing else is. Each root is pinned as the directory its path named when the map
//   was read; until the next reading, a root whose path shows another directory (a volume
//   mounted over it, the directory replaced) is not opened as that drive.
// - Otherwise discovery: the local disk file systems of the mount table (mount_table.h),
//   each mounted whole, one letter per file system (its device and root within it), at its
//   shortest mount point; the system file system again, bind mounts of a subtree and mounts
//   of single files are none. New file systems get the lowest letters never used in this
//   process, in ascending byte order of their mount points. The table follows the mount
//   table (it is read again whenever the kernel reports that mounts changed), but a letter
//   never changes its meaning within a process: a file system keeps its letter, also while
//   it is unmounted, and keeps the mount point it was lettered at while that still shows
//   it (a bind mount of it at a shorter path takes nothing); a different file system at the
//   same mount point is a new drive. A letter that the map gave in this process is never
//   given to a discovered file system.
//
// Each letter also keeps what its root must be when it is opened (RootIdentity): the root
// directory of a discovered file system as its mount point showed it when the mount table
// was read, or the directory that a map entry or a test named. A drive whose root's place
// shows something else (the volume was unmounted, lazily too, or another one mounted
// there) is not opened as that drive.
//
// Tests replace the table with letters mapped to directories of their own, or point the
// map file elsewhere.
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

#include "platform/posix/drive_map.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/root_identity.h"

namespace diskspace {
namespace posix {

// Roots by letter: index 0 is 'A'; an empty string is no drive.
using DriveRoots = std::array<std::string, 26>;
using DriveIdentities = std::array<RootIdentity, 26>;

struct MountProbe {
  std::function<bool(const std::string& source)> isBlockDevice;
  // The mount's root directory at its mount point (IdentifyMountRoot): unknown when the
  // point shows no directory of that mount.
  std::function<RootIdentity(const MountRecord& mount)> identify;
};

// What each letter has stood for in this process (index 0 is 'A').
struct LetterUse {
  enum class Kind { kUnused, kFileSystem, kMapped };
  Kind kind = Kind::kUnused;
  FileSystemKey fileSystem;  // kFileSystem: the file system it stands for
  std::string root;          // the mount point it stands at, or the mapped directory
};
using LetterHistory = std::array<LetterUse, 26>;

// Letters the mounts as the header comment describes, and records new letters in `history`.
// The identities of the lettered roots go to `identities` when it is given.
DriveRoots AssignDriveLetters(const std::vector<MountRecord>& mounts, const MountProbe& probe,
                              LetterHistory* history, DriveIdentities* identities = nullptr);

class DriveTable {
 public:
  static DriveTable& Instance();

  // Bit n set when letter 'A' + n stands for a drive. Reads the drive map again, and without
  // one the mount table when it changed.
  uint32_t Mask();
  // Copies the root of `letter` (either case) into `out`, and what it must be when opened
  // into `identity` when given; false when the letter stands for no drive or the root does
  // not fit.
  bool RootOf(char letter, char* out, std::size_t size, RootIdentity* identity = nullptr);
  // True when the directory `device`/`inode` is the root of a lettered drive.
  bool IsDriveRoot(dev_t device, ino_t inode);
  // The letter D to Y whose root begins the absolute path `components` (compared component
  // by component; the longest such root), and how many components that root has; 0 when
  // the path lies in no such drive. C, which is "/", would hold every path: a path outside
  // the other drives is the host's own.
  char DriveHolding(const std::vector<std::string>& components, std::size_t* rootComponents);

  // Where the letters came from at the last reading, and the map entries passed over then.
  DriveSource Source();
  // Copies passed-over entry `index` (from 0) into `entry`; false when there is none.
  bool PassedOver(std::size_t index, PassedOverEntry* entry);

  // Replaces the table by the given letters and directories until cleared.
  void OverrideForTesting(const std::vector<std::pair<char, std::string>>& roots);
  void ClearOverrideForTesting();
  // Reads the map file from `path` instead of its place in /etc; "" for that place again.
  void SetMapFileForTesting(const std::string& path);

 private:
  DriveTable();
  void LoadLocked();
  void ApplyMapLocked(const DriveMap& map);
  void FollowMountsLocked(bool reread);
  bool MountsChangedLocked();
  void RefreshLocked(bool force);

  struct State;
  State* state_;
};

// Maps a library path to a POSIX path: "D:\a\b" (or "D:a\b") becomes "<root of D>/a/b",
// any other path keeps its characters with backslashes turned into slashes. False when a
// drive path names a letter that stands for no drive, climbs with ".." (it would leave the
// drive), or the result does not fit `size` bytes.
bool ToPosixPath(const char* path, char* out, std::size_t size);

// Splits a library path for opening: a drive path gives its letter and the rest relative to
// the drive's root ("a/b", "" for the root itself), and so does an absolute POSIX path that
// lies in a drive other than C (DriveHolding: "/srv/rec1/a/b" is D's "a/b" when D stands
// for /srv/rec1), in its normal form. Any other path gives letter 0 and the whole path with
// backslashes turned into slashes: the host's own, resolved as the system resolves it.
// False when a drive path climbs with ".." or the rest does not fit.
bool SplitDrivePath(const char* path, char* letter, char* rest, std::size_t size);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_DRIVE_TABLE_H_
