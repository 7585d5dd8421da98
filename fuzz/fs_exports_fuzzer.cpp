// Drives the five directory exports over small random trees inside a sandbox directory:
// odd and long names, dot names, wildcard and 8-bit bytes, backslashes inside Unix names,
// read-only entries, and links to places inside and outside the sandbox. Each input builds
// a tree, then calls the exports on paths inside the sandbox that pass through no link.
//
// It traps when a file is reported twice, when a reported path still exists or lies outside
// the sandbox, or when anything beside the sandbox changed.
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

void Snapshot(const std::string& path, const std::string& relative, std::vector<std::string>* out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  // The base itself changes size as the sandbox comes and goes; what it holds is listed.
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
    if (name != "." && name != ".." && !(relative.empty() && name == "sandbox")) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Snapshot(path + "/" + name, relative + "/" + name, out);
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

// True when the library path stays inside the sandbox and goes through no link on its way
// (a path through a link is the caller's own choice of a place elsewhere).
bool SafeToGive(const Sandbox& sandbox, const std::string& library) {
  if (library.compare(0, sandbox.root.size(), sandbox.root) != 0) return false;
  std::string posix = library;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  std::string prefix;
  std::size_t start = 0;
  while (start <= posix.size()) {
    std::size_t end = posix.find('/', start);
    if (end == std::string::npos) end = posix.size();
    std::string part = posix.substr(start, end - start);
    if (part == "..") return false;
    if (start > 0) {
      prefix = posix.substr(0, end);
      struct stat st;
      // Every component but the last must be no link.
      if (end < posix.size() && prefix.size() > sandbox.root.size() &&
          lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

struct ReportCheck {
  const Sandbox* sandbox;
  std::set<std::string> seen;
};

void DISK_CALL OnDeleted(const char* path, DISK_USERVALUE userValue) {
  ReportCheck* check = reinterpret_cast<ReportCheck*>(userValue);
  if (!check->seen.insert(path).second) Fail("reported twice", path);
  std::string posix = path;
  std::replace(posix.begin(), posix.end(), '\\', '/');
  std::string normal = fs::path(posix).lexically_normal().string();
  if (normal.compare(0, check->sandbox->root.size() + 1, check->sandbox->root + "/") != 0) {
    Fail("reported a path outside the sandbox", path);
  }
  struct stat st;
  if (lstat(posix.c_str(), &st) == 0) Fail("reported a file that is still there", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& sandbox = TheSandbox();
  std::error_code ec;
  fs::remove_all(sandbox.root, ec);
  fs::create_directories(sandbox.root);

  FuzzedDataProvider in(data, size);
  std::vector<Node> nodes;
  BuildTree(in, sandbox, &nodes);

  ReportCheck check{&sandbox, {}};
  const int calls = in.ConsumeIntegralInRange<int>(1, 6);
  for (int i = 0; i < calls; ++i) {
    const Node& node = nodes[in.ConsumeIntegralInRange<std::size_t>(0, nodes.size() - 1)];
    std::string path = node.library;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 1: path += "\\"; break;
      case 2: path += "\\\\"; break;
      case 3: path += "\\" + MakeName(in); break;
      case 4: path = path.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, path.size())); break;
      default: break;
    }
    if (!SafeToGive(sandbox, path)) continue;
    const int32_t flag = in.ConsumeIntegral<int32_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 1: DISK_IsDirectory(path.c_str()); break;
      case 2: DISK_CreateDirectory(path.c_str()); break;
      case 3: DISK_CreateDirectoryByFileName(path.c_str()); break;
      case 4: DISK_IsEmptyFolder(path.c_str(), flag); break;
      default:  // what an exhausted input ends with: the removal, reported
        DISK_DestoryDirectory(path.c_str(), (flag & 1) != 0 ? nullptr : &OnDeleted,
                              reinterpret_cast<DISK_USERVALUE>(&check));
        break;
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
