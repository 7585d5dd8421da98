#include "platform/posix/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace diskspace {
namespace posix {
namespace {

// Mount points, roots and option values escape space, tab, newline and backslash as three
// octal digits.
bool IsOctalDigit(char c) { return c >= '0' && c <= '7'; }

std::string Unescape(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    bool escape = field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
                  IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3]);
    if (escape) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool ParseMountLine(const std::string& line, MountRecord* record) {
  std::istringstream in(line);
  std::string id, parent, device, root, mountPoint, options, field;
  if (!(in >> id >> parent >> device >> root >> mountPoint >> options)) return false;
  while (in >> field && field != "-") {
  }  // optional fields end at the lone hyphen
  if (field != "-") return false;
  std::string fsType, source, superOptions;
  if (!(in >> fsType)) return false;
  in >> source >> superOptions;  // an empty source is listed as "none" by most kernels, or left out
  unsigned long long mountId = 0, parentId = 0;
  unsigned major = 0, minor = 0;
  if (std::sscanf(id.c_str(), "%llu", &mountId) != 1) return false;
  if (std::sscanf(parent.c_str(), "%llu", &parentId) != 1) return false;
  if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) return false;
  record->mountId = mountId;
  record->parentId = parentId;
  record->major = major;
  record->minor = minor;
  record->root = Unescape(root);
  record->mountPoint = Unescape(mountPoint);
  record->fsType = fsType;
  record->source = Unescape(source);
  record->superOptions = superOptions;
  return true;
}

bool IsOneOf(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

// The value of `name=` among comma-separated options; false when it is not there.
bool OptionValue(const std::string& options, const std::string& name, std::string* value) {
  std::istringstream in(options);
  std::string option;
  while (std::getline(in, option, ',')) {
    if (option.compare(0, name.size() + 1, name + "=") == 0) {
      *value = Unescape(option.substr(name.size() + 1));
      return true;
    }
  }
  return false;
}

// The file system types that statfs() tells of the pseudo file systems (devtmpfs reports
// tmpfs's, and cannot be told this way).
bool IsPseudoMagic(unsigned long type, bool ownFileSystem) {
  constexpr unsigned long kAutofs = 0x0187;
  static const unsigned long kMagic[] = {
      0x9fa0,      /* proc */       0x62656572, /* sysfs */      0x1cd1,     /* devpts */
      0x27e0eb,    /* cgroup */     0x63677270, /* cgroup2 */    0x64626720, /* debugfs */
      0x74726163,  /* tracefs */    0x73636673, /* securityfs */ 0xcafe4a11, /* bpf */
      0x19800202,  /* mqueue */     0x6165676c, /* pstore */     0x62656570, /* configfs */
      0x958458f6,  /* hugetlbfs */  kAutofs};
  for (unsigned long magic : kMagic) {
    if (type == magic) return ownFileSystem || magic != kAutofs;
  }
  return false;
}

// The directory and each folder above it, by the type their file systems report.
bool OnPseudoFileSystemByMagic(const std::string& path) {
  std::string at = path;
  for (bool own = true;; own = false) {
    struct statfs fs;
    if (statfs(at.c_str(), &fs) == 0 && IsPseudoMagic(static_cast<unsigned long>(fs.f_type), own)) {
      return true;
    }
    const std::size_t slash = at.rfind('/');
    if (slash == std::string::npos || at == "/") return false;
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

std::string ReadMountInfo() {
  std::string text;
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

}  // namespace

std::vector<MountRecord> ParseMountInfo(const std::string& text) {
  std::vector<MountRecord> records;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    MountRecord record;
    if (ParseMountLine(line, &record)) records.push_back(record);
  }
  return records;
}

bool IsLocalDiskFileSystem(const MountRecord& m,
                           const std::function<bool(const std::string&)>& isBlockDevice) {
  // Whatever its source says: "mount -t proc /dev/sdb1 /x" names a block device too.
  if (IsPseudoFileSystemType(m.fsType)) return false;
  if (IsOneOf(m.fsType, {"btrfs", "zfs", "xfs", "ext2", "ext3", "ext4", "f2fs", "bcachefs",
                         "fuseblk"})) {
    return true;
  }
  // A FUSE server may be anything, a remote host too; only fuseblk is known to sit on a disk.
  if (m.fsType == "fuse" || m.fsType.compare(0, 5, "fuse.") == 0) return false;
  // Images on a loop device (snap packages, installation media) can neither take a recording
  // nor give space back.
  if (IsOneOf(m.fsType, {"squashfs", "iso9660", "erofs", "cramfs"})) return false;
  return isBlockDevice(m.source);
}

bool IsPseudoFileSystemType(const std::string& fsType) {
  return IsOneOf(fsType, {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "debugfs",
                          "tracefs", "securityfs", "bpf", "mqueue", "pstore", "configfs",
                          "hugetlbfs", "autofs"});
}

bool OnPseudoFileSystem(const std::string& path) {
  if (OnPseudoFileSystemByMagic(path)) return true;
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 ||
      (stx.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  const std::vector<MountRecord> mounts = ParseMountInfo(ReadMountInfo());
  uint64_t id = stx.stx_mnt_id;
  // Up the chain of mounts, each at most once: a table that loops ends the walk.
  for (std::size_t step = 0; step <= mounts.size(); ++step) {
    const MountRecord* mount = nullptr;
    for (const MountRecord& m : mounts) {
      if (m.mountId == id) mount = &m;
    }
    if (mount == nullptr) return false;
    if (IsPseudoFileSystemType(mount->fsType) && (step == 0 || mount->fsType != "autofs")) {
      return true;
    }
    if (mount->parentId == id) return false;  // the namespace's root
    id = mount->parentId;
  }
  return false;
}

bool MountsWholeFileSystem(const MountRecord& m) {
  if (m.root == "/") return true;
  std::string subvolume;
  return m.fsType == "btrfs" && OptionValue(m.superOptions, "subvol", &subvolume) &&
         subvolume == m.root;
}

bool IsBlockDeviceNode(const std::string& source) {
  struct stat st;
  return !source.empty() && source[0] == '/' && stat(source.c_str(), &st) == 0 &&
         S_ISBLK(st.st_mode);
}

RootIdentity IdentifyMountRoot(const MountRecord& m) {
  RootIdentity identity;
  struct statx stx;
  if (statx(AT_FDCWD, m.mountPoint.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_MNT_ID,
            &stx) != 0 ||
      !S_ISDIR(stx.stx_mode)) {
    return identity;
  }
  const dev_t device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  if ((stx.stx_mask & STATX_MNT_ID) != 0) {
    if (stx.stx_mnt_id != m.mountId) return identity;  // another mount shows at this point
  } else if (m.fsType != "btrfs" && device != makedev(m.major, m.minor)) {
    return identity;  // a kernel without mount ids: the device tells, except on btrfs
  }
  identity.device = device;
  identity.inode = stx.stx_ino;
  return identity;
}

}  // namespace posix
}  // namespace diskspace
