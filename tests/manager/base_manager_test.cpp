// CBaseDiskSpaceMgr through a small concrete test manager: construction values, drive
// discovery with a chosen drive mask, drive types and system directory, the copies of the
// two drive lists, the root-directory flag, the callback pair, disk keys, the locks, and the
// start and stop of the two worker threads on real threads (a thread that cannot be made, an
// event that cannot be made, a procedure that ignores its run flag while it holds a lock).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/faulty_platform.h"
#include "manager/CThreadBox.h"
#include "test_manager.h"

namespace diskspace {
namespace {

using testing::FaultyPlatform;
using testing::LockIsFree;
using testing::MillisecondsSince;
using testing::TestManager;
using testing::WaitUntil;
using RunFlagPtr = std::atomic<int32_t>*;

// Reads the system disk list back as text. The 32-byte buffer starts as zeros and the manager is
// told of 24 bytes, so at least eight zeros remain behind the copy. The longest list, C to Y, has
// 23 letters and still fits whole.
std::string SystemList(CBaseDiskSpaceMgr& manager) {
  char buffer[32] = {};
  manager.GetSystemDiskSequence(buffer, 24);
  return buffer;
}

// Same as SystemList, but for the sequence set through Init, whose letters come back in the order
// they were given, so "ED" and "DE" are different results.
std::string Sequence(CBaseDiskSpaceMgr& manager) {
  char buffer[32] = {};
  manager.GetDiskSequence(buffer, 24);
  return buffer;
}

std::string RootFlag(const CBaseDiskSpaceMgr& manager) {
  // Left uninitialised on purpose of the comparison with FlagBytes: CopyRootFlag must itself write
  // each of the bytes, padding included, or stray values make the strings differ.
  char flag[CBaseDiskSpaceMgr::kRootFlagSize];
  manager.CopyRootFlag(flag);
  return std::string(flag, sizeof flag);  // all 128 bytes, the zeros included
}

// The 128 bytes that a flag of `text` must be.
std::string FlagBytes(const std::string& text) {
  std::string bytes = text;
  // Pads with zeros up to the full size: "ab" becomes two letters and 126 zeros. Callers pass at
  // most 127 characters, so the resize does not cut anything off.
  bytes.resize(CBaseDiskSpaceMgr::kRootFlagSize, '\0');
  return bytes;
}

// A worker procedure that ticks at the manager's pace until its run flag is cleared, and
// one that waits for wakes without a limit, each counting what it did.
struct Worker {
  // Raised after runFlag and hadPlatformEvent have been stored, so a test that has seen it rise
  // can read those two. The counters are not reset between runs: after a second Start the expected
  // value is 2.
  std::atomic<int> entered{0};
  std::atomic<int> ticks{0};
  std::atomic<int> wakes{0};
  std::atomic<int> returned{0};
  std::atomic<bool> hadPlatformEvent{false};
  std::atomic<RunFlagPtr> runFlag{nullptr};
};

// Builds a procedure that keeps a reference to `worker`, so the Worker must outlive the thread and
// not merely the call to Stop. A tick is counted when a wait returns and the run flag is still
// set, whatever ended the wait.
testing::Proc Ticking(Worker& worker) {
  return [&worker](RunFlagPtr runFlag, WakeEvent* wake) {
    worker.runFlag = runFlag;
    worker.hadPlatformEvent = wake->HasPlatformEvent();
    worker.entered.fetch_add(1);
    while (runFlag->load() != 0) {
      wake->Wait(CBaseDiskSpaceMgr::MonitorTickMilliseconds(), runFlag);
      // Checked again after the wait, because a stop can end it as well. Without this line the
      // last wait would count as a tick although the manager had already asked the thread to
      // leave.
      if (runFlag->load() == 0) break;
      worker.ticks.fetch_add(1);
    }
    worker.returned.fetch_add(1);
  };
}

// Same loop as Ticking, but the wait has no time limit, so `wakes` rises when something wakes the
// thread and not through time passing. It suits tests that need an idle thread or want to see a
// wake arrive.
testing::Proc Sleeping(Worker& worker) {
  return [&worker](RunFlagPtr runFlag, WakeEvent* wake) {
    worker.runFlag = runFlag;
    worker.hadPlatformEvent = wake->HasPlatformEvent();
    worker.entered.fetch_add(1);
    while (runFlag->load() != 0) {
      wake->Wait(kWaitForever, runFlag);
      // Tells a stop from a wake: both end the wait, but after a stop the flag is 0 and `wakes`
      // stays as it was. WakeReachesTheCleanupThread relies on that exact count.
      if (runFlag->load() == 0) break;
      worker.wakes.fetch_add(1);
    }
    worker.returned.fetch_add(1);
  };
}

class BaseManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The live thread count is static, not per manager, so tests compare it with this starting
    // value rather than with zero.
    liveBefore_ = CThreadBox::LiveThreads();
    // The default drives for the fixture: C, D and E are fixed, F is present but not fixed, and C
    // holds the system. A plain Init therefore finds "DE".
    platform_.SetDrives("CDE", "F", 'C');
  }
  // Runs after a failed ASSERT too, so a test that returns early still has its threads stopped.
  // The wait for the thread count is needed because Stop can return while a thread is still
  // running; such a thread would go on using the Workers after the fixture is destroyed.
  void TearDown() override {
    manager_.Stop();
    manager_.Done();
    EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; }))
        << "a worker thread of this test is still running";
  }

  // Declared first, since members are destroyed in reverse order: manager_ is built with a
  // reference to this platform and goes away before it.
  FaultyPlatform platform_;
  // What the worker procedures use lives as long as the fixture, past TearDown's Stop.
  Worker monitor_;
  Worker cleanup_;
  TestManager manager_{platform_};
  int liveBefore_ = 0;
};

