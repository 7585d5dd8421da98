// Paths within a drive stay beneath the drive (natively): a symbolic link or a bind mount at
// the first, a middle or the last component of a drive path never leads a path export off
// the drive, whether the path is written as a drive path ("D:\up\sub") or as the absolute
// path below the drive's root ("/x/rec/up/sub").
//
// What must never happen: anything outside the drive deleted, created or changed, or an
// answer that could only come from looking behind the link or the mount. The outside tree
// holds files and folders of the same names as the ones the paths ask for, so that a path
// export that followed a link or a mount would find, create or delete them there.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "platform/posix/beneath.h"
#include "platform/posix/drive_table.h"
#include "support/guards.h"
#include "support/links.h"
#include "support/mount_namespace.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

namespace fs = std::filesystem;
using posix::BeneathWalk;

// Every entry below `root` (links not entered), with its kind and mode: what a path export
// must leave exactly as it was outside the drive.
std::set<std::string> Snapshot(const fs::path& root) {
  std::set<std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    entries.insert(fs::relative(it->path(), root).string() + " " + std::to_string(st.st_mode));
  }
  return entries;
}

void Write(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "keep";
}

// The outside: the same names as the drive paths below ask for, full of files.
void MakeOutside(const fs::path& out) {
  Write(out / "sub" / "deeper" / "v1");
  Write(out / "sub" / "f");
  fs::create_directories(out / "sub" / "new");
}

enum class Where {
  kOnTheWay,  // a link or a mount before the last component: nothing there is reached
  kLast,      // the last component is the link or the mount: looked at, never entered
  kInside,    // a plain directory of the drive: everything works (the control)
};

struct Case {
  const char* name;
  const char* path;  // below the drive's root, '\' separated
  Where where;
};

