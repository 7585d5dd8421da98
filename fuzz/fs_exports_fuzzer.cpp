// Drives the five directory exports over small random trees inside a sandbox directory:
// odd and long names, dot names, wildcard and 8-bit bytes, backslashes inside Unix names,
// read-only entries, and links to places inside and outside the sandbox. Two drive letters,
// D and E, stand for directories of the sandbox. Each input builds a tree, then calls the
// exports on paths written every way a host may write them: "." and ".." components,
// doubled separators, '/' for '\', drive paths and POSIX paths, and aliases of the drives'
// roots ("D:\.", "D:\x\..", "D:/", the root's POSIX path with "." in it).
//
// A small model of its own says where each path leads: '/' and '\' separate, "." goes,
// ".." takes the component before it and never climbs above a drive's root. Paths whose
// place the model puts outside the sandbox, or behind a link, are not given (a host that
// names a place elsewhere gets it). It traps when:
// - a root alias is not refused, or a refused call changed anything;
// - a removal deletes anything that is not below the place the model says, a creation makes
//   anything that is not on the way to it, or a test changes anything at all;
// - a file is reported twice, a reported file still exists or lies outside its place;
// - anything beside the sandbox changed.
#include <dirent.h>
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "platform/posix/drive_table.h"

namespace {

namespace fs = std::filesystem;

struct Sandbox {
  std::string base;     // holds "outside" and "sandbox"
  std::string root;     // base + "/sandbox", also its library path
  std::string outside;  // base + "/outside"
  std::vector<std::string> snapshot;  // of base, sandbox aside
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fs_exports_fuzzer: %s: %s\n", what, detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

// Everything below `path` as "relative mode size inode" lines, sorted; `skip` is a name at
// the top that is left out.
void Snapshot(const std::string& path, const std::string& relative, std::vector<std::string>* out,
              const std::string& skip = "sandbox") {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  // The top itself changes size as what it holds comes and goes; what it holds is listed.
  if (!relative.empty()) {
    out->push_back(relative + " " + std::to_string(st.st_mode) + " " +
                   std::to_string(st.st_size) + " " + std::to_string(st.st_ino));
  }
  if (!S_ISDIR(st.st_mode)) return;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name != "." && name != ".." && !(relative.empty() && name == skip)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Snapshot(path + "/" + name, relative + "/" + name, out, skip);
  }
}

// The paths below the sandbox root, as absolute POSIX paths.
std::set<std::string> Entries(const Sandbox& sandbox) {
  std::vector<std::string> lines;
  Snapshot(sandbox.root, "", &lines, std::string());
  std::set<std::string> paths;
  for (const std::string& line : lines) {
    std::size_t end = line.size();
    for (int field = 0; field < 3; ++field) end = line.rfind(' ', end - 1);
    paths.insert(sandbox.root + line.substr(0, end));
  }
  return paths;
}

void WriteFile(const std::string& path, std::size_t bytes) {
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string data(bytes, 'x');
  if (write(fd, data.data(), data.size()) < 0) {
  }
  close(fd);
}

Sandbox& TheSandbox() {
  static Sandbox* sandbox = [] {
    Sandbox* s = new Sandbox();
    const char* dir = std::getenv("DISKSPACE_FUZZ_DIR");
    std::string parent = dir != nullptr ? dir : (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    s->base = parent + "/diskspace-fuzz-" + std::to_string(getpid());
    s->root = s->base + "/sandbox";
    s->outside = s->base + "/outside";
    std::error_code ec;
    fs::remove_all(s->base, ec);
    fs::create_directories(s->outside + "/dir/sub");
    fs::create_directories(s->outside + "/empty");
    WriteFile(s->outside + "/file.txt", 3);
    WriteFile(s->outside + "/dir/keep", 5);
    WriteFile(s->outside + "/dir/sub/keep", 7);
    WriteFile(s->outside + "/ro.txt", 9);
    chmod((s->outside + "/ro.txt").c_str(), 0444);
    Snapshot(s->base, "", &s->snapshot);
    std::atexit([] {
      std::error_code e;
      fs::remove_all(TheSandbox().base, e);
    });
    return s;
  }();
  return *sandbox;
}

// The two drives, directories of the sandbox.
struct Drive {
  char letter;
  const char* name;
};
constexpr Drive kDrives[] = {{'D', "d"}, {'E', "e"}};

std::string DriveRoot(const Sandbox& sandbox, char letter) {
  for (const Drive& drive : kDrives) {
    if (drive.letter == letter || drive.letter == letter - 'a' + 'A') {
      return sandbox.root + "/" + drive.name;
    }
  }
  return std::string();
}

// ---- The model: where a path leads ----

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "/" followed by the components of `rest`, "." gone and ".." applied, never above "/".
std::string Clamped(const std::string& rest) {
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      part.clear();
    } else {
      part += rest[i];
    }
  }
  std::string path;
  for (const std::string& p : parts) path += "/" + p;
  return path.empty() ? "/" : path;
}

