// Read-only trees against real modes: DISK_DestoryDirectory changes only the protection that
// stands in its way, and puts it back on whatever stays. Every case runs as root, as an
// unprivileged user (uid 65534), and as that user with /proc unmounted.
//
// Each run is a child in a mount namespace of its own, on a scratch tmpfs, that builds the
// trees as root, hands them to the user, and records every mode; a grandchild of the given
// identity removes the tree and sends back its reports. The child, root again, then sees
// all that stayed, also in directories the user cannot list.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <ftw.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diskspace.h"
#include "platform/directory.h"
#include "platform/platform.h"
#include "support/mount_namespace.h"

namespace diskspace {
namespace {

constexpr uid_t kNobody = 65534;

struct Case {
  const char* name;
  // Made in this order, so that the file ids, and with them the order of the removal,
  // follow it: "d/" a directory, "d/f" a file, "d/l=o" a hard link to the file o.
  std::vector<std::string> tree;
  std::vector<std::pair<std::string, mode_t>> modes;  // set in this order once all is made
  std::string given;                                  // the path removed
  std::set<std::string> stayingAsRoot;                // of the given path and below it
  std::set<std::string> stayingAsUser;
};

std::vector<std::string> Numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"read-only files", {"t/", "t/a", "t/b", "t/c"}, {{"t/a", 0444}, {"t/b", 0444}}, "t", {}, {}},
      {"a read-only directory of 301 files",
       Join({"t/", "t/d/"}, Numbered("t/d/f", 301)),
       {{"t/d", 0555}},
       "t",
       {},
       {}},
      {"a read-only directory of sub-directories only",
       {"t/", "t/b/", "t/b/y/", "t/b/z/"},
       {{"t/b", 0555}},
       "t",
       {},
       {}},
      {"read-only throughout, a sub-directory made before the file beside it",
       {"t/", "t/r/", "t/r/sub/", "t/r/sub/x", "t/r/f"},
       {{"t/r/sub/x", 0444}, {"t/r/sub", 0555}, {"t/r/f", 0444}, {"t/r", 0555}, {"t", 0555}},
       "t",
       {},
       {}},
      {"read-only throughout, the file made before the sub-directory",
       {"t/", "t/r/", "t/r/f", "t/r/sub/", "t/r/sub/x"},
       {{"t/r/sub/x", 0444}, {"t/r/sub", 0555}, {"t/r/f", 0444}, {"t/r", 0555}, {"t", 0555}},
       "t",
       {},
       {}},
      {"a mode 000 directory holding a file",
       {"t/", "t/z/", "t/z/f"},
       {{"t/z", 0}},
       "t",
       {},
       {"t", "t/z", "t/z/f"}},
      {"an empty mode 000 directory", {"t/", "t/e/"}, {{"t/e", 0}}, "t", {}, {}},
      {"a mode 0300 directory holding a file",
       {"t/", "t/w/", "t/w/f"},
       {{"t/w", 0300}},
       "t",
       {},
       {"t", "t/w", "t/w/f"}},
      {"a mode 000 directory in a read-only one",
       {"t/", "t/z/", "t/z/f", "t/g"},
       {{"t/z", 0}, {"t", 0555}},
       "t",
       {},
       {"t", "t/z", "t/z/f"}},
      {"a read-only file given as the path",
       {"t/", "t/ro"},
       {{"t/ro", 0444}},
       "t/ro",
       {"t/ro"},
       {"t/ro"}},
      {"a hard link to an outside file in a read-only directory",
       {"out/", "out/o", "t/", "t/h/", "t/h/link=out/o"},
       {{"out/o", 0444}, {"t/h", 0555}},
       "t",
       {},
       {}},
      {"a read-only directory given as the path, in a read-only directory",
       {"p/", "p/t/", "p/t/a", "p/t/s/"},
       {{"p/t", 0555}, {"p", 0555}},
       "p/t",
       {},
       {"p/t"}},
      {"a read-only directory that keeps a dot-directory",
       {"t/", "t/d/", "t/d/.keep/", "t/d/.keep/x", "t/d/f"},
       {{"t/d", 0555}},
       "t",
       {"t", "t/d", "t/d/.keep", "t/d/.keep/x"},
       {"t", "t/d", "t/d/.keep", "t/d/.keep/x"}},
  };
  return cases;
}

