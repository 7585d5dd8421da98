// A service configuration as the tool reads it (plan --config, which deletes nothing): sizes
// with units, a warning for a reserve at or above the cleanup threshold, and messages that
// name the file, the line and the reason. The drive map is Linux's.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "tool/json_reader.h"
#include "tool/run_tool.h"

namespace diskspace {
namespace testing {
namespace {

// One configuration file and what the tool should make of it. The two sizes are compared only when
// exitCode is 0, so refused cases carry zeros there.
struct ConfigCase {
  const char* name;
  std::vector<std::string> lines;  // "@" stands for the drive's root
  int exitCode;
  double cleanupMB;
  double reserveMB;
  std::string message;  // on stderr, after "FILE"; "%F" in it stands for FILE; "" for none
};

// Each call overwrites the same file, so a test must finish with one configuration before it
// writes the next. The stream closes on return, which puts the text on disk before the tool reads
// it.
std::string WriteConfig(const ScratchDir& scratch, const std::vector<std::string>& lines) {
  const std::string file = scratch.Path("watch-test.conf");
  std::ofstream out(file);
  // The line is copied, since replacing the '@' changes it and the case's own text must stay as it
  // was.
  for (std::string line : lines) {
    const std::size_t at = line.find('@');
    // Only the first '@' of a line is replaced.
    if (at != std::string::npos) line.replace(at, 1, scratch.Path("d"));
    out << line << "\n";
  }
  return file;
}

TEST(ToolConfig, SizesWarningsAndMessagesThatNameTheLine) {
  ScratchDir scratch;
  scratch.Dir("d");
  // WriteConfig turns this into a map that gives D the scratch directory "d", so the test does not
  // depend on the machine's own drives.
  const std::string map = "drives = D=@";
  const ConfigCase cases[] = {
      {"plain megabytes",
       {"mode = per-key", "cleanup = 800", "reserve = 200", "letters = D", map},
       0,
       800,
       200,
       ""},
      {"units",
       {"mode = per-key", "cleanup = 2G", "reserve = 800M", "letters = D", map},
       0,
       2048,
       800,
       ""},
      {"binary units and a blank",
       {"mode = single", "cleanup = 1 TiB", "reserve = 500MiB", "letters = D", map},
       0,
       1048576,
       500,
       ""},
      {"reserve above cleanup",
       {"mode = per-key", "cleanup = 30", "reserve = 900", "letters = D", map},
       0,
       30,
       900,
       ":3: warning: reserve 900 MiB is at or above cleanup 30.0 MiB (line 2)"},
      {"reserve at cleanup",
       {"mode = per-key", "reserve = 1G", "cleanup = 1024", "letters = D", map},
       0,
       1024,
       1024,
       ":2: warning: reserve 1.00 GiB is at or above cleanup 1.00 GiB (line 3)"},
      {"an unknown unit",
       {"mode = per-key", "cleanup = 2X", "reserve = 1", "letters = D", map},
       2,
       0,
       0,
       ":2: cleanup needs megabytes (0 to 4294967295) or a size such as 800M"},
      {"a unit of 1000s or 1024s",
       {"mode = per-key", "cleanup = 800", "reserve = 2GB", "letters = D", map},
       2,
       0,
       0,
       ":3: reserve: '2GB' is ambiguous; write G or GiB"},
      {"more than 32 bits of megabytes",
       {"mode = per-key", "cleanup = 4096T", "reserve = 1", "letters = D", map},
       2,
       0,
       0,
       ":2: cleanup: 4096T is more than the library takes"},
      {"a fraction",
       {"mode = per-key", "cleanup = 1.5G", "reserve = 1", "letters = D", map},
       2,
       0,
       0,
       ":2: cleanup needs megabytes"},
      {"an unknown mode",
       {"# a comment", "mode = both", "cleanup = 9", "reserve = 1", "letters = D", map},
       2,
       0,
       0,
       ":2: mode is single or per-key, not 'both'"},
      {"a letter the map does not give",
       {"mode = per-key", "cleanup = 9", "reserve = 1", "letters = DE", map},
       2,
       0,
       0,
       ":4: letters: E is no drive: the drive map in %F:5 does not give it"},
      {"a key given twice",
       {"mode = per-key", "cleanup = 9", "cleanup = 8", "reserve = 1", "letters = D", map},
       2,
       0,
       0,
       ":3: 'cleanup' is given twice (first on line 2)"},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteConfig(scratch, c.lines);
    const ToolRun run = RunTool({"plan", "--config", file, "--json"});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // A warning and an error alike take exactly one line, so a second message would fail the
      // case.
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
      std::string message = c.message;
      // One message names the file a second time, in its middle, and the path is known only at run
      // time.
      const std::size_t f = message.find("%F");
      if (f != std::string::npos) message.replace(f, 2, file);
      // The expected text may be just the start of the message, as in the fraction case, which
      // stops at "needs megabytes".
      EXPECT_NE(run.err.find("diskspace plan: " + file + message), std::string::npos) << run.err;
    }
    if (c.exitCode != 0) {
      EXPECT_EQ(run.out, "");
      // A refused configuration prints no plan, so there is no JSON to parse.
      continue;
    }
    Json plan;
    std::string error;
    // The plan is read next, so a parse failure ends the whole test here.
    ASSERT_TRUE(ParseJson(run.out, &plan, &error)) << error << run.out;
    // The sizes are whole numbers of at most 32 bits, which a double holds exactly, so comparing
    // for equality is sound.
    EXPECT_EQ(plan["cleanupMB"].number, c.cleanupMB);
    EXPECT_EQ(plan["reserveMB"].number, c.reserveMB);
  }
}

TEST(ToolConfig, ThresholdOptionsTakeUnitsAndWarnAlike) {
  ScratchDir scratch;
  scratch.Dir("d");
  // The variable is set in the test's own environment, for the tool's process to inherit. Here the
  // map cannot come from a configuration file, because the thresholds are given as options.
  setenv("DISKSPACE_DRIVES", ("D=" + scratch.Path("d")).c_str(), 1);
  const ToolRun run = RunTool({"plan", "--cleanup", "2G", "--reserve", "3G", "--json", "D"});
  // Cleared right after the run, before an ASSERT can leave the test early and pass the map on to
  // later tests.
  unsetenv("DISKSPACE_DRIVES");
  // A reserve above the cleanup threshold is only warned about; the plan is still made.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(
      run.err.find("diskspace plan: warning: --reserve 3.00 GiB is at or above --cleanup 2.00 GiB"),
      std::string::npos)
      << run.err;
  Json plan;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &plan, &error)) << error << run.out;
  // 2G is 2 * 1024 and 3G is 3 * 1024 megabytes, the same units as in the configuration file.
  EXPECT_EQ(plan["cleanupMB"].number, 2048);
  EXPECT_EQ(plan["reserveMB"].number, 3072);
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
#endif
