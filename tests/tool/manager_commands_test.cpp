// plan and watch on a real volume: plan previews the purge of each manager and deletes
// nothing; watch runs a manager that deletes the oldest days first, reports each file and
// stops cleanly when its time is up.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/json_reader.h"
#include "tool/run_tool.h"
#include "tool/tool_volume.h"

namespace diskspace {
namespace testing {
namespace {

namespace fs = std::filesystem;

// Lays out data directories, days and files on the volume that FindToolVolume offers, runs the
// plan, watch and status commands on it, and compares their output with the files left.
// VolumeFiles creates the trees and takes them away in its destructor, so one test's data does not
// reach the next. Each run passes its own --root prefix, which limits it to that test's
// directories. The cleanup threshold is set to 0 or to the largest 32-bit number, which decides
// the drive's state without having to fill the disk.
constexpr std::size_t kMegabyte = 1 << 20;

// Files written on the volume, all removed again when the test ends.
class VolumeFiles {
 public:
  explicit VolumeFiles(const fs::path& root) : root_(root) {}
  ~VolumeFiles() {
    // The overload with an error code does not throw. An exception leaving a destructor would end
    // the whole test program, so a file that cannot be removed is passed over.
    std::error_code ec;
    for (const std::string& top : tops_) fs::remove_all(root_ / top, ec);
  }
  void File(const std::string& relative, std::size_t bytes) {
    const fs::path path = root_ / fs::path(relative).make_preferred();
    // An ofstream creates the file but not its directories, so they have to exist first.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the bytes are written out
    // before the tool looks at the file.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'r');
    Remember(relative);
  }
  void Dir(const std::string& relative) {
    fs::create_directories(root_ / fs::path(relative).make_preferred());
    Remember(relative);
  }
  bool Exists(const std::string& relative) const {
    return fs::exists(root_ / fs::path(relative).make_preferred());
  }