TEST_F(BaseManagerTest, ConstructionValues) {
  EXPECT_EQ(CBaseDiskSpaceMgr::kFirstKeyCounter, 2800);
  EXPECT_FALSE(manager_.IsInitialised());
  EXPECT_FALSE(manager_.IsStarted());
  EXPECT_EQ(manager_.CleanupMB(), 800u);
  EXPECT_EQ(manager_.ReserveMB(), 200u);
  // The default flag is 12 characters long, so the remaining 116 of the 128 bytes must be zeros.
  EXPECT_EQ(RootFlag(manager_), FlagBytes("Data(Server@"));
  DeleteReport report = manager_.CurrentDeleteReport();
  EXPECT_EQ(report.callback, nullptr);
  EXPECT_EQ(report.userValue, 0u);
  EXPECT_EQ(manager_.GetDiskTotal(), 0);
  EXPECT_EQ(manager_.GetCurrentDiskTotal(), 0);
  EXPECT_EQ(SystemList(manager_), "");
  EXPECT_EQ(Sequence(manager_), "");
  EXPECT_EQ(platform_.ThreadsCreated(), 0) << "construction starts no thread";
}

TEST_F(BaseManagerTest, BaseVersionsOfTheSubclassOperations) {
  // With this switched off the letters reach the base SetDiskSequence, which leaves the list
  // empty. Other tests keep the default setting and see the letters stored.
  manager_.filterSequence = false;
  const char letters[] = {'D', 'E'};
  EXPECT_EQ(manager_.Init(800, 200, letters, 2), 0);
  EXPECT_EQ(manager_.setSequenceCalls.load(), 1) << "Init hands the letters on";
  EXPECT_EQ(manager_.GetCurrentDiskTotal(), 0) << "the base SetDiskSequence changes nothing";
  EXPECT_EQ(manager_.SetDiskSequence(letters, 2), 0);
  EXPECT_EQ(manager_.GetCurrentDisk(2801), 0);
  manager_.ReleaseDiskKey(2801);
  EXPECT_EQ(manager_.GetDiskKey(), 2801) << "a released key is not given back";
}

