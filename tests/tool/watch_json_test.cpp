// watch --json on a real volume, on both builds: every line is one JSON object of a known
// event, from start to stop; one purged event per day taken, whose files and bytes are those
// of the files removed, which are the oldest days' while the newer ones stay; per-file lines
// only with --log-files; status events when something changes or the interval is up, not
// at every tick; and a drive whose root is away reads not ready until it is back.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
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

const std::vector<std::string> kDays = {"2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"};

// The days, each with day-number + 1 files of 4 KiB in two data directories.
void WriteDays(const fs::path& root) {
  for (std::size_t i = 0; i < kDays.size(); ++i) {
    for (const char* directory : {"Data(Server@json1", "Data(Server@json2"}) {
      fs::create_directories(root / directory / kDays[i] / "sub");
      for (std::size_t k = 0; k <= i; ++k) {
        std::ofstream(root / directory / kDays[i] / "sub" / ("f" + std::to_string(k) + ".rec"))
            << std::string(4096, 'r');
      }
    }
  }
}

std::vector<Json> Events(const ToolRun& run) {
  std::vector<Json> events;
  for (const std::string& line : Lines(run.out)) {
    Json event;
    std::string error;
    EXPECT_TRUE(ParseJson(line, &event, &error)) << error << ": " << line;
    EXPECT_EQ(event["time"].text.size(), 24u) << line;  // 2026-01-02T06:03:21.088Z
    events.push_back(event);
  }
  return events;
}

std::vector<const Json*> OfKind(const std::vector<Json>& events, const std::string& kind) {
  std::vector<const Json*> found;
  for (const Json& event : events) {
    if (event["event"].text == kind) found.push_back(&event);
  }
  return found;
}

class ToolWatchJson : public ::testing::Test {
 protected:
  void SetUp() override {
    volume_ = FindToolVolume('M');
    if (volume_.letter == 0) GTEST_SKIP() << volume_.why;
    letter_ = std::string(1, volume_.letter);
  }
  void TearDown() override {
    std::error_code ec;
    for (const char* directory : {"Data(Server@json1", "Data(Server@json2"}) {
      fs::remove_all(volume_.root / directory, ec);
    }
  }
  // A per-key manager below its cleanup threshold from the start: a day per tick of 2 s.
  ToolRun Purge(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"watch", "--json", "--mode", "per-key", "--cleanup",
                                     "4294967295", "--reserve", "0", "--root", "Data(Server@json",
                                     "--seconds", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(letter_);
    return RunTool(args);
  }

  ToolVolume volume_;
  std::string letter_;
};

TEST_F(ToolWatchJson, EachDayTakenIsOnePurgedEventOfTheFilesRemoved) {
  WriteDays(volume_.root);
  const ToolRun run = Purge({"--log-files"});
  std::vector<bool> kept;
  for (const std::string& day : kDays) kept.push_back(fs::exists(volume_.root / "Data(Server@json1" / day));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "") << "with --json, stderr is for errors";
  const std::vector<Json> events = Events(run);
  ASSERT_GE(events.size(), 4u) << run.out;
  EXPECT_EQ(events.front()["event"].text, "start");
  EXPECT_EQ(events.front()["mode"].text, "per-key");
  EXPECT_EQ(events[1]["event"].text, "status") << "the drives as the watch begins";
  EXPECT_EQ(events.back()["event"].text, "stop");
  EXPECT_EQ(events.back()["reason"].text, "time");
  for (const Json& event : events) {
    const std::string& kind = event["event"].text;
    EXPECT_TRUE(kind == "start" || kind == "status" || kind == "purged" || kind == "deleted" ||
                kind == "stop") << kind;
  }

  const std::vector<const Json*> purged = OfKind(events, "purged");
  ASSERT_FALSE(purged.empty()) << run.out;
  ASSERT_LT(purged.size(), kDays.size()) << run.out;
  std::map<std::string, int> deletedPerDay;
  for (const Json* deleted : OfKind(events, "deleted")) {
    const std::string& path = (*deleted)["path"].text;
    for (const std::string& day : kDays) {
      if (path.find("\\" + day + "\\") != std::string::npos) ++deletedPerDay[day];
    }
  }
  for (std::size_t i = 0; i < purged.size(); ++i) {
    const Json& event = *purged[i];
    SCOPED_TRACE(kDays[i]);
    EXPECT_EQ(event["letter"].text, letter_);
    EXPECT_EQ(event["day"].text, kDays[i]) << "the oldest days, in order";
    ASSERT_EQ(event["dataDirectories"].items.size(), 2u);
    EXPECT_EQ(event["dataDirectories"].items[0].text, "Data(Server@json1");
    EXPECT_EQ(event["dataDirectories"].items[1].text, "Data(Server@json2");
    const double files = 2.0 * static_cast<double>(i + 1);
    EXPECT_EQ(event["files"].number, files);
    EXPECT_EQ(deletedPerDay[kDays[i]], static_cast<int>(files)) << "one deleted line per file";
    EXPECT_EQ(event["bytes"].number, files * 4096) << run.out;
    EXPECT_EQ(event["filesLeft"].number, 0);
    EXPECT_GT(event["freeBytesAfter"].number, 0);
    EXPECT_GE(event["seconds"].number, 0);
    EXPECT_EQ(event["started"].text.size(), 24u);
  }
  for (std::size_t i = 0; i < kDays.size(); ++i) {
    EXPECT_EQ(kept[i], i >= purged.size()) << kDays[i] << ": the days purged go, and only they";
  }
  const Json& last = *OfKind(events, "status").back();
  ASSERT_EQ(last["drives"].items.size(), 1u);
  const Json& drive = last["drives"].items[0];
  EXPECT_EQ(drive["state"].text, "below-cleanup");
  EXPECT_EQ(drive["daysHeld"].number, static_cast<double>(kDays.size() - purged.size()));
  EXPECT_EQ(drive["oldestDay"].text, kDays[purged.size()]);
  EXPECT_EQ(drive["newestDay"].text, kDays.back());
  EXPECT_EQ(last["purgedDays"].number, static_cast<double>(purged.size()));
  EXPECT_EQ(events.back()["deleted"].number, static_cast<double>(OfKind(events, "deleted").size()));
}

