// Runs a host program of tools/ (diskspace or diskspace-soak, beside the test program) as a
// user runs it, and keeps its exit code, standard output and standard error.
#ifndef DISKSPACE_TESTS_TOOL_RUN_TOOL_H_
#define DISKSPACE_TESTS_TOOL_RUN_TOOL_H_

#include <string>
#include <vector>

namespace diskspace {
namespace testing {

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Where the program `program` (the name without ".exe") lies: beside the test program.
std::string ToolProgramPath(const std::string& program);

// `program` is the name without ".exe".
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args);
// diskspace, the tool.
ToolRun RunTool(const std::vector<std::string>& args);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

#ifndef _WIN32
// An environment variable as the programs that a test runs see it (`value` null: unset), put
// back as it was when the object goes.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};
#endif

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_TOOL_RUN_TOOL_H_