// Init passes the letters on when the pointer is not null and the count is above zero. Otherwise
// it still succeeds with 0, makes no call, and leaves the sequence empty.
TEST_F(BaseManagerTest, InitHandsOnlyRealLetterListsToSetDiskSequence) {
  const char letters[] = {'E', 'D'};
  struct Case {
    const char* name;
    const char* letters;
    int32_t count;
    int calls;
    std::string sequence;
  } cases[] = {
      {"letters in the host's order", letters, 2, 1, "ED"},
      {"null letters", nullptr, 2, 0, ""},
      {"count 0", letters, 0, 0, ""},
      {"negative count", letters, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform and manager: the call counter must start at zero, and a
    // second Init on the same manager would be ignored.
    FaultyPlatform platform;
    platform.SetDrives("CDE", "", 'C');
    TestManager manager(platform);
    EXPECT_EQ(manager.Init(800, 200, c.letters, c.count), 0);
    EXPECT_EQ(manager.setSequenceCalls.load(), c.calls);
    EXPECT_EQ(Sequence(manager), c.sequence);
    EXPECT_EQ(manager.GetCurrentDiskTotal(), static_cast<int32_t>(c.sequence.size()));
    manager.Done();
  }
}

// The expected list is the fixed drives from C to Y, in alphabetical order, without the system
// drive. With all 26 letters fixed and the system on C, that is the 22 letters D to Y; with the
// system on Z, nothing in the range is taken out and 23 letters remain.
TEST_F(BaseManagerTest, DriveDiscovery) {
  struct Case {
    const char* name;
    std::string fixed;
    // Drives that exist but are of another type. They must not show up in the list, as with F in
    // the first case.
    std::string other;
    char systemDrive;  // 0: the system directory cannot be read
    std::string expected;
  } cases[] = {
      {"C is the system drive, F is removable", "CDE", "F", 'C', "DE"},
      {"the system drive is D", "CDE", "", 'D', "CE"},
      {"a lower-case system directory", "CDE", "", 'd', "CE"},
      {"Z is never examined", "DEZ", "", 'C', "DE"},
      {"neither are A and B", "ABDE", "", 'C', "DE"},
      {"no other fixed drive", "C", "DEF", 'C', ""},
      {"an unreadable system directory counts C as the system drive", "CDE", "", 0, "DE"},
      {"every letter fixed, system C", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 'C',
       "DEFGHIJKLMNOPQRSTUVWXY"},
      {"every letter fixed, system outside C to Y", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 'Z',
       "CDEFGHIJKLMNOPQRSTUVWXY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyPlatform platform;
    // For a case with systemDrive 0 the 'C' is a mere filler: the next line makes reading the
    // system directory fail, so the manager has to fall back to C by itself.
    platform.SetDrives(c.fixed, c.other, c.systemDrive != 0 ? c.systemDrive : 'C');
    if (c.systemDrive == 0) platform.FailSystemDirectory();
    TestManager manager(platform);
    EXPECT_EQ(manager.Init(800, 200, nullptr, 0), 0);
    EXPECT_EQ(SystemList(manager), c.expected);
    EXPECT_EQ(manager.GetDiskTotal(), static_cast<int32_t>(c.expected.size()));
    // Asks about the whole alphabet, so the single-letter query and the copied list must agree on
    // the letters left out as well as on those included.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      EXPECT_EQ(manager.IsSystemListDisk(letter), c.expected.find(letter) != std::string::npos)
          << letter;
    }
    manager.Done();
  }
}

// A system directory that is read but empty names no drive: C counts as the system drive.
TEST_F(BaseManagerTest, EmptySystemDirectoryCountsCAsTheSystemDrive) {
  // Reports success but delivers an empty string. This is a different path from
  // FailSystemDirectory, where the call itself fails, and both must end with C treated as the
  // system drive.
  class EmptySystemDirectory : public FaultyPlatform {
   public:
    bool SystemDirectory(char* buffer, std::size_t size) override {
      if (size > 0) buffer[0] = '\0';
      return true;
    }
  } platform;
  platform.SetDrives("CDE", "", 'C');
  TestManager manager(platform);
  manager.Init(800, 200, nullptr, 0);
  EXPECT_EQ(SystemList(manager), "DE");
  manager.Done();
}

TEST_F(BaseManagerTest, IsSystemListDiskMatchesTheExactByte) {
  manager_.Init(800, 200, nullptr, 0);
  EXPECT_TRUE(manager_.IsSystemListDisk('D'));
  EXPECT_TRUE(manager_.IsSystemListDisk('E'));
  // Discovery accepts a lower-case system directory, but this query does not fold case: a caller
  // has to pass the upper-case letter.
  EXPECT_FALSE(manager_.IsSystemListDisk('d'));
  EXPECT_FALSE(manager_.IsSystemListDisk('C'));
  EXPECT_FALSE(manager_.IsSystemListDisk('F'));
  // Zero is also the padding behind the letters in a copied list, so it must not be taken for an
  // entry.
  EXPECT_FALSE(manager_.IsSystemListDisk(0));
  // 'D' is 0x44, and with 0x80 added it becomes 0xC4, which has the same low seven bits. A
  // comparison that dropped the top bit would wrongly find it.
  EXPECT_FALSE(manager_.IsSystemListDisk(static_cast<char>('D' + 0x80)));
}

// The copy of a list into a buffer of `length` bytes followed by guard bytes.
struct Copy {
  int32_t result;
  std::string bytes;  // the `length` bytes
  bool guardsIntact;
};

// Calls `get` on a buffer that has 16 extra bytes behind the stated length, and reports what was
// written and whether the extra bytes changed. `length` must not be negative, since it sizes the
// vector.
template <typename Get>
Copy CopyInto(Get get, int32_t length) {
  // The value is neither a letter nor zero, so a byte inside the length that was left unwritten
  // shows up too. The cast to char matters where char is signed: a plain 0xAB would be 171 and
  // would not equal the stored byte.
  constexpr char kGuard = static_cast<char>(0xAB);
  std::vector<char> buffer(static_cast<std::size_t>(length) + 16, kGuard);
  Copy copy;
  copy.result = get(buffer.data(), length);
  copy.bytes.assign(buffer.begin(), buffer.begin() + length);
  copy.guardsIntact = std::all_of(buffer.begin() + length, buffer.end(),
                                  [&](char c) { return c == kGuard; });
  return copy;
}

// A copy fills the whole length: letters first, then zeros if there is room. With 23 letters, 24
// bytes hold them all and one zero, while 8 bytes hold "CDEFGHIJ" and no terminator. A caller may
// treat the buffer as a C string only when it is longer than the list.
TEST_F(BaseManagerTest, ListCopiesIntoBuffersWithGuardBytes) {
  // 23 fixed drives, C to Y: the longest system disk list.
  platform_.SetDrives("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", 'A');
  const char letters[] = {'E', 'D'};
  manager_.Init(800, 200, letters, 2);
  const std::string all = "CDEFGHIJKLMNOPQRSTUVWXY";
  ASSERT_EQ(SystemList(manager_), all);
  auto system = [&](char* b, int32_t n) { return manager_.GetSystemDiskSequence(b, n); };
  auto sequence = [&](char* b, int32_t n) { return manager_.GetDiskSequence(b, n); };

  struct Case {
    const char* name;
    bool systemList;
    int32_t length;
    std::string expected;
  } cases[] = {
      {"system list, 1 byte", true, 1, "C"},
      {"system list, 8 bytes", true, 8, "CDEFGHIJ"},
      {"system list, 24 bytes", true, 24, all + std::string(1, '\0')},
      {"sequence, 1 byte", false, 1, "E"},
      {"sequence, 8 bytes", false, 8, std::string("ED") + std::string(6, '\0')},
      {"sequence, 24 bytes", false, 24, std::string("ED") + std::string(22, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy = c.systemList ? CopyInto(system, c.length) : CopyInto(sequence, c.length);
    // The result is 1 even when the list was cut short, so the return value does not tell a caller
    // that letters are missing. GetDiskTotal and GetCurrentDiskTotal give the full lengths.
    EXPECT_EQ(copy.result, 1);
    EXPECT_EQ(copy.bytes, c.expected);
    EXPECT_TRUE(copy.guardsIntact) << "nothing is written past the buffer";
  }

  // A short list in a long buffer: the letters, then zeros.
  FaultyPlatform platform;
  platform.SetDrives("CDE", "F", 'C');
  TestManager manager(platform);
  manager.Init(800, 200, nullptr, 0);
  Copy copy = CopyInto([&](char* b, int32_t n) { return manager.GetSystemDiskSequence(b, n); }, 8);
  EXPECT_EQ(copy.result, 1);
  EXPECT_EQ(copy.bytes, std::string("DE") + std::string(6, '\0'));
  EXPECT_TRUE(copy.guardsIntact);
  copy = CopyInto([&](char* b, int32_t n) { return manager.GetSystemDiskSequence(b, n); }, 1);
  EXPECT_EQ(copy.bytes, "D");
  EXPECT_TRUE(copy.guardsIntact);
  manager.Done();
}

TEST_F(BaseManagerTest, ListCopiesRefuseANullBufferOrALengthOfZeroOrLess) {
  manager_.Init(800, 200, "DE", 2);
  for (bool systemList : {true, false}) {
    SCOPED_TRACE(systemList ? "system list" : "sequence");
    auto get = [&](char* b, int32_t n) {
      return systemList ? manager_.GetSystemDiskSequence(b, n) : manager_.GetDiskSequence(b, n);
    };
    EXPECT_EQ(get(nullptr, 8), 0);
    EXPECT_EQ(get(nullptr, 0), 0);
    char buffer[8];
    // Filled with a known pattern so that a refused call can be shown to write nothing at all, not
    // even a terminating zero.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(get(buffer, 0), 0);
    EXPECT_EQ(get(buffer, -1), 0);
    EXPECT_EQ(get(buffer, INT32_MIN), 0);
    EXPECT_TRUE(std::all_of(buffer, buffer + 8, [](char c) { return c == 0x5A; }))
        << "the buffer is untouched";
  }
  EXPECT_TRUE(LockIsFree(manager_.SequenceLock())) << "released on the early way out too";
}

// The flag takes at most 127 bytes of the text, stops at a zero byte, and is padded to 128. A null
// text or a length of zero or less changes nothing, which differs from an empty text with a
// positive length: that one clears the flag.
TEST_F(BaseManagerTest, SetRootDirectoryFlag) {
  std::string long200;
  // Gives printable characters from '!' (33) up to 'z' (122), then starts over at the 91st. None
  // is zero, so in the long cases it is the length or the 127-byte limit that ends the copy.
  for (int i = 0; i < 200; ++i) long200 += static_cast<char>('!' + i % 90);
  const std::string defaultFlag = "Data(Server@";
  struct Case {
    const char* name;
    const char* text;
    int32_t length;
    std::string expected;  // the flag's characters afterwards
  } cases[] = {
      {"length 5", "Data(Server@", 5, "Data("},
      {"length 0 leaves it", "Other@", 0, defaultFlag},
      {"a negative length leaves it", "Other@", -5, defaultFlag},
      {"a null text leaves it", nullptr, 10, defaultFlag},
      {"length 1", "XYZ", 1, "X"},
      {"length 126", long200.c_str(), 126, long200.substr(0, 126)},
      {"length 127", long200.c_str(), 127, long200.substr(0, 127)},
      {"length 128 copies 127", long200.c_str(), 128, long200.substr(0, 127)},
      {"length 200 copies 127", long200.c_str(), 200, long200.substr(0, 127)},
      {"a text shorter than its length ends at its zero", "abc", 50, "abc"},
      {"a zero inside the length ends it", "ab\0cd", 5, "ab"},
      {"an empty text empties the flag", "", 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyPlatform platform;
    // A new manager for each case, so those that should leave the flag alone can be checked
    // against the construction value.
    TestManager manager(platform);
    manager.SetRootDirectoryFlag(c.text, c.length);
    EXPECT_EQ(RootFlag(manager), FlagBytes(c.expected));
  }

  // The text need not be zero-terminated: exactly `length` bytes are read (the address
  // sanitizer sees any read past them).
  std::vector<char> unterminated = {'R', 'e', 'c', '@', '!'};
  manager_.SetRootDirectoryFlag(unterminated.data(), 5);
  EXPECT_EQ(RootFlag(manager_), FlagBytes("Rec@!"));
  // A long flag replaced by a short one leaves no tail of the old one.
  manager_.SetRootDirectoryFlag(long200.c_str(), 200);
  manager_.SetRootDirectoryFlag("ab", 2);
  EXPECT_EQ(RootFlag(manager_), FlagBytes("ab"));
}

// The two callbacks have empty bodies; the tests use them for their addresses, to tell which one
// is registered.
void DISK_CALL CallbackA(const char*, DISK_USERVALUE) {}
void DISK_CALL CallbackB(const char*, DISK_USERVALUE) {}

TEST_F(BaseManagerTest, RegisterDeleteFileCallbackKeepsThePair) {
  manager_.RegisterDeleteFileCallback(CallbackA, 17);
  DeleteReport report = manager_.CurrentDeleteReport();
  EXPECT_EQ(report.callback, &CallbackA);
  EXPECT_EQ(report.userValue, 17u);
  manager_.RegisterDeleteFileCallback(CallbackB, 0xFFFFFFFFu);
  report = manager_.CurrentDeleteReport();
  EXPECT_EQ(report.callback, &CallbackB);
  EXPECT_EQ(report.userValue, 0xFFFFFFFFu);
  // The user value is replaced even when the callback is null. The pair is stored as one unit, so
  // 5 is kept rather than the value of the previous registration.
  manager_.RegisterDeleteFileCallback(nullptr, 5);
  report = manager_.CurrentDeleteReport();
  EXPECT_EQ(report.callback, nullptr) << "a null callback switches reporting off";
  EXPECT_EQ(report.userValue, 5u);
}

TEST_F(BaseManagerTest, WorkerThreadsSeeWholeFlagsAndMatchingCallbackPairs) {
  // The host's thread changes the flag and the callback pair while the monitor thread reads
  // them; every read is one whole value (the thread sanitizer sees any race).
  const std::string longFlag(127, 'L');
  const std::string shortFlag = "s@";
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  // Declared after the strings and counters the monitor uses, so it is destroyed before them. If
  // an ASSERT leaves the test early, Stop is still called while those locals exist.
  testing::Finally stop([&] { manager_.Stop(); });
  Worker& idle = cleanup_;
  manager_.cleanup = Sleeping(idle);
  manager_.monitor = [&](RunFlagPtr runFlag, WakeEvent*) {
    while (runFlag->load() != 0) {
      char flag[CBaseDiskSpaceMgr::kRootFlagSize];
      manager_.CopyRootFlag(flag);
      const std::string seen(flag);
      // The construction value is allowed as well, because the monitor may read before the loop
      // below has set its first flag.
      if (seen != longFlag && seen != shortFlag && seen != "Data(Server@") torn.fetch_add(1);
      if (flag[CBaseDiskSpaceMgr::kRootFlagSize - 1] != '\0') torn.fetch_add(1);
      DeleteReport report = manager_.CurrentDeleteReport();
      // Each callback is tied to one user value: none with 0, A with 1, B with 2. Reading A
      // together with 2 would mean that the two halves came from different registrations.
      const bool matches = (report.callback == nullptr && report.userValue == 0) ||
                           (report.callback == &CallbackA && report.userValue == 1) ||
                           (report.callback == &CallbackB && report.userValue == 2);
      if (!matches) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  };
  manager_.Init(800, 200, nullptr, 0);
  ASSERT_EQ(manager_.Start(), 0);
  const testing::Clock::time_point start = testing::Clock::now();
  // Runs for at least 300 ms and until the monitor has made 100 reads, so a slow machine does not
  // pass with hardly any overlap. The limit of 20 seconds inside the loop keeps it from hanging if
  // the monitor makes no progress.
  for (int i = 0; MillisecondsSince(start) < 300 || reads.load() < 100; ++i) {
    if (i % 2 == 0) {
      manager_.SetRootDirectoryFlag(longFlag.c_str(), 200);
      manager_.RegisterDeleteFileCallback(CallbackA, 1);
    } else {
      manager_.SetRootDirectoryFlag(shortFlag.c_str(), 2);
      manager_.RegisterDeleteFileCallback(CallbackB, 2);
    }
    if (MillisecondsSince(start) > 20000) break;
  }
  EXPECT_EQ(manager_.Stop(), 0);
  EXPECT_GE(reads.load(), 100);
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(BaseManagerTest, DiskKeysStartAfter2800AndContinueAcrossDoneAndInit) {
  EXPECT_EQ(manager_.GetDiskKey(), 2801) << "keys are issued before Init too";
  EXPECT_EQ(manager_.GetDiskKey(), 2802);
  manager_.Init(800, 200, nullptr, 0);
  EXPECT_EQ(manager_.GetDiskKey(), 2803);
  manager_.Done();
  manager_.Init(800, 200, nullptr, 0);
  EXPECT_EQ(manager_.GetDiskKey(), 2804) << "neither Done nor Init resets the counter";

  FaultyPlatform platform;
  TestManager other(platform);
  EXPECT_EQ(other.GetDiskKey(), 2801) << "a counter per instance";
}

TEST_F(BaseManagerTest, DiskKeysHaveNoUpperBound) {
  // The counter is raised first and then returned, so the next key is INT32_MAX and the one after
  // it wraps to INT32_MIN. Code that uses keys cannot take them to be positive for ever.
  manager_.SetKeyCounter(INT32_MAX - 1);
  EXPECT_EQ(manager_.GetDiskKey(), INT32_MAX);
  EXPECT_EQ(manager_.GetDiskKey(), INT32_MIN) << "past the largest key the counter wraps";
  EXPECT_EQ(manager_.GetDiskKey(), INT32_MIN + 1);
}

TEST_F(BaseManagerTest, ConcurrentDiskKeysAreDistinctAndConsecutive) {
  constexpr int kThreads = 16;
  constexpr int kKeysEach = 500;
  // The first key drawn is 2801, so `first` is 2802. The threads then draw 16 * 500 = 8000 keys,
  // 2802 to 10801, and the final check expects 10802.
  const int32_t first = manager_.GetDiskKey() + 1;
  std::vector<std::vector<int32_t>> keys(kThreads);
  // Holds the threads back until all of them exist. Otherwise the early ones could finish their
  // 500 keys before the later ones start, and little would run at the same time.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread appends to its
    // own vector, so the test needs no lock that could hide a missing one in GetDiskKey.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kKeysEach; ++i) keys[t].push_back(manager_.GetDiskKey());
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  std::vector<int32_t> all;
  for (const auto& mine : keys) {
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end())) << "each thread's keys rise";
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kKeysEach));
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], first + static_cast<int32_t>(i)) << "distinct and consecutive";
  }
  EXPECT_EQ(manager_.GetDiskKey(), first + kThreads * kKeysEach);
}

