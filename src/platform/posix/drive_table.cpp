#include "platform/posix/drive_table.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

namespace diskspace {
namespace posix {
namespace {

constexpr int kSystemDriveIndex = 'C' - 'A';
constexpr int kFirstDriveIndex = 'D' - 'A';
constexpr int kLastDriveIndex = 'Y' - 'A';
// Path lookups look at the mount table at most this often; Mask() always does.
constexpr auto kLookupRecheck = std::chrono::milliseconds(50);

std::string ReadWholeFile(int fd) {
  std::string text;
  char chunk[4096];
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

int LetterIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// Where a file system is mounted, and the root directory that shows there.
struct Place {
  std::string mountPoint;
  RootIdentity identity;
};

bool Shorter(const std::string& a, const std::string& b) {
  return a.size() < b.size() || (a.size() == b.size() && a < b);
}

// The place a letter stands at: the mount point it was lettered at while that still shows
// the file system, else the shortest one.
const Place& ChoosePlace(const std::vector<Place>& places, const std::string& remembered) {
  const Place* chosen = &places.front();
  for (const Place& place : places) {
    if (place.mountPoint == remembered) return place;
    if (Shorter(place.mountPoint, chosen->mountPoint)) chosen = &place;
  }
  return *chosen;
}

int LetterOf(const LetterHistory& history, const FileSystemKey& key) {
  for (int index = kFirstDriveIndex; index <= kLastDriveIndex; ++index) {
    if (history[index].kind == LetterUse::Kind::kFileSystem && history[index].fileSystem == key) {
      return index;
    }
  }
  return -1;
}

int UnusedLetter(const LetterHistory& history) {
  for (int index = kFirstDriveIndex; index <= kLastDriveIndex; ++index) {
    if (history[index].kind == LetterUse::Kind::kUnused) return index;
  }
  return -1;
}

// The mounts that may be drives, by file system, where each shows whole; the system file
// system (the one mounted last at "/") is C and none of them.
std::map<FileSystemKey, std::vector<Place>> DriveCandidates(const std::vector<MountRecord>& mounts,
                                                            const MountProbe& probe,
                                                            const MountRecord* system) {
  std::map<FileSystemKey, std::vector<Place>> candidates;
  for (const MountRecord& m : mounts) {
    const FileSystemKey key = FileSystemKey::Of(m);
    if (system != nullptr && key == FileSystemKey::Of(*system)) continue;
    if (!MountsWholeFileSystem(m) || !IsLocalDiskFileSystem(m, probe.isBlockDevice)) continue;
    const RootIdentity identity = probe.identify(m);
    if (identity.Known()) candidates[key].push_back(Place{m.mountPoint, identity});
  }
  return candidates;
}

}  // namespace

DriveRoots AssignDriveLetters(const std::vector<MountRecord>& mounts, const MountProbe& probe,
                              LetterHistory* history, DriveIdentities* identities) {
  DriveRoots roots;
  DriveIdentities found;
  const MountRecord* system = nullptr;
  for (const MountRecord& m : mounts) {
    if (m.mountPoint == "/") system = &m;
  }
  roots[kSystemDriveIndex] = "/";
  if (system != nullptr) found[kSystemDriveIndex] = probe.identify(*system);

  // File systems lettered before keep their letters; the others wait for free ones.
  std::vector<std::pair<FileSystemKey, Place>> newcomers;
  for (const auto& candidate : DriveCandidates(mounts, probe, system)) {
    const int index = LetterOf(*history, candidate.first);
    const std::string remembered = index >= 0 ? (*history)[index].root : std::string();
    const Place& place = ChoosePlace(candidate.second, remembered);
    if (index < 0) {
      newcomers.emplace_back(candidate.first, place);
      continue;
    }
    (*history)[index].root = place.mountPoint;
    roots[index] = place.mountPoint;
    found[index] = place.identity;
  }
  std::sort(newcomers.begin(), newcomers.end(), [](const auto& a, const auto& b) {
    return a.second.mountPoint < b.second.mountPoint;
  });
  for (const auto& newcomer : newcomers) {
    const int index = UnusedLetter(*history);
    if (index < 0) break;  // every letter is taken
    LetterUse& use = (*history)[index];
    use.kind = LetterUse::Kind::kFileSystem;
    use.fileSystem = newcomer.first;
    use.root = newcomer.second.mountPoint;
    roots[index] = use.root;
    found[index] = newcomer.second.identity;
  }
  if (identities != nullptr) *identities = found;
  return roots;
}

struct DriveTable::State {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  bool loaded = false;
  bool overridden = false;
  bool discovered = false;  // the roots are discovery's, following the mount table
  int mountInfoFd = -1;
  std::chrono::steady_clock::time_point lastCheck{};
  std::string mapFile = kDriveMapFile;
  DriveMap map;  // as last read: its source and what it passed over
  DriveRoots roots;
  DriveIdentities identities;
  LetterHistory history;
};

DriveTable& DriveTable::Instance() {
  // Never destroyed: worker threads may still ask for roots while the process exits.
  static DriveTable* table = new DriveTable();
  return *table;
}

DriveTable::DriveTable() : state_(new State()) {}

bool DriveTable::MountsChangedLocked() {
  if (state_->mountInfoFd < 0) return false;
  // The kernel flags the mount table as changed once per change and per open file.
  struct pollfd pfd = {state_->mountInfoFd, POLLPRI, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLPRI | POLLERR)) != 0;
}

void DriveTable::LoadLocked() {
  State& s = *state_;
  // In a process whose environment is not its user's own (setuid), the variable is not
  // taken: the map would otherwise let a caller choose what the library purges.
  s.map = ReadDriveMap(secure_getenv(kDriveMapVariable), s.mapFile);
  if (s.map.source == DriveSource::kDiscovery) {
    FollowMountsLocked(!s.discovered);
  } else {
    ApplyMapLocked(s.map);
  }
  s.loaded = true;
}

void DriveTable::ApplyMapLocked(const DriveMap& map) {
  State& s = *state_;
  s.roots = DriveRoots();
  s.identities = DriveIdentities();
  s.roots[kSystemDriveIndex] = "/";
  s.identities[kSystemDriveIndex] = IdentityOfDirectory("/");
  for (const MappedDrive& drive : map.drives) {
    const int index = drive.letter - 'A';
    s.roots[index] = drive.root;
    s.identities[index] = drive.identity;
    s.history[index] = LetterUse{LetterUse::Kind::kMapped, FileSystemKey(), drive.root};
  }
  s.discovered = false;
}

void DriveTable::FollowMountsLocked(bool reread) {
  State& s = *state_;
  s.lastCheck = std::chrono::steady_clock::now();
  if (s.mountInfoFd < 0) {
    s.mountInfoFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  }
  if (!MountsChangedLocked() && !reread) return;
  std::string text = s.mountInfoFd >= 0 ? ReadWholeFile(s.mountInfoFd) : std::string();
  MountProbe probe{IsBlockDeviceNode, IdentifyMountRoot};
  s.roots = AssignDriveLetters(ParseMountInfo(text), probe, &s.history, &s.identities);
  if (!s.identities[kSystemDriveIndex].Known()) {
    s.identities[kSystemDriveIndex] = IdentityOfDirectory("/");  // "/" is no mount's root here
  }
  s.discovered = true;
}

void DriveTable::RefreshLocked(bool force) {
  State& s = *state_;
  if (s.overridden) return;
  if (!s.loaded) return LoadLocked();
  if (!s.discovered) return;  // a map stands until the drives are enumerated again
  if (!force && std::chrono::steady_clock::now() - s.lastCheck < kLookupRecheck) return;
  FollowMountsLocked(false);
}

uint32_t DriveTable::Mask() {
  pthread_mutex_lock(&state_->mutex);
  if (!state_->overridden) LoadLocked();
  uint32_t mask = 0;
  for (int i = 0; i < 26; ++i) {
    if (!state_->roots[i].empty()) mask |= 1u << i;
  }
  pthread_mutex_unlock(&state_->mutex);
  return mask;
}

bool DriveTable::RootOf(char letter, char* out, std::size_t size, RootIdentity* identity) {
  int index = LetterIndex(letter);
  if (index < 0) return false;
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  if (state_->roots[index].empty()) RefreshLocked(true);  // perhaps mounted a moment ago
  const std::string& root = state_->roots[index];
  bool fits = !root.empty() && root.size() < size;
  if (fits) std::memcpy(out, root.c_str(), root.size() + 1);
  if (fits && identity != nullptr) {
    RootIdentity& pinned = state_->identities[index];
    if (!pinned.Known()) pinned = IdentityOfDirectory(root);  // a test's root made after its mapping
    *identity = pinned;
  }
  pthread_mutex_unlock(&state_->mutex);
  return fits;
}

bool DriveTable::IsDriveRoot(dev_t device, ino_t inode) {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  bool found = false;
  for (int i = 0; i < 26 && !found; ++i) {
    const std::string& root = state_->roots[i];
    if (root.empty()) continue;
    const RootIdentity& pinned = state_->identities[i];
    struct stat st;
    found = (pinned.Known() && pinned.device == device && pinned.inode == inode) ||
            (stat(root.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode);
  }
  pthread_mutex_unlock(&state_->mutex);
  return found;
}

namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> components;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) components.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return components;
}

}  // namespace

