// The parts of the operator's view that need neither the library nor a volume: how a drive's
// state, days and retention are reckoned, how reported files become purged days, the
// metrics text and its file, and the picture of a watch log.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drive_report.h"
#include "host/units.h"
#include "metrics.h"
#include "purge_tracker.h"
#include "support/scratch.h"
#include "svg_report.h"

namespace diskspace {
namespace testing {
namespace {

using namespace diskspace_tool;
namespace fs = std::filesystem;

// Checks the reckoning behind the operator's view on small inputs whose results can be worked out
// by hand. DataOf and Day build the directory tables that SummariseDays turns into held days, the
// input that EstimateRetention works from. FakeDrives answers the PurgeTracker's hooks from maps,
// and the tests pass time points in, so a quiet spell needs no waiting. Log text goes through
// ReadWatchLog into DrawSvg, and the drawing is checked as text. Only the MetricsFile tests touch
// the disk, one of them with a reader thread running against the writer.
constexpr uint64_t kMB = uint64_t{1} << 20;

TEST(DriveState, StrictlyAboveIsTheGoodSideAndATotalOfZeroIsNotReady) {
  struct Case {
    uint32_t freeMB, totalMB, cleanupMB, reserveMB;
    DriveState expected;
  };
  // The rows sit on both sides of each limit: 801 is above 800 but 800 is not, and 201 is above
  // the reserve of 200 but 200 is not. A total of 0 outweighs the thresholds: 5 free of 0 is not
  // ready, although 5 is above 0.
  const Case cases[] = {
      {801, 1000, 800, 200, DriveState::kRoom},
      {800, 1000, 800, 200, DriveState::kBelowCleanup},
      {201, 1000, 800, 200, DriveState::kBelowCleanup},
      {200, 1000, 800, 200, DriveState::kBelowReserve},
      {0, 1000, 800, 200, DriveState::kBelowReserve},
      {0, 0, 800, 200, DriveState::kNotReady},
      {5, 0, 0, 0, DriveState::kNotReady},
      {0, 1000, 0, 0, DriveState::kBelowReserve},  // 0 free is never above a threshold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.freeMB) + "/" + std::to_string(c.totalMB));
    EXPECT_EQ(StateOf(c.freeMB, c.totalMB, c.cleanupMB, c.reserveMB), c.expected);
  }
}

TEST(HumanBytes, ThreeSignificantDigitsInBinaryUnits) {
  // The unit changes before a fourth digit is needed: 1000 KiB is 1000 / 1024 = 0.98 MiB. Plain
  // bytes are the exception and stay exact up to 1023.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 B"},           {1023, "1023 B"},         {1024, "1.00 KiB"},
      {1536, "1.50 KiB"},   {1000 * 1024, "0.98 MiB"}, {800 * kMB, "800 MiB"},
      {10 * kMB, "10.0 MiB"}, {UINT64_MAX, "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(HumanBytes(c.first), c.second) << c.first;
  // With true the exact count is shown: 800 * 1048576 = 838860800.
  EXPECT_EQ(ShownBytes(800 * kMB, true), "838860800 B");
}

DriveData DataOf(const std::vector<std::vector<DayDirectory>>& directories) {
  DriveData data;
  for (std::size_t i = 0; i < directories.size(); ++i) {
    // Directories are numbered from 1, so the first list becomes "Data(Server@1".
    data.directories.push_back({"Data(Server@" + std::to_string(i + 1), directories[i]});
  }
  return data;
}

DayDirectory Day(const std::string& name, uint64_t files, uint64_t bytes) {
  // The second field follows from the number of files, so Day(name, 0, 0) is a day directory
  // without data.
  return DayDirectory{name, files > 0, files, bytes};
}

TEST(HeldDays, OneEntryPerDayNameOverDataDirectoriesWithRunsOfConsecutiveDates) {
  const DriveData data = DataOf({
      {Day("2026-02-27", 2, 20), Day("2026-02-28", 1, 10), Day("2026-03-01", 1, 30),
       Day("2026-03-03", 0, 0)},
      {Day("2026-02-28", 3, 50), Day("2026-03-03", 1, 5), Day("archive", 1, 1),
       Day("2026-03-09", 0, 0)},
  });
  const HeldDays held = SummariseDays(data);
  // The five are 02-27, 02-28, 03-01, 03-03 and archive. 02-28 and 03-03 occur in both directories
  // but make one entry each, and 03-09 has no data anywhere.
  ASSERT_EQ(held.days.size(), 5u);
  EXPECT_EQ(held.days[1].name, "2026-02-28");
  // The shared day is added up: 1 + 3 files, and 10 + 50 bytes.
  EXPECT_EQ(held.days[1].files, 4u);
  EXPECT_EQ(held.days[1].bytes, 60u);
  // Empty days are counted per directory and not per name, so 2026-03-03 counts here although the
  // second directory holds data for it.
  EXPECT_EQ(held.emptyDays, 2u) << "2026-03-03 of the first, 2026-03-09 of the second";
  EXPECT_EQ(held.files, 9u);
  EXPECT_EQ(held.bytes, 116u);
  EXPECT_EQ(held.median.bytes, 20u) << "of 1, 5, 20, 30, 60";
  ASSERT_EQ(held.runs.size(), 3u);
  EXPECT_EQ(held.runs[0].first, "2026-02-27");
  EXPECT_EQ(held.runs[0].last, "2026-03-01") << "February 2026 has 28 days";
  EXPECT_EQ(held.runs[0].days, 3u);
  EXPECT_EQ(held.runs[1].first, "2026-03-03");
  // Letters sort after digits, which puts this run behind the dated ones.
  EXPECT_EQ(held.runs[2].first, "archive") << "a name that is no date is a run of its own";
}

TEST(Retention, TheRateIsTheMedianOfTheRecentDaysBeforeTheNewest) {
  struct Case {
    const char* name;
    std::vector<uint64_t> dayBytes;  // oldest first, one day each
    uint64_t freeBytes, cleanupBytes;
    uint32_t expected;
    bool projected;
    double projectedDays;
    uint64_t dailyBytes;
    bool isShort;
  };
  // The projection is the bytes held plus the free space above the threshold, divided by the daily
  // rate: 50 held and 150 - 50 free at 50 a day give 3 days. In the row of ten days the seven
  // before the newest are all 1, so the two days of 1000 count as held bytes but not in the rate:
  // 2012 / 1. Being short means strictly fewer days than expected, so 7 of 7 is enough. Without a
  // rate there is no projection and no division by zero.
  const Case cases[] = {
      {"no day", {}, 100, 0, 0, false, 0, 0, false},
      {"no day, an expectation", {}, 100, 0, 7, false, 0, 0, true},
      {"one day is its own rate", {50}, 150, 50, 0, true, 3.0, 50, false},
      {"the newest is left out", {10, 10, 10, 999}, 100, 40, 0, true, (1029.0 + 60) / 10, 10, false},
      {"at most seven days before the newest", {1000, 1000, 1, 1, 1, 1, 1, 1, 1, 5}, 0, 0, 0, true,
       2012.0, 1, false},
      {"free space below the threshold adds nothing", {10, 10, 10}, 5, 50, 0, true, 3.0, 10, false},
      {"short of the expectation", {10, 10, 10}, 40, 0, 8, true, 7.0, 10, true},
      {"exactly the expectation", {10, 10, 10}, 40, 0, 7, true, 7.0, 10, false},
      {"empty days give no rate", {0, 0, 0}, 40, 0, 0, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldDays held;
    for (std::size_t i = 0; i < c.dayBytes.size(); ++i) {
      // The zero in front keeps the names real dates in ascending order: i = 8 gives 2026-01-09
      // and i = 9 gives 2026-01-10.
      held.days.push_back({"2026-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1), 1,
                           c.dayBytes[i]});
      // The days are filled in here without SummariseDays, so the total has to be kept in step by
      // hand; the projection starts from it.
      held.bytes += c.dayBytes[i];
    }
    const Retention retention = EstimateRetention(held, c.freeBytes, c.cleanupBytes, c.expected);
    EXPECT_EQ(retention.heldDays, c.dayBytes.size());
    EXPECT_EQ(retention.projected, c.projected);
    EXPECT_NEAR(retention.projectedDays, c.projectedDays, 1e-9);
    EXPECT_EQ(retention.dailyBytes, c.dailyBytes);
    EXPECT_EQ(retention.shortOfExpected, c.isShort);
  }
}

TEST(DayNumber, OnlyRealDatesInTheShapeOfTheDayNames) {
  int64_t days = 0;
  ASSERT_TRUE(DayNumber("1970-01-01", &days));
  EXPECT_EQ(days, 0);
  ASSERT_TRUE(DayNumber("2024-02-29", &days));
  // 19723 days lead to 2024-01-01, then 31 of January and 28 of February up to the 29th.
  EXPECT_EQ(days, 19782);
  // Both the shape and the calendar count: 2026 is no leap year, months 0 and 13 do not exist, and
  // "2026-1-01" lacks a digit.
  for (const char* name : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-01", "20260101",
                           "2026-01-32", "9999-99-99", "abcd-ef-gh", ""}) {
    EXPECT_FALSE(DayNumber(name, &days)) << name;
  }
}

// A purge may empty a day just before a status walks the drive, and reach the watch just
// after: the day's figures must outlast that one scan, and go after two.
TEST(DayCache, ADayMissedByOneScanIsKeptAndByTwoIsDropped) {
  // A successful Find marks a day as seen, just as Keep does, and DropUnseen closes a scan. The
  // checks in this test therefore change the state they look at, and moving or adding a Find
  // changes which days survive.
  DayCache cache;
  DayDirectory day = Day("2026-01-01", 2, 300);
  cache.Keep("/d/a", day);
  cache.Keep("/d/b", day);
  cache.DropUnseen();  // the scan that measured both
  DayDirectory found;
  ASSERT_TRUE(cache.Find("/d/b", &found));
  cache.DropUnseen();  // a scan that saw b only
  // This check also counts as seeing a in the next scan. From here on b goes unseen twice and is
  // dropped, while a has missed only the last scan.
  EXPECT_TRUE(cache.Find("/d/a", &found)) << "missed once";
  EXPECT_EQ(found.bytes, 300u);
  cache.DropUnseen();  // a scan that saw a only (the Find above)
  cache.DropUnseen();  // and one that saw neither
  EXPECT_TRUE(cache.Find("/d/a", &found));
  EXPECT_FALSE(cache.Find("/d/b", &found)) << "missed by two scans in a row";
  // Forget works at once and does not wait for two scans.
  cache.Forget("/d/a");
  EXPECT_FALSE(cache.Find("/d/a", &found));
}

// ---- reported files into purged days ------------------------------------------------

struct FakeDrives {
  std::map<std::string, DayDirectory> before;  // "D|dir|day"
  std::map<std::string, DayDirectory> left;
  std::map<char, uint64_t> freeNow;

  PurgeTracker::Hooks Hooks() {
    // The hooks hold a pointer to this object, so it must stay in place and outlive the tracker;
    // both tests declare it first, so it is destroyed last.
    PurgeTracker::Hooks hooks;
    hooks.freeBytes = [this](char letter) { return freeNow[letter]; };
    hooks.remains = [this](char letter, const std::string& dir, const std::string& day) {
      // A key that was never set yields a fresh entry with no files, which means that nothing of
      // the day remains.
      return left[std::string(1, letter) + "|" + dir + "|" + day];
    };
    hooks.measured = [this](char letter, const std::string& dir, const std::string& day,
                            DayDirectory* measured) {
      // Looked up with find and not with [], because a missing entry has a meaning of its own: the
      // day was never measured, and the tracker has to reckon its bytes another way.
      auto it = before.find(std::string(1, letter) + "|" + dir + "|" + day);
      if (it == before.end()) return false;
      *measured = it->second;
      return true;
    };
    return hooks;
  }
};

std::vector<DeletedFile> Reported(const std::vector<std::string>& paths, WatchClock::time_point at) {
  std::vector<DeletedFile> files;
  // The files of one call share the same time point, so the quiet spell is counted from a moment
  // the test knows.
  for (const std::string& path : paths) files.push_back({path, at, std::chrono::system_clock::now()});
  return files;
}

TEST(PurgeTracker, FilesOfOneDriveAndDayInARowAreOnePurge) {
  FakeDrives drives;
  drives.before["D|Data(Server@1|2026-01-01"] = Day("2026-01-01", 2, 300);
  drives.before["D|Data(Server@2|2026-01-01"] = Day("2026-01-01", 1, 100);
  drives.before["E|Data(Server@1|2026-01-01"] = Day("2026-01-01", 1, 50);
  // Part of the day survives in the second directory, so the purge must report 300 + 100 - 40 =
  // 360 bytes, not the 400 measured before.
  drives.left["D|Data(Server@2|2026-01-01"] = Day("2026-01-01", 1, 40);  // one file stayed
  drives.freeNow['D'] = 5000;
  drives.freeNow['E'] = 7000;
  PurgeTracker tracker(drives.Hooks(), std::chrono::seconds(1));
  // The free space has to be noted before the files are taken in; it becomes freeBefore when the
  // purge starts.
  tracker.NoteFree('D', 1000);
  tracker.NoteFree('E', 2000);
  const auto t0 = WatchClock::now();
  std::vector<PurgedDay> ended = tracker.Take(Reported(
      {"D:\\Data(Server@1\\2026-01-01\\a.rec", "D:\\Data(Server@1\\2026-01-01\\sub\\b.rec",
       "D:\\Data(Server@2\\2026-01-01\\c.rec", "D:\\Data(Server@1",  // no file of a day: passed over
       "E:\\Data(Server@1\\2026-01-01\\a.rec"},
      t0));
  // The two data directories of D share a day and stay one purge. The path without a day inside
  // the batch neither splits it nor adds to its 3 files.
  ASSERT_EQ(ended.size(), 1u) << "the first file of E ends the purge of D";
  const PurgedDay& d = ended[0];
  EXPECT_EQ(d.letter, 'D');
  EXPECT_EQ(d.day, "2026-01-01");
  EXPECT_EQ(d.dataDirectories, (std::vector<std::string>{"Data(Server@1", "Data(Server@2"}));
  EXPECT_EQ(d.files, 3u);
  EXPECT_EQ(d.filesLeft, 1u);
  EXPECT_EQ(d.bytes, 360u) << "400 measured before, 40 left";
  EXPECT_EQ(d.freeBefore, 1000u);
  // freeAfter comes from the hook, while freeBefore is the figure noted earlier.
  EXPECT_EQ(d.freeAfter, 5000u);
  EXPECT_TRUE(tracker.purging());
  EXPECT_EQ(tracker.purgingLetter(), 'E');

  // Half a second is less than the quiet time of one second given to the tracker, and two seconds
  // are more, so only the second call ends the purge of E.
  EXPECT_TRUE(tracker.EndIfQuiet(t0 + std::chrono::milliseconds(500)).empty()) << "not quiet yet";
  ended = tracker.EndIfQuiet(t0 + std::chrono::seconds(2));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].letter, 'E');
  EXPECT_EQ(ended[0].bytes, 50u);
  EXPECT_EQ(ended[0].freeBefore, 2000u);
  EXPECT_FALSE(tracker.purging());
  EXPECT_TRUE(tracker.EndAll().empty());
}

TEST(PurgeTracker, ANewDayOnTheSameDriveEndsThePurgeAndADayNeverMeasuredCountsTheSpaceGained) {
  FakeDrives drives;
  // No measurement exists for these days, so the bytes are the gain in free space: 1500 - 1000 =
  // 500.
  drives.freeNow['D'] = 1500;
  PurgeTracker tracker(drives.Hooks(), std::chrono::seconds(1));
  tracker.NoteFree('D', 1000);
  const auto t0 = WatchClock::now();
  std::vector<PurgedDay> ended = tracker.Take(Reported(
      {"D:\\Data(Server@1\\2026-01-01\\a.rec", "D:\\Data(Server@1\\2026-01-02\\a.rec"}, t0));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].day, "2026-01-01");
  EXPECT_EQ(ended[0].bytes, 500u);
  tracker.NoteFree('D', 1);  // measured while D is purged: not the next purge's "before"
  drives.freeNow['D'] = 1700;
  ended = tracker.EndAll();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].freeBefore, 1500u) << "the end of the purge before";
  // 1700 - 1500 = 200. Had the 1 noted during the purge been taken as the starting point, this
  // would be 1699.
  EXPECT_EQ(ended[0].bytes, 200u);
}