TEST_F(BaseManagerTest, TheTwoLocksAreIndependentReentrantAndReleased) {
  manager_.Init(800, 200, "DE", 2);
  // GetDiskKey takes no sequence lock, GetDiskSequence no key lock: either works while
  // another thread holds the other lock.
  {
    std::lock_guard<RecursiveLock> hold(manager_.SequenceLock());
    int32_t key = 0;
    std::thread other([&] { key = manager_.GetDiskKey(); });
    // Joined while this thread still holds the sequence lock: if GetDiskKey wanted that lock, the
    // join would not return and the test would hang. The block below does the same with the locks
    // exchanged.
    other.join();
    EXPECT_GT(key, 2800);
    // Entered again by its holder.
    EXPECT_EQ(Sequence(manager_), "DE");
  }
  {
    std::lock_guard<RecursiveLock> hold(manager_.KeyLock());
    std::string sequence;
    std::thread other([&] { sequence = Sequence(manager_); });
    other.join();
    EXPECT_EQ(sequence, "DE");
    EXPECT_GT(manager_.GetDiskKey(), 2800) << "the key lock is entered again by its holder";
  }
  EXPECT_TRUE(LockIsFree(manager_.SequenceLock()));
  EXPECT_TRUE(LockIsFree(manager_.KeyLock()));
}

