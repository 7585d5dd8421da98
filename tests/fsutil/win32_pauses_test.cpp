// The pauses of a removal on the Win32 backend take a timer of their own (or a raised timer
// resolution) for the removal's span only: whatever the removals, nested ones included, no
// handle stays behind. How long the pauses last is measured by bench/wine_pause.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

constexpr int kFilesThatPauseTwice = 230;  // pauses before the 102nd and the 203rd

void Fill(const testing::ScratchDir& tree) {
  for (int i = 0; i < kFilesThatPauseTwice; ++i) tree.File("d\\f" + std::to_string(i));
}

// The handles open in this process, counted by asking each handle value whether it is one
// (Wine's GetProcessHandleCount answers 0 whatever is open).
int OpenHandles() {
  int open = 0;
  for (uintptr_t value = 4; value < 16384; value += 4) {
    DWORD flags = 0;
    open += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  return open;
}

struct Nested {
  std::string path;  // removed from within the outer removal's first report
  int reports = 0;
};

void DISK_CALL RemoveNestedOnce(const char*, DISK_USERVALUE value) {
  Nested* nested = reinterpret_cast<Nested*>(value);
  if (nested->reports++ == 0) DISK_DestoryDirectory(nested->path.c_str(), nullptr, 0);
}

TEST(Win32PausesTest, ARemovalThatPausesLeavesNoHandleBehind) {
  int before = 0;
  for (int round = 0; round < 4; ++round) {
    // What the first round opens once for good (the system's and the suite's own) counts
    // for nothing.
    if (round == 1) before = OpenHandles();
    testing::ScratchDir outer(testing::TreeParent());
    testing::ScratchDir inner(testing::TreeParent());
    Fill(outer);
    Fill(inner);
    Nested nested{inner.path()};
    ASSERT_EQ(DISK_DestoryDirectory(outer.path().c_str(), RemoveNestedOnce,
                                    reinterpret_cast<DISK_USERVALUE>(&nested)),
              1);
    EXPECT_EQ(nested.reports, kFilesThatPauseTwice);
    EXPECT_FALSE(testing::Exists(inner.Fs("d"))) << "the nested removal ran";
  }
  EXPECT_EQ(OpenHandles(), before);
}

}  // namespace
}  // namespace diskspace
