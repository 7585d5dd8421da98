// CThreadBox on real threads, through a platform that counts events, joins and releases and
// that can refuse a thread or an event: start and stop, a run that ends by itself, a thread
// that cannot be created, an event that cannot be created (the polled fallback), and a
// procedure that ignores its run flag (left to finish on its own, never killed).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/faulty_platform.h"
#include "manager/CThreadBox.h"
#include "test_manager.h"

namespace diskspace {
namespace {

using testing::FaultyPlatform;
using testing::MillisecondsSince;
using testing::WaitUntil;
using RunFlagPtr = std::atomic<int32_t>*;

// What a procedure saw, written on the box's thread and read by the test.
struct Probe {
  std::atomic<int> entered{0};
  std::atomic<RunFlagPtr> runFlag{nullptr};
  std::atomic<WakeEvent*> wake{nullptr};
  std::atomic<void*> context{nullptr};
  std::atomic<int32_t> runAtEntry{-1};
  std::atomic<int32_t> lastRun{-1};
  std::atomic<int> wakes{0};
  std::atomic<bool> signalledAtEntry{false};
  std::atomic<bool> hasPlatformEvent{false};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  std::atomic<int> phase{0};
  std::atomic<long long> timedWaitMs{-1};
  std::atomic<bool> timedWaitWoken{true};
  std::atomic<int> pausesAtStart{0};
  std::atomic<int> pausesAfterTimedWait{0};
  FaultyPlatform* platform = nullptr;
};

void Record(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Probe* probe = static_cast<Probe*>(context);
  probe->runFlag = runFlag;
  probe->wake = wake;
  probe->context = context;
  probe->runAtEntry = runFlag->load();
  probe->hasPlatformEvent = wake != nullptr && wake->HasPlatformEvent();
  probe->entered.fetch_add(1);
}

// Returns at once.
void ReturnAtOnce(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Record(runFlag, wake, context);
  static_cast<Probe*>(context)->returned = true;
}

// Looks whether the event was left signalled, then returns.
void PeekEventAndReturn(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  static_cast<Probe*>(context)->signalledAtEntry = wake->Wait(0, nullptr);
  ReturnAtOnce(runFlag, wake, context);
}

// Waits on its event until its run flag reads 0, counting the wakes that leave it running.
void WaitForStop(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Record(runFlag, wake, context);
  Probe* probe = static_cast<Probe*>(context);
  while (runFlag->load() != 0) {
    if (wake->Wait(kWaitForever, runFlag) && runFlag->load() != 0) probe->wakes.fetch_add(1);
  }
  probe->lastRun = runFlag->load();
  probe->returned = true;
}

// Keeps running until the test releases it, whatever its run flag says, and keeps using its
// run flag and its wake event all the while.
void IgnoreRunFlag(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Record(runFlag, wake, context);
  Probe* probe = static_cast<Probe*>(context);
  while (!probe->release.load()) {
    probe->lastRun = runFlag->load();
    if (wake->Wait(2, nullptr)) probe->wakes.fetch_add(1);
  }
  probe->lastRun = runFlag->load();
  probe->returned = true;
}

// Waits 2 ms at a time on its event until its run flag reads 0, counting the wakes.
void PollShortWaits(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Record(runFlag, wake, context);
  Probe* probe = static_cast<Probe*>(context);
  while (runFlag->load() != 0) {
    if (wake->Wait(2, nullptr) && runFlag->load() != 0) probe->wakes.fetch_add(1);
  }
  probe->returned = true;
}

// For a box whose event could not be made: a timed wait, a wake, then a wait for the stop.
void FallbackSteps(RunFlagPtr runFlag, WakeEvent* wake, void* context) {
  Record(runFlag, wake, context);
  Probe* probe = static_cast<Probe*>(context);
  probe->pausesAtStart = probe->platform->PauseCount();
  const testing::Clock::time_point start = testing::Clock::now();
  probe->timedWaitWoken = wake->Wait(300, runFlag);
  probe->timedWaitMs = MillisecondsSince(start);
  probe->pausesAfterTimedWait = probe->platform->PauseCount();
  probe->phase = 1;
  if (wake->Wait(kWaitForever, runFlag)) probe->wakes.fetch_add(1);
  probe->phase = 2;
  while (runFlag->load() != 0) wake->Wait(kWaitForever, runFlag);
  probe->phase = 3;
  probe->returned = true;
}

// FallbackSteps' timed wait of 300 ms waited its time, in sleeps rather than a busy loop.
void ExpectTheTimedWaitTookItsTimeInPolls(const Probe& probe) {
  EXPECT_FALSE(probe.timedWaitWoken.load());
  EXPECT_GE(probe.timedWaitMs.load(), 290);
  const int pauses = probe.pausesAfterTimedWait.load() - probe.pausesAtStart.load();
  EXPECT_GE(pauses, 1);
  EXPECT_LE(pauses, 60) << "polls of about 10 ms, not a spin";
}

// A box that stops its thread when it goes, so that a failed assertion leaves no thread
// running on a probe that is gone. Probes are declared before their box.
struct Box : CThreadBox {
  using CThreadBox::CThreadBox;
  ~Box() override { StopThread(); }
};

class ThreadBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = CThreadBox::LiveThreads(); }
  void TearDown() override {
    EXPECT_TRUE(WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; }))
        << "a thread of this test is still running";
  }
  // Starts FallbackSteps on `box`; true once its timed wait is over.
  bool RanTheTimedWaitOfFallbackSteps(Box& box, Probe& probe) {
    probe.platform = &platform_;
    return box.StartThread(FallbackSteps, &probe) == 0 &&
           WaitUntil([&] { return probe.phase.load() == 1; });
  }
  bool NoThreadOfThisTest() {
    return WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; });
  }

  FaultyPlatform platform_;
  int liveBefore_ = 0;
};