TEST_F(BaseManagerTest, GetDiskSequenceWaitsForAChangeUnderTheSequenceLock) {
  manager_.Init(800, 200, "DE", 2);
  std::atomic<bool> copied{false};
  std::string seen;
  // Declared outside the block so that it can be joined after the lock is released. A join inside
  // the block would deadlock, since the reader is waiting for that very lock.
  std::thread reader;
  {
    std::lock_guard<RecursiveLock> hold(manager_.SequenceLock());
    reader = std::thread([&] {
      seen = Sequence(manager_);
      copied = true;
    });
    // Gives the reader time to reach the lock. It must still be waiting then, and the change to
    // "E" is made before the lock is released, so the reader sees "E" and not the earlier "DE".
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(copied.load()) << "the copy waits for the lock";
    manager_.ForceSequence({'E'});
  }
  reader.join();
  EXPECT_EQ(seen, "E");
}

TEST_F(BaseManagerTest, InitTwiceKeepsTheFirstThresholds) {
  EXPECT_EQ(manager_.Init(0, 0xFFFFFFFFu, nullptr, 0), 0);
  EXPECT_EQ(manager_.CleanupMB(), 0u) << "stored unchanged, without a check";
  EXPECT_EQ(manager_.ReserveMB(), 0xFFFFFFFFu);
  EXPECT_TRUE(manager_.IsInitialised());
  // A second discovery would now give "G". The list staying at "DE" shows that the repeated Init
  // returns 0 without doing any of its work, and the letters passed to it are not handed on
  // either.
  platform_.SetDrives("CG", "", 'C');
  EXPECT_EQ(manager_.Init(1000, 500, "G", 1), 0);
  EXPECT_EQ(manager_.CleanupMB(), 0u);
  EXPECT_EQ(manager_.ReserveMB(), 0xFFFFFFFFu);
  EXPECT_EQ(SystemList(manager_), "DE") << "the drives are not looked for again";
  EXPECT_EQ(manager_.setSequenceCalls.load(), 0);
}