TEST(SplitReportedPath, OnlyAFileInsideADayOfADataDirectory) {
  char letter = 0;
  std::string dir, day;
  // The file may lie deeper than the day itself; what follows the day is not handed back.
  ASSERT_TRUE(SplitReportedPath("D:\\Data(Server@1\\2026-01-01\\x\\y.rec", &letter, &dir, &day));
  EXPECT_EQ(letter, 'D');
  EXPECT_EQ(dir, "Data(Server@1");
  EXPECT_EQ(day, "2026-01-01");
  // Refused are paths that end at or before the day, paths with an empty part between two
  // backslashes, a lower-case drive letter and a path in the system's own form.
  for (const char* path : {"", "D:", "D:\\", "D:\\Data", "D:\\Data\\2026-01-01", "D:\\Data\\2026-01-01\\",
                           "D:\\\\2026\\a", "d:\\Data\\2026\\a", "/srv/rec/Data/2026/a", "D:\\Data\\\\a"}) {
    EXPECT_FALSE(SplitReportedPath(path, &letter, &dir, &day)) << path;
  }
}

// ---- metrics ------------------------------------------------------------------------

TEST(Metrics, LabelsAreEscapedAndADriveWithoutFiguresHasNoSpaceSamples) {
  MetricsSnapshot snapshot;
  snapshot.config = "/etc/diskspace/watch-rec.conf";
  snapshot.cleanupMB = 800;
  snapshot.reserveMB = 200;
  snapshot.startSeconds = 1767225600;
  DriveMetrics measured;
  measured.report.letter = 'D';
  // A quote, a backslash and a line break are the characters that the metrics text format needs
  // escaped in a label; a raw line break would cut the sample in two.
  measured.report.root = "/srv/a \"b\"\\c\nd";
  measured.report.state = DriveState::kRoom;
  measured.report.freeBytes = 123;
  measured.report.totalBytes = 456;
  measured.purges.days = 2;
  DriveMetrics missing;
  missing.report.letter = 'E';
  missing.report.root = "/srv/e";
  missing.report.state = DriveState::kNotReady;
  snapshot.drives = {measured, missing};
  const std::string text = MetricsText(snapshot);
  EXPECT_NE(text.find("diskspace_drive_free_bytes{letter=\"D\",root=\"/srv/a \\\"b\\\"\\\\c\\nd\"} 123\n"),
            std::string::npos) << text;
  // A drive that cannot be measured must have no sample here, because a 0 would read as a full
  // disk. The measurable sample with value 0 carries that news instead.
  EXPECT_EQ(text.find("diskspace_drive_free_bytes{letter=\"E\""), std::string::npos) << text;
  EXPECT_NE(text.find("diskspace_drive_measurable{letter=\"E\",root=\"/srv/e\"} 0\n"), std::string::npos);
  // The threshold comes from the settings and not from the drive, so it is there even for E: 800 *
  // 1048576 = 838860800.
  EXPECT_NE(text.find("diskspace_drive_cleanup_threshold_bytes{letter=\"E\",root=\"/srv/e\"} 838860800\n"),
            std::string::npos);
  EXPECT_NE(text.find("# TYPE diskspace_drive_purges_total counter\n"), std::string::npos);
  EXPECT_EQ(text.find("diskspace_drive_current"), std::string::npos) << "per-key: no current disk";
  EXPECT_NE(text.find("diskspace_start_time_seconds{config=\"/etc/diskspace/watch-rec.conf\"} 1767225600\n"),
            std::string::npos);
  for (const std::string& line : {std::string("# HELP"), std::string("# TYPE")}) {
    std::size_t count = 0;
    // Going on from at + 1 steps past the match just found; the loop ends when find returns npos.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_GT(count, 10u);
  }
}

