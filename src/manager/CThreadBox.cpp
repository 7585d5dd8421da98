#include "manager/CThreadBox.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

namespace diskspace {
namespace {

std::atomic<int> g_liveThreads{0};
std::atomic<uint32_t> g_stopWaitForTesting{0};

}  // namespace

// What a run shares with its thread. The thread holds its own reference, so the record
// outlives the box's interest in it.
struct CThreadBox::Run {
  Run(BoxProc p, void* c, std::shared_ptr<WakeEvent> w)
      : proc(p), context(c), wake(std::move(w)) {}
  std::atomic<int32_t> bRun{1};
  std::atomic<int32_t> bStopped{0};
  const BoxProc proc;
  void* const context;
  const std::shared_ptr<WakeEvent> wake;
  // While the procedure runs: its thread, and the next run in the list of running ones.
  std::thread::id worker;
  Run* nextRunning = nullptr;
};

CThreadBox::Run* CThreadBox::s_running = nullptr;

RecursiveLock& CThreadBox::RunningLock() {
  // In static storage and never destroyed: a thread may still run while the process ends,
  // and making it allocates nothing, so it cannot fail on a worker thread.
  alignas(RecursiveLock) static unsigned char storage[sizeof(RecursiveLock)];
  static RecursiveLock* lock = new (storage) RecursiveLock();
  return *lock;
}

void CThreadBox::EnterRunning(Run& run) {
  run.worker = std::this_thread::get_id();
  std::lock_guard<RecursiveLock> hold(RunningLock());
  run.nextRunning = s_running;
  s_running = &run;
}

void CThreadBox::LeaveRunning(Run& run) {
  std::lock_guard<RecursiveLock> hold(RunningLock());
  for (Run** link = &s_running; *link != nullptr; link = &(*link)->nextRunning) {
    if (*link == &run) {
      *link = run.nextRunning;
      return;
    }
  }
}

bool CThreadBox::OnWorkerThread() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<RecursiveLock> hold(RunningLock());
  for (const Run* run = s_running; run != nullptr; run = run->nextRunning) {
    if (run->worker == self) return true;
  }
  return false;
}

CThreadBox::CThreadBox(Platform& platform) : m_platform(platform) {
  std::snprintf(m_szName, sizeof m_szName, "%s", "none");
}

CThreadBox::~CThreadBox() = default;

void CThreadBox::Prepare() {
  std::lock_guard<RecursiveLock> hold(m_cs);
  m_dwValue1 = m_dwValue2 = m_dwValue3 = 0;
  m_bNeverPrepared = 0;
  m_bOwnEvent = 1;
  m_bPrepared = 1;
}

int CThreadBox::StartThread(BoxProc proc, void* context) {
  if (!IsStopped()) return 0;
  m_pfnProc = proc;
  m_pContext = context;
  if (m_hThread != nullptr) {
    m_platform.ReleaseThread(m_hThread);
    m_hThread = nullptr;
  }

  std::shared_ptr<WakeEvent> wake;
  {
    std::lock_guard<RecursiveLock> hold(m_cs);
    if (!m_hWakeEvent && m_bOwnEvent) {
      // A failed creation leaves a wake event without a platform event: see WakeEvent.
      EventHandle* event = m_platform.NewEvent();
      try {
        m_hWakeEvent = std::make_shared<WakeEvent>(m_platform, event);
      } catch (...) {
        if (event != nullptr) m_platform.ReleaseEvent(event);
        throw;
      }
    }
    wake = m_hWakeEvent ? m_hWakeEvent : std::make_shared<WakeEvent>(m_platform, nullptr);
  }
  // Everything that may fail to allocate comes before the run is published: an allocation
  // failure passes out with the box still Idle.
  std::shared_ptr<Run> run = std::make_shared<Run>(proc, context, std::move(wake));
  auto handoff = std::make_unique<std::shared_ptr<Run>>(run);
  m_pRun = std::move(run);

  g_liveThreads.fetch_add(1);
  m_hThread = m_platform.NewThread(ThreadEntry, handoff.get(), &m_dwThreadId);
  if (m_hThread == nullptr) {
    g_liveThreads.fetch_sub(1);
    m_pRun->bRun.store(0);
    m_pRun.reset();  // Idle again; an event made above stays with the box
    return -1;
  }
  handoff.release();  // the thread owns it now
  return 0;
}

void CThreadBox::ThreadEntry(void* handoff) {
  std::shared_ptr<Run> run = std::move(*static_cast<std::shared_ptr<Run>*>(handoff));
  delete static_cast<std::shared_ptr<Run>*>(handoff);
  EnterRunning(*run);
  run->proc(&run->bRun, run->wake.get(), run->context);
  LeaveRunning(*run);
  run->bStopped.store(1);
  run.reset();
  g_liveThreads.fetch_sub(1);
}

void CThreadBox::RequestStop() {
  if (IsStopped()) return;
  m_pRun->bRun.store(0);
  m_pRun->wake->Set();
}

void CThreadBox::Wake() {
  if (std::shared_ptr<WakeEvent> wake = CurrentWakeEvent()) wake->Set();
}

int CThreadBox::StopThread() {
  if (!IsStopped()) {
    m_pRun->bRun.store(0);
    m_pRun->wake->Set();
    // A thread that does not end in time is left to finish on its own: killing it could
    // leave a lock held for good and a day half deleted.
    m_platform.JoinThread(m_hThread, StopWait());
  }
  m_pRun.reset();
  if (m_hThread != nullptr) {
    m_platform.ReleaseThread(m_hThread);
    m_hThread = nullptr;
  }
  std::lock_guard<RecursiveLock> hold(m_cs);
  if (m_hWakeEvent && m_bOwnEvent) m_hWakeEvent.reset();
  return 0;
}

void CThreadBox::Close() {
  std::lock_guard<RecursiveLock> hold(m_cs);
  m_bPrepared = 0;
  if (m_pBuffer != nullptr) {
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_nBufferLen = 0;
  }
  m_dwValue1 = m_dwValue2 = m_dwValue3 = 0;
  m_hWakeEvent.reset();
}

bool CThreadBox::IsStopped() const { return !m_pRun || m_pRun->bStopped.load() != 0; }

bool CThreadBox::HasWakeEvent() const { return CurrentWakeEvent() != nullptr; }

std::shared_ptr<WakeEvent> CThreadBox::CurrentWakeEvent() const {
  std::lock_guard<RecursiveLock> hold(m_cs);
  return m_hWakeEvent;
}

int CThreadBox::LiveThreads() { return g_liveThreads.load(); }

void CThreadBox::SetStopWaitForTesting(uint32_t milliseconds) {
  g_stopWaitForTesting.store(milliseconds);
}

uint32_t CThreadBox::StopWait() {
  uint32_t shortened = g_stopWaitForTesting.load();
  return shortened != 0 ? shortened : kStopWaitMilliseconds;
}

}  // namespace diskspace