TEST_F(BaseManagerTest, LifecycleInitStartStopDoneInitAgain) {
  Worker& monitor = monitor_;
  Worker& cleanup = cleanup_;
  manager_.monitor = Sleeping(monitor);
  manager_.cleanup = Sleeping(cleanup);
  // Set before Init on purpose: the flag and the callback pair belong to the manager rather than
  // to one Init, and the end of the test checks that they survive Done.
  manager_.SetRootDirectoryFlag("Kept@", 5);
  manager_.RegisterDeleteFileCallback(CallbackA, 9);

  EXPECT_EQ(manager_.Start(), -1) << "Start before Init";
  EXPECT_EQ(manager_.Stop(), 0);
  EXPECT_EQ(platform_.ThreadsCreated(), 0);

  manager_.Init(800, 200, "ED", 2);
  EXPECT_EQ(Sequence(manager_), "ED");
  EXPECT_EQ(manager_.Start(), 0);
  EXPECT_TRUE(manager_.IsStarted());
  // Start does not promise that the procedures are already running, so the test waits for both to
  // enter before it counts threads.
  ASSERT_TRUE(WaitUntil([&] { return monitor.entered.load() == 1 && cleanup.entered.load() == 1; }));
  EXPECT_EQ(manager_.Start(), 0) << "Start twice";
  EXPECT_EQ(platform_.ThreadsCreated(), 2) << "the second Start creates no thread";
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_ + 2);
  // Remembered so that the end of the test can show the key counter going on, by exactly one,
  // across Done and the second Init.
  const int32_t key = manager_.GetDiskKey();

  EXPECT_EQ(manager_.Stop(), 0);
  EXPECT_FALSE(manager_.IsStarted());
  EXPECT_EQ(monitor.returned.load(), 1) << "Stop returns once both threads have ended";
  EXPECT_EQ(cleanup.returned.load(), 1);
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_);
  EXPECT_EQ(manager_.Stop(), 0) << "Stop on a stopped manager";
  EXPECT_EQ(platform_.Joins(), 2);

  // Start and Stop alternate; each Start makes two new threads and two new events.
  EXPECT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return monitor.entered.load() == 2 && cleanup.entered.load() == 2; }));
  EXPECT_EQ(platform_.ThreadsCreated(), 4);
  EXPECT_EQ(platform_.EventsCreated(), 4);
  EXPECT_EQ(manager_.Stop(), 0);

  manager_.Done();
  EXPECT_FALSE(manager_.IsInitialised());
  EXPECT_EQ(manager_.GetDiskTotal(), 0);
  EXPECT_EQ(manager_.GetCurrentDiskTotal(), 0);
  EXPECT_EQ(SystemList(manager_), "");
  EXPECT_EQ(Sequence(manager_), "");
  EXPECT_EQ(manager_.Start(), -1) << "Done went back to Constructed";
  // Two Starts with two threads each give four events and four thread handles. All must have been
  // released by now, so a restart does not pile them up.
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 4; }));
  EXPECT_EQ(platform_.ThreadsReleased(), 4);
  manager_.Done();  // from Constructed: nothing

  // Init again: drives found anew, no sequence unless given, the rest kept.
  platform_.SetDrives("CEG", "D", 'C');
  manager_.Init(100, 50, nullptr, 0);
  EXPECT_EQ(SystemList(manager_), "EG");
  EXPECT_EQ(Sequence(manager_), "");
  EXPECT_EQ(manager_.CleanupMB(), 100u);
  EXPECT_EQ(manager_.ReserveMB(), 50u);
  EXPECT_EQ(RootFlag(manager_), FlagBytes("Kept@"));
  EXPECT_EQ(manager_.CurrentDeleteReport().callback, &CallbackA);
  EXPECT_EQ(manager_.CurrentDeleteReport().userValue, 9u);
  EXPECT_EQ(manager_.GetDiskKey(), key + 1);
  EXPECT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return monitor.entered.load() == 3 && cleanup.entered.load() == 3; }));
  manager_.Stop();
  manager_.Done();
}

