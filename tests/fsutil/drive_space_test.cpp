// Free and total megabytes: which bytes reach the platform, the megabyte boundaries and the
// 32-bit wrap, through a platform whose byte counts the test chooses.
#include "fsutil/drive_space.h"

#include <gtest/gtest.h>

#include "support/faulty_platform.h"

namespace diskspace {
namespace {

using testing::FaultyPlatform;

// Each test loads a FaultyPlatform with byte counts or a failure, calls GetDiskFreeMB and
// GetDiskTotalMB on it, and checks the returned megabytes. Where the result alone cannot tell a
// refused byte from a failed query, the platform's log of space queries decides. Every test builds
// its own platform, so no counts or log entries carry over.
constexpr uint64_t kMB = 1ull << 20;

TEST(DriveSpace, MegabyteBoundariesAndWrap) {
  struct Case {
    const char* name;
    uint64_t bytes;
    // Bytes divided by 2^20, cut to 32 bits: 2^52 + 5 * 2^20 bytes give 2^32 + 5 megabytes, which
    // leaves 5.
    uint32_t megabytes;
  } cases[] = {
      {"nothing free", 0, 0},
      {"one byte short of a megabyte", kMB - 1, 0},
      {"exactly one megabyte", kMB, 1},
      {"partial megabytes dropped", 800 * kMB + kMB - 1, 800},
      {"largest 32-bit count", (1ull << 52) - 1, 0xFFFFFFFFu},
      {"2^32 megabytes wraps to 0", 1ull << 52, 0},
      {"wraps to the low 32 bits", (1ull << 52) + 5 * kMB, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyPlatform platform;
    platform.SetFreeBytes('D', c.bytes);
    platform.SetTotalBytes('D', c.bytes);
    EXPECT_EQ(GetDiskFreeMB(platform, 'D'), c.megabytes);
    EXPECT_EQ(GetDiskTotalMB(platform, 'D'), c.megabytes);
  }
}

TEST(DriveSpace, BytesThatAreNoDriveNeverReachThePlatform) {
  FaultyPlatform platform;
  // Where char is signed, 0xC4 arrives as -60, so a range check must handle negative values too.
  for (int byte : {0, 128, 0xC4, 255}) {
    SCOPED_TRACE(byte);
    EXPECT_EQ(GetDiskFreeMB(platform, static_cast<char>(byte)), 0u);
    EXPECT_EQ(GetDiskTotalMB(platform, static_cast<char>(byte)), 0u);
  }
  // The zeros above prove little, since a failed query also returns 0.
  EXPECT_TRUE(platform.SpaceQueries().empty());
}

TEST(DriveSpace, LetterIsPassedAsReceived) {
  FaultyPlatform platform;
  platform.SetFreeMB('d', 7);
  EXPECT_EQ(GetDiskFreeMB(platform, 'd'), 7u);
  GetDiskFreeMB(platform, 1);
  GetDiskFreeMB(platform, 127);
  std::vector<std::string> asked = platform.SpaceQueries();
  // Asserted, because the indexing below needs three entries.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], "d:") << "no change of case";
  EXPECT_EQ(asked[1], std::string("\x01:"));
  EXPECT_EQ(asked[2], std::string("\x7f:"));
}

TEST(DriveSpace, FailureCountsAsFull) {
  FaultyPlatform platform;
  platform.FailSpace('D');
  EXPECT_EQ(GetDiskFreeMB(platform, 'D'), 0u);
  EXPECT_EQ(GetDiskTotalMB(platform, 'D'), 0u);
  EXPECT_EQ(GetDiskFreeMB(platform, '#'), 0u) << "no drive of that name";
}

}  // namespace
}  // namespace diskspace
