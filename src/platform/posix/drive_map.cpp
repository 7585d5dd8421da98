#include "platform/posix/drive_map.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/posix/mount_table.h"
#include "trusted_file.h"

namespace diskspace {
namespace posix {
namespace {

// A map larger than this is no map an operator wrote: it is not read at all.
constexpr std::size_t kLargestMapFile = 64 * 1024;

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

// The normal form of an absolute path: no empty or "." components, ".." taking the one
// before it but never climbing above "/", no trailing slash. Every path export works on
// that form, and so does the library's own root.
std::string NormalRoot(const std::string& root) {
  std::vector<std::string> components;
  std::istringstream in(root);
  for (std::string component; std::getline(in, component, '/');) {
    if (component.empty() || component == ".") continue;
    if (component != "..") {
      components.push_back(component);
    } else if (!components.empty()) {
      components.pop_back();
    }
  }
  std::string normal;
  for (const std::string& component : components) normal += "/" + component;
  return normal.empty() ? "/" : normal;
}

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
  c.root = NormalRoot(root);
  c.standing = true;
  return c;
}

void PassOver(Candidate* c, PassedOverReason reason) {
  c->standing = false;
  c->reason = reason;
}

// What the root's path shows now must be a directory itself, on no pseudo file system; its
// identity goes to `identity`. With kWhereItExists a root that is not there stands unknown.
void CheckRoot(Candidate* c, RootIdentity* identity, RootCheck check) {
  struct stat st;
  if (lstat(c->root.c_str(), &st) != 0) {
    if (check == RootCheck::kWhereItExists && errno == ENOENT) return;
    return PassOver(c, PassedOverReason::kNotADirectory);
  }
  if (S_ISLNK(st.st_mode)) {
    return PassOver(c, IdentityOfDirectory(c->root).Known() ? PassedOverReason::kSymbolicLink
                                                            : PassedOverReason::kNotADirectory);
  }
  if (!S_ISDIR(st.st_mode)) return PassOver(c, PassedOverReason::kNotADirectory);
  if (OnPseudoFileSystem(c->root)) return PassOver(c, PassedOverReason::kPseudoFileSystem);
  identity->device = st.st_dev;
  identity->inode = st.st_ino;
}

// A map file that cannot be used: no drive but C.
DriveMap RefusedMapFile(const std::string& entry, PassedOverReason reason) {
  DriveMap refused;
  refused.source = DriveSource::kFile;
  refused.passedOver.push_back(PassedOverEntry{entry, reason});
  return refused;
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
                       const RootIdentity& system, RootCheck check) {
  DriveMap map;
  map.source = source;
  std::vector<Candidate> candidates;
  std::map<char, int> timesGiven;
  for (const std::string& entry : entries) {
    candidates.push_back(TakeApart(entry));
    if (candidates.back().standing) ++timesGiven[candidates.back().letter];
  }
  std::vector<RootIdentity> taken{system};
  std::vector<std::string> takenRoots{"/"};  // as written too: a root not there has no identity
  for (Candidate& c : candidates) {
    RootIdentity identity;
    if (c.standing && timesGiven[c.letter] > 1) PassOver(&c, PassedOverReason::kLetterGivenTwice);
    if (c.standing && std::find(takenRoots.begin(), takenRoots.end(), c.root) != takenRoots.end()) {
      PassOver(&c, PassedOverReason::kSameDirectory);
    }
    if (c.standing) CheckRoot(&c, &identity, check);
    if (c.standing && identity.Known() &&
        std::find(taken.begin(), taken.end(), identity) != taken.end()) {
      PassOver(&c, PassedOverReason::kSameDirectory);
    }
    if (!c.standing) {
      map.passedOver.push_back(PassedOverEntry{c.entry, c.reason});
      continue;
    }
    taken.push_back(identity);
    takenRoots.push_back(c.root);
    map.drives.push_back(MappedDrive{c.letter, c.root, identity});
  }
  std::sort(map.drives.begin(), map.drives.end(),
            [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; });
  return map;
}

DriveMap ReadDriveMap(const char* environment, const std::string& file, RootCheck check) {
  if (environment != nullptr && !Trim(environment).empty()) {
    return BuildDriveMap(DriveSource::kEnvironment,
                         SplitMapEntries(environment, DriveSource::kEnvironment),
                         IdentityOfDirectory("/"), check);
  }
  // Never opened when it is no regular file: a FIFO put in its place does not block.
  const TrustedRead read = ReadTrustedFile(file, kLargestMapFile);
  if (read.trust == FileTrust::kMissing) return DriveMap();
  if (IsDistrusted(read.trust)) {
    return RefusedMapFile(file + ": " + read.refusal, PassedOverReason::kUntrustedMap);
  }
  if (read.trust != FileTrust::kTrusted) {
    return RefusedMapFile(file, PassedOverReason::kUnreadableMap);
  }
  return BuildDriveMap(DriveSource::kFile, SplitMapEntries(read.text, DriveSource::kFile),
                       IdentityOfDirectory("/"), check);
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
