// Configuration files that steer a purge are read only when nobody else could have written
// them: the trust check the drive map, the watch configuration and the service generator
// share, run as root (and as an unprivileged user) on scratch trees in a mount namespace.
//
// What must never happen: a file that someone other than root or the effective user could
// have put or changed read as configuration, or a reader blocked by a FIFO or a device.
#include "trusted_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/mount_namespace.h"

namespace diskspace {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 1234;  // another user, who owns nothing here but what a case gives

void Write(const fs::path& path, mode_t mode, const std::string& text = "D=/srv/rec\n") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

void Folder(const fs::path& path, mode_t mode, uid_t owner = 0) {
  fs::create_directories(path);
  chmod(path.c_str(), mode);
  if (chown(path.c_str(), owner, 0) != 0) std::perror("chown");
}

struct Case {
  const char* name;
  // Makes the tree under `at` and gives the path to read.
  std::function<fs::path(const fs::path& at)> make;
  FileTrust trust;
  const char* culprit;  // what the refusal must name, below `at`; "" for none
};

fs::path Plain(const fs::path& at) {
  Write(at / "etc" / "drives", 0644);
  return at / "etc" / "drives";
}

fs::path ForeignOwned(const fs::path& at) {
  const fs::path file = Plain(at);
  if (chown(file.c_str(), kOther, 0) != 0) std::perror("chown");
  return file;
}

fs::path InAnOpenFolder(const fs::path& at) {
  Folder(at / "open", 0777);
  Write(at / "open" / "drives", 0644);
  return at / "open" / "drives";
}

fs::path AFifo(const fs::path& at) {
  fs::create_directories(at / "etc");
  mkfifo((at / "etc" / "drives").c_str(), 0644);
  return at / "etc" / "drives";
}

const Case kAsRoot[] = {
    {"a file of root's in root's folders", Plain, FileTrust::kTrusted, ""},
    {"world-writable",
     [](const fs::path& at) {
       Write(at / "etc" / "drives", 0666);
       return at / "etc" / "drives";
     },
     FileTrust::kWritable, "etc/drives"},
    {"group-writable",
     [](const fs::path& at) {
       Write(at / "etc" / "drives", 0664);
       return at / "etc" / "drives";
     },
     FileTrust::kWritable, "etc/drives"},
    {"owned by another user", ForeignOwned, FileTrust::kForeignOwner, "etc/drives"},
    {"in a world-writable folder", InAnOpenFolder, FileTrust::kWritable, "open"},
    {"below a group-writable folder",
     [](const fs::path& at) {
       Folder(at / "team", 0775);
       Write(at / "team" / "etc" / "drives", 0644);
       return at / "team" / "etc" / "drives";
     },
     FileTrust::kWritable, "team"},
    {"below a folder of another user's",
     [](const fs::path& at) {
       Folder(at / "theirs", 0755, kOther);
       Write(at / "theirs" / "drives", 0644);
       return at / "theirs" / "drives";
     },
     FileTrust::kForeignFolder, "theirs"},
    {"root's own file in a sticky folder",
     [](const fs::path& at) {
       Folder(at / "tmp", 01777);
       Write(at / "tmp" / "drives", 0644);
       return at / "tmp" / "drives";
     },
     FileTrust::kTrusted, ""},
    {"another user's file in a sticky folder",
     [](const fs::path& at) {
       Folder(at / "tmp", 01777);
       Write(at / "tmp" / "drives", 0644);
       if (chown((at / "tmp" / "drives").c_str(), kOther, 0) != 0) std::perror("chown");
       return at / "tmp" / "drives";
     },
     FileTrust::kForeignOwner, "tmp/drives"},
    {"a link to a good file",
     [](const fs::path& at) {
       const fs::path file = Plain(at);
       fs::create_symlink(file, at / "etc" / "link");
       return at / "etc" / "link";
     },
     FileTrust::kTrusted, ""},
    {"a link to a world-writable file",
     [](const fs::path& at) {
       Plain(at);
       Write(at / "elsewhere" / "drives", 0666);
       fs::create_symlink("../elsewhere/drives", at / "etc" / "link");
       return at / "etc" / "link";
     },
     FileTrust::kWritable, "elsewhere/drives"},
    {"a link to a file in a world-writable folder",
     [](const fs::path& at) {
       Plain(at);
       Folder(at / "open", 0777);
       Write(at / "open" / "drives", 0644);
       fs::create_symlink(at / "open" / "drives", at / "etc" / "link");
       return at / "etc" / "link";
     },
     FileTrust::kWritable, "open"},
    {"a link, to a good file, that others may replace",
     [](const fs::path& at) {
       const fs::path file = Plain(at);
       Folder(at / "open", 0777);
       fs::create_symlink(file, at / "open" / "link");
       return at / "open" / "link";
     },
     FileTrust::kWritable, "open"},
    {"a link to a link to another user's file",
     [](const fs::path& at) {
       const fs::path file = Plain(at);
       if (chown(file.c_str(), kOther, 0) != 0) std::perror("chown");
       fs::create_symlink(file, at / "etc" / "second");
       fs::create_symlink("second", at / "etc" / "first");
       return at / "etc" / "first";
     },
     FileTrust::kForeignOwner, "etc/drives"},
    {"a FIFO", AFifo, FileTrust::kNotRegular, "etc/drives"},
    {"a link to a FIFO",
     [](const fs::path& at) {
       fs::create_directories(at / "etc");
       mkfifo((at / "etc" / "fifo").c_str(), 0644);
       fs::create_symlink("fifo", at / "etc" / "drives");
       return at / "etc" / "drives";
     },
     FileTrust::kNotRegular, "etc/fifo"},
    {"a character device",
     [](const fs::path& at) {
       fs::create_directories(at / "etc");
       mknod((at / "etc" / "drives").c_str(), S_IFCHR | 0644, makedev(1, 3));
       return at / "etc" / "drives";
     },
     FileTrust::kNotRegular, "etc/drives"},
    {"a directory",
     [](const fs::path& at) {
       Folder(at / "etc" / "drives", 0755);
       return at / "etc" / "drives";
     },
     FileTrust::kNotRegular, "etc/drives"},
    {"no such file", [](const fs::path& at) { return at / "etc" / "none"; }, FileTrust::kMissing,
     ""},
    {"no such folder", [](const fs::path& at) { return at / "none" / "drives"; },
     FileTrust::kMissing, ""},
    {"a link that loops",
     [](const fs::path& at) {
       fs::create_directories(at / "etc");
       fs::create_symlink("drives", at / "etc" / "drives");
       return at / "etc" / "drives";
     },
     FileTrust::kUnreadable, ""},
    {"larger than the limit",
     [](const fs::path& at) {
       Write(at / "etc" / "drives", 0644, std::string(5000, '#'));
       return at / "etc" / "drives";
     },
     FileTrust::kTooLarge, "etc/drives"},
};

// Runs each case on a tree of its own that root makes, and reads it as `reader`.
template <std::size_t kCount>
std::string RunCases(const std::string& scratch, const Case (&cases)[kCount], uid_t reader) {
  std::string failures;
  alarm(60);  // a reader blocked on a FIFO or a device ends the child, and the test fails
  for (std::size_t i = 0; i < kCount; ++i) {
    const Case& c = cases[i];
    const fs::path at = fs::path(scratch) / ("case" + std::to_string(i));
    Folder(at, 0755);
    const fs::path path = c.make(at);
    if (seteuid(reader) != 0) return "cannot read as uid " + std::to_string(reader) + "\n";
    const TrustedRead read = ReadTrustedFile(path.string(), 4096);
    if (seteuid(0) != 0) return "cannot become root again\n";
    const std::string culprit = c.culprit[0] != '\0' ? (at / c.culprit).string() : "";
    if (read.trust != c.trust) {
      failures += std::string(c.name) + ": verdict " + std::to_string(static_cast<int>(read.trust)) +
                  " (" + read.refusal + ")\n";
    } else if (c.trust == FileTrust::kTrusted && read.text != "D=/srv/rec\n") {
      failures += std::string(c.name) + ": read '" + read.text + "'\n";
    } else if (c.trust != FileTrust::kTrusted && (read.refusal.find(culprit) == std::string::npos ||
                                                 !read.text.empty())) {
      failures += std::string(c.name) + ": '" + read.refusal + "' does not name " + culprit + "\n";
    }
  }
  return failures;
}

TEST(TrustedFile, AsRootAFileSomeoneElseCouldWriteIsRefusedWithItsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases chown files to another user";
  EXPECT_CHILD_HELD(testing::RunInMountNamespace([](const std::string& scratch) {
    return RunCases(scratch, kAsRoot, 0);
  }));
}

// For an unprivileged user a file of the user's own is the user's affair, wherever it lies;
// one of another user's is refused, and so is root's where others may change it.
const uid_t kUser = 65534;
const Case kAsUser[] = {
    {"the user's own file in a world-writable folder",
     [](const fs::path& at) {
       Folder(at / "open", 0777);
       Write(at / "open" / "drives", 0666);
       if (chown((at / "open" / "drives").c_str(), kUser, 0) != 0) std::perror("chown");
       return at / "open" / "drives";
     },
     FileTrust::kTrusted, ""},
    {"root's file in root's folders", Plain, FileTrust::kTrusted, ""},
    {"root's file in a world-writable folder", InAnOpenFolder, FileTrust::kWritable, "open"},
    {"another user's file", ForeignOwned, FileTrust::kForeignOwner, "etc/drives"},
    {"a FIFO", AFifo, FileTrust::kNotRegular, "etc/drives"},
};

TEST(TrustedFile, AsAUserTheUsersOwnFileIsTheUsersAffair) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases chown files to other users";
  EXPECT_CHILD_HELD(testing::RunInMountNamespace(
      [](const std::string& scratch) { return RunCases(scratch, kAsUser, kUser); }));
}

}  // namespace
}  // namespace diskspace