TEST_F(ThreadBoxTest, TheProductStopWaitIsSixtySeconds) {
  Probe probe;
  Probe second;
  Probe third;
  EXPECT_EQ(CThreadBox::kStopWaitMilliseconds, 60000u);
  Box box(platform_);
  ASSERT_EQ(box.StartThread(WaitForStop, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.Joins(), 1);
  EXPECT_EQ(platform_.LastJoinWait(), 60000u) << "no test setting is in force";

  {
    const testing::ScopedStopWait shortened(250);
    ASSERT_EQ(box.StartThread(WaitForStop, &second), 0);
    EXPECT_EQ(box.StopThread(), 0);
    EXPECT_EQ(platform_.LastJoinWait(), 250u);
  }
  ASSERT_EQ(box.StartThread(WaitForStop, &third), 0);
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.LastJoinWait(), 60000u) << "the guard put the product's value back";
}

TEST_F(ThreadBoxTest, RunsTheProcedureWithItsRunFlagEventAndContext) {
  Probe probe;
  Box box(platform_);
  EXPECT_TRUE(box.IsStopped());
  EXPECT_FALSE(box.HasWakeEvent());
  box.Prepare();
  ASSERT_EQ(box.StartThread(WaitForStop, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
  EXPECT_FALSE(box.IsStopped());
  EXPECT_TRUE(box.HasWakeEvent());
  EXPECT_EQ(probe.runAtEntry.load(), 1);
  EXPECT_NE(probe.runFlag.load(), nullptr);
  ASSERT_NE(probe.wake.load(), nullptr);
  EXPECT_TRUE(probe.hasPlatformEvent.load());
  EXPECT_EQ(probe.context.load(), &probe);
  EXPECT_EQ(platform_.ThreadsCreated(), 1);
  EXPECT_EQ(platform_.EventsCreated(), 1);
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_ + 1);

  box.Prepare();  // bookkeeping only, in any state
  EXPECT_FALSE(box.IsStopped());

  // Wake reaches the procedure and leaves it running.
  box.Wake();
  ASSERT_TRUE(WaitUntil([&] { return probe.wakes.load() == 1; }));
  EXPECT_FALSE(probe.returned.load());

  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_LT(MillisecondsSince(start), 5000) << "the stop reached the waiting procedure at once";
  EXPECT_TRUE(probe.returned.load()) << "StopThread returned only once the procedure had";
  EXPECT_EQ(probe.lastRun.load(), 0);
  EXPECT_TRUE(box.IsStopped());
  EXPECT_FALSE(box.HasWakeEvent());
  EXPECT_EQ(platform_.ThreadsReleased(), 1);
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 1; }));
  EXPECT_TRUE(NoThreadOfThisTest());
}

