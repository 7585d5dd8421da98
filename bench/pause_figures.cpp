// How long the pauses of a removal last: Platform::Pause(1) within a span of pauses, as a
// tree removal takes them (on Windows a high-resolution timer, or the timer resolution
// raised), beside a plain Pause(1) outside one; prints the median, the 99th percentile and
// the longest of each, in milliseconds. Built natively and for Windows, where
// bench/wine_pause.sh runs it under Wine.
//
//   pause_figures [PAUSES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<double> TimePauses(diskspace::Platform& platform, int pauses) {
  std::vector<double> milliseconds;
  for (int i = 0; i < pauses; ++i) {
    const Clock::time_point start = Clock::now();
    platform.Pause(1);
    milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  return milliseconds;
}

void Print(const char* what, const std::vector<double>& sorted) {
  const std::size_t p99 = std::min(sorted.size() - 1, sorted.size() * 99 / 100);
  std::printf("%-34s median %.3f ms, 99th percentile %.3f ms, longest %.3f ms (%zu pauses)\n",
              what, sorted[sorted.size() / 2], sorted[p99], sorted.back(), sorted.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int asked = argc > 1 ? std::atoi(argv[1]) : 0;
  const int pauses = asked > 0 ? asked : 500;
  diskspace::Platform& platform = diskspace::Platform::Default();
  std::vector<double> inSpan;
  {
    const diskspace::PauseSpan span(platform);
    inSpan = TimePauses(platform, pauses);
  }
  Print("pause of 1 ms in a removal:", inSpan);
  Print("pause of 1 ms outside a removal:", TimePauses(platform, pauses));
  return 0;
}
