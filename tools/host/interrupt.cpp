/*
 * Records interrupts in three atomics that the handler writes and the rest of the program polls.
 * Nothing is stopped here: callers must ask Interrupted or sleep through SleepUnlessInterrupted,
 * and end with InterruptExitCode.
 */
#include "host/interrupt.h"

#include <algorithm>
#include <atomic>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace diskspace_tool {
namespace {

std::atomic<bool> g_interrupted{false};
std::atomic<int> g_count{0};
std::atomic<int> g_first{0};

// Only the first call finds 0 and stores `what`: SIGINT then SIGTERM leaves SIGINT and a count of
// 2. The flag is set last, so whoever sees it also finds the name and the count.
void Count(int what) {
  int none = 0;
  g_first.compare_exchange_strong(none, what);
  g_count.fetch_add(1);
  g_interrupted.store(true);
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // Any value but 0 will do, as Windows reports one name for all three events.
    Count(1);
    return TRUE;
  }
  return FALSE;
}
#else
extern "C" void OnSignal(int signal) { Count(signal); }
#endif

}  // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // A call that the signal interrupts goes on: a write to a full pipe must not lose the line
  // that reports a deleted file.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

bool Interrupted() { return g_interrupted.load(); }

int InterruptCount() { return g_count.load(); }

const char* FirstInterruptName() {
#ifdef _WIN32
  return g_first.load() != 0 ? "Ctrl+C" : "";
#else
  switch (g_first.load()) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "";
  }
#endif
}

int InterruptExitCode() {
#ifdef _WIN32
  return 130;
#else
  const int signal = g_first.load();
  // SIGINT, 2, gives 130 and SIGTERM, 15, gives 143; without a signal it is 130.
  return 128 + (signal != 0 ? signal : SIGINT);
#endif
}

bool SleepUnlessInterrupted(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!Interrupted()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // Short slices bound the delay in noticing an interrupt: 120 ms sleeps about 50, 50 and 20.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        until - now, std::chrono::milliseconds(50)));
  }
  return true;
}

}  // namespace diskspace_tool
