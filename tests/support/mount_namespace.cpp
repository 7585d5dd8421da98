/*
 * Forks a child that runs a test body on a tmpfs of its own and brings the result back two ways:
 * the failure text through a pipe, the manner of its end through the exit status. The child enters
 * its private namespace before it mounts anything, and the parent drains the pipe before it waits.
 * The mounting helpers act on the namespace of whoever calls them, so they belong inside the body.
 */
#include "support/mount_namespace.h"

#ifndef _WIN32

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace diskspace {
namespace testing {
namespace {

// Differs from the 0 and 1 that the child exits with once the body has run, so a skip cannot pass
// for a result.
constexpr int kSkipped = 77;

bool EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Nothing done from here on propagates back to the mounts the machine shares.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

ChildOutcome RunInMountNamespace(const std::function<std::string(const std::string&)>& body,
                                 int megabytes) {
  ChildOutcome outcome;
  char scratch[] = "/tmp/dsnamespace-XXXXXX";
  int pipeFds[2];
  if (mkdtemp(scratch) == nullptr || pipe(pipeFds) != 0) {
    outcome.failures = "no scratch directory or no pipe for the child";
    return outcome;
  }
  // Output still buffered here would be copied into the child and could appear twice if the body
  // flushes.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (!EnterPrivateMountNamespace() || !MountTmpfs(scratch, megabytes)) _exit(kSkipped);
    std::string failures;
    try {
      failures = body(scratch);
    } catch (...) {
      failures = "the body threw\n";
    }
    WriteAll(pipeFds[1], failures);
    close(pipeFds[1]);
    // _exit leaves out the atexit handlers and static destructors that the child inherited from
    // the test process.
    _exit(failures.empty() ? 0 : 1);
  }
  // While the parent holds a write end, ReadAll would never meet end of file.
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    rmdir(scratch);
    outcome.failures = "fork failed";
    return outcome;
  }
  // Reading comes before waitpid because a child with more text than the pipe holds blocks until
  // somebody reads.
  outcome.failures = ReadAll(pipeFds[0]);
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  rmdir(scratch);  // only the child ever saw anything mounted or made there
  outcome.exited = WIFEXITED(status);
  outcome.skipped = outcome.exited && WEXITSTATUS(status) == kSkipped;
  if (!outcome.exited) outcome.failures += "the child was killed by signal " +
                                           std::to_string(WTERMSIG(status)) + "\n";
  return outcome;
}

bool EnterScratchRoot(const std::string& scratch) {
  const std::string proc = scratch + "/proc";
  mkdir(proc.c_str(), 0555);
  // chroot does not move the working directory, so chdir must follow it.
  return mount("proc", proc.c_str(), "proc", 0, nullptr) == 0 && chroot(scratch.c_str()) == 0 &&
         chdir("/") == 0;
}

bool MountTmpfs(const std::string& path, int megabytes) {
  mkdir(path.c_str(), 0755);
  const std::string options = "size=" + std::to_string(megabytes) + "m";
  return mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace testing
}  // namespace diskspace

#endif  // _WIN32
