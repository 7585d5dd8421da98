// The tool's file-system sub-commands on small trees: what they change, what they print,
// their exit codes, and --json that parses.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "tool/json_reader.h"
#include "tool/run_tool.h"

namespace diskspace {
namespace testing {
namespace {

namespace fs = std::filesystem;

// Drives the tool's directory commands against a fresh ScratchDir in each test and judges three
// things: the exit code, the lines on stdout and stderr, and the tree left on disk. The yes-or-no
// commands run from a table whose "@" arguments WithScratch resolves just before the run. The main
// rmtree test compares two separate accounts of one deletion: the printed paths, made comparable
// by Relative, and what FilesBelow finds afterwards. Both are sorted, because directory order is
// not specified.
TEST(ToolMkdir, CreatesEveryLevelOrOnlyTheDirectoryOfAFile) {
  ScratchDir scratch;
  const ToolRun deep = RunTool({"mkdir", scratch.Path("a/b/c")});
  EXPECT_EQ(deep.exitCode, 0) << deep.err;
  EXPECT_TRUE(fs::is_directory(scratch.Fs("a/b/c")));

  const ToolRun ofFile = RunTool({"mkdir", "--file", scratch.Path("x/y/f.rec")});
  EXPECT_EQ(ofFile.exitCode, 0) << ofFile.err;
  EXPECT_TRUE(fs::is_directory(scratch.Fs("x/y")));
  EXPECT_FALSE(fs::exists(scratch.Fs("x/y/f.rec")));

  // A bare file name leaves no directory to create, so this is a failure with one line on stderr
  // rather than a success that did nothing.
  const ToolRun noDirectoryPart = RunTool({"mkdir", "--file", "f.rec"});
  EXPECT_EQ(noDirectoryPart.exitCode, 1);
  EXPECT_EQ(Lines(noDirectoryPart.err).size(), 1u);
}

struct Question {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch directory
  // 0 is yes and 1 is no, so a shell condition can use the command directly.
  int exitCode;
};

std::vector<std::string> WithScratch(const std::vector<std::string>& args, const ScratchDir& scratch) {
  std::vector<std::string> out;
  // Only a leading "@" is replaced: "@dirs-only" becomes scratch.Path("dirs-only"), while
  // "--shallow" passes through unchanged.
  for (const std::string& arg : args) out.push_back(arg[0] == '@' ? scratch.Path(arg.substr(1)) : arg);
  return out;
}

TEST(ToolQuestions, AnswerWithTheirExitCode) {
  ScratchDir scratch;
  // The same tree gives opposite answers by mode: dirs-only counts as empty when searched in
  // depth, but --shallow already says no because it has subdirectories.
  scratch.Dir("dirs-only/a/b");
  scratch.Dir("dirs-only/c");
  scratch.File("deep-file/a/b/f.rec");
  scratch.File("dot-only/.cache/f.rec");
  scratch.File("file.rec");
  const Question cases[] = {
      {"a plain directory", {"isdir", "@dirs-only"}, 0},
      {"a file is no directory", {"isdir", "@file.rec"}, 1},
      {"nothing is no directory", {"isdir", "@missing"}, 1},
      {"only empty directories below", {"empty", "@dirs-only"}, 0},
      {"only empty directories, shallow", {"empty", "--shallow", "@dirs-only"}, 1},
      {"a file deep below", {"empty", "@deep-file"}, 1},
      {"files only in a dot-named directory", {"empty", "@dot-only"}, 0},
      {"files only in a dot-named directory, shallow", {"empty", "--shallow", "@dot-only"}, 0},
      {"a folder that cannot be listed", {"empty", "@missing"}, 0},
  };
  for (const Question& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool(WithScratch(c.args, scratch));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // A no prints its one line on stdout just as a yes does, so scripts should go by the exit code
    // and not by whether there was output.
    EXPECT_EQ(Lines(run.out).size(), 1u) << run.out;
  }
}

std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Directories are skipped, so one left behind empty would not show here. generic_string gives
    // forward slashes, which lets the expected lists be the same on each platform.
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// "<scratch>\a\b\f.rec" or "<scratch>/a/b/f.rec" -> "a/b/f.rec"
std::string Relative(std::string shown, const ScratchDir& scratch) {
  std::replace(shown.begin(), shown.end(), '\\', '/');
  std::string root = scratch.path();
  std::replace(root.begin(), root.end(), '\\', '/');
  // rfind from position 0 can match only at the start, so this is a prefix test. The added "/"
  // keeps a sibling whose name merely begins like the root from matching. A path outside the
  // scratch directory comes back whole and so shows up in the failed comparison.
  return shown.rfind(root + "/", 0) == 0 ? shown.substr(root.size() + 1) : shown;
}

TEST(ToolRmtree, ReportsEveryDeletedFileOnceAndKeepsDotDirectories) {
  ScratchDir scratch;
  for (const char* file : {"t/a.rec", "t/one/b.rec", "t/one/two/c.rec", "t/one/two/.d.rec", "t/ro.rec",
                           "t/.keep/kept.rec"}) {
    scratch.File(file);
  }
  // A read-only file must be deleted and reported like the others; t/ro.rec is in the expected
  // list below.
  SetReadOnly(scratch.Fs("t/ro.rec"), true);
  const ToolRun run = RunTool({"rmtree", "--verbose", scratch.Path("t")});
  EXPECT_EQ(run.exitCode, 1) << "the kept directory keeps its parent";
  std::vector<std::string> lines = Lines(run.out);
  // The check has to stop the test here, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  const std::string summary = lines.back();
  lines.pop_back();
  std::vector<std::string> reported;
  for (const std::string& line : lines) reported.push_back(Relative(line, scratch));
  std::sort(reported.begin(), reported.end());
  // Comparing whole sorted lists catches a missing path and a path printed twice. The dot rule is
  // for directories only: the file .d.rec goes, while .keep and its content stay.
  EXPECT_EQ(reported, (std::vector<std::string>{"t/a.rec", "t/one/b.rec", "t/one/two/.d.rec",
                                                "t/one/two/c.rec", "t/ro.rec"}));
  EXPECT_NE(summary.find("5 files deleted"), std::string::npos) << summary;
  EXPECT_EQ(FilesBelow(scratch.Fs("t")), std::vector<std::string>{".keep/kept.rec"});
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
}

TEST(ToolRmtree, JsonSummaryParsesAndCounts) {
  ScratchDir scratch;
  // i % 3 spreads the files over d0, d1 and d2, ten in each, so the count of 30 is right only if
  // it is summed over the directories.
  for (int i = 0; i < 30; ++i) scratch.File("t/d" + std::to_string(i % 3) + "/f" + std::to_string(i));
  const ToolRun run = RunTool({"rmtree", "--json", scratch.Path("t")});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Json summary;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &summary, &error)) << error << run.out;
  EXPECT_EQ(summary["filesDeleted"].number, 30);
  EXPECT_TRUE(summary["removed"].boolean);
  EXPECT_EQ(summary["path"].text, scratch.Path("t"));
  EXPECT_FALSE(fs::exists(scratch.Fs("t")));
}

// The path goes to the library as given: a wildcard is part of a name, never a pattern.
TEST(ToolRmtree, TakesThePathLiterally) {
  ScratchDir scratch;
  scratch.File("t/a.rec");
  scratch.File("t/sub/b.rec");
  struct Case {
    const char* name;
    std::string path;
    int exitCode;
  };
  // The first two rows succeed and still delete nothing, as no entry bears those names. Expanded
  // as patterns, "*" would match a.rec and sub, and "s*" would match sub.
  const Case cases[] = {
      {"a wildcard", scratch.Path("t") + kSep + "*", 0},
      {"a wildcard in a name", scratch.Path("t") + kSep + "s*", 0},
      {"a path the library refuses", "abc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"rmtree", c.path});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(FilesBelow(scratch.Fs("t")), (std::vector<std::string>{"a.rec", "sub/b.rec"}));
  }
}

// A refusal says why, by the rules the library removes by, and nothing is touched.
TEST(ToolRmtree, ARefusalSaysWhy) {
  ScratchDir scratch;
  scratch.File("t/a.rec");
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  };
  // The 300 characters exceed the limit of 259 on their own, so that row does not depend on how
  // long the scratch path is.
  const Case cases[] = {
      {"a drive root", "D:\\", "fewer than 4 characters is a drive root"},
      {"a drive root spelled long", std::string("C:") + kSep + kSep,
       "it names the root of a drive or of a volume"},
      {"too long", scratch.Path("t") + kSep + std::string(300, 'x'), "longer than 259 characters"},
      {"a climb out of the current directory", std::string("..") + kSep + "..", "it ends in '..'"},
      {"the folder above a tree", scratch.Path("t") + kSep + "..", "it ends in '..'"},
      {"a tree named by its own dot", scratch.Path("t") + kSep + "." + kSep, "it ends in '.'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"rmtree", c.path});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    // The last two rows lead to the scratch directory and to t itself. a.rec lies below both, so
    // its survival shows that the refusal came before the deleting.
    EXPECT_TRUE(fs::exists(scratch.Fs("t/a.rec")));
  }
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
