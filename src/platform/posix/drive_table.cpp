#include "platform/posix/drive_table.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace diskspace {
namespace posix {
namespace {

constexpr int kSystemDriveIndex = 'C' - 'A';
constexpr int kLastDriveIndex = 'Y' - 'A';
// Path lookups look at the mount table at most this often; Mask() always does.
constexpr auto kLookupRecheck = std::chrono::milliseconds(50);

// Mount points escape space, tab, newline and backslash as three octal digits.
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
  std::string fsType;
  if (!(in >> fsType)) return false;
  unsigned major = 0, minor = 0;
  if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2) return false;
  record->major = major;
  record->minor = minor;
  record->root = Unescape(root);
  record->mountPoint = Unescape(mountPoint);
  record->fsType = fsType;
  return true;
}

bool IsBlockDeviceInSysfs(unsigned major, unsigned minor) {
  char path[64];
  std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major, minor);
  return access(path, F_OK) == 0;
}

// The directory `path` names now, pinned as a mapped root's identity; unknown (all 0) when
// there is none yet.
RootIdentity IdentityOf(const std::string& path) {
  struct stat st;
  RootIdentity identity;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
  }
  return identity;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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

DriveRoots AssignDriveLetters(const std::vector<MountRecord>& mounts, const MountProbe& probe,
                              LetterHistory* history, DriveIdentities* identities) {
  DriveRoots roots;
  roots[kSystemDriveIndex] = "/";
  (*history)[kSystemDriveIndex] = "/";
  DriveIdentities devices;

  // The file system mounted last at "/" holds the root; it is the system drive.
  bool haveSystemDevice = false;
  std::pair<unsigned, unsigned> systemDevice;
  for (const MountRecord& m : mounts) {
    if (m.mountPoint == "/") {
      systemDevice = {m.major, m.minor};
      haveSystemDevice = true;
    }
  }
  if (haveSystemDevice) {
    devices[kSystemDriveIndex].device = makedev(systemDevice.first, systemDevice.second);
  }

  // Shortest mount point of each other block-device file system mounted whole.
  std::map<std::pair<unsigned, unsigned>, std::string> shortest;
  for (const MountRecord& m : mounts) {
    std::pair<unsigned, unsigned> device{m.major, m.minor};
    if (m.root != "/" || (haveSystemDevice && device == systemDevice)) continue;
    if (!probe.isBlockDevice(m.major, m.minor) || !probe.isDirectory(m.mountPoint)) continue;
    auto it = shortest.find(device);
    if (it == shortest.end()) {
      shortest.emplace(device, m.mountPoint);
    } else if (m.mountPoint.size() < it->second.size() ||
               (m.mountPoint.size() == it->second.size() && m.mountPoint < it->second)) {
      it->second = m.mountPoint;
    }
  }

  std::vector<std::string> points;
  std::map<std::string, std::pair<unsigned, unsigned>> deviceAt;
  for (const auto& entry : shortest) {
    points.push_back(entry.second);
    deviceAt[entry.second] = entry.first;
  }
  std::sort(points.begin(), points.end());
  for (const std::string& point : points) {
    auto remembered = std::find(history->begin(), history->end(), point);
    int index = static_cast<int>(remembered - history->begin());
    if (remembered == history->end()) {
      index = kSystemDriveIndex + 1;
      while (index <= kLastDriveIndex && !(*history)[index].empty()) ++index;
      if (index > kLastDriveIndex) continue;  // every letter is taken
      (*history)[index] = point;
    }
    roots[index] = point;
    devices[index].device = makedev(deviceAt[point].first, deviceAt[point].second);
  }
  if (identities != nullptr) *identities = devices;
  return roots;
}

struct DriveTable::State {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  bool loaded = false;
  bool overridden = false;
  int mountInfoFd = -1;
  std::chrono::steady_clock::time_point lastCheck{};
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

void DriveTable::RefreshLocked(bool force) {
  State& s = *state_;
  if (s.overridden) return;
  auto now = std::chrono::steady_clock::now();
  if (s.loaded && !force && now - s.lastCheck < kLookupRecheck) return;
  s.lastCheck = now;
  if (s.mountInfoFd < 0) {
    s.mountInfoFd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  }
  bool changed = MountsChangedLocked();
  if (s.loaded && !changed) return;
  std::string text = s.mountInfoFd >= 0 ? ReadWholeFile(s.mountInfoFd) : std::string();
  MountProbe probe{IsBlockDeviceInSysfs, IsDirectoryPath};
  s.roots = AssignDriveLetters(ParseMountInfo(text), probe, &s.history, &s.identities);
  s.loaded = true;
}

uint32_t DriveTable::Mask() {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(true);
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
    if (pinned.device == 0) pinned = IdentityOf(root);  // a mapped root made after its mapping
    *identity = pinned;
  }
  pthread_mutex_unlock(&state_->mutex);
  return fits;
}

bool DriveTable::IsDriveRoot(dev_t device, ino_t inode) {
  pthread_mutex_lock(&state_->mutex);
  RefreshLocked(false);
  bool found = false;
  for (const std::string& root : state_->roots) {
    struct stat st;
    if (!root.empty() && stat(root.c_str(), &st) == 0 && st.st_dev == device &&
        st.st_ino == inode) {
      found = true;
      break;
    }
  }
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
    state_->identities[index] = IdentityOf(entry.second);  // the directory mapped, exactly
  }
  state_->overridden = true;
  state_->loaded = true;
  pthread_mutex_unlock(&state_->mutex);
}

void DriveTable::ClearOverrideForTesting() {
  pthread_mutex_lock(&state_->mutex);
  state_->overridden = false;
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

bool SplitDrivePath(const char* path, char* letter, char* rest, std::size_t size) {
  if (size == 0) return false;
  if (!IsDrivePath(path)) {
    *letter = 0;
    return AppendMapped(path, false, rest, 0, size);
  }
  *letter = path[0];
  const char* relative = path + 2;
  while (IsSeparator(*relative)) ++relative;
  return AppendMapped(relative, true, rest, 0, size);
}

}  // namespace posix
}  // namespace diskspace