char DriveTable::DriveHolding(const std::vector<std::string>& components,
                              std::size_t* rootComponents) {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  char letter = 0;
  std::size_t longest = 0;
  for (int index = kFirstDriveIndex; index <= kLastDriveIndex; ++index) {
    const std::string& root = state_->roots[index];
    if (root.empty()) continue;
    const std::vector<std::string> rootParts = Components(root);
    const bool holds = !rootParts.empty() && rootParts.size() >= longest &&
                       rootParts.size() <= components.size() &&
                       std::equal(rootParts.begin(), rootParts.end(), components.begin());
    if (holds) {
      letter = static_cast<char>('A' + index);
      longest = rootParts.size();
    }
  }
  pthread_mutex_unlock(&state_->mutex);
  *rootComponents = longest;
  return letter;
}

DriveSource DriveTable::Source() {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  const DriveSource source = state_->overridden ? DriveSource::kDiscovery : state_->map.source;
  pthread_mutex_unlock(&state_->mutex);
  return source;
}

bool DriveTable::PassedOver(std::size_t index, PassedOverEntry* entry) {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  const std::vector<PassedOverEntry>& passedOver = state_->map.passedOver;
  const bool found = !state_->overridden && index < passedOver.size();
  if (found) *entry = passedOver[index];
  pthread_mutex_unlock(&state_->mutex);
  return found;
}

