// Drive letters on POSIX: parsing the mount table, lettering its local disk file systems,
// and mapping library paths to POSIX paths.
#include "platform/posix/drive_table.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/guards.h"

namespace diskspace {
namespace posix {
namespace {

TEST(ParseMountInfo, FieldsEscapesAndOptionalTags) {
  const std::string text =
      "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "46 28 7:0 / /mnt/my\\040disk rw,relatime - ext4 /dev/loop0 rw\n"
      "47 28 0:40 /sub /srv/bind rw master:3 shared:4 - btrfs /dev/sdb rw,subvol=/sub\n"
      "48 28 0:41 / /mnt/nfs rw - nfs4 server:/export\\040x rw,vers=4.2\n"
      "garbage line\n";
  std::vector<MountRecord> records = ParseMountInfo(text);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].mountPoint, "/");
  EXPECT_EQ(records[0].major, 254u);
  EXPECT_EQ(records[0].mountId, 28u);
  EXPECT_EQ(records[1].mountPoint, "/mnt/my disk");
  EXPECT_EQ(records[1].fsType, "ext4");
  EXPECT_EQ(records[1].source, "/dev/loop0");
  EXPECT_EQ(records[2].root, "/sub");
  EXPECT_EQ(records[2].minor, 40u);
  EXPECT_EQ(records[2].superOptions, "rw,subvol=/sub");
  EXPECT_EQ(records[3].source, "server:/export x");
}

// Device nodes are the sources under /dev/ here (the kernel's "/dev/root" included); the
// directory at a mount point is that of the last mount there, as the kernel shows it, except
// at /etc/hosts, a file. A root's identity is told apart from mountinfo's device on purpose:
// it must come from what the mount point shows (on btrfs the two differ).
class FakeMounts {
 public:
  explicit FakeMounts(std::vector<MountRecord> mounts) : mounts_(std::move(mounts)) {}

  MountProbe Probe() const {
    return MountProbe{[](const std::string& source) { return source.compare(0, 5, "/dev/") == 0; },
                      [this](const MountRecord& m) { return Identify(m); }};
  }
  DriveRoots Assign(LetterHistory* history, DriveIdentities* identities = nullptr) const {
    return AssignDriveLetters(mounts_, Probe(), history, identities);
  }
  static RootIdentity IdentityOf(const MountRecord& m) {
    return RootIdentity{makedev(m.major, m.minor + 1000), 256 + std::hash<std::string>()(m.root) % 1000};
  }

 private:
  RootIdentity Identify(const MountRecord& m) const {
    if (m.mountPoint == "/etc/hosts") return RootIdentity();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
      if (it->mountPoint == m.mountPoint) return it->mountId == m.mountId ? IdentityOf(m) : RootIdentity();
    }
    return RootIdentity();
  }
  std::vector<MountRecord> mounts_;
};

// Mount ids follow the order of the lines.
std::vector<MountRecord> Mounts(const std::vector<std::string>& lines) {
  std::string text;
  int id = 100;
  for (const std::string& line : lines) text += std::to_string(id++) + " 1 " + line + "\n";
  return ParseMountInfo(text);
}

const std::string kSystemLine = "254:0 / / rw - ext4 /dev/vda1 rw";

char LetterAt(const DriveRoots& roots, const std::string& point) {
  for (int i = 0; i < 26; ++i) {
    if (roots[i] == point) return static_cast<char>('A' + i);
  }
  return 0;
}

std::string Lettered(const DriveRoots& roots) {
  std::string text;
  for (int i = 0; i < 26; ++i) {
    if (!roots[i].empty()) text += std::string(text.empty() ? "" : " ") + char('A' + i) + "=" + roots[i];
  }
  return text;
}

