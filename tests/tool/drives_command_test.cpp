// diskspace drives: the system disk list with its sizes; on Linux also where each letter
// came from, what the drive map passed over, and the map that keeps today's letters.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "tool/json_reader.h"
#include "tool/run_tool.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "support/mount_namespace.h"
#endif

namespace diskspace {
namespace testing {
namespace {

// The table's rows: the lines after its heading, up to the first empty one.
std::vector<std::string> TableRows(const std::string& out) {
  std::vector<std::string> rows;
  const std::vector<std::string> lines = Lines(out);
  // Starting at 1 skips the heading; with no output at all the loop does not run and the result is
  // empty.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) rows.push_back(lines[i]);
  return rows;
}

// Checks rules that hold on any machine, as the drives found are not known beforehand. With no
// drives at all, the loop has nothing to check and the test still passes.
TEST(ToolDrives, JsonListsEveryFixedDriveWithItsSizes) {
  const ToolRun table = RunTool({"drives"});
  const ToolRun json = RunTool({"drives", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  Json drives;
  std::string error;
  ASSERT_TRUE(ParseJson(json.out, &drives, &error)) << error << json.out;
  ASSERT_EQ(drives["drives"].type, Json::Type::kArray);
  // The table and the JSON come from two separate runs, so only their number of drives is
  // compared, not the free space, which may change in between.
  EXPECT_EQ(TableRows(table.out).size(), drives["drives"].items.size()) << table.out;
  for (const Json& drive : drives["drives"].items) {
    EXPECT_EQ(drive["letter"].text.size(), 1u);
    EXPECT_NE(drive["letter"].text, "C") << "the system drive is never managed";
    EXPECT_EQ(drive["freeMB"].type, Json::Type::kNumber);
    EXPECT_LE(drive["freeMB"].number, drive["totalMB"].number);
    EXPECT_EQ(drive["ready"].type, Json::Type::kBool);
    // A drive counts as ready exactly when its total size is above 0.
    EXPECT_EQ(drive["ready"].boolean, drive["totalMB"].number > 0);
    EXPECT_FALSE(drive["root"].text.empty());
  }
}

#ifndef _WIN32

constexpr char kMapVariable[] = "DISKSPACE_DRIVES";

// Appends problems to `failures` instead of using test assertions, so that the code run in a child
// process can hand them back as text. Returns true only when the tool exits with 0 and its output
// parses.
bool RunJson(const std::vector<std::string>& args, Json* json, std::string* failures) {
  const ToolRun run = RunTool(args);
  std::string error;
  if (run.exitCode == 0 && ParseJson(run.out, json, &error)) return true;
  *failures += "diskspace drives --json failed: " + run.err + error + "\n";
  return false;
}

// Gives text such as "D=/a;E=/b;" in the order listed. Each entry ends with ';', which lets a
// caller search for a whole root rather than the start of a longer one.
std::string LettersAndRoots(const Json& drives) {
  std::string text;
  for (const Json& drive : drives["drives"].items) text += drive["letter"].text + "=" + drive["root"].text + ";";
  return text;
}

TEST(ToolDrives, ShowTheDriveMapAndEveryEntryPassedOver) {
  ScratchDir dir;
  dir.Dir("rec1");
  dir.Dir("rec2");
  const std::string rec1 = dir.fs().string() + "/rec1", rec2 = dir.fs().string() + "/rec2";
  // The entries are out of order on purpose: E comes before D here, while the drives are expected
  // sorted by letter. G repeats the root that D already has.
  const std::string map = "E=" + rec2 + ";D=" + rec1 + ";Z=/x;F=relative;G=" + rec1;
  ScopedVariable variable(kMapVariable, map.c_str());

  Json json;
  std::string failures;
  ASSERT_TRUE(RunJson({"drives", "--json"}, &json, &failures)) << failures;
  EXPECT_EQ(json["source"].text, "DISKSPACE_DRIVES");
  EXPECT_EQ(LettersAndRoots(json), "D=" + rec1 + ";E=" + rec2 + ";");
  for (const Json& drive : json["drives"].items) EXPECT_EQ(drive["from"].text, "map");
  // The entries passed over are expected in the order in which the map gives them, with their text
  // unchanged.
  const std::vector<std::string> passedOver{"Z=/x", "F=relative", "G=" + rec1};
  // The sizes must agree before the loop below uses the same index on both lists.
  ASSERT_EQ(json["passedOver"].items.size(), passedOver.size());
  for (std::size_t i = 0; i < passedOver.size(); ++i) {
    EXPECT_EQ(json["passedOver"].items[i]["entry"].text, passedOver[i]);
    EXPECT_FALSE(json["passedOver"].items[i]["reason"].text.empty());
  }
  EXPECT_EQ(json["pinningMap"].type, Json::Type::kNull) << "a map pins the letters already";

  const ToolRun table = RunTool({"drives"});
  const std::vector<std::string> rows = TableRows(table.out);
  ASSERT_EQ(rows.size(), 2u) << table.out;
  EXPECT_NE(rows[0].find(" map "), std::string::npos) << rows[0];
  // The root is the last column, so the end of D's row is compared with it; D sorts first and is
  // therefore row 0.
  EXPECT_EQ(rows[0].substr(rows[0].size() - rec1.size()), rec1);
  for (const std::string& entry : passedOver) {
    EXPECT_NE(table.out.find("  " + entry + ": "), std::string::npos) << entry;
  }
}

// Without a map the letters come from discovery, and the tool prints the map that gives the
// same letters to the same roots: set, it changes nothing but the source. In a child with a
// mount namespace of its own, where a map file of the machine is hidden and a scratch ext4
// volume is sure to be discovered.
TEST(ToolDrives, WithoutAMapTheyShowTheMapThatKeepsTodaysLetters) {
  // The child's function returns its failures as text, and an empty string means that everything
  // held. The early returns are for setup or output without which the later checks mean nothing.
  const ChildOutcome outcome = RunInMountNamespace([](const std::string& scratch) {
    std::string failures;
    struct stat st;
    // An empty tmpfs mounted over the directory hides a map file there. When the directory does
    // not exist, there is nothing to hide.
    if (stat("/etc/diskspace", &st) == 0 && !MountTmpfs("/etc/diskspace", 1)) {
      return std::string("cannot hide the machine's drive map\n");
    }
    const std::string image = scratch + "/volume.img", point = scratch + "/volume";
    mkdir(point.c_str(), 0755);
    // The image is a sparse 16 MiB file, and -F makes mkfs accept a regular file in place of a
    // device. The && chain stops at the first command that fails, so one exit status covers them
    // all.
    const std::string make = "truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image +
                             " && mount -o loop " + image + " " + point + " >/dev/null 2>&1";
    if (system(make.c_str()) != 0) return std::string("cannot mount a scratch ext4 volume\n");
    ScopedVariable noMap(kMapVariable, nullptr);

    Json discovered, pinned;
    if (!RunJson({"drives", "--json"}, &discovered, &failures)) return failures;
    if (discovered["source"].text != "discovery") failures += "the source is not discovery\n";
    std::string expected;
    for (const Json& drive : discovered["drives"].items) {
      if (drive["from"].text != "discovery") failures += drive["letter"].text + " is not discovered\n";
      // Builds the map as the tool should print it, with ';' between entries and none at the end:
      // "D=/a;E=/b".
      expected += (expected.empty() ? "" : ";") + drive["letter"].text + "=" + drive["root"].text;
    }
    // The '=' and ';' around the path make this match the whole root, not a part of another one.
    if (LettersAndRoots(discovered).find("=" + point + ";") == std::string::npos) {
      failures += "the scratch volume is not among the drives\n";
    }
    if (discovered["pinningMap"].text != expected) {
      failures += "the pinning map is " + discovered["pinningMap"].text + ", not " + expected + "\n";
    }
    const ToolRun table = RunTool({"drives"});
    // The quotes belong to the expected line, because a shell would otherwise end the command at
    // the first ';'.
    if (table.out.find("DISKSPACE_DRIVES='" + expected + "'") == std::string::npos) {
      failures += "the table does not print the map as a line to set:\n" + table.out;
    }

    // The second run uses the map built from the first, so equal letters and roots show that
    // setting the map keeps them.
    ScopedVariable map(kMapVariable, expected.c_str());
    if (!RunJson({"drives", "--json"}, &pinned, &failures)) return failures;
    if (pinned["source"].text != "DISKSPACE_DRIVES") failures += "the pinned map is not taken\n";
    if (LettersAndRoots(pinned) != LettersAndRoots(discovered)) {
      failures += "pinned, the letters are " + LettersAndRoots(pinned) + "\n";
    }
    if (!pinned["passedOver"].items.empty()) failures += "the pinned map passes entries over\n";
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

#endif  // _WIN32

}  // namespace
}  // namespace testing
}  // namespace diskspace
