// The single-disk manager end to end, through the exports, on two small real volumes (H and
// I, 24 MB each) filled with day directories of real files.
//
// Thresholds: cleanup 12 MB, reserve 4 MB. H becomes current while it still has room; the
// host then fills it to 8 MB free, I holds 7 MB free, so no drive has room: the cleanup
// thread deletes the oldest days over both drives, one pass after another, until a drive is
// above 12 MB. Free space as the days go:
//
//   day          H (current)   I
//   at start         8          7
//   2026-03-01      10          8     (two data directories on H, one on I)
//   2026-03-02                  9
//   2026-03-03      11
//   2026-03-04                 15     I has room and becomes current; the series ends
//   2026-03-05, 2026-03-06 stay.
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
// Long enough that the series of passes ends well within one tick: a wake that came during
// the series would start one more.
constexpr uint32_t kTickMs = 1000;

TEST(SingleDiskEndToEnd, OldestDaysGoFirstFromEveryDriveUntilOneHasRoom) {
  StoredData data;
  data.AddDrive('H');
  data.AddDrive('I');
  if (!data.IsRealVolume('H') || !data.IsRealVolume('I')) {
    GTEST_SKIP() << "needs the test volumes H and I";
  }
  const std::vector<Day> deleted = {
      {'H', "@1/2026-03-01", 1}, {'H', "@2/2026-03-01", 1}, {'I', "@1/2026-03-01", 1},
      {'I', "@1/2026-03-02", 1}, {'H', "@1/2026-03-03", 1}, {'I', "@1/2026-03-04", 6},
  };
  const std::vector<Day> kept = {{'I', "@1/2026-03-06", 9}};
  const std::vector<Day> writtenLater = {{'H', "@1/2026-03-05", 6}, {'H', "@2/2026-03-05", 7}};
  Write(data, deleted);
  Write(data, kept);
  ExpectFreeAbout('I', 7);

  const ScopedMonitorTick tick(kTickMs);
  DeleteReports reports;
  ASSERT_EQ(DISK_Init(0, kCleanupMB, kReserveMB, "HI", 2), 0);
  DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
  DISK_RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  const int32_t key = DISK_GetDiskKey();
  EXPECT_EQ(DISK_GetCurrentDisk(key), 'H');

  Write(data, writtenLater);  // the host fills the current disk
  ExpectFreeAbout('H', 8);
  EXPECT_EQ(DISK_GetCurrentDisk(key), 'H') << "low, but above the reserve";

  ASSERT_EQ(DISK_Start(), 0);
  const std::vector<std::string> expected = LibraryPaths(data, deleted);
  EXPECT_TRUE(WaitUntil([&] { return DISK_GetCurrentDisk(key) == 'I'; }));
  EXPECT_TRUE(WaitUntil([&] { return reports.Count() >= expected.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs + kTickMs / 2));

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
  std::vector<std::string> left = data.Files('H');
  for (const std::string& path : data.Files('I')) left.push_back(path);
  std::vector<Day> untouched = kept;
  untouched.insert(untouched.end(), writtenLater.begin(), writtenLater.end());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, LibraryPaths(data, untouched)) << "no newer day touched";
  ExpectFreeAbout('H', 11);  // the first drive stays low
  EXPECT_EQ(DISK_GetCurrentDisk(key), 'I');

  DISK_Done();
}

}  // namespace
}  // namespace diskspace
