// diskspace rmtree stopped by Ctrl+C or SIGTERM in the middle of a tree: it must never leave
// a file deleted without having reported it, and it ends with the summary of what it deleted
// and the exit code of the signal. Many runs, each stopped at another file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "tool/run_tool.h"

extern char** environ;

namespace diskspace {
namespace testing {
namespace {

namespace fs = std::filesystem;

constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 100;

std::vector<std::string> MakeTree(const ScratchDir& scratch) {
  std::vector<std::string> files;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      const std::string relative = "tree/d" + std::to_string(d) + "/f" + std::to_string(f) + ".rec";
      scratch.File(relative);
      files.push_back(scratch.Fs(relative).string());
    }
  }
  return files;
}

struct Interrupted {
  int exitCode = -1;
  std::vector<std::string> lines;  // stdout: the reported files, then the summary
  std::string err;
};

// Runs `rmtree --verbose` on `tree` with stdout on a pipe, sends `signal` once it has
// reported `after` files, and reads everything. The pipe is read only as far as needed, so
// the tool is held at a write between two reports, as a slow terminal holds it.
Interrupted RmtreeInterruptedAfter(const std::string& tree, std::size_t after, int signal) {
  Interrupted run;
  int out[2];
  if (pipe(out) != 0) return run;
  // A pipe of one page: the tool runs at most a page and its own buffer ahead of the reader.
  fcntl(out[1], F_SETPIPE_SZ, 4096);
  const std::string errPath = tree + ".err";
  const std::string tool = ToolProgramPath("diskspace");
  std::vector<char*> argv = {const_cast<char*>(tool.c_str()), const_cast<char*>("rmtree"),
                             const_cast<char*>("--verbose"), const_cast<char*>(tree.c_str()),
                             nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t child = 0;
  const bool started =
      posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (!started) {
    close(out[0]);
    return run;
  }
  std::string text;
  std::size_t lines = 0;
  bool signalled = false;
  char buffer[4096];
  for (;;) {
    if (!signalled && lines >= after) {
      kill(child, signal);
      signalled = true;
    }
    // Small reads until the signal, so that it comes close to the `after`th report.
    const ssize_t n = read(out[0], buffer, signalled ? sizeof buffer : 256);
    if (n <= 0) break;
    lines += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.lines = Lines(text);
  std::ifstream err(errPath);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::error_code ignored;
  fs::remove(errPath, ignored);
  return run;
}

TEST(ToolRmtreeInterrupt, NeverLeavesAFileDeletedUnreportedAndEndsWithTheSummary) {
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir scratch;
    const std::vector<std::string> files = MakeTree(scratch);
    const std::string tree = scratch.Path("tree");
    const int signal = round % 4 == 3 ? SIGTERM : SIGINT;
    const std::size_t after = 1 + static_cast<std::size_t>(round) * 97 % 1500;
    const Interrupted run = RmtreeInterruptedAfter(tree, after, signal);

    ASSERT_FALSE(run.lines.empty()) << run.err;
    const std::string summary = run.lines.back();
    const std::vector<std::string> reported(run.lines.begin(), run.lines.end() - 1);
    const std::set<std::string> reportedSet(reported.begin(), reported.end());
    EXPECT_EQ(reportedSet.size(), reported.size()) << "a file reported twice";
    // Stopped between two files, some way into the tree.
    EXPECT_GE(reported.size(), after);
    EXPECT_LT(reported.size(), files.size());
    EXPECT_EQ(run.exitCode, 128 + signal) << summary;
    EXPECT_NE(summary.find(": " + std::to_string(reported.size()) + " files deleted in "),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(signal == SIGINT ? "interrupted by SIGINT; it remains"
                                            : "interrupted by SIGTERM; it remains"),
              std::string::npos)
        << summary;
    // What must never happen: a file gone that the tool did not report, or one reported
    // that is still there.
    std::size_t goneUnreported = 0, reportedButThere = 0;
    for (const std::string& file : files) {
      const bool there = fs::exists(file);
      const bool wasReported = reportedSet.count(file) != 0;
      if (!there && !wasReported) ++goneUnreported;
      if (there && wasReported) ++reportedButThere;
    }
    EXPECT_EQ(goneUnreported, 0u);
    EXPECT_EQ(reportedButThere, 0u);
    for (const std::string& file : reported) {
      EXPECT_NE(std::find(files.begin(), files.end(), file), files.end())
          << "not of the tree: " << file;
    }
  }
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