TEST_F(BaseManagerTest, DoneStopsThreadsThatAreStillRunning) {
  Worker& monitor = monitor_;
  Worker& cleanup = cleanup_;
  manager_.monitor = Sleeping(monitor);
  manager_.cleanup = Sleeping(cleanup);
  manager_.Init(800, 200, nullptr, 0);
  ASSERT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return monitor.entered.load() == 1 && cleanup.entered.load() == 1; }));
  // Done ends the threads itself, before it returns: the checks that follow do not wait for
  // anything.
  manager_.Done();  // without Stop
  EXPECT_EQ(monitor.returned.load(), 1);
  EXPECT_EQ(cleanup.returned.load(), 1);
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_);
}

TEST_F(BaseManagerTest, WakeReachesTheCleanupThread) {
  Worker& monitor = monitor_;
  Worker& cleanup = cleanup_;
  manager_.monitor = Sleeping(monitor);
  manager_.cleanup = Sleeping(cleanup);
  manager_.Init(800, 200, nullptr, 0);
  ASSERT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return cleanup.entered.load() == 1; }));
  manager_.WakeCleanup();
  EXPECT_TRUE(WaitUntil([&] { return cleanup.wakes.load() == 1; }));
  // The two threads have separate events. If they shared one, this wake could have reached the
  // monitor instead.
  EXPECT_EQ(monitor.wakes.load(), 0);
  manager_.Stop();
}

TEST_F(BaseManagerTest, AThreadThatCannotBeCreatedIsNotReported) {
  // Shortens the tick to 20 ms, so the three ticks awaited below take about 60 ms instead of 6
  // seconds.
  const testing::ScopedMonitorTick tick(20);
  Worker& monitor = monitor_;
  Worker& cleanup = cleanup_;
  manager_.monitor = Ticking(monitor);
  manager_.cleanup = Sleeping(cleanup);
  manager_.Init(800, 200, nullptr, 0);
  platform_.FailNextThreads(1);  // the first thread Start makes: the cleanup thread
  EXPECT_EQ(manager_.Start(), 0);
  EXPECT_TRUE(manager_.IsStarted());
  ASSERT_TRUE(WaitUntil([&] { return monitor.ticks.load() >= 3; })) << "the monitor runs";
  EXPECT_EQ(cleanup.entered.load(), 0) << "the manager runs without its cleanup thread";
  // A Start on a started manager returns 0 and does not try again for the missing thread. Since
  // Start does not report the failure, the host cannot learn of it from the result.
  EXPECT_EQ(manager_.Start(), 0);
  EXPECT_EQ(cleanup.entered.load(), 0) << "not until the next Stop and Start";
  EXPECT_EQ(manager_.Stop(), 0);

  EXPECT_EQ(manager_.Start(), 0);
  EXPECT_TRUE(WaitUntil([&] { return cleanup.entered.load() == 1 && monitor.entered.load() == 2; }));
  EXPECT_EQ(manager_.Stop(), 0);

  platform_.FailNextThreads(2);  // neither thread
  EXPECT_EQ(manager_.Start(), 0);
  EXPECT_TRUE(manager_.IsStarted());
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_);
  EXPECT_EQ(manager_.Stop(), 0);
  // The counts are unchanged from the run before, 2 and 1, which shows that neither procedure was
  // entered, while Start and Stop still returned 0.
  EXPECT_EQ(monitor.entered.load(), 2);
  EXPECT_EQ(cleanup.entered.load(), 1);
}

TEST_F(BaseManagerTest, AnEventThatCannotBeCreatedKeepsTheMonitorsPace) {
  // The real 2000 ms tick: the pace itself is what this test is about.
  ASSERT_EQ(CBaseDiskSpaceMgr::MonitorTickMilliseconds(), 2000u);
  // Must come before Start, where the events are made. The wake objects then work without a
  // platform event and poll, and both waits and wakes have to keep working.
  platform_.FailEvents(true);
  Worker& monitor = monitor_;
  Worker& cleanup = cleanup_;
  manager_.monitor = Ticking(monitor);
  manager_.cleanup = Sleeping(cleanup);
  manager_.Init(800, 200, nullptr, 0);
  const int pausesBefore = platform_.PauseCount();
  ASSERT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return monitor.entered.load() == 1 && cleanup.entered.load() == 1; }));
  EXPECT_FALSE(monitor.hadPlatformEvent.load());
  EXPECT_FALSE(cleanup.hadPlatformEvent.load());

  manager_.WakeCleanup();
  EXPECT_TRUE(WaitUntil([&] { return cleanup.wakes.load() == 1; }, std::chrono::seconds(2)))
      << "a wake still arrives";

  // Long enough for ticks at about 2000 and 4000 ms. The range of 1 to 3 leaves room for a loaded
  // machine, while a wait that returned at once would give a far higher number.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  const int ticks = monitor.ticks.load();
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 3) << "about one tick per 2000 ms, not a busy loop";
  const int pauses = platform_.PauseCount() - pausesBefore;
  // Two threads over 4600 ms with a pause each 10 ms make 920 pauses; 50 more are allowed for
  // slack, so the limit is 970.
  EXPECT_LE(pauses, 2 * 4600 / 10 + 50) << "two threads polling about every 10 ms";

  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(manager_.Stop(), 0);
  // The monitor's wait lasts 2000 ms, so a stop within 1000 ms shows that the run flag is looked
  // at during the wait and not just at its end.
  EXPECT_LT(MillisecondsSince(start), 1000) << "the stop is seen promptly";
  EXPECT_EQ(monitor.returned.load(), 1);
  EXPECT_EQ(cleanup.returned.load(), 1);
}