// A reader of the metrics file sees one whole version or the other, however often the file
// is replaced under it: never a mix, never a short read, and off Windows never no file (there
// an open may fail while the file is renamed over: a sharing violation, not half a file).
TEST(MetricsFile, AReaderNeverSeesHalfAFile) {
  ScratchDir scratch;
  const std::string path = (scratch.fs() / "diskspace.prom").string();
#ifdef _WIN32
  constexpr int kReplaces = 100;  // Wine is slow per call
#else
  constexpr int kReplaces = 400;
#endif
  // The two versions differ in both length and letter, so a shortened read or a mix of them equals
  // neither.
  const std::string small(100, 'a'), large(200000, 'b');
  std::string error;
  // The file must exist before the reader starts, or an early open would be counted as missing.
  ASSERT_TRUE(WriteWholeFile(path, small, &error)) << error;
  std::atomic<bool> done{false};
  std::atomic<int> broken{0}, missing{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      std::ifstream in(path, std::ios::binary);
      reads.fetch_add(1);
      if (!in.is_open()) {
        missing.fetch_add(1);
        continue;
      }
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file read as empty counts as broken too, since it is neither version.
      if (text != small && text != large) broken.fetch_add(1);
#ifdef _WIN32
      // A reader that never lets go keeps Windows from ever replacing the file; a collector
      // reads now and then.
      in.close();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
    }
  });
  int failed = 0;
  // Even turns write the large text and odd ones the small. The file starts out small, so each
  // replacement changes its content. Failures are counted and not asserted, because leaving the
  // test while the reader is still joinable would end the program.
  for (int i = 0; i < kReplaces; ++i) failed += WriteWholeFile(path, i % 2 == 0 ? large : small, &error) ? 0 : 1;
  done.store(true);
  // The flag must be set before the join, or the reader would loop forever, and the counters are
  // final only after it.
  reader.join();
  EXPECT_EQ(failed, 0) << error;
  EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
