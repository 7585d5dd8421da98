/*
 * Reads a file's text only after checking the file and each folder on the way to it.
 * ReadTrustedFile makes one pass per symbolic link: it splits off the last name, has realpath
 * resolve the folder, and lets OpenFolder walk that result again by descriptor. CheckFolder
 * records the first fault in a FolderFinding shared by all passes, so folders above a link count
 * as well as those above its target. Only when a regular file is reached does its owner decide
 * whether that fault matters. ReadChecked then opens the file through the held folder and confirms
 * its identity before reading.
 */
#include "trusted_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace diskspace {
namespace {

constexpr int kMostLinks = 40;  // as many as the kernel follows in one path

// Sole owner of a file descriptor, closed on destruction or replacement; -1 means none is held.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(-1); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(other.fd_);
    other.fd_ = -1;
    return *this;
  }
  int get() const { return fd_; }

 private:
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int fd_;
};

bool OwnedByTrusted(uid_t owner, uid_t euid) { return owner == 0 || owner == euid; }

// The root case avoids a double slash: "/" and "etc" give "/etc".
std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string OwnerText(uid_t owner, uid_t euid) {
  std::string text = " belongs to uid " + std::to_string(owner) + ", not to root";
  return euid == 0 ? text : text + " or uid " + std::to_string(euid);
}

// The first thing wrong with a folder on the way. Whether it counts is known only once the
// file's owner is: a user's own file is the user's affair.
struct FolderFinding {
  FileTrust trust = FileTrust::kTrusted;
  std::string refusal;
};

// Notes what is wrong with `folder` (at `path`) as the place of its entry `child`: someone
// else may rename, replace or remove that entry.
void CheckFolder(const struct stat& folder, const std::string& path, const struct stat& child,
                 uid_t euid, FolderFinding* finding) {
  // The first fault stays, so later folders and later links cannot overwrite it.
  if (finding->trust != FileTrust::kTrusted) return;
  if (!OwnedByTrusted(folder.st_uid, euid)) {
    *finding = {FileTrust::kForeignFolder, "the folder " + path + OwnerText(folder.st_uid, euid)};
    return;
  }
  // With mode 1777 and euid 1000, an entry owned by root or uid 1000 passes, while one owned by
  // uid 1001 yields kWritable.
  const bool writable = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // In a sticky folder only an entry's owner, the folder's owner and root may rename it.
  const bool guarded = (folder.st_mode & S_ISVTX) != 0 && OwnedByTrusted(child.st_uid, euid);
  if (writable && !guarded) {
    *finding = {FileTrust::kWritable, "the folder " + path + " is writable by group or others"};
  }
}