TEST_F(ThreadBoxTest, StartOnARunningBoxStartsNothing) {
  Probe first;
  Probe second;
  Box box(platform_);
  ASSERT_EQ(box.StartThread(WaitForStop, &first), 0);
  ASSERT_TRUE(WaitUntil([&] { return first.entered.load() == 1; }));
  EXPECT_EQ(box.StartThread(WaitForStop, &second), 0);
  EXPECT_EQ(platform_.ThreadsCreated(), 1);
  EXPECT_EQ(platform_.EventsCreated(), 1);
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(second.entered.load(), 0) << "the second procedure never runs";
  EXPECT_EQ(first.lastRun.load(), 0);
}

TEST_F(ThreadBoxTest, StopOnANeverStartedBoxDoesNothing) {
  Box box(platform_);
  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_LT(MillisecondsSince(start), 1000);
  box.Close();
  EXPECT_EQ(platform_.Joins(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 0);
  EXPECT_EQ(platform_.EventsReleased(), 0);
  EXPECT_EQ(platform_.Signals(), 0);
  EXPECT_TRUE(box.IsStopped());
}

TEST_F(ThreadBoxTest, StopAfterTheProcedureReturnedReleasesWithoutWaiting) {
  Probe probe;
  Box box(platform_);
  ASSERT_EQ(box.StartThread(ReturnAtOnce, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return box.IsStopped(); })) << "Finished once it returned";
  EXPECT_TRUE(box.HasWakeEvent()) << "a finished box keeps its event until StopThread";
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.Joins(), 0) << "a thread that ended by itself is not waited for";
  EXPECT_EQ(platform_.Signals(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 1);
  EXPECT_EQ(platform_.EventsReleased(), 1);
  EXPECT_FALSE(box.HasWakeEvent());

  // Close afterwards finds nothing left to release.
  box.Close();
  EXPECT_EQ(platform_.EventsReleased(), 1);
  EXPECT_EQ(platform_.ThreadsReleased(), 1);
}

TEST_F(ThreadBoxTest, StartStopStartAgainMakesANewEvent) {
  Probe first;
  Probe second;
  Box box(platform_);
  ASSERT_EQ(box.StartThread(WaitForStop, &first), 0);
  ASSERT_TRUE(WaitUntil([&] { return first.entered.load() == 1; }));
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 1) << "the first run's thread handle is closed";
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 1; }))
      << "the first run's event is closed";

  ASSERT_EQ(box.StartThread(WaitForStop, &second), 0);
  ASSERT_TRUE(WaitUntil([&] { return second.entered.load() == 1; }));
  EXPECT_EQ(platform_.EventsCreated(), 2) << "the second run gets a new event";
  EXPECT_EQ(platform_.ThreadsCreated(), 2);
  EXPECT_EQ(second.runAtEntry.load(), 1);
  EXPECT_TRUE(second.hasPlatformEvent.load());
  box.Wake();
  ASSERT_TRUE(WaitUntil([&] { return second.wakes.load() == 1; }));
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 2);
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 2; }));
}

