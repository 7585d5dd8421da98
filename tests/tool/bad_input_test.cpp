// The command lines of the tool and of the soak program: every bad input is refused with one
// line on stderr and exit code 2 before anything reaches the library; --help works for
// every command.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/run_tool.h"
#include "tool/tool_volume.h"

namespace diskspace {
namespace testing {
namespace {

// One command line to be refused; `name` labels it in a failure's trace.
struct BadInput {
  const char* name;
  std::vector<std::string> args;
};

// Runs each case as a process of its own and checks the exit code, the empty stdout and the shape
// of the single line on stderr.
void ExpectEachRefused(const std::string& program, const std::vector<BadInput>& cases) {
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunProgram(program, c.args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    // This has to be an ASSERT because lines[0] is read next; when it fails, the function returns
    // and the cases after this one are not run.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // "diskspace plan: ...", "diskspace-soak: ..."
    EXPECT_EQ(lines[0].rfind(program, 0), 0u) << lines[0];
    // The character after the program's name must be a colon or a blank. Otherwise a message from
    // "diskspace-soak" would pass for one from "diskspace", as the prefix test alone accepts both.
    EXPECT_NE(std::string(": ").find(lines[0][program.size()]), std::string::npos) << lines[0];
  }
}

TEST(ToolBadInput, IsRefusedWithOneLineAndExitCode2) {
  // One character more than the 127 that the library keeps of a root flag.
  const std::string longFlag(128, 'x');
  // The number cases sit at the edges of the range: 4294967296 is 2^32, one above the largest
  // 32-bit value. An empty value is tried in the form with '=', where it cannot be mistaken for a
  // missing argument.
  ExpectEachRefused("diskspace", {
      {"no command", {}},
      {"unknown command", {"remove", "x"}},
      {"unknown option", {"rmtree", "--force", "x"}},
      {"short option", {"drives", "-j"}},
      {"missing path", {"rmtree"}},
      {"argument too many", {"isdir", "a", "b"}},
      {"option given twice", {"drives", "--json", "--json"}},
      {"option without its value", {"plan", "D", "--cleanup"}},
      {"flag given a value", {"drives", "--json=yes"}},
      {"newline in an option", {"rmtree", "--bad\noption", "x"}},
      {"letter and digit", {"plan", "D1"}},
      {"drive name for a letter", {"plan", "D:"}},
      {"no letters", {"plan", ","}},
      {"letter that is no fixed drive", {"plan", "B"}},
      {"negative megabytes", {"plan", "--cleanup", "-1", "D"}},
      {"megabytes with a unit", {"plan", "--cleanup", "800MB", "D"}},
      {"megabytes beyond 32 bits", {"plan", "--reserve", "4294967296", "D"}},
      {"empty megabytes", {"plan", "--reserve=", "D"}},
      {"root flag with a wildcard", {"plan", "--root", "Data*", "D"}},
      {"root flag with a separator", {"plan", "--root", "a\\b", "D"}},
      {"empty root flag", {"plan", "--root=", "D"}},
      {"root flag longer than the library keeps", {"plan", "--root", longFlag, "D"}},
      {"unknown mode", {"watch", "--mode", "both", "--cleanup", "1", "--reserve", "1", "D"}},
      {"watch without thresholds", {"watch", "--mode", "single", "D"}},
      {"watch without drives", {"watch", "--mode", "single", "--cleanup", "1", "--reserve", "1"}},
      {"the simulation, a program of its own now", {"demo", "D"}},
  });
}

TEST(SoakBadInput, IsRefusedWithOneLineAndExitCode2) {
  // Each of these differs from a plausible command line in one respect, so that the refusal has a
  // single cause.
  ExpectEachRefused("diskspace-soak", {
      {"no drives", {}},
      {"no writer", {"--writers", "0", "D"}},
      {"too many writers", {"--writers", "17", "D"}},
      {"too short", {"--seconds", "4", "D"}},
      {"an unknown mode", {"--mode", "fast", "D"}},
      {"an unknown option", {"--force", "D"}},
      {"a letter that is no fixed drive", {"B"}},
  });
}

// A root-directory flag that the library would cut to 127 characters, or whose wildcard it
// would expand, names more data directories than the user did: the manager must never
// start with it.
TEST(ToolBadInput, RefusedRootFlagDeletesNothing) {
  const ToolVolume volume = FindToolVolume('M');
  // A letter of 0 means that no volume is available here, and `why` carries the reason into the
  // skip message.
  if (volume.letter == 0) GTEST_SKIP() << volume.why;
  const std::string kept(127, 'k');
  // The name is 128 characters long and is matched by both flags below if they are mishandled: the
  // first one cut to 127 characters is exactly `kept`, and "k*" expanded covers any name that
  // begins with k.
  const std::string directory = kept + "z";  // begins with the first 127 characters
  const std::filesystem::path day = volume.root / directory / "2026-01-01";
  std::filesystem::create_directories(day);
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the tool runs.
  std::ofstream(day / "f.rec") << "data";
  const std::string letter(1, volume.letter);
  // The first flag has 129 characters and as a whole is no prefix of the directory's name; only
  // when cut does it become one.
  for (const std::string& flag : {kept + "zz", std::string("k*")}) {
    SCOPED_TRACE(flag);
    // The cleanup threshold is the largest 32-bit number of megabytes, far above what a small
    // volume can have free, so that a manager started by mistake would have reason to delete.
    const ToolRun run = RunTool({"watch", "--mode", "per-key", "--cleanup", "4294967295",
                                 "--reserve", "0", "--root", flag, "--seconds", "3", letter});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    // The exit code alone would not show that the file survived, so the disk is checked after each
    // run.
    EXPECT_TRUE(std::filesystem::exists(day / "f.rec"));
  }
  // The checks above are EXPECTs, which do not end the test, so this removal is reached after a
  // failure too.
  std::filesystem::remove_all(volume.root / directory);
}

TEST(ToolVersion, EveryProgramSaysItsVersion) {
  std::vector<std::string> programs = {"diskspace", "diskspace-soak"};
#ifndef _WIN32
  // This program is expected only in builds that are not for Windows.
  programs.push_back("diskspace-watch-generator");
#endif
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    const ToolRun run = RunProgram(program, {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Comparing the whole list of lines also rules out further output after the version.
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{program + " " + DISKSPACE_TEST_VERSION});
  }
}

TEST(ToolHelp, EveryCommandHasHelpOnStdout) {
  const ToolRun overview = RunTool({"--help"});
  EXPECT_EQ(overview.exitCode, 0);
  for (const char* command : {"drives", "rmtree", "mkdir", "isdir", "empty", "plan", "watch"}) {
    SCOPED_TRACE(command);
    // The blanks on both sides keep a command from being found inside a longer word of the
    // overview.
    EXPECT_NE(overview.out.find(std::string("  ") + command + " "), std::string::npos);
    const ToolRun run = RunTool({command, "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // rfind at position 0 demands that the usage line opens the output, with no other text before
    // it.
    EXPECT_EQ(run.out.rfind(std::string("usage: diskspace ") + command, 0), 0u) << run.out;
  }
  const ToolRun soak = RunProgram("diskspace-soak", {"--help"});
  EXPECT_EQ(soak.exitCode, 0);
  EXPECT_EQ(soak.err, "");
  EXPECT_EQ(soak.out.rfind("usage: diskspace-soak [--mode", 0), 0u) << soak.out;
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
