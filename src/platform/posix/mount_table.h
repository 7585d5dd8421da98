// The mount table as discovery reads it (/proc/self/mountinfo), and which of its file
// systems can be drives.
//
// A file system is known by its device and its root within it: mountinfo lists the same
// pair for every mount of one file system (a bind mount of the whole volume elsewhere
// included), and another pair for a bind mount of a subtree or another btrfs subvolume.
#ifndef DISKSPACE_PLATFORM_POSIX_MOUNT_TABLE_H_
#define DISKSPACE_PLATFORM_POSIX_MOUNT_TABLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/posix/root_identity.h"

namespace diskspace {
namespace posix {

// One line of /proc/self/mountinfo.
struct MountRecord {
  uint64_t mountId = 0;
  uint64_t parentId = 0;     // the mount it is mounted on (itself for the namespace's root)
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;          // the directory of the file system that is mounted ("/" for all of it)
  std::string mountPoint;    // where it is mounted
  std::string fsType;        // after the lone hyphen: the type,
  std::string source;        // what was mounted ("/dev/sdb1", "tank/rec", "server:/export"),
  std::string superOptions;  // and the file system's own options
};

std::vector<MountRecord> ParseMountInfo(const std::string& text);

// One file system: its device and the directory of it that is mounted.
struct FileSystemKey {
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;
  static FileSystemKey Of(const MountRecord& m) { return FileSystemKey{m.major, m.minor, m.root}; }
  bool operator==(const FileSystemKey& o) const {
    return major == o.major && minor == o.minor && root == o.root;
  }
  bool operator<(const FileSystemKey& o) const {
    return std::tie(major, minor, root) < std::tie(o.major, o.minor, o.root);
  }
};

// A local disk file system, as a fixed drive is on Windows: one of the types that live on
// local disks whatever their source says (btrfs and zfs carry no block device number, fuseblk
// is a FUSE server over a local disk), or any other type mounted from a block device, except
// read-only images (squashfs, iso9660, erofs, cramfs). Network file systems, other FUSE
// file systems and pseudo file systems are none.
bool IsLocalDiskFileSystem(const MountRecord& m,
                           const std::function<bool(const std::string& source)>& isBlockDevice);

// The kernel's own trees and interfaces (proc, sysfs, devtmpfs, devpts, cgroup, cgroup2,
// debugfs, tracefs, securityfs, bpf, mqueue, pstore, configfs, hugetlbfs, autofs): never a
// drive, however they are mounted.
bool IsPseudoFileSystemType(const std::string& fsType);

// True when the directory `path` lies on a pseudo file system, or on a file system mounted
// beneath one (as a tmpfs may be at /sys/fs/cgroup): the kernel's trees are no place for a
// drive. What an automount point mounts is a file system of its own and counts by itself.
// Told by the mount table where /proc shows it, and by each folder's file system type
// otherwise (devtmpfs then passes as the tmpfs it reports).
bool OnPseudoFileSystem(const std::string& path);

// True when the mount shows a file system whole: its root is the file system's top ("/"),
// or, on btrfs, the top of the subvolume that is mounted. Any other mount is a bind mount of
// a subtree.
bool MountsWholeFileSystem(const MountRecord& m);

// True when `source` names a block device node ("/dev/sdb1", "/dev/mapper/rec").
bool IsBlockDeviceNode(const std::string& source);

// The directory at the mount's mount point, when it is that mount's root: not a file mounted
// there, nor another mount stacked over it. Unknown (device 0) otherwise. The device is the
// one the directory reports: on btrfs that is the subvolume's own, which mountinfo does not
// list.
RootIdentity IdentifyMountRoot(const MountRecord& m);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_MOUNT_TABLE_H_