#ifndef _WIN32
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
#endif
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(scratch.fs())) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
#ifndef _WIN32
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_read, fs::perms::others_read)
      << "the collector runs as another user";
#endif
}

TEST(MetricsFile, ADirectoryThatIsNotThereIsAnErrorNotACrash) {
  std::string error;
  EXPECT_FALSE(WriteWholeFile("/nonexistent-diskspace-dir/x.prom", "x", &error));
  // The message must name the file, so that an operator can tell which path failed.
  EXPECT_NE(error.find("x.prom"), std::string::npos) << error;
}

// ---- the picture --------------------------------------------------------------------

const char kLog[] =
    "{\"event\":\"start\",\"time\":\"2026-01-01T00:00:00.000Z\",\"cleanupMB\":2,\"reserveMB\":1}\n"
    "Jan 01 00:00:01 host diskspace[1]: not an event\n"
    "{\"event\":\"status\",\"time\":\"2026-01-01T00:00:01.000Z\",\"drives\":[{\"letter\":\"D\","
    "\"freeBytes\":1048576,\"totalBytes\":10485760,\"daysHeld\":3}]}\n"
    "{\"event\":\"purged\",\"time\":\"2026-01-01T00:00:03.000Z\",\"started\":\"2026-01-01T00:00:02.000Z\","
    "\"letter\":\"D\",\"day\":\"<&day>\",\"bytes\":5}\n"
    "{\"event\":\"status\",\"time\":\"2026-01-01T00:00:04.500Z\",\"drives\":[{\"letter\":\"D\","
    "\"freeMB\":3,\"totalMB\":10,\"daysHeld\":2}]}\n"
    "{\"event\":\"mystery\",\"time\":\"2026-01-01T00:00:05.000Z\"}\n"
    "{\"event\":\"status\",\"time\":\"yesterday\",\"drives\":[]}\n";

