// Ctrl+C (and, on Linux, SIGTERM) for the sub-commands that run until interrupted: the
// handler only raises a flag; the sub-command notices it and stops the library cleanly.
#ifndef DISKSPACE_TOOLS_HOST_INTERRUPT_H_
#define DISKSPACE_TOOLS_HOST_INTERRUPT_H_

#include <chrono>

namespace diskspace_tool {

void InstallInterruptHandler();
bool Interrupted();
// How many interrupts came, and the name of the first ("SIGTERM", "SIGINT", "Ctrl+C").
int InterruptCount();
const char* FirstInterruptName();
// The exit code of a program that ends for the first interrupt, as a shell reports a process
// that a signal ended: 128 + the signal (130 for Ctrl+C, 143 for SIGTERM); 130 on Windows.
int InterruptExitCode();
// Sleeps for `duration`, or less once interrupted; true when interrupted.
bool SleepUnlessInterrupted(std::chrono::milliseconds duration);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_INTERRUPT_H_