 private:
  void Remember(const std::string& relative) {
    // "Data(Server@plan1/2026-01-02/a.rec" gives "Data(Server@plan1"; without a slash the whole
    // name is taken. The destructor removes that whole top directory, so a test must use names
    // that nothing else on the volume has.
    const std::string top = relative.substr(0, relative.find('/'));
    if (std::find(tops_.begin(), tops_.end(), top) == tops_.end()) tops_.push_back(top);
  }
  fs::path root_;
  std::vector<std::string> tops_;
};

Json ParsedOrFail(const ToolRun& run) {
  Json json;
  std::string error;
  // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile in a
  // function that returns Json.
  EXPECT_TRUE(ParseJson(run.out, &json, &error)) << error << run.out << run.err;
  return json;
}

TEST(ToolPlan, PreviewsBothManagersAndDeletesNothing) {
  const ToolVolume volume = FindToolVolume('M');
  // A letter of 0 means that there is no volume to use, so the test is skipped with the reason and
  // does not fail.
  if (volume.letter == 0) GTEST_SKIP() << volume.why;
  VolumeFiles files(volume.root);
  // The oldest date under the prefix has no file in it, so a plan that went by names alone would
  // pick the wrong day.
  files.Dir("Data(Server@plan1/2026-01-01/only-directories");
  files.File("Data(Server@plan1/2026-01-02/a.rec", kMegabyte);
  files.File("Data(Server@plan2/2026-01-02/b.rec", kMegabyte);
  files.File("Data(Server@plan2/2026-01-03/c.rec", kMegabyte);
  // Older than the other days but outside the --root prefix: if it were counted, the oldest day
  // would come out as 2025-01-01.
  files.File("Elsewhere@plan/2025-01-01/x.rec", kMegabyte);

  struct Case {
    const char* name;
    const char* cleanupMB;
    bool room;  // the drive is above the cleanup threshold
  };
  const Case cases[] = {{"with room", "0", true}, {"without room", "4294967295", false}};
  const std::string letter(1, volume.letter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = RunTool({"plan", "--json", "--root", "Data(Server@plan", "--cleanup",
                                 c.cleanupMB, "--reserve", "0", letter});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json plan = ParsedOrFail(run);
    // The sizes are asserted before items are indexed, so a short report fails the test instead of
    // reading past the end.
    ASSERT_EQ(plan["drives"].items.size(), 1u);
    const Json& drive = plan["drives"].items[0];
    ASSERT_EQ(drive["dataDirectories"].items.size(), 2u);
    EXPECT_EQ(drive["dataDirectories"].items[0].text, "Data(Server@plan1");
    EXPECT_EQ(drive["dataDirectories"].items[1].text, "Data(Server@plan2");
    EXPECT_EQ(drive["oldestDay"]["name"].text, "2026-01-02") << "a day of empty directories holds no data";
    // A day is summed over the data directories: plan1 and plan2 hold one file each for
    // 2026-01-02, which makes 2 files and 2097152 bytes.
    EXPECT_EQ(drive["oldestDay"]["files"].number, 2);
    EXPECT_EQ(drive["oldestDay"]["bytes"].number, 2.0 * kMegabyte);
    EXPECT_EQ(drive["aboveCleanup"].boolean, c.room);
    EXPECT_EQ(drive["perKeyWouldPurge"].boolean, !c.room);
    // The single-disk answers exclude each other: with room the drive is chosen and no day is
    // named, without room no drive is chosen and the oldest day is named.
    if (c.room) {
      EXPECT_EQ(plan["singleDiskChoice"].text, letter);
      EXPECT_EQ(plan["singleDiskWouldPurge"].type, Json::Type::kNull);
    } else {
      EXPECT_EQ(plan["singleDiskChoice"].type, Json::Type::kNull);
      EXPECT_EQ(plan["singleDiskWouldPurge"]["name"].text, "2026-01-02");
    }
  }
  for (const char* file : {"Data(Server@plan1/2026-01-02/a.rec", "Data(Server@plan2/2026-01-02/b.rec",
                           "Data(Server@plan2/2026-01-03/c.rec", "Elsewhere@plan/2025-01-01/x.rec"}) {
    EXPECT_TRUE(files.Exists(file)) << file;
  }
}

// "12:00:01.250 deleted G:\Data(Server@watch1\2026-01-02\f.rec" -> "2026-01-02"
// The files of the "deleted" lines, as shown: this system's own paths.
std::vector<std::string> DeletedFiles(const std::string& out) {
  std::vector<std::string> files;
  for (const std::string& line : Lines(out)) {
    const std::size_t at = line.find(" deleted ");
    // A status line is left out even if the word "deleted" occurs in it, so only lines that report
    // a file are counted.
    if (at == std::string::npos || line.find(" status ") != std::string::npos) continue;
    // 9 is the length of " deleted " with both blanks, so the path begins right after it.
    files.push_back(line.substr(at + 9));
  }
  return files;
}

std::string DayOf(const std::string& file) {
  const std::size_t end = file.find_last_of("/\\");
  // Searching back from end - 1 finds the separator before the day: in "x/2026-01-02/f.rec" end is
  // 12 and begin is 2. If there is none, npos + 1 wraps to 0 and the day starts with the string.
  const std::size_t begin = file.find_last_of("/\\", end - 1) + 1;
  return file.substr(begin, end - begin);
}

TEST(ToolWatch, DeletesTheOldestDaysFirstAndStopsCleanly) {
  const ToolVolume volume = FindToolVolume('M');
  if (volume.letter == 0) GTEST_SKIP() << volume.why;
  const std::vector<std::string> days = {"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"};
  for (const char* mode : {"per-key", "single"}) {
    SCOPED_TRACE(mode);
    // Declared inside the loop, so the days deleted in one mode are cleared and written anew for
    // the next.
    VolumeFiles files(volume.root);
    for (const std::string& day : days) files.File("Data(Server@watch1/" + day + "/f.rec", 4096);
    files.File("Data(Server@other/2025-01-01/f.rec", 4096);

    // Below the cleanup threshold from the start: one day goes at every tick of 2 s, so a
    // run of 5 s sees two ticks, and a slow start (a sanitizer's) still one.
    const ToolRun run = RunTool({"watch", "--mode", mode, "--cleanup", "4294967295", "--reserve",
                                 "0", "--root", "Data(Server@watch", "--seconds", "5",
                                 "--log-files", std::string(1, volume.letter)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> deleted = DeletedFiles(run.out);
    ASSERT_FALSE(deleted.empty()) << run.out;
    // At least one day must be left, otherwise the run could have emptied the volume and the loop
    // over the surviving days would check nothing.
    ASSERT_LT(deleted.size(), days.size()) << run.out;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
      // Each day holds one file and the list of days is ascending, so the i-th deletion must be
      // the i-th day.
      EXPECT_EQ(DayOf(deleted[i]), days[i]) << "the oldest days go first, one file each";
#ifndef _WIN32
      // One path style: the file where it lies for this system, never the library's form.
      EXPECT_EQ(deleted[i], (volume.root / ("Data(Server@watch1/" + days[i] + "/f.rec")).string());
#endif
      EXPECT_FALSE(files.Exists("Data(Server@watch1/" + days[i] + "/f.rec"));
    }
    for (std::size_t i = deleted.size(); i < days.size(); ++i) {
      EXPECT_TRUE(files.Exists("Data(Server@watch1/" + days[i] + "/f.rec")) << days[i];
    }
    EXPECT_TRUE(files.Exists("Data(Server@other/2025-01-01/f.rec")) << "another root flag's data stays";
    // The closing message goes to stderr, while the deletions and purges are read from stdout.
    EXPECT_NE(run.err.find("stopped (time) in"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(" purged " + days[0] + " from "), std::string::npos) << run.out;
  }
}


// status on a real volume, on both builds: the days held and their bytes, the next purge,
// the retention against an expectation, as the fixture laid them out.
TEST(ToolStatus, TheDaysHeldAndTheNextPurgeOfARealVolume) {
  const ToolVolume volume = FindToolVolume('M');
  if (volume.letter == 0) GTEST_SKIP() << volume.why;
  VolumeFiles files(volume.root);
  // 2026-02-01 is spread over two data directories and a subdirectory: 3000 + 1000 + 500 bytes
  // make the 4500 bytes in 3 files expected below.
  files.File("Data(Server@stat1/2026-02-01/a.rec", 3000);
  files.File("Data(Server@stat1/2026-02-01/sub/b.rec", 1000);
  files.File("Data(Server@stat2/2026-02-01/c.rec", 500);
  files.File("Data(Server@stat1/2026-02-03/a.rec", 2000);
  files.File("Data(Server@stat1/2026-02-04/.keep/x", 9);
  files.Dir("Data(Server@stat2/2026-02-05");
  const std::string letter(1, volume.letter);
  const ToolRun run = RunTool({"status", "--json", "--root", "Data(Server@stat", "--cleanup", "4294967295",
                               "--reserve", "0", "--expect-days", "400", letter});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Json report;
  std::string error;
  ASSERT_TRUE(ParseJson(run.out, &report, &error)) << error << run.out;
  ASSERT_EQ(report["drives"].items.size(), 1u);
  const Json& drive = report["drives"].items[0];
  EXPECT_EQ(drive["letter"].text, letter);
  EXPECT_EQ(drive["state"].text, "below-cleanup");
  EXPECT_GT(drive["totalBytes"].number, drive["freeBytes"].number);
  const Json& days = drive["days"];
  EXPECT_EQ(days["count"].number, 2);
  EXPECT_EQ(days["oldest"].text, "2026-02-01");
  EXPECT_EQ(days["newest"].text, "2026-02-03");
  EXPECT_EQ(days["emptyDays"].number, 2) << "a dot-directory alone, and an empty day";
  // 2026-02-02 is absent, so the two days that hold data do not join into one run.
  EXPECT_EQ(days["runs"].items.size(), 2u);
  EXPECT_EQ(drive["nextPurge"]["name"].text, "2026-02-01");
  EXPECT_EQ(drive["nextPurge"]["files"].number, 3);
  EXPECT_EQ(drive["nextPurge"]["bytes"].number, 4500);
  EXPECT_EQ(drive["retention"]["dailyBytes"].number, 4500) << "the day before the newest";
  // 4500 + 2000 bytes are held and the rate is 4500 a day, which gives about 1.44 days. That is
  // far below the 400 expected, hence "short".
  EXPECT_NEAR(drive["retention"]["projectedDays"].number, 6500.0 / 4500, 1e-5) << "no room above";
  EXPECT_EQ(drive["retention"]["short"].boolean, true);
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