TEST_F(ToolWatchJson, PerFileLinesOnlyWithLogFiles) {
  WriteDays(volume_.root);
  const ToolRun run = Purge({});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<Json> events = Events(run);
  EXPECT_TRUE(OfKind(events, "deleted").empty()) << run.out;
  ASSERT_FALSE(OfKind(events, "purged").empty()) << run.out;
  EXPECT_EQ(events.back()["deleted"].number, (*OfKind(events, "purged")[0])["files"].number +
                                                  (OfKind(events, "purged").size() > 1
                                                       ? (*OfKind(events, "purged")[1])["files"].number
                                                       : 0));
}

// Nothing changes on a drive with room: a status at the start, at every interval, and at the
// end; none at the ticks between.
TEST_F(ToolWatchJson, StatusEventsAtTheIntervalWhenNothingChanges) {
  struct Case {
    const char* interval;
    std::size_t least, most;
  };
  for (const Case& c : {Case{"60", 2, 2}, Case{"2", 3, 5}}) {
    SCOPED_TRACE(c.interval);
    const ToolRun run = RunTool({"watch", "--json", "--mode", "per-key", "--cleanup", "0", "--reserve",
                                 "0", "--root", "Data(Server@json", "--seconds", "5",
                                 "--status-interval", c.interval, letter_});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<Json> events = Events(run);
    const std::size_t statuses = OfKind(events, "status").size();
    EXPECT_GE(statuses, c.least) << run.out;
    EXPECT_LE(statuses, c.most) << run.out;
    EXPECT_TRUE(OfKind(events, "purged").empty());
  }
}

#ifndef _WIN32
// The drive map's D is a directory that, while the manager runs, is renamed away and another
// put in its place, and then put back: its status reads "not-ready", without a size, while
// it is away, and "room" again once it is back (a change of state is a status event).
TEST(ToolWatchJsonNotReady, ADriveWhoseRootIsAwayReadsNotReadyUntilItIsBack) {
  const ScratchDir scratch;
  const fs::path root = scratch.Fs("root"), away = scratch.Fs("away");
  fs::create_directories(root);
  const ScopedVariable map("DISKSPACE_DRIVES", ("D=" + root.string()).c_str());
  // The manager looks every 2 s from the start: at 2 s it finds D away, at 4 s back.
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
    if (drive["state"].text == "not-ready") {
      EXPECT_EQ(drive["totalMB"].number, 0) << line;
      EXPECT_EQ(drive["freeMB"].number, 0) << line;
    } else {
      EXPECT_GT(drive["totalMB"].number, 0) << line;
    }
  }
  const auto away_at = std::find(states.begin(), states.end(), "not-ready");
  ASSERT_NE(away_at, states.end()) << run.out;
  EXPECT_NE(std::find(away_at, states.end(), "room"), states.end()) << "back once its root is";
}
#endif

}  // namespace
}  // namespace testing
}  // namespace diskspace
