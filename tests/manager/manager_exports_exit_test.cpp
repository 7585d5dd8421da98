// A host that exits, or unloads the library, while the worker threads still run (it called
// neither DISK_Stop nor DISK_Done) must not crash: each case runs a child process
// (manager_exports_exit_child) and expects it to end normally with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/stored_data.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; StartChild hands it on so the child runs with the
// test's own environment.
extern char** environ;
#endif

namespace diskspace {
namespace {

using testing::StoredData;

// Counted from the start of each WaitChild call, not from the child's start: children waited for
// later have already had the time spent on the earlier ones.
constexpr int kLimitSeconds = 60;

#ifdef _WIN32
std::string ChildPath() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  // The + 1 keeps the separator. Without one, npos + 1 wraps to 0 and only the bare file name is
  // left.
  return path.substr(0, path.find_last_of("\\/") + 1) + "manager_exports_exit_child.exe";
}

using Child = HANDLE;

Child StartChild(const std::vector<std::string>& args) {
  std::string line = "\"" + ChildPath() + "\"";
  // Quoted one by one, so that a path with spaces still arrives as one argument.
  for (const std::string& arg : args) line += " \"" + arg + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  // Only the process handle is needed from here on; WaitChild closes that one.
  CloseHandle(process.hThread);
  return process.hProcess;
}

// The child's exit code; a crash shows as an exception code, a hang as -1.
long WaitChild(Child child) {
  if (child == nullptr) return -2;
  long code = -1;
  if (WaitForSingleObject(child, kLimitSeconds * 1000) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    GetExitCodeProcess(child, &exitCode);
    // An access violation, 0xC0000005, turns negative in the 32-bit long, so it can't pass for 0.
    code = static_cast<long>(exitCode);
  } else {
    TerminateProcess(child, 1);
  }
  CloseHandle(child);
  return code;
}
#else
std::string ChildPath() {
  char self[4096];
  // readlink writes no terminating zero, so the path is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.find_last_of('/') + 1) + "manager_exports_exit_child";
}

using Child = pid_t;

Child StartChild(const std::vector<std::string>& args) {
  const std::string path = ChildPath();
  // The array borrows the strings of path and args, which both outlive the spawn call.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // No child ever has pid 0, so it can stand for a failed start, which WaitChild turns into -2.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// The child's exit code; a signal shows as 128 + its number, a hang as -1.
long WaitChild(Child pid) {
  if (pid == 0) return -2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // For example, a child ended by SIGSEGV (11) gives 139.
      return 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
#endif

TEST(ManagerExportsExit, AHostEndingWhileWorkerThreadsRunDoesNotCrash) {
  StoredData data;
  data.AddDrive('J');
  for (int i = 0; i < 50; ++i) data.File('J', "@1/2026-01-01/f" + std::to_string(i) + ".rec");
#ifdef _WIN32
  // The child ignores the root on Windows but still insists on four arguments, its own name
  // included.
  const std::string root = "-";
#else
  const std::string root = data.HostPath('J', "").string();
#endif

  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"single-disk manager running, library linked in", {"core", "0"}},
      {"per-key manager running, library linked in", {"core", "1"}},
      {"per-key monitor inside a purge and a host callback", {"core-purging", data.flag(), root}},
      {"library loaded, single-disk manager running", {"library", "0"}},
      {"library loaded, per-key manager running", {"library", "1"}},
      {"library unloaded, single-disk manager running", {"library-unloaded", "0"}},
      {"library unloaded, per-key manager running", {"library-unloaded", "1"}},
      {"the orderly way: Done, then unload", {"library-done", "0"}},
  };
  // All at once: the children share nothing.
  std::vector<Child> children;
  for (const Case& c : cases) children.push_back(StartChild(c.args));
  for (std::size_t i = 0; i < children.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(WaitChild(children[i]), 0);
  }
  // Read only after every child has ended, so the count is final. It shows that the exit really
  // came amid a working purge: with all 50 files left, the case would have proved nothing.
  EXPECT_LT(data.Files('J').size(), 50u) << "the purging child deleted files";
}

}  // namespace
}  // namespace diskspace