// The absolute POSIX path a library path leads to, or "" when the model does not know it
// (relative paths, shares, unknown letters).
std::string Place(const Sandbox& sandbox, const std::string& library) {
  if (library.size() >= 2 && library[1] == ':') {
    const std::string root = DriveRoot(sandbox, library[0]);
    if (root.empty() || (library.size() > 2 && !IsSeparator(library[2]))) return std::string();
    const std::string inside = Clamped(library.substr(2));
    return inside == "/" ? root : root + inside;
  }
  if (library.empty() || library[0] != '/' || (library.size() > 1 && IsSeparator(library[1]))) {
    return std::string();
  }
  return Clamped(library);
}

bool IsBelowOrAt(const std::string& path, const std::string& place) {
  return path == place || path.compare(0, place.size() + 1, place + "/") == 0;
}

bool IsDriveRoot(const Sandbox& sandbox, const std::string& place) {
  for (const Drive& drive : kDrives) {
    if (place == sandbox.root + "/" + drive.name) return true;
  }
  return false;
}

// True when the place lies inside the sandbox and no component on the way to it, below the
// sandbox root, is a link (a path through a link is the caller's own choice of elsewhere).
bool SafeToGive(const Sandbox& sandbox, const std::string& place) {
  if (!IsBelowOrAt(place, sandbox.root)) return false;
  for (std::size_t at = place.find('/', sandbox.root.size() + 1); at != std::string::npos;
       at = place.find('/', at + 1)) {
    struct stat st;
    if (lstat(place.substr(0, at).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

// ---- Trees ----

// A node of the generated tree: its Unix path and the library path that names it (the two
// differ in meaning when a name holds a backslash).
struct Node {
  std::string posix;
  std::string library;
  bool directory;
};

std::string MakeName(FuzzedDataProvider& in) {
  static const char* const kNames[] = {
      "a", "b", ".dot", ".", "..", "sp ace", "*", "?", "x*y", "a.b.", "trail ", "Data(Server@1",
      "\xe9\xff", "a\\b", "..\\outside", "..\\..\\", "\\", "c:", "9999-99-99", "...",
  };
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return kNames[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kNames / sizeof *kNames - 1)];
    case 1:
      return std::string(in.ConsumeIntegralInRange<std::size_t>(90, 255),
                         static_cast<char>('k' + in.ConsumeIntegralInRange<int>(0, 3)));
    case 2: {
      std::string name = in.ConsumeRandomLengthString(24);
      name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
      name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
      return name;
    }
    default:
      return std::string(kNames[in.ConsumeIntegralInRange<int>(0, 3)]) +
             kNames[in.ConsumeIntegralInRange<int>(12, 16)];
  }
}

void BuildTree(FuzzedDataProvider& in, const Sandbox& sandbox, std::vector<Node>* nodes) {
  nodes->push_back({sandbox.root, sandbox.root, true});
  for (const Drive& drive : kDrives) {
    nodes->push_back({sandbox.root + "/" + drive.name, std::string(1, drive.letter) + ":", true});
  }
  const int count = in.ConsumeIntegralInRange<int>(0, 24);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    std::vector<const Node*> dirs;
    for (const Node& n : *nodes) {
      if (n.directory) dirs.push_back(&n);
    }
    const Node parent = *dirs[in.ConsumeIntegralInRange<std::size_t>(0, dirs.size() - 1)];
    const int kind = in.ConsumeIntegralInRange<int>(0, 8);
    std::string name = MakeName(in);
    if (name.empty() || name == "." || name == "..") continue;
    Node node{parent.posix + "/" + name, parent.library + "\\" + name, false};
    const char* path = node.posix.c_str();
    struct stat st;
    if (lstat(path, &st) == 0) continue;  // never write or chmod through an existing link
    bool made = false;
    switch (kind) {
      case 0:
      case 1:
        made = mkdir(path, 0755) == 0;
        node.directory = true;
        break;
      case 2:
        WriteFile(path, 1);
        made = true;
        break;
      case 3:
        WriteFile(path, 1);
        made = chmod(path, 0444) == 0;
        break;
      case 4:
        made = mkdir(path, 0555) == 0;
        node.directory = true;
        break;
      case 5:
        made = symlink((sandbox.outside + "/dir").c_str(), path) == 0;
        break;
      case 6:
        made = symlink(in.ConsumeBool() ? (sandbox.outside + "/file.txt").c_str()
                                        : (sandbox.outside + "/empty").c_str(),
                       path) == 0;
        break;
      case 7:
        made = symlink(dirs[0]->posix.c_str(), path) == 0;  // back to the sandbox root
        break;
      default:
        made = symlink((sandbox.outside + "/ro.txt").c_str(), path) == 0;
        break;
    }
    if (made) nodes->push_back(node);
  }
}

// ---- Ways of writing a path ----

std::string AnySeparator(FuzzedDataProvider& in) {
  static const char* const kSeparators[] = {"\\", "/", "\\\\", "//", "\\/", "\\.\\", "/./"};
  return kSeparators[in.ConsumeIntegralInRange<int>(0, 6)];
}

// Writes `path` another way: separators swapped or doubled, "." and "x\.." put in.
std::string Rewritten(FuzzedDataProvider& in, const std::string& path) {
  std::string out;
  const std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : (path.empty() ? 0 : 1);
  out = path.substr(0, start);
  for (std::size_t i = start; i < path.size(); ++i) {
    if (path[i] == '\\' || (path[i] == '/' && i > 0)) {
      switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: out += AnySeparator(in); break;
        case 1: out += "\\" + MakeName(in) + "\\..\\"; break;
        default: out += path[i]; break;
      }
    } else {
      out += path[i];
    }
  }
  return out;
}

