// The fourteen manager exports over the library's two static instances, routed through a
// test platform: the selection that DISK_Init makes, what every export does with and
// without a selected manager, and the lifecycle from Init to Done.
//
// The instances live as long as the program, so what they keep carries from test to test:
// every test leaves no manager selected, and the key counters go on. The first two tests
// rely on running first (gtest keeps the order of definition): one checks the exports
// before any DISK_Init, the other the first keys of each instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "diskspace.h"
#include "exports/manager_instances.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/stored_data.h"
#include "support/waits.h"

#ifdef _WIN32
#include "support/loaded_library.h"
#endif

namespace diskspace {
namespace {

using exports::PerKeyManager;
using exports::SelectedManager;
using exports::SingleDiskManager;
using testing::FaultyPlatform;

// Hosts that declare the mode as a 32-bit integer pass the whole slot.
using InitWithWideMode = int32_t(DISK_CALL*)(int32_t, uint32_t, uint32_t, const char*, int32_t);

FaultyPlatform& TestPlatform() {
  // Never destroyed: worker threads of the static instances may outlive the tests.
  static FaultyPlatform* platform = new FaultyPlatform();
  return *platform;
}

void DISK_CALL IgnoreDeletion(const char*, DISK_USERVALUE) {}

class ManagerExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestPlatform().SetDrives("HIQ", "R", 'C');
    for (char letter : {'C', 'H', 'I', 'Q', 'R'}) TestPlatform().SetFreeMB(letter, 900);
  }
  // Before the guards go: no worker thread is left to tick or to use the platform.
  void TearDown() override {
    DISK_Done();
    EXPECT_EQ(SelectedManager(), nullptr);
  }

  const testing::RouteExports route_{TestPlatform()};
  const testing::ScopedMonitorTick tick_{10};
};

