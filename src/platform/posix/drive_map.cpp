#include "platform/posix/drive_map.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace diskspace {
namespace posix {
namespace {

// A map larger than this is no map an operator wrote: it is not read at all.
constexpr off_t kLargestMapFile = 64 * 1024;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// One entry taken apart: its letter (upper case) and root, or why it cannot stand on its
// own. Whether its letter is given twice and what its root is on disk are checked later.
struct Candidate {
  std::string entry;
  char letter = 0;
  std::string root;
  bool standing = false;
  PassedOverReason reason = PassedOverReason::kNotAnEntry;
};

Candidate TakeApart(const std::string& entry) {
  Candidate c;
  c.entry = entry;
  const std::size_t equals = entry.find('=');
  // A zero byte would cut the path short on its way to the system: that is another path.
  if (equals == std::string::npos || entry.find('\0') != std::string::npos) return c;
  const std::string letter = Trim(entry.substr(0, equals));
  std::string root = Trim(entry.substr(equals + 1));
  const bool oneLetter = letter.size() == 1 && ((letter[0] >= 'A' && letter[0] <= 'Z') ||
                                                (letter[0] >= 'a' && letter[0] <= 'z'));
  if (!oneLetter) return c;
  c.letter = static_cast<char>(letter[0] & ~0x20);
  if (c.letter < 'D' || c.letter > 'Y') {
    c.reason = PassedOverReason::kLetterOutsideRange;
    return c;
  }
  if (root.empty() || root[0] != '/') {
    c.reason = PassedOverReason::kNotAbsolute;
    return c;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  c.root = root;
  c.standing = true;
  return c;
}

void PassOver(Candidate* c, PassedOverReason reason) {
  c->standing = false;
  c->reason = reason;
}

// What the root's path shows now must be a directory itself; its identity goes to `identity`.
void CheckRoot(Candidate* c, RootIdentity* identity) {
  struct stat st;
  if (lstat(c->root.c_str(), &st) != 0) return PassOver(c, PassedOverReason::kNotADirectory);
  if (S_ISLNK(st.st_mode)) {
    return PassOver(c, IdentityOfDirectory(c->root).Known() ? PassedOverReason::kSymbolicLink
                                                            : PassedOverReason::kNotADirectory);
  }
  if (!S_ISDIR(st.st_mode)) return PassOver(c, PassedOverReason::kNotADirectory);
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
}

bool ReadSmallFile(int fd, std::string* text) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestMapFile) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text->size() + static_cast<std::size_t>(n) > kLargestMapFile) return false;
    text->append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::vector<std::string> SplitMapEntries(const std::string& text, DriveSource form) {
  std::vector<std::string> entries;
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, form == DriveSource::kEnvironment ? ';' : '\n')) {
    piece = Trim(piece);
    if (piece.empty() || (form == DriveSource::kFile && piece[0] == '#')) continue;
    entries.push_back(piece);
  }
  return entries;
}

DriveMap BuildDriveMap(DriveSource source, const std::vector<std::string>& entries,
                       const RootIdentity& system) {
  DriveMap map;
  map.source = source;
  std::vector<Candidate> candidates;
  std::map<char, int> timesGiven;
  for (const std::string& entry : entries) {
    candidates.push_back(TakeApart(entry));
    if (candidates.back().standing) ++timesGiven[candidates.back().letter];
  }
  std::vector<RootIdentity> taken{system};
  for (Candidate& c : candidates) {
    RootIdentity identity;
    if (c.standing && timesGiven[c.letter] > 1) PassOver(&c, PassedOverReason::kLetterGivenTwice);
    if (c.standing) CheckRoot(&c, &identity);
    if (c.standing && std::find(taken.begin(), taken.end(), identity) != taken.end()) {
      PassOver(&c, PassedOverReason::kSameDirectory);
    }
    if (!c.standing) {
      map.passedOver.push_back(PassedOverEntry{c.entry, c.reason});
      continue;
    }
    taken.push_back(identity);
    map.drives.push_back(MappedDrive{c.letter, c.root, identity});
  }
  std::sort(map.drives.begin(), map.drives.end(),
            [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; });
  return map;
}

std::vector<MappedDrive> WrittenDrives(const std::vector<std::string>& entries) {
  std::map<char, std::vector<std::string>> rootsOf;
  for (const std::string& entry : entries) {
    const Candidate c = TakeApart(entry);
    if (c.standing) rootsOf[c.letter].push_back(c.root);
  }
  std::vector<MappedDrive> drives;
  for (const auto& [letter, roots] : rootsOf) {
    if (roots.size() == 1) drives.push_back(MappedDrive{letter, roots[0], RootIdentity()});
  }
  return drives;
}

DriveMap ReadDriveMap(const char* environment, const std::string& file) {
  if (environment != nullptr && !Trim(environment).empty()) {
    return BuildDriveMap(DriveSource::kEnvironment,
                         SplitMapEntries(environment, DriveSource::kEnvironment),
                         IdentityOfDirectory("/"));
  }
  // Without blocking on a FIFO that someone put in the file's place.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return DriveMap();
  std::string text;
  const bool read = fd >= 0 && ReadSmallFile(fd, &text);
  if (fd >= 0) close(fd);
  if (!read) {
    DriveMap unreadable;
    unreadable.source = DriveSource::kFile;
    unreadable.passedOver.push_back(PassedOverEntry{file, PassedOverReason::kUnreadableMap});
    return unreadable;
  }
  return BuildDriveMap(DriveSource::kFile, SplitMapEntries(text, DriveSource::kFile),
                       IdentityOfDirectory("/"));
}

RootIdentity IdentityOfDirectory(const std::string& path) {
  struct stat st;
  RootIdentity identity;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
  }
  return identity;
}

}  // namespace posix
}  // namespace diskspace