TEST(AssignDriveLetters, LocalDiskFileSystemsMountedWholeAreTheDrives) {
  struct Case {
    const char* line;
    const char* point;
    bool drive;
  } cases[] = {
      {"8:1 / /boot/efi rw - vfat /dev/sda1 rw", "/boot/efi", true},  // from a block device
      {"0:41 / /srv/pool rw - btrfs /dev/sdb rw,subvolid=5,subvol=/", "/srv/pool", true},
      {"0:41 /@rec /srv/rec rw - btrfs /dev/sdb rw,subvolid=256,subvol=/@rec", "/srv/rec", true},
      {"0:41 /@rec/inner /srv/inner rw - btrfs /dev/sdb rw,subvol=/@rec", "/srv/inner", false},
      {"0:52 / /tank/rec rw - zfs tank/rec rw,xattr", "/tank/rec", true},
      {"0:53 / /tank/rec/cam1 rw - zfs tank/rec/cam1 rw,xattr", "/tank/rec/cam1", true},
      {"0:60 / /media/ntfs rw - fuseblk /dev/sdc1 rw,user_id=0", "/media/ntfs", true},
      {"0:61 / /mnt/xfs rw - xfs none rw", "/mnt/xfs", true},  // by its type, whatever the source
      {"0:62 / /mnt/bcache rw - bcachefs /dev/sdd:/dev/sde rw", "/mnt/bcache", true},
      {"0:70 / /mnt/nfs rw - nfs4 server:/export rw", "/mnt/nfs", false},
      {"0:71 / /mnt/smb rw - cifs //server/share rw", "/mnt/smb", false},
      {"0:72 / /mnt/ssh rw - fuse.sshfs user@host:/data rw", "/mnt/ssh", false},
      {"0:73 / /mnt/fuse rw - fuse /dev/sdf1 rw", "/mnt/fuse", false},  // a FUSE server, not fuseblk
      {"7:3 / /snap/core/1 ro - squashfs /dev/loop3 ro", "/snap/core/1", false},
      {"11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro", "/media/cdrom", false},
      {"0:22 / /dev/shm rw - tmpfs tmpfs rw", "/dev/shm", false},
      {"0:80 / /var/lib/docker/x/merged rw - overlay overlay rw", "/var/lib/docker/x/merged", false},
      {"0:5 / /proc rw - proc proc rw", "/proc", false},
      // A pseudo file system is none whatever its source says ("mount -t proc /dev/loop4 x").
      {"7:4 / /mnt/p1 rw - proc /dev/loop4 rw", "/mnt/p1", false},
      {"7:5 / /mnt/p2 rw - devtmpfs /dev/loop5 rw", "/mnt/p2", false},
      {"7:6 / /mnt/p3 rw - cgroup2 /dev/loop6 rw", "/mnt/p3", false},
      {"7:7 / /mnt/p4 rw - sysfs /dev/loop7 rw", "/mnt/p4", false},
      {"7:8 / /mnt/p5 rw - autofs /dev/loop8 rw", "/mnt/p5", false},
      {"7:9 / /mnt/p6 rw - hugetlbfs /dev/loop9 rw", "/mnt/p6", false},
      {"7:0 / /mnt/b rw - ext4 /dev/loop0 rw", "/mnt/b", true},
      {"7:1 /sub /srv/bind rw - ext4 /dev/loop1 rw", "/srv/bind", false},  // a bind mount of a subtree
      {"254:0 / /again rw - ext4 /dev/vda1 rw", "/again", false},         // the system drive again
      {"7:2 / /etc/hosts rw - ext4 /dev/loop2 rw", "/etc/hosts", false},  // a file mounted
  };
  std::vector<std::string> lines{kSystemLine};
  for (const Case& c : cases) lines.push_back(c.line);
  LetterHistory history;
  const DriveRoots roots = FakeMounts(Mounts(lines)).Assign(&history);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(LetterAt(roots, c.point) != 0, c.drive);
  }
  // C is "/"; the others in ascending byte order of their mount points.
  EXPECT_EQ(Lettered(roots),
            "C=/ D=/boot/efi E=/media/ntfs F=/mnt/b G=/mnt/bcache H=/mnt/xfs I=/srv/pool "
            "J=/srv/rec K=/tank/rec L=/tank/rec/cam1");
}

TEST(AssignDriveLetters, IdentitiesAreTheRootsTheMountPointsShow) {
  const std::vector<MountRecord> mounts =
      Mounts({kSystemLine, "0:41 /@rec /srv/rec rw - btrfs /dev/sdb rw,subvol=/@rec"});
  LetterHistory history;
  DriveIdentities identities;
  const DriveRoots roots = FakeMounts(mounts).Assign(&history, &identities);
  ASSERT_EQ(roots['D' - 'A'], "/srv/rec");
  EXPECT_EQ(identities['C' - 'A'], FakeMounts::IdentityOf(mounts[0]));
  EXPECT_EQ(identities['D' - 'A'], FakeMounts::IdentityOf(mounts[1]));
  EXPECT_NE(identities['D' - 'A'].device, makedev(0, 41)) << "not mountinfo's device";
}