// Every manager export without a selected manager.
void ExpectNoManager() {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  const char letters[] = "HI";
  EXPECT_EQ(DISK_Start(), -100);
  EXPECT_EQ(DISK_Stop(), -100);
  EXPECT_EQ(DISK_GetDiskKey(), -100);
  EXPECT_EQ(DISK_GetCurrentDisk(2801), -100);
  EXPECT_EQ(DISK_GetSystemDiskSequence(buffer, sizeof buffer), 0);
  EXPECT_EQ(DISK_SetDiskSequence(letters, 2), 0);
  EXPECT_EQ(DISK_GetDiskSequence(buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxx") << "buffer untouched";
  EXPECT_EQ(DISK_GetDiskTotal(), 0);
  EXPECT_EQ(DISK_GetCurrentDiskTotal(), 0);

  // The exports without a result reach neither instance.
  CBaseDiskSpaceMgr* instances[] = {&SingleDiskManager(), &PerKeyManager()};
  DeleteReport before[2];
  char flagsBefore[2][CBaseDiskSpaceMgr::kRootFlagSize];
  for (int i = 0; i < 2; ++i) {
    before[i] = instances[i]->CurrentDeleteReport();
    instances[i]->CopyRootFlag(flagsBefore[i]);
  }
  DISK_RegisterDeleteFileCallback(&IgnoreDeletion, 77);
  DISK_SetRootDirectoryFlag("Other@", 6);
  DISK_ReleaseDiskKey(2801);
  DISK_Done();
  for (int i = 0; i < 2; ++i) {
    char flag[CBaseDiskSpaceMgr::kRootFlagSize];
    instances[i]->CopyRootFlag(flag);
    EXPECT_EQ(std::memcmp(flag, flagsBefore[i], sizeof flag), 0) << i;
    EXPECT_EQ(instances[i]->CurrentDeleteReport().callback, before[i].callback) << i;
    EXPECT_EQ(instances[i]->CurrentDeleteReport().userValue, before[i].userValue) << i;
  }
  EXPECT_EQ(SelectedManager(), nullptr);
}

TEST_F(ManagerExportsTest, BeforeAnyInitEveryExportReturnsItsPlainResult) {
  ExpectNoManager();
}

TEST_F(ManagerExportsTest, EachInstanceCountsItsOwnKeysAndKeysGoOnAcrossDone) {
  struct Round {
    char mode;
    int32_t firstKey;
  } rounds[] = {{0, 2801}, {1, 2801}, {0, 2803}, {1, 2802}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(round.mode));
    ASSERT_EQ(DISK_Init(round.mode, 800, 200, "HI", 2), 0);
    EXPECT_EQ(DISK_GetDiskKey(), round.firstKey);
    if (round.mode == 0) {
      EXPECT_EQ(DISK_GetDiskKey(), round.firstKey + 1);
    }
    DISK_Done();
  }
}

TEST_F(ManagerExportsTest, TheLowestByteOfTheModeSelectsTheManager) {
  auto init = reinterpret_cast<InitWithWideMode>(reinterpret_cast<void (*)()>(&DISK_Init));
  struct Case {
    int32_t mode;
    bool perKey;
  } cases[] = {{0, false},          {1, true},  {256, false}, {257, true},
               {0x7FFFFF00, false}, {-256, false}, {2, true},  {0x80, true},
               {-1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    ASSERT_EQ(init(c.mode, 0, 0, "HI", 2), 0);
    EXPECT_EQ(SelectedManager(), c.perKey ? static_cast<CBaseDiskSpaceMgr*>(&PerKeyManager())
                                          : &SingleDiskManager());
    // One disk for everyone, or one for each key.
    const int32_t first = DISK_GetCurrentDisk(DISK_GetDiskKey());
    const int32_t second = DISK_GetCurrentDisk(DISK_GetDiskKey());
    EXPECT_EQ(first, 'H');
    EXPECT_EQ(second, c.perKey ? 'I' : 'H');
    DISK_Done();
  }
}

TEST_F(ManagerExportsTest, InitIsIgnoredWhileAManagerIsSelected) {
  ASSERT_EQ(DISK_Init(1, 800, 200, "HI", 2), 0);
  EXPECT_EQ(DISK_Init(0, 0, 0, "Q", 1), 0);
  EXPECT_EQ(SelectedManager(), &PerKeyManager());
  char sequence[4] = {};
  EXPECT_EQ(DISK_GetDiskSequence(sequence, sizeof sequence), 1);
  EXPECT_EQ(std::string(sequence), "HI");
  EXPECT_EQ(PerKeyManager().CleanupMB(), 800u);
  EXPECT_EQ(DISK_GetCurrentDisk(DISK_GetDiskKey()), 'H');
  EXPECT_EQ(DISK_GetCurrentDisk(DISK_GetDiskKey()), 'I');
}

TEST_F(ManagerExportsTest, DoneStopsReleasesAndDeselectsTheManager) {
  const int threadsBefore = CThreadBox::LiveThreads();
  ASSERT_EQ(DISK_Init(1, 800, 200, "HI", 2), 0);
  ASSERT_EQ(DISK_Start(), 0);
  EXPECT_GT(CThreadBox::LiveThreads(), threadsBefore);
  DISK_Done();
  EXPECT_EQ(CThreadBox::LiveThreads(), threadsBefore) << "Done stops both threads";
  EXPECT_EQ(PerKeyManager().GetDiskTotal(), 0) << "released";
  EXPECT_FALSE(PerKeyManager().IsInitialised());
  ExpectNoManager();
  DISK_Done();  // a second Done does nothing
  ExpectNoManager();

  // The same instance again: it starts its threads anew.
  ASSERT_EQ(DISK_Init(1, 800, 200, "HI", 2), 0);
  EXPECT_FALSE(PerKeyManager().IsStarted());
  ASSERT_EQ(DISK_Start(), 0);
  EXPECT_TRUE(PerKeyManager().IsStarted());
  EXPECT_GT(CThreadBox::LiveThreads(), threadsBefore);
  DISK_Done();
  EXPECT_EQ(CThreadBox::LiveThreads(), threadsBefore);

  // Mode 0 after mode 1: the single-disk manager is selected and works.
  ASSERT_EQ(DISK_Init(0, 800, 200, "HI", 2), 0);
  EXPECT_EQ(SelectedManager(), &SingleDiskManager());
  EXPECT_EQ(DISK_GetCurrentDisk(1), 'H');
  EXPECT_EQ(DISK_Start(), 0);
  EXPECT_EQ(DISK_Stop(), 0);
  EXPECT_EQ(DISK_Stop(), 0);
}

TEST_F(ManagerExportsTest, EveryExportReachesTheSelectedManager) {
  for (char mode : {0, 1}) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(mode));
    ASSERT_EQ(DISK_Init(mode, 800, 200, "HIQ", 3), 0);
    CBaseDiskSpaceMgr* manager = SelectedManager();
    ASSERT_NE(manager, nullptr);

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(DISK_GetSystemDiskSequence(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("HIQ\0\0\0\0\0", 8));
    EXPECT_EQ(DISK_GetSystemDiskSequence(buffer, 0), 0);
    EXPECT_EQ(DISK_GetSystemDiskSequence(nullptr, 8), 0);
    EXPECT_EQ(DISK_GetDiskTotal(), 3);
    EXPECT_EQ(DISK_GetCurrentDiskTotal(), 3);

    EXPECT_EQ(DISK_SetDiskSequence("IH", 2), 1);
    EXPECT_EQ(DISK_SetDiskSequence(nullptr, 2), 0);
    EXPECT_EQ(DISK_SetDiskSequence("IH", 0), 0);
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(DISK_GetDiskSequence(buffer, 2), 1);
    EXPECT_EQ(std::string(buffer, 3), "IHx") << "nothing written past the length";
    EXPECT_EQ(DISK_GetCurrentDiskTotal(), 2);

    const int32_t key = DISK_GetDiskKey();
    EXPECT_EQ(DISK_GetDiskKey(), key + 1);
    // The letter comes back as its positive character code: 'H' (72) stays current for
    // the single-disk manager, the per-key manager binds the key to I (73).
    EXPECT_EQ(DISK_GetCurrentDisk(key), mode == 0 ? 72 : 73);
    TestPlatform().SetFreeMB('I', 200);
    TestPlatform().SetFreeMB('H', 200);
    EXPECT_EQ(DISK_GetCurrentDisk(key), 0);
    TestPlatform().SetFreeMB('I', 900);
    TestPlatform().SetFreeMB('H', 900);
    DISK_ReleaseDiskKey(key);
    if (mode != 0) {
      EXPECT_EQ(PerKeyManager().KeysOn('I'), 0);
    }

    DISK_RegisterDeleteFileCallback(&IgnoreDeletion, 1234);
    EXPECT_EQ(manager->CurrentDeleteReport().callback, &IgnoreDeletion);
    EXPECT_EQ(manager->CurrentDeleteReport().userValue, 1234u);
    DISK_RegisterDeleteFileCallback(nullptr, 0);
    EXPECT_EQ(manager->CurrentDeleteReport().callback, nullptr);
    DISK_SetRootDirectoryFlag("Rec@xyz", 4);
    char flag[CBaseDiskSpaceMgr::kRootFlagSize];
    manager->CopyRootFlag(flag);
    EXPECT_STREQ(flag, "Rec@");

    EXPECT_EQ(DISK_Start(), 0);
    EXPECT_TRUE(manager->IsStarted());
    EXPECT_EQ(DISK_Stop(), 0);
    EXPECT_FALSE(manager->IsStarted());
    DISK_Done();
  }
}

// A delete-file callback that calls the control exports, on the worker thread that deletes:
// once, on its first report, optionally only after a host thread's DISK_Stop has begun to
// wait for that very thread.
struct ControlFromCallback {
  char mode = 0;
  bool afterHostStopBegan = false;
  int joinsAwaited = 0;  // the platform's join count once the host's stop waits for us
  std::atomic<int> reports{0};
  std::atomic<bool> called{false};
  int32_t stop = 1;
  int32_t start = 1;
  int32_t init = 1;
  CBaseDiskSpaceMgr* selectedAfter = nullptr;

  static void DISK_CALL Report(const char*, DISK_USERVALUE self) {
    auto* c = reinterpret_cast<ControlFromCallback*>(self);
    c->reports.fetch_add(1);
    if (c->called.load()) return;
    if (c->afterHostStopBegan) {
      testing::WaitUntil([&] { return TestPlatform().Joins() >= c->joinsAwaited; });
    }
    c->stop = DISK_Stop();
    c->start = DISK_Start();
    c->init = DISK_Init(static_cast<char>(c->mode ^ 1), 0, 0, "I", 1);
    DISK_Done();
    c->selectedAfter = SelectedManager();
    c->called = true;
  }
};

// A control call from a callback would wait for the thread that makes it, or for the control
// lock while the call that holds it waits for that thread: on a worker thread each control
// export returns at once and does nothing, and the manager goes on as before.
TEST_F(ManagerExportsTest, ControlExportsCalledFromACallbackReturnAtOnceAndDoNothing) {
  struct Case {
    char mode;
    bool afterHostStopBegan;
  } cases[] = {{0, false}, {1, false}, {0, true}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(c.mode) +
                 (c.afterHostStopBegan ? ", while the host stops" : ", while running"));
    const int threadsBefore = CThreadBox::LiveThreads();
    testing::StoredData data;
    data.AddDrive('H');
    for (const char* day : {"2026-01-01", "2026-01-02", "2026-01-03"}) {
      data.File('H', std::string("@1/") + day + "/a.rec");
    }
    // Low: the per-key monitor purges H every tick, the single-disk manager has no drive
    // with room and cleans up every tick.
    TestPlatform().SetFreeMB('H', 500);
    TestPlatform().SetFreeMB('I', 500);
    ASSERT_EQ(DISK_Init(c.mode, 800, 200, "H", 1), 0);
    CBaseDiskSpaceMgr* manager = SelectedManager();
    DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
    ControlFromCallback control;
    control.mode = c.mode;
    control.afterHostStopBegan = c.afterHostStopBegan;
    // The host's stop joins the monitor, then the cleanup thread, which deletes for the
    // single-disk manager.
    control.joinsAwaited = TestPlatform().Joins() + (c.mode == 0 ? 2 : 1);
    DISK_RegisterDeleteFileCallback(&ControlFromCallback::Report,
                                    reinterpret_cast<DISK_USERVALUE>(&control));
    ASSERT_EQ(DISK_Start(), 0);

    if (c.afterHostStopBegan) {
      ASSERT_TRUE(testing::WaitUntil([&] { return control.reports.load() >= 1; }));
      EXPECT_EQ(DISK_Stop(), 0);
      EXPECT_TRUE(control.called.load());
    } else {
      EXPECT_TRUE(testing::WaitUntil([&] { return control.reports.load() >= 3; }))
          << "the worker went on purging";
      EXPECT_TRUE(manager->IsStarted());
      EXPECT_EQ(DISK_Stop(), 0);
    }
    DISK_RegisterDeleteFileCallback(nullptr, 0);
    DISK_Done();
    EXPECT_EQ(CThreadBox::LiveThreads(), threadsBefore) << "no worker was left running";
    EXPECT_EQ(control.stop, -1);
    EXPECT_EQ(control.start, -1);
    EXPECT_EQ(control.init, 0);
    EXPECT_EQ(control.selectedAfter, manager) << "neither Done nor Init changed the selection";
  }
}