// ---- Pieces of the child, which reports failures as text ----

std::string Fail(const std::string& what) { return what + "\n"; }

// Every path below `root` (relative, '/'-separated) with its mode; links are not followed.
std::map<std::string, mode_t> Modes(const std::string& root) {
  static std::map<std::string, mode_t>* into = nullptr;
  static std::size_t rootLength = 0;
  std::map<std::string, mode_t> modes;
  into = &modes;
  rootLength = root.size() + 1;
  nftw(
      root.c_str(),
      [](const char* path, const struct stat* st, int, struct FTW*) {
        if (std::strlen(path) > rootLength) (*into)[path + rootLength] = st->st_mode & 07777;
        return 0;
      },
      16, FTW_PHYS);
  return modes;
}

bool Build(const std::string& root, const Case& c) {
  for (const std::string& entry : c.tree) {
    const std::string path = root + "/" + entry;
    const std::size_t link = entry.find('=');
    bool made = false;
    if (entry.back() == '/') {
      made = mkdir(path.c_str(), 0755) == 0;
    } else if (link != std::string::npos) {
      made = ::link((root + "/" + entry.substr(link + 1)).c_str(),
                    (root + "/" + entry.substr(0, link)).c_str()) == 0;
    } else {
      made = static_cast<bool>(std::ofstream(path) << "data");
    }
    if (!made) return false;
  }
  if (lchown(root.c_str(), kNobody, kNobody) != 0) return false;
  for (const auto& [path, mode] : Modes(root)) {
    if (lchown((root + "/" + path).c_str(), kNobody, kNobody) != 0) return false;
  }
  for (const auto& [path, mode] : c.modes) {
    if (chmod((root + "/" + path).c_str(), mode) != 0) return false;
  }
  return true;
}

void DISK_CALL WriteReport(const char* path, DISK_USERVALUE fd) {
  const std::string line = std::string(path) + "\n";
  if (write(static_cast<int>(fd), line.data(), line.size()) < 0) _exit(3);
}

// Removes `path` in a grandchild, as `uid` when it is not root; the reports, one a line,
// and the result.
bool RemoveAs(uid_t uid, const std::string& path, std::string* reports, int32_t* result) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                     setresuid(uid, uid, uid) != 0)) {
      _exit(2);
    }
    _exit(10 +
          DISK_DestoryDirectory(path.c_str(), WriteReport, static_cast<DISK_USERVALUE>(fds[1])));
  }
  close(fds[1]);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
    reports->append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) < 10) {
    return false;
  }
  *result = WEXITSTATUS(status) - 10;
  return true;
}

bool Below(const std::string& path, const std::string& top) {
  return path == top || path.rfind(top + "/", 0) == 0;
}

std::string CheckCase(const std::string& scratch, std::size_t index, uid_t uid) {
  const Case& c = Cases()[index];
  const std::string root = scratch + "/case" + std::to_string(index);
  if (mkdir(root.c_str(), 0755) != 0 || !Build(root, c))
    return Fail(std::string(c.name) + ": not built");
  const std::map<std::string, mode_t> before = Modes(root);

  std::string reportText;
  int32_t result = -1;
  if (!RemoveAs(uid, root + "/" + c.given, &reportText, &result)) {
    return Fail(std::string(c.name) + ": the removal did not run to its end");
  }
  const std::map<std::string, mode_t> after = Modes(root);

  std::string failures;
  const auto fail = [&](const std::string& what) {
    failures += Fail(std::string(c.name) + ": " + what);
  };
  if (result != 1) fail("result " + std::to_string(result));
  std::set<std::string> staying;
  for (const auto& [path, mode] : after) {
    if (Below(path, c.given)) staying.insert(path);
    const auto was = before.find(path);
    if (was == before.end()) {
      fail(path + " is new");
    } else if (was->second != mode) {
      char modes[64];
      std::snprintf(modes, sizeof modes, " has mode %04o, had %04o", mode, was->second);
      fail(path + modes);
    }
  }
  for (const auto& [path, mode] : before) {
    if (!Below(path, c.given) && after.count(path) == 0) fail(path + ", outside the tree, is gone");
  }
  const std::set<std::string>& expected = uid == 0 ? c.stayingAsRoot : c.stayingAsUser;
  if (staying != expected) {
    std::string listed;
    for (const std::string& path : staying) listed += " " + path;
    fail("what stays:" + listed);
  }

  // Every file that went was reported, once, and nothing else.
  std::multiset<std::string> reported;
  std::istringstream lines(reportText);
  for (std::string line; std::getline(lines, line);) {
    std::replace(line.begin(), line.end(), '\\', '/');
    reported.insert(line.substr(root.size() + 1));
  }
  std::multiset<std::string> gone;
  for (const auto& [path, mode] : before) {
    const bool isFile = std::find(c.tree.begin(), c.tree.end(), path + "/") == c.tree.end();
    if (isFile && after.count(path) == 0) gone.insert(path);
  }
  if (reported != gone) {
    fail(std::to_string(reported.size()) + " reports for " + std::to_string(gone.size()) +
         " files gone");
  }
  return failures;
}

