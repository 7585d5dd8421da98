// Both managers end to end, through the exports, on small real volumes of the fixture (24 MB
// each) filled with day directories of real files of 1 MB. Thresholds: cleanup 12 MB,
// reserve 4 MB. Each row lays out its drives, lets the host ask for drives before and while
// the manager purges, and checks what was deleted, in which order, what was reported and
// what stayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diskspace.h"
#include "e2e_layout.h"
#include "support/delete_reports.h"
#include "support/guards.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using namespace testing;  // NOLINT: the suite's own helpers

constexpr uint32_t kCleanupMB = 12;
constexpr uint32_t kReserveMB = 4;

using FreeSpace = std::vector<std::pair<char, uint32_t>>;  // a drive and its free MB

// What DISK_GetCurrentDisk answers for one of the row's keys (0: no drive).
struct KeyCheck {
  int key;
  char drive;
  const char* why;
};

// How the manager runs: its mode, its disk sequence (fixture volumes), its tick, and how
// long it runs on once every expected report came.
struct Run {
  int32_t mode;
  std::string drives;
  uint32_t tickMs;
  uint32_t runOnMs;
};

// The day directories that the manager must delete, those it must keep, and those that
// the host writes once it has its drives.
struct Layout {
  std::vector<Day> deleted;
  std::vector<Day> kept;
  std::vector<Day> writtenAfterInit;
};

// Free space once `deleted` and `kept` are written, once `writtenAfterInit` is written too,
// and at the end.
struct Free {
  FreeSpace atStart;
  FreeSpace beforeStart;
  FreeSpace atEnd;
};

// The host's keys and the drives they get: at Init, before Start, eventually while the
// manager purges, as soon as every expected report came, and at the end.
struct Keys {
  int count;
  std::vector<KeyCheck> atInit;
  std::vector<KeyCheck> beforeStart;
  std::vector<KeyCheck> eventuallyWhilePurging;
  std::vector<KeyCheck> oncePurged;
  std::vector<KeyCheck> atEnd;
};

struct Case {
  const char* name;
  Run run;
  Layout layout;
  Free free;
  Keys keys;
};

const Case kCases[] = {
    // The single-disk manager on H and I. H becomes current while it still has room; the
    // host then fills it to 8 MB free, I holds 7 MB free, so no drive has room: the cleanup
    // thread deletes the oldest days over both drives, one pass after another, until a
    // drive is above 12 MB. Free space as the days go:
    //
    //   day          H (current)   I
    //   at start         8          7
    //   2026-03-01      10          8     (two data directories on H, one on I)
    //   2026-03-02                  9
    //   2026-03-03      11
    //   2026-03-04                 15     I has room and becomes current; the series ends
    //   2026-03-05, 2026-03-06 stay; H stays low.
    //
    // The tick is long enough that the series of passes ends well within one: a wake that
    // came during the series would start one more.
    {"single-disk manager: the oldest days go first from every drive until one has room",
     {0, "HI", 1000, 1500},
     {{{'H', "@1/2026-03-01", 1}, {'H', "@2/2026-03-01", 1}, {'I', "@1/2026-03-01", 1},
       {'I', "@1/2026-03-02", 1}, {'H', "@1/2026-03-03", 1}, {'I', "@1/2026-03-04", 6}},
      {{'I', "@1/2026-03-06", 9}},
      {{'H', "@1/2026-03-05", 6}, {'H', "@2/2026-03-05", 7}}},
     {{{'I', 7}}, {{'H', 8}}, {{'H', 11}}},
     {1,
      {{0, 'H', "H has room"}},
      {{0, 'H', "low, but above the reserve"}},
      {{0, 'I', "I has room once its days went"}},
      {},
      {{0, 'I', "I stays current"}}}},

    // The per-key manager on J and K. J holds 3 MB free, K 14 MB. Every tick the monitor
    // deletes J's oldest day, in both of J's data directories, until J is above 12 MB; K
    // has room and keeps everything, its older day included:
    //
    //   day on J     J free
    //   at start        3     keys bound to J get no drive (at or below the reserve)
    //   2026-03-01      6     (two data directories) handed out again
    //   2026-03-02      9
    //   2026-03-03     14     room: the purges end
    //   2026-03-04 stays; K's 2026-02-28 and 2026-03-02 stay.
    {"per-key manager: each low drive loses its oldest day a tick until it has room",
     {1, "JK", 200, 600},
     {{{'J', "@1/2026-03-01", 2}, {'J', "@2/2026-03-01", 1}, {'J', "@1/2026-03-02", 3},
       {'J', "@2/2026-03-03", 5}},
      {{'J', "@1/2026-03-04", 10}, {'K', "@1/2026-02-28", 4}, {'K', "@2/2026-03-02", 6}},
      {}},
     {{{'J', 3}, {'K', 14}}, {}, {{'J', 14}}},
     {3,
      {{0, 0, "bound to J, at the reserve"}, {1, 'K', "bound to K"}, {2, 0, "bound to J"}},
      {},
      {},
      {{0, 'J', "handed out again once purged"}},
      {{2, 'J', "J has room again"}, {1, 'K', "K keeps its key"}}}},
};