// Only the top of a stack of mounts at one point can be reached there.
TEST(AssignDriveLetters, AMountHiddenByAnotherIsNoDrive) {
  LetterHistory history;
  DriveRoots roots = FakeMounts(Mounts({kSystemLine, "7:0 / /mnt/a rw - ext4 /dev/loop0 rw",
                                        "0:30 / /mnt/a rw - tmpfs tmpfs rw"}))
                         .Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/");
  roots = FakeMounts(Mounts({kSystemLine, "7:0 / /mnt/a rw - ext4 /dev/loop0 rw",
                             "7:5 / /mnt/a rw - ext4 /dev/loop5 rw"}))
              .Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/ D=/mnt/a");
  EXPECT_EQ(history['D' - 'A'].fileSystem.minor, 5u);
}

TEST(AssignDriveLetters, LettersStopAtY) {
  std::vector<std::string> lines{kSystemLine};
  for (unsigned i = 0; i < 30; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "7:%u / /m/%02u rw - ext4 /dev/loop%u rw", i, i, i);
    lines.push_back(line);
  }
  LetterHistory history;
  DriveRoots roots = FakeMounts(Mounts(lines)).Assign(&history);
  EXPECT_EQ(roots['D' - 'A'], "/m/00");
  EXPECT_EQ(roots['Y' - 'A'], "/m/21");
  EXPECT_TRUE(roots['Z' - 'A'].empty());
}

TEST(AssignDriveLetters, RootThatIsNoDiskIsStillTheSystemDrive) {
  LetterHistory history;
  DriveRoots roots = FakeMounts(Mounts({"0:50 / / rw - overlay overlay rw",
                                        "8:1 / /data rw - ext4 /dev/sda1 rw"}))
                         .Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/ D=/data");
}

// Mounting or unmounting never gives a letter another meaning within a process.
TEST(AssignDriveLetters, LettersKeepTheirMeaningAcrossMountChanges) {
  LetterHistory history;
  auto assign = [&](const std::vector<std::string>& lines) {
    std::vector<std::string> all{kSystemLine};
    all.insert(all.end(), lines.begin(), lines.end());
    return Lettered(FakeMounts(Mounts(all)).Assign(&history));
  };
  const std::string b = "7:1 / /mnt/b rw - ext4 /dev/loop1 rw";
  const std::string a = "7:0 / /mnt/a rw - ext4 /dev/loop0 rw";
  const std::string c = "7:2 / /mnt/c rw - ext4 /dev/loop2 rw";
  EXPECT_EQ(assign({b}), "C=/ D=/mnt/b");
  // A mount point that sorts first arrives: /mnt/b keeps D, /mnt/a takes the next letter.
  EXPECT_EQ(assign({b, a}), "C=/ D=/mnt/b E=/mnt/a");
  // /mnt/b goes away: D stands for nothing, and a newcomer does not take it.
  EXPECT_EQ(assign({a, c}), "C=/ E=/mnt/a F=/mnt/c");
  // Another device mounted at /mnt/b is another drive, not D.
  EXPECT_EQ(assign({"7:9 / /mnt/b rw - ext4 /dev/loop9 rw"}), "C=/ G=/mnt/b");
  // The volume of D comes back, at another place even: it is D again.
  EXPECT_EQ(assign({"7:1 / /mnt/elsewhere rw - ext4 /dev/loop1 rw"}), "C=/ D=/mnt/elsewhere");
}

// One file system has one letter however often it is mounted: a bind mount of the whole
// volume at a shorter path takes neither the letter nor its place in a running process.
TEST(AssignDriveLetters, BindMountOfAWholeVolumeTakesNothing) {
  const std::string volume = "7:0 / /srv/volumes/x rw - ext4 /dev/loop0 rw";
  const std::string bind = "7:0 / /x rw - ext4 /dev/loop0 rw";
  const std::string subvolume = "0:41 /@rec /srv/rec rw - btrfs /dev/sdb rw,subvol=/@rec";
  const std::string subvolumeBind = "0:41 /@rec /r rw - btrfs /dev/sdb rw,subvol=/@rec";
  LetterHistory history;
  DriveRoots roots = FakeMounts(Mounts({kSystemLine, volume, subvolume})).Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/ D=/srv/rec E=/srv/volumes/x");
  DriveIdentities identities;
  roots = FakeMounts(Mounts({kSystemLine, volume, subvolume, bind, subvolumeBind}))
              .Assign(&history, &identities);
  EXPECT_EQ(Lettered(roots), "C=/ D=/srv/rec E=/srv/volumes/x");
  // Once the mount point that held it is gone, the letter follows its volume.
  roots = FakeMounts(Mounts({kSystemLine, bind})).Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/ E=/x");
  // A new process letters each file system at its shortest mount point.
  LetterHistory fresh;
  roots = FakeMounts(Mounts({kSystemLine, volume, subvolume, bind, subvolumeBind})).Assign(&fresh);
  EXPECT_EQ(Lettered(roots), "C=/ D=/r E=/x");
}