TEST(WatchLog, StatusAndPurgedEventsMakeTheSeriesAndTheRestIsCounted) {
  std::istringstream in(kLog);
  const WatchLog log = ReadWatchLog(in);
  // The four are the start event, two status events and the purge. Skipped are the line that is no
  // JSON, the unknown event and the status whose time cannot be read.
  EXPECT_EQ(log.lines, 4u);
  EXPECT_EQ(log.skipped, 3u);
  EXPECT_EQ(log.cleanupBytes, 2 * kMB);
  ASSERT_EQ(log.drives.count('D'), 1u);
  const auto& samples = log.drives.at('D');
  ASSERT_EQ(samples.size(), 2u);
  // Times become seconds since 1970 in UTC: 1767225600 is the start of 2026, and this sample is
  // one second later.
  EXPECT_DOUBLE_EQ(samples[0].time, 1767225601.0);
  EXPECT_EQ(samples[0].freeBytes, kMB);
  EXPECT_EQ(samples[1].freeBytes, 3 * kMB) << "megabytes where a log has no bytes";
  EXPECT_EQ(samples[1].daysHeld, 2u);
  ASSERT_EQ(log.purges.size(), 1u);
  // The event is logged at second 3 but says that it started at second 2, and the picture uses the
  // start.
  EXPECT_DOUBLE_EQ(log.purges[0].time, 1767225602.0) << "where the purge began";

  const std::string svg = DrawSvg(log, "rec <1>");
  EXPECT_NE(svg.find("&lt;&amp;day&gt; D"), std::string::npos) << "names are escaped";
  EXPECT_EQ(svg.find("<&day>"), std::string::npos);
  EXPECT_NE(svg.find("<title>rec &lt;1&gt;</title>"), std::string::npos);
  // The samples are written as time:bytes pairs with a blank after each, the last one included.
  // The second shows the 3 MB of the log as 3 * 1048576 = 3145728 bytes.
  EXPECT_NE(svg.find("data-values=\"1767225601.000:1048576 1767225604.500:3145728 \""), std::string::npos)
      << svg;
  EXPECT_NE(svg.find("data-name=\"cleanup\" data-bytes=\"2097152\""), std::string::npos);
  // The SVG namespace is itself an http address, so the search begins 40 characters past "xmlns",
  // beyond its end.
  EXPECT_EQ(svg.find("http://", svg.find("xmlns") + 40), std::string::npos) << "nothing from elsewhere";
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The first byte tells the length: 0xc3 begins with the bits 110 and so needs two bytes. A
    // length of 0 marks a byte that cannot begin a sequence. Only this shape is checked, not the
    // value that the bytes encode.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // A sequence that would run past the end is refused before its later bytes are read.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Whatever bytes a log holds, reading and drawing it ends and gives well-formed text.
TEST(WatchLog, ArbitraryLinesNeverCrashTheReaderOrTheDrawing) {
  // The fixed seed gives the same texts in each run, so a failure can be repeated. The numbers are
  // reduced with % because, unlike the generator, the library's distributions may differ between
  // platforms.
  std::mt19937 random(20261222);
  // Whole keys and values are among the pieces, so that some lines can get further than the first
  // bracket. 1e308 and -1 are valid numbers that fit no byte count, and "\x01" and "\xff" are
  // bytes that XML text may not contain as they are.
  const std::string pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "\"event\"", "\"status\"",
                                "\"drives\"", "\"letter\"", "\"D\"", "\"time\"",
                                "\"2026-01-01T00:00:01.000Z\"", "1e308", "-1", "null", "\\u00",
                                "\"freeBytes\"", "\"purged\"", "\"day\"", "\n", "\x01", "\xff"};
  for (int run = 0; run < 300; ++run) {
    std::string text;
    const int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) text += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    std::istringstream in(text);
    const WatchLog log = ReadWatchLog(in);
    // The title takes raw bytes from the log as well, so its escaping is tested along with that of
    // the names.
    const std::string svg = DrawSvg(log, text.substr(0, 20));
    // The closing tag and its line break are 7 characters, so the last match must start exactly 7
    // before the end: the drawing is complete and nothing follows it.
    ASSERT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would
    // wrongly count as control characters.
    for (char c : svg) ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t');
    ASSERT_TRUE(IsUtf8(svg)) << "XML is UTF-8";
  }
}

}  // namespace
}  // namespace testing
}  // namespace diskspace
