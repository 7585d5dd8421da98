// A purge that needs k days deletes k, on every file system a recorder may use: both
// managers, through the exports, on real loop-mounted ext4, xfs and btrfs volumes of the
// fixture (Q, R, S), and on NTFS and exFAT through FUSE (E, F).
//
// Eight days of 4 MB lie on the drive; the cleanup threshold is the drive's free space plus
// 6 MB, so exactly two days must go. btrfs gives the space of deleted files back only at its
// next commit (every 5 s on the fixture's volumes): a manager that measured the stale figure
// would go on deleting a day per tick. The native build flushes the volume; the Windows
// build, whose flush under Wine does not commit it, waits for the commit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "e2e_layout.h"
#include "manager/CBaseDiskSpaceMgr.h"
#include "support/guards.h"
#include "support/test_volumes.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using namespace testing;  // NOLINT: the suite's own helpers

constexpr int kDays = 8;
constexpr int kFilesPerDay = 4;  // of 1 MB
constexpr uint32_t kNeededMB = 6;  // above today's free space: two days
constexpr uint32_t kTickMs = 300;

std::string DayName(int day) { return "@1/2026-02-0" + std::to_string(day + 1); }

std::vector<Day> Days(char letter) {
  std::vector<Day> days;
  for (int d = 0; d < kDays; ++d) days.push_back({letter, DayName(d), kFilesPerDay});
  return days;
}

// What the writes took shows in the free space: written out first, from the host's side,
// as a recorder's files are by the time a manager measures them.
uint32_t SettledFreeMB(char letter) {
  const std::vector<TestVolume> volumes = LoadTestVolumes();
  const TestVolume* volume = FindTestVolume(volumes, letter);
  EXPECT_TRUE(volume != nullptr && SyncTestVolume(*volume)) << letter;
  return DISK_GetDiskFreeSize(letter);
}

// Runs the manager of `mode` on the drive until it has deleted the days it needs and then
// for several ticks more; the days left on the drive.
std::vector<std::string> PurgeUntilSettled(StoredData& data, char letter, char mode) {
  const uint32_t cleanupMB = SettledFreeMB(letter) + kNeededMB;
  const ScopedMonitorTick tick(kTickMs);
  EXPECT_EQ(DISK_Init(mode, cleanupMB, 0, &letter, 1), 0);
  DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
  EXPECT_EQ(DISK_Start(), 0);
  WaitUntil([&] { return data.Days(letter, "@1").size() <= kDays - 2; });
  std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTickMs));
  DISK_Done();
  return data.Days(letter, "@1");
}

TEST(ThresholdEndToEnd, APurgeThatNeedsTwoDaysDeletesTwoOnEveryFileSystem) {
  struct Case {
    char letter;
    const char* kind;
  } cases[] = {{'Q', "ext4"}, {'R', "xfs"}, {'S', "btrfs"}, {'E', "ntfs"}, {'F', "exfat"}};
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    for (char mode : {char{0}, char{1}}) {
      SCOPED_TRACE(mode == 0 ? "single-disk manager" : "per-key manager");
      StoredData data;
      data.AddDrive(c.letter);
      if (!data.IsRealVolume(c.letter)) continue;
      Write(data, Days(c.letter));
      std::vector<std::string> expected;
      for (int d = 2; d < kDays; ++d) expected.push_back(DayName(d).substr(3));
      EXPECT_EQ(PurgeUntilSettled(data, c.letter, mode), expected)
          << "exactly the two oldest days went";
      ++ran;
    }
  }
  if (ran == 0) GTEST_SKIP() << "needs the fixture's loop volumes (root)";
}

}  // namespace
}  // namespace diskspace