TEST_F(ThreadBoxTest, StartAfterARunEndedByItselfClosesTheOldHandle) {
  Probe first;
  Probe second;
  Box box(platform_);
  ASSERT_EQ(box.StartThread(ReturnAtOnce, &first), 0);
  ASSERT_TRUE(WaitUntil([&] { return box.IsStopped(); }));
  ASSERT_EQ(box.StartThread(WaitForStop, &second), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 1) << "the Finished run's handle went first";
  ASSERT_TRUE(WaitUntil([&] { return second.entered.load() == 1; }));
  EXPECT_EQ(platform_.ThreadsCreated(), 2);
  EXPECT_NE(second.runFlag.load(), first.runFlag.load()) << "a run flag of its own";
  EXPECT_EQ(second.runAtEntry.load(), 1);
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 2);
}

TEST_F(ThreadBoxTest, RequestStopClearsTheRunFlagAndWakesWithoutWaiting) {
  Probe probe;
  Box box(platform_);
  ASSERT_EQ(box.StartThread(WaitForStop, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
  box.RequestStop();
  EXPECT_EQ(platform_.Signals(), 1);
  EXPECT_EQ(platform_.Joins(), 0) << "RequestStop does not wait";
  ASSERT_TRUE(WaitUntil([&] { return probe.returned.load(); }));
  EXPECT_EQ(probe.lastRun.load(), 0);
  EXPECT_EQ(probe.wakes.load(), 0);
  ASSERT_TRUE(WaitUntil([&] { return box.IsStopped(); }));
  EXPECT_EQ(box.StopThread(), 0);
  box.Close();
  EXPECT_EQ(platform_.ThreadsReleased(), 1);
  EXPECT_EQ(platform_.EventsReleased(), 1);
}

TEST_F(ThreadBoxTest, RequestStopOnAnIdleOrFinishedBoxDoesNothing) {
  Probe first;
  Probe second;
  Box box(platform_);
  box.RequestStop();  // Idle, never started
  EXPECT_EQ(platform_.Signals(), 0);

  ASSERT_EQ(box.StartThread(ReturnAtOnce, &first), 0);
  ASSERT_TRUE(WaitUntil([&] { return box.IsStopped(); }));
  box.RequestStop();  // Finished
  EXPECT_EQ(platform_.Signals(), 0) << "not even the event is signalled";

  // The next run reuses the Finished run's event: it was left unsignalled.
  ASSERT_EQ(box.StartThread(PeekEventAndReturn, &second), 0);
  ASSERT_TRUE(WaitUntil([&] { return second.returned.load(); }));
  EXPECT_EQ(platform_.EventsCreated(), 1);
  EXPECT_FALSE(second.signalledAtEntry.load());
  ASSERT_TRUE(WaitUntil([&] { return box.IsStopped(); }));
  EXPECT_EQ(box.StopThread(), 0);

  box.RequestStop();  // Idle again after StopThread
  EXPECT_EQ(platform_.Signals(), 0);
}

TEST_F(ThreadBoxTest, AThreadThatCannotBeCreatedLeavesTheBoxIdle) {
  Probe probe;
  Box box(platform_);
  platform_.FailNextThreads(1);
  EXPECT_EQ(box.StartThread(WaitForStop, &probe), -1);
  EXPECT_TRUE(box.IsStopped());
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_);
  EXPECT_EQ(platform_.EventsCreated(), 1);
  EXPECT_TRUE(box.HasWakeEvent()) << "the event made for the run stays with the box";
  box.RequestStop();
  EXPECT_EQ(platform_.Signals(), 0) << "nothing runs, so nothing is asked to stop";

  // The next start succeeds and reuses that event.
  ASSERT_EQ(box.StartThread(WaitForStop, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
  EXPECT_EQ(probe.runAtEntry.load(), 1);
  EXPECT_EQ(platform_.EventsCreated(), 1);
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_EQ(probe.lastRun.load(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 1) << "only the thread that was made had a handle";
}

TEST_F(ThreadBoxTest, AnEventThatCannotBeCreatedStillPacesWakesAndStops) {
  Probe probe;
  Probe second;
  platform_.FailEvents(true);
  Box box(platform_);
  ASSERT_TRUE(RanTheTimedWaitOfFallbackSteps(box, probe));
  EXPECT_EQ(platform_.EventsCreated(), 0);
  ASSERT_NE(probe.wake.load(), nullptr) << "a procedure is never handed a null wake event";
  EXPECT_FALSE(probe.hasPlatformEvent.load());
  EXPECT_TRUE(box.HasWakeEvent());

  ExpectTheTimedWaitTookItsTimeInPolls(probe);

  // A wake still arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.phase.load(), 1) << "a wait without a limit keeps waiting";
  box.Wake();
  ASSERT_TRUE(WaitUntil([&] { return probe.phase.load() == 2; }, std::chrono::seconds(2)));
  EXPECT_EQ(probe.wakes.load(), 1);

  // A stop is seen within one poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_EQ(probe.phase.load(), 3);
  EXPECT_TRUE(box.IsStopped());

  // The next run tries again and gets a real event.
  platform_.FailEvents(false);
  ASSERT_EQ(box.StartThread(WaitForStop, &second), 0);
  ASSERT_TRUE(WaitUntil([&] { return second.entered.load() == 1; }));
  EXPECT_TRUE(second.hasPlatformEvent.load());
  EXPECT_EQ(box.StopThread(), 0);
}

// An event whose waits fail (they return at once, unsignalled): a failed wait is never taken
// for a wake, and never makes a loop of the procedure spin.
TEST_F(ThreadBoxTest, AWaitThatFailsIsNoWakeAndNeverSpins) {
  Probe probe;
  platform_.FailWaits(true);
  Box box(platform_);
  ASSERT_TRUE(RanTheTimedWaitOfFallbackSteps(box, probe));
  EXPECT_TRUE(probe.hasPlatformEvent.load()) << "the event was made; its waits fail";
  ExpectTheTimedWaitTookItsTimeInPolls(probe);

  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe.phase.load(), 1) << "a wait without a limit that fails keeps waiting";
  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_LT(MillisecondsSince(start), 1000) << "the stop is seen within one poll";
  EXPECT_EQ(probe.phase.load(), 3);
  EXPECT_EQ(probe.wakes.load(), 0);
}

TEST_F(ThreadBoxTest, AFallbackWakeReachesShortTimedWaits) {
  Probe probe;
  platform_.FailEvents(true);
  Box box(platform_);
  ASSERT_EQ(box.StartThread(PollShortWaits, &probe), 0);
  ASSERT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.wakes.load(), 0) << "no wake out of nothing";
  box.Wake();
  EXPECT_TRUE(WaitUntil([&] { return probe.wakes.load() == 1; }, std::chrono::seconds(2)));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(probe.wakes.load(), 1) << "one wake is taken once";
  EXPECT_EQ(box.StopThread(), 0);
  EXPECT_TRUE(probe.returned.load());
}

TEST_F(ThreadBoxTest, AProcedureThatIgnoresItsRunFlagIsLeftToFinishNeverRevived) {
  Probe stubborn;
  Probe fresh;
  std::optional<testing::ScopedStopWait> stopWait(300);
  auto box = std::make_unique<CThreadBox>(platform_);
  // Should an assertion end the test early, the abandoned thread is let go and waited for
  // before its probe goes.
  testing::Finally letGo([&] {
    stubborn.release = true;
    if (box) box->StopThread();
    WaitUntil([&] { return CThreadBox::LiveThreads() == liveBefore_; });
  });
  ASSERT_EQ(box->StartThread(IgnoreRunFlag, &stubborn), 0);
  ASSERT_TRUE(WaitUntil([&] { return stubborn.entered.load() == 1; }));

  const testing::Clock::time_point start = testing::Clock::now();
  EXPECT_EQ(box->StopThread(), 0);
  const long long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 280) << "it waited the stop wait";
  EXPECT_LT(waited, 5000) << "and then returned";
  EXPECT_EQ(platform_.LastJoinWait(), 300u);
  EXPECT_TRUE(box->IsStopped()) << "the box is Idle afterwards";
  EXPECT_FALSE(box->HasWakeEvent());
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_ + 1) << "the thread was not killed";
  EXPECT_FALSE(stubborn.returned.load());
  EXPECT_TRUE(WaitUntil([&] { return stubborn.lastRun.load() == 0; }))
      << "it sees its run flag cleared";

  // A new run: a flag and an event of its own; the abandoned thread keeps its cleared flag.
  ASSERT_EQ(box->StartThread(WaitForStop, &fresh), 0);
  ASSERT_TRUE(WaitUntil([&] { return fresh.entered.load() == 1; }));
  EXPECT_EQ(fresh.runAtEntry.load(), 1);
  EXPECT_NE(fresh.runFlag.load(), stubborn.runFlag.load());
  EXPECT_NE(fresh.wake.load(), stubborn.wake.load());
  EXPECT_EQ(platform_.EventsCreated(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stubborn.lastRun.load(), 0) << "the new start never revives the old thread";
  EXPECT_EQ(stubborn.runFlag.load()->load(), 0);

  const int stubbornWakes = stubborn.wakes.load();
  box->Wake();
  ASSERT_TRUE(WaitUntil([&] { return fresh.wakes.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(stubborn.wakes.load(), stubbornWakes) << "the new run's event is not the old one's";

  // The new run stops at once; then the box goes away while the old thread still runs on
  // its own flag and event (the sanitizers see any use of what the box freed).
  stopWait.reset();
  const testing::Clock::time_point second = testing::Clock::now();
  EXPECT_EQ(box->StopThread(), 0);
  EXPECT_LT(MillisecondsSince(second), 5000);
  box->Close();
  box.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(CThreadBox::LiveThreads(), liveBefore_ + 1);
  EXPECT_FALSE(stubborn.returned.load());

  stubborn.release = true;
  EXPECT_TRUE(NoThreadOfThisTest()) << "the abandoned thread ends on its own";
  EXPECT_TRUE(stubborn.returned.load());
  EXPECT_EQ(stubborn.lastRun.load(), 0);
  EXPECT_EQ(platform_.ThreadsReleased(), 2);
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 2; }))
      << "the abandoned run's event goes when its thread lets go of it";
}

TEST_F(ThreadBoxTest, ManyRunsWithWakesFromOtherThreadsLeakNothing) {
  Box box(platform_);
  std::atomic<bool> done{false};
  std::vector<std::thread> wakers;
  for (int i = 0; i < 3; ++i) {
    wakers.emplace_back([&] {
      while (!done.load()) {
        box.Wake();  // any thread may wake, in any state of the box
        std::this_thread::yield();
      }
    });
  }
  for (int run = 0; run < 100; ++run) {
    Probe probe;
    ASSERT_EQ(box.StartThread(WaitForStop, &probe), 0);
    if (run % 2 == 0) {
      EXPECT_TRUE(WaitUntil([&] { return probe.entered.load() == 1; }));
    }
    if (run % 3 == 0) box.RequestStop();
    EXPECT_EQ(box.StopThread(), 0);
    if (run % 5 == 0) box.Close();
    EXPECT_TRUE(box.IsStopped());
    if (probe.entered.load() == 1) {
      EXPECT_TRUE(probe.returned.load());
    }
  }
  done = true;
  for (std::thread& waker : wakers) waker.join();
  EXPECT_TRUE(NoThreadOfThisTest());
  EXPECT_EQ(platform_.ThreadsCreated(), 100);
  EXPECT_EQ(platform_.ThreadsReleased(), 100);
  EXPECT_EQ(platform_.EventsCreated(), 100);
  EXPECT_TRUE(WaitUntil([&] { return platform_.EventsReleased() == 100; }));
}

}  // namespace
}  // namespace diskspace