#ifdef _WIN32
// The DLL as a host loads it, with its own instances over the real drives: the decorated
// Init called with mode 256 selects the single-disk manager, with 257 the per-key one.
TEST(ManagerExportsDll, TheModeIsItsLowestByteThroughTheDecoratedExports) {
  testing::LoadedLibrary dll(DISKSPACE_LIBRARY_NAME);
  ASSERT_TRUE(dll.ok()) << dll.error();
  const diskspace_tool::DiskLibrary& disk = dll.exports();
  auto init = reinterpret_cast<InitWithWideMode>(reinterpret_cast<void (*)()>(disk.DISK_Init));
  EXPECT_EQ(disk.DISK_GetCurrentDisk(1), -100);
  for (int32_t mode : {256, 257}) {
    SCOPED_TRACE(mode);
    // Thresholds of 0: every drive with a megabyte free has room.
    ASSERT_EQ(init(mode, 0, 0, "HI", 2), 0);
    EXPECT_EQ(disk.DISK_GetCurrentDisk(disk.DISK_GetDiskKey()), 'H');
    EXPECT_EQ(disk.DISK_GetCurrentDisk(disk.DISK_GetDiskKey()), mode == 256 ? 'H' : 'I');
    disk.DISK_Done();
  }
  EXPECT_EQ(disk.DISK_GetCurrentDisk(1), -100);
  dll.Unload();
}
#endif

}  // namespace
}  // namespace diskspace