// A root of a drive, written some way: the drive path or the root's POSIX path.
std::string RootAlias(FuzzedDataProvider& in, const Sandbox& sandbox) {
  static const char* const kForms[] = {"",      "\\",   "\\.",   "\\\\",   "/.",     "\\.\\.",
                                       "\\x\\..", "\\..", "\\..\\..", "/x/../.", "\\.\\x\\.."};
  const Drive& drive = kDrives[in.ConsumeIntegralInRange<int>(0, 1)];
  const std::string form = kForms[in.ConsumeIntegralInRange<int>(0, 10)];
  if (in.ConsumeBool()) return std::string(1, drive.letter) + ":" + (form.empty() ? "\\" : form);
  std::string posix = sandbox.root + "/" + drive.name + form;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  return posix;
}

std::string PathToGive(FuzzedDataProvider& in, const Sandbox& sandbox, const std::vector<Node>& nodes) {
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return RootAlias(in, sandbox);
  const Node& node = nodes[in.ConsumeIntegralInRange<std::size_t>(0, nodes.size() - 1)];
  std::string path = node.library;
  if (path.size() == 2 && path[1] == ':') path += "\\";
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 1: path += "\\"; break;
    case 2: path += AnySeparator(in); break;
    case 3: path += "\\" + MakeName(in); break;
    case 4: path = path.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, path.size())); break;
    case 5: path += "\\.."; break;
    case 6: path += "\\" + MakeName(in) + "\\.."; break;
    default: break;
  }
  return in.ConsumeBool() ? Rewritten(in, path) : path;
}

// ---- Checks ----

struct ReportCheck {
  const Sandbox* sandbox;
  std::string place;
  std::set<std::string> seen;
};

std::string ReportedPlace(const Sandbox& sandbox, const char* path) {
  std::string place = Place(sandbox, path);
  if (place.empty()) Fail("reported a path that leads nowhere", path);
  return place;
}

void DISK_CALL OnDeleted(const char* path, DISK_USERVALUE userValue) {
  ReportCheck* check = reinterpret_cast<ReportCheck*>(userValue);
  if (!check->seen.insert(path).second) Fail("reported twice", path);
  const std::string place = ReportedPlace(*check->sandbox, path);
  if (!IsBelowOrAt(place, check->place)) Fail("reported a file outside its place", path);
  struct stat st;
  if (lstat(place.c_str(), &st) == 0) Fail("reported a file that is still there", path);
}

