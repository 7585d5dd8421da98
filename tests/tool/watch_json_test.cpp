// watch --json on a real volume, on both builds: every line is one JSON object of a known
// event, in the order start, status and deleted lines, stop; the deleted lines name the
// oldest days' files, which are gone while the newer ones stay, and the stop line counts them.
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

TEST(ToolWatchJson, OneObjectPerEventFromStartToStop) {
  const ToolVolume volume = FindToolVolume('M');
  if (volume.letter == 0) GTEST_SKIP() << volume.why;
  const fs::path data = volume.root / "Data(Server@json1";
  const std::vector<std::string> days = {"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"};
  for (const std::string& day : days) {
    fs::create_directories(data / day);
    std::ofstream(data / day / "f.rec") << "r";
  }
  const std::string letter(1, volume.letter);
  const ToolRun run = RunTool({"watch", "--json", "--mode", "single", "--cleanup", "4294967295",
                               "--reserve", "0", "--root", "Data(Server@json", "--seconds", "3",
                               letter});
  std::vector<bool> kept;
  for (const std::string& day : days) kept.push_back(fs::exists(data / day / "f.rec"));
  std::error_code ec;
  fs::remove_all(data, ec);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "") << "with --json, stderr is for errors";

  std::vector<Json> events;
  for (const std::string& line : Lines(run.out)) {
    Json event;
    std::string error;
    ASSERT_TRUE(ParseJson(line, &event, &error)) << error << ": " << line;
    ASSERT_EQ(event["time"].text.size(), 24u) << line;  // 2026-01-02T06:03:21.088Z
    EXPECT_EQ(event["time"].text.back(), 'Z') << line;
    events.push_back(event);
  }
  ASSERT_GE(events.size(), 3u) << run.out;
  EXPECT_EQ(events.front()["event"].text, "start");
  EXPECT_EQ(events.front()["mode"].text, "single-disk");
  EXPECT_EQ(events.front()["sequence"].text, letter);
  EXPECT_EQ(events.front()["rootFlag"].text, "Data(Server@json");
  EXPECT_EQ(events.back()["event"].text, "stop");
  EXPECT_EQ(events.back()["reason"].text, "time");

  std::vector<std::string> deleted;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const std::string kind = events[i]["event"].text;
    ASSERT_TRUE(kind == "status" || kind == "deleted") << kind;
    if (kind == "deleted") deleted.push_back(events[i]["path"].text);
    if (kind == "status") {
      EXPECT_EQ(events[i]["currentDisk"].type, Json::Type::kNull) << "no drive has room";
    }
  }
  ASSERT_FALSE(deleted.empty()) << run.out;
  ASSERT_LT(deleted.size(), days.size()) << run.out;
  EXPECT_EQ(events.back()["deleted"].number, static_cast<double>(deleted.size()));
  for (std::size_t i = 0; i < days.size(); ++i) {
    if (i < deleted.size()) {
      EXPECT_EQ(deleted[i], letter + ":\\Data(Server@json1\\" + days[i] + "\\f.rec");
    }
    EXPECT_EQ(kept[i], i >= deleted.size()) << days[i] << ": the oldest days go, and only they";
  }
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