void ExpectFree(const FreeSpace& free) {
  for (const auto& [letter, mb] : free) ExpectFreeAbout(letter, mb);
}

void ExpectDrives(const std::vector<int32_t>& keys, const std::vector<KeyCheck>& checks) {
  for (const KeyCheck& check : checks) {
    EXPECT_EQ(DISK_GetCurrentDisk(keys[check.key]), check.drive) << check.why;
  }
}

bool OldestDayFirst(const std::vector<std::string>& reported) {
  return std::is_sorted(reported.begin(), reported.end(),
                        [](const std::string& a, const std::string& b) {
                          return DayOfPath(a) < DayOfPath(b);
                        });
}

std::vector<std::string> FilesOnDrives(const StoredData& data, const std::string& drives) {
  std::vector<std::string> files;
  for (char letter : drives) {
    for (const std::string& path : data.Files(letter)) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void RunEndToEnd(const Case& c) {
  StoredData data;
  for (char letter : c.run.drives) {
    data.AddDrive(letter);
    if (!data.IsRealVolume(letter)) GTEST_SKIP() << "needs the test volumes " << c.run.drives;
  }
  Write(data, c.layout.deleted);
  Write(data, c.layout.kept);
  ExpectFree(c.free.atStart);

  const ScopedMonitorTick tick(c.run.tickMs);
  DeleteReports reports;
  const Finally done([] { DISK_Done(); });  // also when an assertion ends the row early
  ASSERT_EQ(DISK_Init(c.run.mode, kCleanupMB, kReserveMB, c.run.drives.c_str(),
                      static_cast<int32_t>(c.run.drives.size())),
            0);
  DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
  DISK_RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  std::vector<int32_t> keys;
  for (int k = 0; k < c.keys.count; ++k) keys.push_back(DISK_GetDiskKey());
  ExpectDrives(keys, c.keys.atInit);

  Write(data, c.layout.writtenAfterInit);  // the host fills what it was given
  ExpectFree(c.free.beforeStart);
  ExpectDrives(keys, c.keys.beforeStart);

  ASSERT_EQ(DISK_Start(), 0);
  const std::vector<std::string> expected = LibraryPaths(data, c.layout.deleted);
  for (const KeyCheck& check : c.keys.eventuallyWhilePurging) {
    EXPECT_TRUE(WaitUntil([&] { return DISK_GetCurrentDisk(keys[check.key]) == check.drive; }))
        << check.why;
  }
  EXPECT_TRUE(WaitUntil([&] { return reports.Count() >= expected.size(); }));
  ExpectDrives(keys, c.keys.oncePurged);
  std::this_thread::sleep_for(std::chrono::milliseconds(c.run.runOnMs));

  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(DISK_Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));

  std::vector<std::string> reported = reports.Paths();
  EXPECT_TRUE(OldestDayFirst(reported)) << "the oldest day first";
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, expected) << "every deleted file once, with its full path";
  std::vector<Day> untouched = c.layout.kept;
  untouched.insert(untouched.end(), c.layout.writtenAfterInit.begin(),
                   c.layout.writtenAfterInit.end());
  EXPECT_EQ(FilesOnDrives(data, c.run.drives), LibraryPaths(data, untouched))
      << "no newer day touched, nothing on a drive with room";
  ExpectFree(c.free.atEnd);
  ExpectDrives(keys, c.keys.atEnd);
}

TEST(ManagerEndToEnd, EachManagerPurgesTheOldestDaysUntilItsDrivesHaveRoom) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunEndToEnd(c);
    if (IsSkipped()) return;
  }
}

}  // namespace
}  // namespace diskspace
