// The per-key manager end to end, through the exports, on two small real volumes (J and K,
// 24 MB each) filled with day directories of real files.
//
// Thresholds: cleanup 12 MB, reserve 4 MB. J holds 3 MB free, K 14 MB. Every tick the
// monitor deletes J's oldest day, in both of J's data directories, until J is above 12 MB;
// K has room and keeps everything, its older day included:
//
//   day on J     J free
//   at start        3     keys bound to J get no drive (at or below the reserve)
//   2026-03-01      6     (two data directories) handed out again
//   2026-03-02      9
//   2026-03-03     14     room: the purges end
//   2026-03-04 stays; K's 2026-02-28 and 2026-03-02 stay.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "e2e_layout.h"
#include "manager/CBaseDiskSpaceMgr.h"
#include "support/delete_reports.h"
#include "support/guards.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using namespace testing;  // NOLINT: the suite's own helpers

constexpr uint32_t kCleanupMB = 12;
constexpr uint32_t kReserveMB = 4;
constexpr uint32_t kTickMs = 200;

TEST(PerKeyEndToEnd, EachLowDriveLosesItsOldestDayATickUntilItHasRoom) {
  StoredData data;
  data.AddDrive('J');
  data.AddDrive('K');
  if (!data.IsRealVolume('J') || !data.IsRealVolume('K')) {
    GTEST_SKIP() << "needs the test volumes J and K";
  }
  const std::vector<Day> deleted = {
      {'J', "@1/2026-03-01", 2}, {'J', "@2/2026-03-01", 1}, {'J', "@1/2026-03-02", 3},
      {'J', "@2/2026-03-03", 5}};
  const std::vector<Day> kept = {
      {'J', "@1/2026-03-04", 10}, {'K', "@1/2026-02-28", 4}, {'K', "@2/2026-03-02", 6}};
  Write(data, deleted);
  Write(data, kept);
  ExpectFreeAbout('J', 3);
  ExpectFreeAbout('K', 14);

  const ScopedMonitorTick tick(kTickMs);
  DeleteReports reports;
  ASSERT_EQ(DISK_Init(1, kCleanupMB, kReserveMB, "JK", 2), 0);
  DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
  DISK_RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  const int32_t keys[] = {DISK_GetDiskKey(), DISK_GetDiskKey(), DISK_GetDiskKey()};
  EXPECT_EQ(DISK_GetCurrentDisk(keys[0]), 0) << "bound to J, at the reserve";
  EXPECT_EQ(DISK_GetCurrentDisk(keys[1]), 'K');
  EXPECT_EQ(DISK_GetCurrentDisk(keys[2]), 0) << "bound to J";

  ASSERT_EQ(DISK_Start(), 0);
  const std::vector<std::string> expected = LibraryPaths(data, deleted);
  EXPECT_TRUE(WaitUntil([&] { return reports.Count() >= expected.size(); }));
  EXPECT_EQ(DISK_GetCurrentDisk(keys[0]), 'J') << "handed out again once purged";
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kTickMs));

  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(DISK_Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));

  std::vector<std::string> reported = reports.Paths();
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end(),
                             [](const std::string& a, const std::string& b) {
                               return DayOfPath(a) < DayOfPath(b);
                             }))
      << "the oldest day first";
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, expected) << "every deleted file once, with its full path";
  std::vector<std::string> left = data.Files('J');
  for (const std::string& path : data.Files('K')) left.push_back(path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, LibraryPaths(data, kept)) << "no newer day touched, nothing on K";
  ExpectFreeAbout('J', 14);
  EXPECT_EQ(DISK_GetCurrentDisk(keys[2]), 'J');
  EXPECT_EQ(DISK_GetCurrentDisk(keys[1]), 'K');

  DISK_Done();
}

}  // namespace
}  // namespace diskspace