void ExpectUnchanged(const std::set<std::string>& before, const std::set<std::string>& after,
                     const std::string& path) {
  if (before != after) Fail("a call that changes nothing changed the sandbox", path);
}

// What the call removed lies at or below `place`; what it made lies on the way to it.
void ExpectOnlyAt(const std::set<std::string>& before, const std::set<std::string>& after,
                  const std::string& place, const std::string& path) {
  for (const std::string& entry : before) {
    if (after.count(entry) == 0 && !IsBelowOrAt(entry, place)) Fail("removed elsewhere", path + " -> " + entry);
  }
  for (const std::string& entry : after) {
    if (before.count(entry) == 0 && !IsBelowOrAt(place, entry)) Fail("made elsewhere", path + " -> " + entry);
  }
}

// The place of a file path's directory part: what comes before its last separator.
std::string DirectoryPlace(const Sandbox& sandbox, const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos || cut == 0 ? std::string() : Place(sandbox, path.substr(0, cut));
}

void MapDrives(const Sandbox& sandbox) {
  std::vector<std::pair<char, std::string>> roots{{'C', "/"}};
  for (const Drive& drive : kDrives) {
    fs::create_directories(sandbox.root + "/" + drive.name);
    roots.emplace_back(drive.letter, sandbox.root + "/" + drive.name);
  }
  diskspace::posix::DriveTable::Instance().OverrideForTesting(roots);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& sandbox = TheSandbox();
  std::error_code ec;
  fs::remove_all(sandbox.root, ec);
  fs::create_directories(sandbox.root);
  MapDrives(sandbox);

  FuzzedDataProvider in(data, size);
  std::vector<Node> nodes;
  BuildTree(in, sandbox, &nodes);

  const int calls = in.ConsumeIntegralInRange<int>(1, 6);
  for (int i = 0; i < calls; ++i) {
    const std::string path = PathToGive(in, sandbox, nodes);
    const std::string place = Place(sandbox, path);
    const int32_t flag = in.ConsumeIntegral<int32_t>();
    const int call = in.ConsumeIntegralInRange<int>(0, 4);
    const std::string directoryPlace = call == 3 ? DirectoryPlace(sandbox, path) : place;
    if (directoryPlace.empty() || !SafeToGive(sandbox, directoryPlace)) continue;
    const bool rootAlias = IsDriveRoot(sandbox, place);

    const std::set<std::string> before = Entries(sandbox);
    switch (call) {
      case 1:
        DISK_IsDirectory(path.c_str());
        ExpectUnchanged(before, Entries(sandbox), path);
        break;
      case 2:
        DISK_CreateDirectory(path.c_str());
        ExpectOnlyAt(before, Entries(sandbox), place, path);
        break;
      case 3:
        DISK_CreateDirectoryByFileName(path.c_str());
        ExpectOnlyAt(before, Entries(sandbox), directoryPlace, path);
        break;
      case 4:
        DISK_IsEmptyFolder(path.c_str(), flag);
        ExpectUnchanged(before, Entries(sandbox), path);
        break;
      default: {  // what an exhausted input ends with: the removal, reported
        ReportCheck check{&sandbox, place, {}};
        const int32_t result = DISK_DestoryDirectory(path.c_str(), (flag & 1) != 0 ? nullptr : &OnDeleted,
                                                     reinterpret_cast<DISK_USERVALUE>(&check));
        const std::set<std::string> after = Entries(sandbox);
        // (A drive's root that an earlier call removed with its parent names nothing now.)
        if (rootAlias && before.count(place) != 0 && result != 0) {
          Fail("a drive's root was not refused", path);
        }
        if (result == 0) ExpectUnchanged(before, after, path);
        ExpectOnlyAt(before, after, place, path);
        break;
      }
    }
  }

  std::vector<std::string> now;
  Snapshot(sandbox.base, "", &now);
  if (now != sandbox.snapshot) {
    std::string diff;
    for (const std::string& line : now) {
      if (std::find(sandbox.snapshot.begin(), sandbox.snapshot.end(), line) == sandbox.snapshot.end()) diff += " +" + line;
    }
    for (const std::string& line : sandbox.snapshot) {
      if (std::find(now.begin(), now.end(), line) == now.end()) diff += " -" + line;
    }
    Fail("something beside the sandbox changed", diff);
  }
  return 0;
}