std::string RunTable(const std::string& scratch, uid_t uid, bool withoutProc) {
  if (withoutProc) {
    if (umount2("/proc", MNT_DETACH) != 0) return Fail("/proc could not be unmounted");
    if (access("/proc/self", F_OK) == 0) return Fail("/proc is still there");
  }
  std::string failures;
  for (std::size_t i = 0; i < Cases().size(); ++i) failures += CheckCase(scratch, i, uid);
  return failures;
}

TEST(ReadOnlyTest, AsRoot) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(
      [](const std::string& scratch) { return RunTable(scratch, 0, false); }));
}

TEST(ReadOnlyTest, AsAnUnprivilegedUser) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(
      [](const std::string& scratch) { return RunTable(scratch, kNobody, false); }));
}

TEST(ReadOnlyTest, AsAnUnprivilegedUserWithoutProc) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(
      [](const std::string& scratch) { return RunTable(scratch, kNobody, true); }));
}

// The attribute change of the platform, which the conformance suite tries with /proc,
// works without it too: the bit of a file and a directory goes and comes, a link is left
// as it is, and its target too.
TEST(ReadOnlyTest, AttributeChangesNeedNoProc) {
  EXPECT_CHILD_HELD(testing::RunInMountNamespace([](const std::string& scratch) -> std::string {
    if (umount2("/proc", MNT_DETACH) != 0) return Fail("/proc could not be unmounted");
    const std::string dir = scratch + "/d";
    if (mkdir(dir.c_str(), 0755) != 0 || !(std::ofstream(dir + "/f") << "x") ||
        mkdir((dir + "/s").c_str(), 0755) != 0 || !(std::ofstream(scratch + "/target") << "x") ||
        chmod((scratch + "/target").c_str(), 0444) != 0 ||
        symlink((scratch + "/target").c_str(), (dir + "/l").c_str()) != 0) {
      return Fail("not built");
    }
    const Directory directory = Directory::Open(Platform::Default(), dir.c_str());
    if (!directory) return Fail("not opened");
    std::string failures;
    const auto expectMode = [&](const std::string& path, mode_t expected) {
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != expected) {
        failures += Fail(path + " has not the mode it should");
      }
    };
    for (const char* name : {"f", "s"}) {
      const mode_t writable = name[0] == 'f' ? 0644 : 0755;
      if (!directory.ChangeAttributes(name, kAttrReadOnly)) failures += Fail("not made read-only");
      expectMode(dir + "/" + name, writable & ~S_IWUSR);
      if (!directory.ChangeAttributes(name, kAttrNormal)) failures += Fail("not made writable");
      expectMode(dir + "/" + name, writable);
    }
    if (!directory.ChangeAttributes("l", kAttrNormal)) failures += Fail("a link has no bit");
    expectMode(scratch + "/target", 0444);
    if (directory.ChangeAttributes("missing", kAttrNormal)) failures += Fail("nothing to change");
    return failures;
  }));
}

}  // namespace
}  // namespace diskspace
#endif  // _WIN32