void DriveTable::OverrideForTesting(const std::vector<std::pair<char, std::string>>& roots) {
  pthread_mutex_lock(&state_->mutex);
  state_->roots = DriveRoots();
  state_->identities = DriveIdentities();
  for (const auto& entry : roots) {
    int index = LetterIndex(entry.first);
    if (index < 0) continue;
    state_->roots[index] = entry.second;
    state_->identities[index] = IdentityOfDirectory(entry.second);  // the directory mapped, exactly
  }
  state_->overridden = true;
  state_->loaded = true;
  state_->discovered = false;
  pthread_mutex_unlock(&state_->mutex);
}

void DriveTable::ClearOverrideForTesting() {
  pthread_mutex_lock(&state_->mutex);
  state_->overridden = false;
  state_->loaded = false;
  pthread_mutex_unlock(&state_->mutex);
}

void DriveTable::SetMapFileForTesting(const std::string& path) {
  pthread_mutex_lock(&state_->mutex);
  state_->mapFile = path.empty() ? std::string(kDriveMapFile) : path;
  state_->loaded = false;
  pthread_mutex_unlock(&state_->mutex);
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDrivePath(const char* path) { return LetterIndex(path[0]) >= 0 && path[1] == ':'; }

// Appends `path` to `out` (which holds `used` bytes) with backslashes turned into slashes.
// False when it does not fit, or when `noClimb` and a component is "..".
bool AppendMapped(const char* path, bool noClimb, char* out, std::size_t used, std::size_t size) {
  for (const char* c = path; *c != '\0'; ++c) {
    if (noClimb && c[0] == '.' && c[1] == '.' && (c == path || IsSeparator(c[-1])) &&
        (c[2] == '\0' || IsSeparator(c[2]))) {
      return false;  // ".." would leave the drive: never above its root, as on Windows
    }
    if (used + 1 >= size) return false;
    out[used++] = *c == '\\' ? '/' : *c;
  }
  out[used] = '\0';
  return true;
}

}  // namespace

bool ToPosixPath(const char* path, char* out, std::size_t size) {
  if (size == 0) return false;
  if (!IsDrivePath(path)) return AppendMapped(path, false, out, 0, size);
  if (!DriveTable::Instance().RootOf(path[0], out, size)) return false;
  std::size_t used = std::strlen(out);
  const char* rest = path + 2;
  while (IsSeparator(*rest)) ++rest;
  if (*rest == '\0') return true;
  // "/" as a root already ends in the separator that joins it to the rest.
  if (used == 0 || out[used - 1] != '/') {
    if (used + 1 >= size) return false;
    out[used++] = '/';
  }
  return AppendMapped(rest, true, out, used, size);
}

namespace {

// The components of an absolute POSIX path in its normal form: no empty or "." ones, ".."
// taking the one before it but never climbing above "/".
std::vector<std::string> NormalComponents(const char* mapped) {
  std::vector<std::string> normal;
  for (const std::string& component : Components(mapped)) {
    if (component == ".") continue;
    if (component != "..") {
      normal.push_back(component);
    } else if (!normal.empty()) {
      normal.pop_back();
    }
  }
  return normal;
}

bool JoinComponents(const std::vector<std::string>& components, std::size_t from, char* out,
                    std::size_t size) {
  std::string joined;
  for (std::size_t i = from; i < components.size(); ++i) {
    joined += (i == from ? "" : "/") + components[i];
  }
  if (joined.size() >= size) return false;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return true;
}

}  // namespace

bool SplitDrivePath(const char* path, char* letter, char* rest, std::size_t size) {
  if (size == 0) return false;
  if (!IsDrivePath(path)) {
    *letter = 0;
    if (!AppendMapped(path, false, rest, 0, size)) return false;
    if (rest[0] != '/') return true;  // relative: the host's own
    const std::vector<std::string> components = NormalComponents(rest);
    std::size_t rootComponents = 0;
    *letter = DriveTable::Instance().DriveHolding(components, &rootComponents);
    return *letter == 0 || JoinComponents(components, rootComponents, rest, size);
  }
  *letter = path[0];
  const char* relative = path + 2;
  while (IsSeparator(*relative)) ++relative;
  return AppendMapped(relative, true, rest, 0, size);
}

}  // namespace posix
}  // namespace diskspace
