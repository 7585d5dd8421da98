/*
 * Starts a program that lies beside the test executable, waits for it to end and hands back its
 * exit code with everything it wrote. Standard output and standard error each go to a temporary
 * file rather than a pipe, so a child with much output cannot block on a reader that is itself
 * waiting for the exit. The files are read and deleted only after that wait. Windows and POSIX
 * have their own helpers for paths, temporary names and process start, behind the same RunProgram.
 */
#include "tool/run_tool.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace diskspace {
namespace testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

#ifdef _WIN32

// The executable's own path is cut after its last backslash, so the result does not depend on the
// current directory.
std::string ProgramPath(const std::string& program) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  return path.substr(0, path.rfind('\\') + 1) + program + ".exe";
}

// One argument as the C runtime's command-line parser reads it back.
std::string Quote(const std::string& arg) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote, so a run of them is held back until the
    // next character is known. One backslash before a quote becomes three and the quote; before a
    // letter it stays one.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // A trailing run is doubled, or its last backslash would escape the closing quote.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// The TRUE in the security attributes makes the handle inheritable; without it the child could not
// use it as a standard handle.
HANDLE Inheritable(const std::string& path) {
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &security, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Process id and serial keep names apart between test processes and between calls in one process.
std::string TempName(const char* what) {
  static unsigned serial = 0;
  char directory[MAX_PATH];
  GetTempPathA(sizeof directory, directory);
  return std::string(directory) + "dstool-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++serial) + "-" + what + ".txt";
}

#else

std::string ProgramPath(const std::string& program) {
  char self[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path and thus the bare program name.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + program;
}

std::string TempName(const char* what) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp ? tmp : "/tmp") + "/dstool-XXXXXX-" + what;
  std::string pattern = name;
  // The suffix length counts the dash too: 4 for "-out". mkstemps creates the file and writes the
  // unique name into `pattern`.
  const int fd = mkstemps(&pattern[0], static_cast<int>(std::string(what).size() + 1));
  if (fd >= 0) close(fd);
  return pattern;
}

#endif

}  // namespace

std::string ToolProgramPath(const std::string& program) { return ProgramPath(program); }

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  const std::string outPath = TempName("out");
  const std::string errPath = TempName("err");
#ifdef _WIN32
  std::string commandLine = Quote(ProgramPath(program));
  for (const std::string& arg : args) commandLine += " " + Quote(arg);
  HANDLE out = Inheritable(outPath);
  HANDLE err = Inheritable(errPath);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(out);
  CloseHandle(err);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
#else
  const std::string tool = ProgramPath(program);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No O_CREAT: the file already exists, because TempName made it.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal yields 128 plus its number, as in a shell: SIGTERM (15) gives
    // 143. If the spawn fails, exitCode stays -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadAll(outPath);
  run.err = ReadAll(errPath);
#endif
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args) { return RunProgram("diskspace", args); }

// "a\r\nb" gives "a" and "b"; a final line end adds no empty line, and an empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

#ifndef _WIN32
// `name` is kept as a pointer and must outlive the object. The old value is copied before setenv,
// which may invalidate what getenv returned.
ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  const char* old = getenv(name);
  had_ = old != nullptr;
  if (had_) old_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedVariable::~ScopedVariable() {
  if (had_) {
    setenv(name_, old_.c_str(), 1);
  } else {
    unsetenv(name_);
  }
}
#endif

}  // namespace testing
}  // namespace diskspace