TEST(AssignDriveLetters, ALetterTheMapGaveIsNeverDiscovered) {
  LetterHistory history;
  history['D' - 'A'] = LetterUse{LetterUse::Kind::kMapped, FileSystemKey(), "/srv/rec1"};
  const DriveRoots roots =
      FakeMounts(Mounts({kSystemLine, "7:0 / /mnt/a rw - ext4 /dev/loop0 rw"})).Assign(&history);
  EXPECT_EQ(Lettered(roots), "C=/ E=/mnt/a");
}

class PathMappingTest : public ::testing::Test {
 protected:
  const testing::ScopedDriveRoots roots_{testing::DriveRoots{{'C', "/"}, {'D', "/vol/d"}}};
};

TEST_F(PathMappingTest, DrivePathsAndPosixPaths) {
  struct Case {
    const char* path;
    bool ok;
    const char* mapped;
  } cases[] = {
      {"D:\\Data(Server@1\\2026-12-22", true, "/vol/d/Data(Server@1/2026-12-22"},
      {"d:\\x", true, "/vol/d/x"},
      {"D:", true, "/vol/d"},
      {"D:\\", true, "/vol/d"},
      {"D:x\\y", true, "/vol/d/x/y"},
      {"D:\\..\\etc", false, ""},
      {"D:\\a\\..", false, ""},
      {"D:\\..x\\x..", true, "/vol/d/..x/x.."},
      {"C:\\etc", true, "/etc"},
      {"C:\\", true, "/"},
      {"Q:\\x", false, ""},
      {"/srv/rec\\Data(Server@1\\x", true, "/srv/rec/Data(Server@1/x"},
      {"relative\\name", true, "relative/name"},
      {"1:\\x", true, "1:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64];
    ASSERT_EQ(ToPosixPath(c.path, out, sizeof out), c.ok);
    if (c.ok) {
      EXPECT_STREQ(out, c.mapped);
    }
  }
}

// An absolute path below a drive's root is that drive's, resolved beneath it; one outside
// every drive but C is the host's own.
TEST_F(PathMappingTest, PosixPathsWithinADriveSplitBeneathIt) {
  struct Case {
    const char* path;
    char letter;
    const char* rest;
  } cases[] = {
      {"/vol/d/Data(Server@1\\x", 'D', "Data(Server@1/x"},
      {"/vol/d", 'D', ""},
      {"/vol/d/", 'D', ""},
      {"//vol/./d//a/", 'D', "a"},
      {"/vol/x/../d/a/b/../c", 'D', "a/c"},
      {"/vol/d/../dd/a", 0, "/vol/d/../dd/a"},
      {"/vol/dd/a", 0, "/vol/dd/a"},
      {"/vol", 0, "/vol"},
      {"/etc/passwd", 0, "/etc/passwd"},  // C holds it, but C is "/": the host's own
      {"relative/vol/d", 0, "relative/vol/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char letter = 'Z';
    char rest[64];
    ASSERT_TRUE(SplitDrivePath(c.path, &letter, rest, sizeof rest));
    EXPECT_EQ(letter, c.letter);
    EXPECT_STREQ(rest, c.rest);
  }
}

TEST_F(PathMappingTest, ResultThatDoesNotFitIsRefused) {
  char out[12];
  EXPECT_TRUE(ToPosixPath("D:\\abcd", out, sizeof out));  // "/vol/d/abcd" is 11 characters
  EXPECT_FALSE(ToPosixPath("D:\\abcde", out, sizeof out));
}

TEST_F(PathMappingTest, MaskAndRootsFollowTheTable) {
  EXPECT_EQ(DriveTable::Instance().Mask(), (1u << 2) | (1u << 3));
  char root[8];
  EXPECT_FALSE(DriveTable::Instance().RootOf('D', root, 6)) << "does not fit";
  EXPECT_TRUE(DriveTable::Instance().RootOf('d', root, sizeof root));
  EXPECT_STREQ(root, "/vol/d");
  EXPECT_FALSE(DriveTable::Instance().RootOf('#', root, sizeof root));
}

}  // namespace
}  // namespace posix
}  // namespace diskspace