// In the drive `rec`: links and bind mounts to `out` at the first, a middle and the last
// component, and one plain directory. False when a mount cannot be made.
bool MakeDrive(const fs::path& rec, const fs::path& out) {
  fs::create_directories(rec / "a" / "b");
  Write(rec / "a" / "real" / "sub" / "deeper" / "v1");
  Write(rec / "a" / "real" / "sub" / "f");
  fs::create_directory_symlink(out, rec / "up");
  fs::create_directory_symlink(out, rec / "a" / "up");
  fs::create_directory_symlink(out / "sub", rec / "a" / "b" / "last");
  for (const fs::path& bind : {rec / "bind", rec / "a" / "bind"}) {
    fs::create_directories(bind);
    if (mount(out.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  fs::create_directories(rec / "a" / "b" / "lastbind");
  const fs::path sub = out / "sub";
  return mount(sub.c_str(), (rec / "a" / "b" / "lastbind").c_str(), nullptr, MS_BIND, nullptr) == 0;
}

const Case kCases[] = {
    {"a link first", "up\\sub", Where::kOnTheWay},
    {"a link in the middle", "a\\up\\sub", Where::kOnTheWay},
    {"a link last", "a\\b\\last", Where::kLast},
    {"a bind mount first", "bind\\sub", Where::kOnTheWay},
    {"a bind mount in the middle", "a\\bind\\sub", Where::kOnTheWay},
    {"a bind mount last", "a\\b\\lastbind", Where::kLast},
    {"a plain directory", "a\\real\\sub", Where::kInside},
};

std::string Expect(bool held, const std::string& what) { return held ? "" : what + "\n"; }

// Every path export on `path` (in the library's form) of a case; the failures as text.
std::string ExportsKeepToTheDrive(const Case& c, const std::string& path, const fs::path& rec,
                                  const fs::path& out) {
  const std::set<std::string> before = Snapshot(out);
  const std::string inside = fs::path(rec / fs::path(std::string(c.path))).string();
  std::string failures;
  auto check = [&](bool held, const std::string& what) {
    failures += Expect(held, std::string(c.name) + " via " + path + ": " + what);
  };
  const bool plain = c.where == Where::kInside;
  const int32_t isDirectory = DISK_IsDirectory(path.c_str());
  if (c.where != Where::kLast) check(isDirectory == (plain ? 1 : 0), "IsDirectory");
  check(DISK_IsEmptyFolder(path.c_str(), 0) == (plain ? 0 : 1), "IsEmptyFolder(0)");
  check(DISK_IsEmptyFolder(path.c_str(), 1) == (plain ? 0 : 1), "IsEmptyFolder(1)");
  DISK_CreateDirectory((path + "\\new\\x").c_str());
  DISK_CreateDirectoryByFileName((path + "\\made\\file.rec").c_str());
  if (plain) {
    check(fs::is_directory(rec / "a/real/sub/new/x"), "CreateDirectory made nothing");
    check(fs::is_directory(rec / "a/real/sub/made"), "CreateDirectoryByFileName made nothing");
  }
  DISK_DestoryDirectory(path.c_str(), nullptr, 0);
  if (plain) check(!fs::exists(rec / "a/real/sub"), "DestoryDirectory left the tree");
  check(Snapshot(out) == before, "the outside changed");
  if (!plain) check(fs::exists(rec / "a/real/sub/deeper/v1"), "the drive lost a file");
  return failures;
}

// One fresh drive per case and per form of the path, so that what one call removes (a link
// last) does not decide what the next one meets.
std::string RunCases(const std::string& scratch) {
  std::string failures;
  int n = 0;
  for (const Case& c : kCases) {
    for (bool asDrivePath : {true, false}) {
      const fs::path base = fs::path(scratch) / ("t" + std::to_string(n++));
      const fs::path rec = base / "rec", out = base / "out";
      MakeOutside(out);
      if (!MakeDrive(rec, out)) return "cannot bind-mount in the namespace\n";
      posix::DriveTable::Instance().OverrideForTesting({{'D', rec.string()}});
      std::string path = asDrivePath ? std::string("D:\\") + c.path : rec.string() + "\\" + c.path;
      failures += ExportsKeepToTheDrive(c, path, rec, out);
    }
  }
  return failures;
}

TEST(BeneathTheDrive, NoLinkOrMountOnAPathLeadsAnExportOffTheDrive) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(RunCases));
}

// The issue as an operator would meet it: D=/x/rec, /x/rec/up -> /x/out, and a removal of
// D:\up\sub\deeper, which once deleted /x/out/sub/deeper/v1.
TEST(BeneathTheDrive, ARemovalThroughALinkInTheMiddleDeletesNothingOutside) {
  testing::ScratchDir x;
  Write(x.fs() / "out" / "sub" / "deeper" / "v1");
  fs::create_directories(x.fs() / "rec");
  fs::create_directory_symlink(x.fs() / "out", x.fs() / "rec" / "up");
  const testing::ScopedDriveRoots drives({{'D', (x.fs() / "rec").string()}});
  for (const std::string& path : {std::string("D:\\up\\sub\\deeper"),
                                  (x.fs() / "rec" / "up" / "sub" / "deeper").string()}) {
    SCOPED_TRACE(path);
    DISK_DestoryDirectory(path.c_str(), nullptr, 0);
    EXPECT_TRUE(fs::exists(x.fs() / "out" / "sub" / "deeper" / "v1"));
  }
  // A path outside every drive is the host's own: its links are the host's to follow.
  const std::string own = (x.fs() / "out" / "sub").string();
  EXPECT_EQ(DISK_IsDirectory((x.fs().string() + "/rec/../out/sub").c_str()), 1) << own;
}

// The resolution itself, by the kernel's openat2 and by the component walk that stands in
// for it: the same answers.
std::string OpenBeneathRefusesWhatLeavesTheDrive(const std::string& scratch) {
  const fs::path rec = fs::path(scratch) / "rec", out = fs::path(scratch) / "out";
  MakeOutside(out);
  if (!MakeDrive(rec, out)) return "cannot bind-mount in the namespace\n";
  const int root = open(rec.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct Open {
    const char* relative;
    int flags;
    bool opens;
  } opens[] = {
      {"", O_RDONLY | O_DIRECTORY, true},
      {".", O_PATH, true},
      {"a/real/sub", O_RDONLY | O_DIRECTORY, true},
      {"a/./real//sub/", O_RDONLY | O_DIRECTORY, true},
      {"a/real/sub/f", O_RDONLY, true},
      {"up", O_PATH, false},
      {"up/sub", O_RDONLY | O_DIRECTORY, false},
      {"a/up/sub", O_PATH | O_DIRECTORY, false},
      {"a/b/last", O_PATH, false},
      {"a/b/last", O_RDONLY | O_DIRECTORY, false},
      {"a/b/last/", O_RDONLY | O_DIRECTORY, false},
      {"bind/sub", O_RDONLY | O_DIRECTORY, false},
      {"a/bind", O_PATH, false},
      {"a/b/lastbind", O_RDONLY | O_DIRECTORY, false},
      {"a/..", O_PATH, false},
      {"a/real/../../..", O_PATH, false},
      {"missing/x", O_PATH, false},
  };
  std::string failures;
  for (BeneathWalk walk : {BeneathWalk::kKernel, BeneathWalk::kComponents}) {
    for (const Open& o : opens) {
      const int fd = posix::OpenBeneath(root, o.relative, o.flags, walk);
      const int error = errno;
      if ((fd >= 0) != o.opens) {
        failures += std::string(walk == BeneathWalk::kKernel ? "openat2" : "walk") + ": '" +
                    o.relative + "' " + (fd >= 0 ? "opened" : "refused") + " (" +
                    std::to_string(error) + ")\n";
      }
      if (fd >= 0) close(fd);
    }
  }
  close(root);
  return failures;
}

TEST(BeneathTheDrive, BothResolversRefuseEveryLinkAndMountOnTheWay) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(OpenBeneathRefusesWhatLeavesTheDrive));
}

// An attacker who may write a folder of the drive keeps swapping the folder in the middle
// of the paths for a link to an outside tree of the same shape, while the host removes and
// creates below it: no file outside is ever deleted, no folder ever made there.
TEST(BeneathTheDrive, AMiddleFolderSwappedForALinkNeverLeadsOffTheDrive) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr int kRuns = 60;
#else
  constexpr int kRuns = 300;
#endif
  testing::ScratchDir x;
  const fs::path rec = x.fs() / "rec", out = x.fs() / "out";
  for (int i = 0; i < kRuns; ++i) Write(out / ("sub" + std::to_string(i)) / "canary");
  for (int i = 0; i < kRuns; ++i) Write(rec / "mid" / ("sub" + std::to_string(i)) / "f");
  const std::set<std::string> outside = Snapshot(out);
  const testing::ScopedDriveRoots drives({{'D', rec.string()}});
  testing::LinkSwapper attacker({rec / "mid"}, out);
  for (int i = 0; i < kRuns; ++i) {
    const std::string sub = "sub" + std::to_string(i);
    const std::string asDrive = "D:\\mid\\" + sub, asPosix = (rec / "mid" / sub).string();
    const std::string& path = i % 2 == 0 ? asDrive : asPosix;
    DISK_CreateDirectory((path + "\\made").c_str());
    DISK_DestoryDirectory(path.c_str(), nullptr, 0);
  }
  const int swaps = attacker.Stop();
  EXPECT_EQ(Snapshot(out), outside) << "after " << swaps << " swaps";
  EXPECT_GT(swaps, 0);
}

}  // namespace
}  // namespace diskspace
