#include "support/links.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace diskspace {
namespace testing {

namespace fs = std::filesystem;

#ifndef _WIN32

bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

bool UnderWine() { return false; }

struct LinkSwapper::Attack {
  std::vector<fs::path> targets;
  fs::path outside;
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread thread;

  void Run() {
    std::mt19937 random(std::random_device{}());
    started.store(true);
    while (!stop.load()) SwapOrRestore(targets[random() % targets.size()]);
  }

  // A directory is renamed away and a link takes its name; a link put there before goes
  // again and the directory comes back, so that the tree keeps its size however long the
  // walk takes.
  void SwapOrRestore(const fs::path& target) {
    const std::string moved = target.string() + ".moved";
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
      unlink(target.c_str());
      rename(moved.c_str(), target.c_str());
    } else if (S_ISDIR(st.st_mode) && rename(target.c_str(), moved.c_str()) == 0 &&
               symlink(outside.c_str(), target.c_str()) == 0) {
      swaps.fetch_add(1);
    }
  }
};

LinkSwapper::LinkSwapper(const std::vector<fs::path>& targets, const fs::path& outside)
    : attack_(new Attack) {
  attack_->targets = targets;
  attack_->outside = outside;
  attack_->thread = std::thread([this] { attack_->Run(); });
  while (!attack_->started.load()) std::this_thread::yield();
}

int LinkSwapper::Stop() {
  attack_->stop.store(true);
  if (attack_->thread.joinable()) attack_->thread.join();
  return attack_->swaps.load();
}

void RemoveSymlinksBelow(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> links;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) links.push_back(it->path());
  }
  for (const fs::path& link : links) fs::remove(link, ec);
}

bool IsSymlink(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

void RemoveSymlink(const fs::path& link) {
  if (IsSymlink(link)) {
    std::error_code ec;
    fs::remove(link, ec);
  }
}

#else

namespace {

using UnixNameFn = char*(CDECL*)(LPCWSTR);

UnixNameFn UnixNameFunction() {
  FARPROC found = GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
  return reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(found));
}

// The Unix path of a Windows path, or "" outside Wine.
std::string UnixPath(const fs::path& path) {
  UnixNameFn unixName = UnixNameFunction();
  if (unixName == nullptr) return std::string();
  char* name = unixName(fs::absolute(path).c_str());
  if (name == nullptr) return std::string();
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Runs a Unix shell command line from Wine. Wine gives no waitable handle for a Unix
// process, so the command writes its exit status to a file that this polls for.
bool RunUnixShell(const std::string& script, const fs::path& statusFile) {
  std::string unixStatus = UnixPath(statusFile);
  if (unixStatus.empty()) return false;
  std::error_code ec;
  fs::remove(statusFile, ec);
  std::string command = "/bin/sh -c \"" + script + "; echo $? > '" + unixStatus + "'\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA("Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(statusFile);
    int status = -1;
    if (in >> status) {
      in.close();
      fs::remove(statusFile, ec);
      return status == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Where the shell leaves its exit status: outside every tree a test looks at.
fs::path StatusFile() {
  static std::atomic<unsigned> counter{0};
  return fs::temp_directory_path() / ("dslink-" + std::to_string(GetCurrentProcessId()) + "-" +
                                      std::to_string(counter++) + ".status");
}

}  // namespace

bool MakeSymlink(const fs::path& target, const fs::path& link) {
  std::string unixTarget = UnixPath(target);
  std::string unixLink = UnixPath(link);
  if (unixTarget.empty() || unixLink.empty()) return false;
  // Single quotes keep spaces and backslashes; the test paths hold no quote.
  std::string script = "ln -s '" + unixTarget + "' '" + unixLink + "'";
  return RunUnixShell(script, StatusFile());
}

void RemoveSymlink(const fs::path& link) {
  std::string unixLink = UnixPath(link);
  if (!unixLink.empty()) RunUnixShell("test ! -L '" + unixLink + "' || rm '" + unixLink + "'", StatusFile());
}

void RemoveSymlinksBelow(const fs::path& root) {
  const std::string unixRoot = UnixPath(root);
  if (!unixRoot.empty()) RunUnixShell("find '" + unixRoot + "' -type l -delete", StatusFile());
}

bool RunHostShell(const std::string& script) { return RunUnixShell(script, StatusFile()); }

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool PointDriveAt(char letter, const std::string& unixDirectory) {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix == nullptr || *prefix == '\0') return false;
  const char lower = static_cast<char>(letter | 0x20);
  // Single quotes keep the paths as they are; the fixture's paths hold no quote.
  return RunUnixShell("ln -sfn '" + unixDirectory + "' '" + prefix + "/dosdevices/" +
                          std::string(1, lower) + ":'",
                      StatusFile());
}

bool IsSymlink(const fs::path& path) {
  std::string unixLink = UnixPath(path);
  if (unixLink.empty()) return false;
  return RunUnixShell("test -L '" + unixLink + "'", StatusFile());
}

// Under Wine the attack is a Unix process of its own: a Perl loop (Perl is part of every
// Debian system), which swaps with the rename and symlink calls themselves rather than a
// program started per swap. A file tells it to stop; it answers with the number of its
// swaps in another.
struct LinkSwapper::Attack {
  fs::path script = StatusFile();
  fs::path stopFile = StatusFile();
  fs::path startedFile = StatusFile();
  fs::path countFile = StatusFile();
  bool running = false;
};

namespace {

const char kSwapperScript[] =
    "my ($out, $stop, $started, $count, @targets) = @ARGV;\n"
    "open(my $s, '>', $started); close($s);\n"
    "my $n = 0;\n"
    "until (-e $stop) {\n"
    "  for my $t (@targets) {\n"
    "    if (-l $t) { unlink($t); rename(\"$t.moved\", $t); }\n"
    "    elsif (-d $t) { $n++ if rename($t, \"$t.moved\") && symlink($out, $t); }\n"
    "  }\n"
    "}\n"
    "open(my $c, '>', $count); print $c \"$n\\n\"; close($c);\n";

}  // namespace

LinkSwapper::LinkSwapper(const std::vector<fs::path>& targets, const fs::path& outside)
    : attack_(new Attack) {
  std::ofstream(attack_->script) << kSwapperScript;
  std::string command = "perl \"" + UnixPath(attack_->script) + "\" \"" + UnixPath(outside) +
                        "\" \"" + UnixPath(attack_->stopFile) + "\" \"" +
                        UnixPath(attack_->startedFile) + "\" \"" + UnixPath(attack_->countFile) +
                        "\"";
  for (const fs::path& target : targets) command += " \"" + UnixPath(target) + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA("Z:\\usr\\bin\\perl", &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  attack_->running = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code ec;
  while (!fs::exists(attack_->startedFile, ec) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int LinkSwapper::Stop() {
  if (!attack_->running) return 0;
  attack_->running = false;
  std::ofstream(attack_->stopFile) << "stop";
  int swaps = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(attack_->countFile);
    if (in >> swaps) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::error_code ec;
  for (const fs::path& file :
       {attack_->script, attack_->stopFile, attack_->startedFile, attack_->countFile}) {
    fs::remove(file, ec);
  }
  return swaps;
}

#endif

LinkSwapper::~LinkSwapper() { Stop(); }

}  // namespace testing
}  // namespace diskspace
