// watch --json on a real volume, on both builds: every line is one JSON object of a known
// event, in the order start, status and deleted lines, stop; the deleted lines name the
// oldest days' files, which are gone while the newer ones stay, and the stop line counts them.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch.h"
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

#ifndef _WIN32
// The drive map's D is a directory that, while the manager runs, is renamed away and another
// put in its place, and then put back: its status reads "not ready", without a size, while it
// is away, and "ok" again once it is back.
TEST(ToolWatchJson, ADriveWhoseRootIsAwayIsNotReadyUntilItIsBack) {
  const ScratchDir scratch;
  const fs::path root = scratch.Fs("root"), away = scratch.Fs("away");
  fs::create_directories(root);
  const ScopedVariable map("DISKSPACE_DRIVES", ("D=" + root.string()).c_str());
  // Statuses come every 2 s from the start: the one at 2 s finds D away, the one at 4 s back.
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    fs::rename(root, away);
    fs::create_directory(root);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    fs::remove(root);
    fs::rename(away, root);
  });
  const ToolRun run = RunTool({"watch", "--json", "--mode", "per-key", "--cleanup", "0",
                               "--reserve", "0", "--seconds", "5", "D"});
  mover.join();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> states;
  for (const std::string& line : Lines(run.out)) {
    Json event;
    std::string error;
    ASSERT_TRUE(ParseJson(line, &event, &error)) << error << ": " << line;
    if (event["event"].text != "status") continue;
    const Json& drive = event["drives"].items.at(0);
    states.push_back(drive["state"].text);
    if (drive["state"].text == "not ready") {
      EXPECT_EQ(drive["totalMB"].number, 0) << line;
      EXPECT_EQ(drive["freeMB"].number, 0) << line;
    } else {
      EXPECT_GT(drive["totalMB"].number, 0) << line;
    }
  }
  const auto away_at = std::find(states.begin(), states.end(), "not ready");
  ASSERT_NE(away_at, states.end()) << run.out;
  EXPECT_NE(std::find(away_at, states.end(), "ok"), states.end()) << "back once its root is";
}
#endif

}  // namespace
}  // namespace testing
}  // namespace diskspace