// Opens the folder `canonical` (absolute, without links: what realpath gives) one component
// at a time from "/", never following a link, and checks each folder as the place of the
// next. False when it is no longer that path (it changed since it was resolved).
bool OpenFolder(const std::string& canonical, uid_t euid, FolderFinding* finding,
                Descriptor* folder, struct stat* folderStat) {
  Descriptor at(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat atStat;
  if (at.get() < 0 || fstat(at.get(), &atStat) != 0) return false;
  std::string atPath = "/";
  // Starts past the leading slash: "/etc/app" yields "etc" (1 to 4), then "app" (5 to 8). For "/"
  // the loop never runs and the root itself is returned.
  std::size_t begin = 1;
  while (begin < canonical.size()) {
    std::size_t end = canonical.find('/', begin);
    if (end == std::string::npos) end = canonical.size();
    const std::string name = canonical.substr(begin, end - begin);
    begin = end + 1;
    if (name.empty()) continue;
    // A component replaced by a link since realpath ran makes this open fail, because O_NOFOLLOW
    // and O_DIRECTORY together reject it.
    Descriptor next(openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat nextStat;
    if (next.get() < 0 || fstat(next.get(), &nextStat) != 0) return false;
    // The parent is checked only now because the sticky rule needs the child's owner. The last
    // folder is left to the caller, which checks it against the file's entry.
    CheckFolder(atStat, atPath, nextStat, euid, finding);
    at = std::move(next);
    atStat = nextStat;
    atPath = Joined(atPath, name);
  }
  *folder = std::move(at);
  *folderStat = atStat;
  return true;
}

TrustedRead Refused(FileTrust trust, const std::string& refusal) {
  TrustedRead read;
  read.trust = trust;
  read.refusal = refusal;
  return read;
}

TrustedRead Failed(const std::string& path, int error) {
  const bool missing = error == ENOENT || error == ENOTDIR;
  return Refused(missing ? FileTrust::kMissing : FileTrust::kUnreadable,
                 path + (missing ? " does not exist" : ": " + std::string(std::strerror(error))));
}

std::string LimitText(std::size_t limit) {
  return limit % 1024 == 0 ? std::to_string(limit / 1024) + " KiB"
                           : std::to_string(limit) + " bytes";
}

// Reads the regular file `name` of `folder`, checked as `expected`.
TrustedRead ReadChecked(int folder, const std::string& name, const std::string& path,
                        const struct stat& expected, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the caller's check.
  Descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                   O_CLOEXEC));
  struct stat opened;
  if (file.get() < 0 || fstat(file.get(), &opened) != 0) return Failed(path, errno);
  // Device and inode together identify the file, so a replacement made between the check and the
  // open is noticed.
  if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino) {
    return Refused(FileTrust::kUnreadable, path + " changed while it was checked");
  }
  TrustedRead read;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(path, errno);
    // Counts bytes actually read, so a file that grows meanwhile is still caught. Exactly `limit`
    // bytes pass; one more refuses the file and drops the partial text.
    if (read.text.size() + static_cast<std::size_t>(n) > limit) {
      return Refused(FileTrust::kTooLarge, path + " is larger than " + LimitText(limit));
    }
    read.text.append(chunk, static_cast<std::size_t>(n));
  }
  read.trust = FileTrust::kTrusted;
  return read;
}

}  // namespace

TrustedRead ReadTrustedFile(const std::string& path, std::size_t limit) {
  const uid_t euid = geteuid();
  FolderFinding finding;
  std::string current = path;
  // Pass 0 handles the path itself, so 40 links can be followed; a 41st ends in the ELOOP refusal
  // below.
  for (int links = 0; links <= kMostLinks; ++links) {
    const std::size_t slash = current.rfind('/');
    // "app.conf" gives ".", "/app.conf" gives "/", and "conf/app.conf" gives "conf".
    const std::string folderPath =
        slash == std::string::npos ? "." : slash == 0 ? "/" : current.substr(0, slash);
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
      return Refused(FileTrust::kNotRegular, path + " is not a regular file");
    }
    char* resolved = realpath(folderPath.c_str(), nullptr);
    if (resolved == nullptr) return Failed(current, errno);
    const std::string canonical = resolved;
    free(resolved);
    Descriptor folder;
    struct stat folderStat;
    if (!OpenFolder(canonical, euid, &finding, &folder, &folderStat)) {
      return Refused(FileTrust::kUnreadable, current + " changed while it was checked");
    }
    const std::string where = Joined(canonical, name);
    struct stat st;
    if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Failed(where, errno);
    }
    CheckFolder(folderStat, canonical, st, euid, &finding);
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      // readlinkat writes no terminator, so one byte is kept back for it.
      const ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target - 1);
      if (n <= 0) return Failed(where, n < 0 ? errno : ENOENT);
      target[n] = '\0';
      // A relative target starts from the link's own folder: "../b" in /etc/app becomes
      // "/etc/app/../b", whose folder part the next pass resolves.
      current = target[0] == '/' ? std::string(target) : Joined(canonical, target);
      continue;
    }
    if (!S_ISREG(st.st_mode)) return Refused(FileTrust::kNotRegular, where + " is not a regular file");
    // A non-root user's own file skips these checks, including any recorded folder fault; root
    // skips nothing, even for its own files.
    if (euid == 0 || st.st_uid != euid) {
      if (!OwnedByTrusted(st.st_uid, euid)) {
        return Refused(FileTrust::kForeignOwner, where + OwnerText(st.st_uid, euid));
      }
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Refused(FileTrust::kWritable, where + " is writable by group or others");
      }
      if (finding.trust != FileTrust::kTrusted) return Refused(finding.trust, finding.refusal);
    }
    return ReadChecked(folder.get(), name, where, st, limit);
  }
  return Refused(FileTrust::kUnreadable, path + ": " + std::strerror(ELOOP));
}

}  // namespace diskspace
