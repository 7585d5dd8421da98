// CThreadBox owns one worker thread of a space manager: it starts the thread on a
// procedure, hands that procedure a run flag to poll and a wake event to wait on, and stops
// it again with a bounded join.
//
// A thread is never killed. A thread that outlives the stop wait (60000 ms) is left to
// finish on its own, and the box is Idle all the same. That is safe because every run owns
// its run flag, stopped flag and wake event in a record that the thread shares: the
// abandoned thread keeps seeing its own cleared run flag, a later StartThread makes a new
// record (it never revives the old thread, nor shares its flag or event with it), and
// Close and StopThread only let go of the box's share. The thread also keeps the library
// loaded until it ends (the platform's thread start sees to that).
//
// Threads: one controlling thread at a time calls StartThread, StopThread, RequestStop,
// Prepare and Close; Wake may come from any thread. The box's lock is held only briefly
// and never together with another lock.
#ifndef DISKSPACE_MANAGER_CTHREADBOX_H_
#define DISKSPACE_MANAGER_CTHREADBOX_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "manager/wake_event.h"
#include "platform/platform.h"
#include "platform/recursive_lock.h"

namespace diskspace {

// The procedure a box runs, on the box's thread: the address of its run flag (re-read at
// every check; the procedure returns soon after it reads 0), its wake event and the context
// given to StartThread. It is never handed a null wake event.
using BoxProc = void (*)(std::atomic<int32_t>* runFlag, WakeEvent* wakeEvent, void* context);

class CThreadBox {
 public:
  static constexpr uint32_t kStopWaitMilliseconds = 60000;

  explicit CThreadBox(Platform& platform);
  virtual ~CThreadBox();
  CThreadBox(const CThreadBox&) = delete;
  CThreadBox& operator=(const CThreadBox&) = delete;

  // Resets the bookkeeping before a first start.
  void Prepare();
  // 0 when the thread was started or already runs (then nothing changes), -1 when it
  // cannot be created (the box is Idle again).
  int StartThread(BoxProc proc, void* context);
  // Clears the run flag and signals the wake event, without waiting; nothing when no
  // thread runs.
  void RequestStop();
  // Signals the wake event if there is one.
  void Wake();
  // Stops the thread and waits for it (at most the stop wait), then lets go of the thread
  // and the event. Always 0.
  int StopThread();
  // Releases what the box keeps between runs. Called on a stopped box.
  void Close();

  // No thread of this box is running (Idle or Finished).
  bool IsStopped() const;
  bool HasWakeEvent() const;

  // Threads of all boxes whose procedure has not returned yet, abandoned ones included.
  static int LiveThreads();
  // True when called on a box's thread while its procedure runs, so also from a callback
  // that the procedure makes.
  static bool OnWorkerThread();
  // Tests only: shortens the stop wait (0 goes back to 60000 ms).
  static void SetStopWaitForTesting(uint32_t milliseconds);

 private:
  struct Run;
  static void ThreadEntry(void* handoff);
  // The list of runs whose procedure runs, for OnWorkerThread.
  static RecursiveLock& RunningLock();
  static void EnterRunning(Run& run);
  static void LeaveRunning(Run& run);
  static Run* s_running;
  static uint32_t StopWait();
  std::shared_ptr<WakeEvent> CurrentWakeEvent() const;

  Platform& m_platform;
  int32_t m_bPrepared = 0;
  ThreadHandle* m_hThread = nullptr;
  std::shared_ptr<WakeEvent> m_hWakeEvent;
  std::shared_ptr<Run> m_pRun;  // the run flag and stopped flag of the current or last run
  uint32_t m_dwThreadId = 0;
  int32_t m_bOwnEvent = 1;
  int32_t m_bNeverPrepared = 1;
  BoxProc m_pfnProc = nullptr;
  void* m_pContext = nullptr;
  char m_szName[260];
  void* m_pBuffer = nullptr;
  uint32_t m_nBufferLen = 0;
  uint32_t m_dwValue1 = 0;
  uint32_t m_dwValue2 = 0;
  uint32_t m_dwValue3 = 0;
  mutable RecursiveLock m_cs;
};

}  // namespace diskspace

#endif  // DISKSPACE_MANAGER_CTHREADBOX_H_