TEST_F(BaseManagerTest, AMonitorThatOutlivesItsStopIsNeverKilledWhileItHoldsALock) {
  // The monitor holds the sequence lock, as the per-key monitor does through a pass, and
  // ignores its run flag until the test lets it go.
  std::optional<testing::ScopedStopWait> stopWait(300);
  std::atomic<bool> release{false};
  std::atomic<int> entered{0};
  std::atomic<int32_t> lastRun{-1};
  std::atomic<RunFlagPtr> firstFlag{nullptr};
  std::atomic<RunFlagPtr> secondFlag{nullptr};
  std::atomic<int> walked{0};
  std::thread host;
  // Declared last, so it runs first on any exit, before `host` and the atomics are destroyed. The
  // order inside matters: the old monitor must be released before `host` can get the lock and be
  // joined, and the final wait keeps the captured locals alive until the threads are gone.
  testing::Finally letGo([&] {
    release = true;
    if (host.joinable()) host.join();
    manager_.Stop();
    WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; });
  });
  Worker& cleanup = cleanup_;
  manager_.cleanup = Sleeping(cleanup);
  manager_.monitor = [&](RunFlagPtr runFlag, WakeEvent* wake) {
    // The first monitor to run takes the stubborn path; a later one behaves normally and waits for
    // its own flag. Both run the same lambda, so the entry count is what separates them.
    if (entered.fetch_add(1) == 0) {
      firstFlag = runFlag;
      std::lock_guard<RecursiveLock> hold(manager_.SequenceLock());
      // Holds a shared pointer to the list, so the letters stay valid for this thread after Done
      // has given the manager an empty one.
      const std::shared_ptr<const DiskList> sequence = manager_.DiskSequence();
      while (!release.load()) {
        lastRun = runFlag->load();
        for (char letter : *sequence) walked.fetch_add(letter == 'D' ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      lastRun = runFlag->load();
    } else {
      secondFlag = runFlag;
      while (runFlag->load() != 0) wake->Wait(kWaitForever, runFlag);
    }
  };
  manager_.Init(800, 200, "DE", 2);
  ASSERT_EQ(manager_.Start(), 0);
  ASSERT_TRUE(WaitUntil([&] { return entered.load() == 1 && cleanup.entered.load() == 1; }));

  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(manager_.Stop(), 0);
  const long long waited = MillisecondsSince(start);
  // Slightly below the 300 ms set above, to allow for timer rounding. The lower limit shows that
  // Stop really did give the monitor its time before leaving it behind.
  EXPECT_GE(waited, 280);
  EXPECT_LT(waited, 5000) << "Stop returns after the stop wait";
  EXPECT_FALSE(manager_.IsStarted());
  EXPECT_EQ(cleanup.returned.load(), 1) << "the cleanup box was stopped after the monitor box";
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_ + 1) << "the monitor was left running";
  EXPECT_TRUE(WaitUntil([&] { return lastRun.load() == 0; }));

  // The host asks for the sequence meanwhile: it waits for the lock, which the thread still
  // holds and will release (a killed holder would leave it held for good).
  std::atomic<bool> copied{false};
  std::string seen;
  // Needs a thread of its own, since the test thread would block here: the old monitor keeps the
  // sequence lock until `release` is set, much further down.
  host = std::thread([&] {
    seen = Sequence(manager_);
    copied = true;
  });

  // A new Start does not revive the old thread; the new monitor has a flag of its own.
  ASSERT_EQ(manager_.Start(), 0);
  // Waits for the flag pointer as well, because the procedure raises `entered` before it stores
  // secondFlag.
  ASSERT_TRUE(WaitUntil([&] { return entered.load() == 2 && secondFlag.load() != nullptr; }));
  // With one flag shared by both runs, this Start would set it back to 1 and the abandoned monitor
  // would believe it should carry on. The check of lastRun below confirms that it still sees 0.
  EXPECT_NE(secondFlag.load(), firstFlag.load());
  EXPECT_EQ(secondFlag.load()->load(), 1);
  EXPECT_EQ(lastRun.load(), 0);
  EXPECT_FALSE(copied.load());
  stopWait.reset();
  EXPECT_EQ(manager_.Stop(), 0);

  // Done empties the lists while the old thread still walks its copy of the sequence.
  manager_.Done();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int walkedBefore = walked.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The monitor makes a pass about every 2 ms and adds one for the 'D' in "DE", so a 20 ms pause
  // is enough to see the count rise.
  EXPECT_GT(walked.load(), walkedBefore) << "its copy of the sequence lives on";

  // Lets the old monitor leave its loop and give up the lock, which in turn lets the host thread
  // finish its copy. Joining the host before this would block for ever.
  release = true;
  host.join();
  EXPECT_TRUE(copied.load());
  EXPECT_EQ(seen, "") << "the copy came after Done emptied the sequence";
  EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; }));
  EXPECT_TRUE(LockIsFree(manager_.SequenceLock()));
}

}  // namespace
}  // namespace diskspace
