/*
 * Runs one paced writer on its own thread: it waits for the next due time, asks the library for a
 * drive, writes a file and records the outcome in the ledger. Start launches the loop, the
 * caller's stop flag ends it, and Join waits for it. Progress is published through atomics, so
 * other threads can read it during the run.
 */
#include "soak/writer.h"

#include <chrono>
#include <string>

#include "soak/file_write.h"

namespace diskspace_tool {
namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRetryAfterNoDrive = std::chrono::milliseconds(100);
constexpr auto kMostLate = std::chrono::milliseconds(500);  // later than this: no catching up

// Sleeps until `until`, in short steps so that a stop is seen; false once stopped.
bool SleepUntil(Clock::time_point until, const std::atomic<bool>* stop) {
  // The flag is tested before the time, so a stop wins over a write that is already due.
  while (!stop->load()) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
  return false;
}

}  // namespace

Writer::Writer(const DiskLibrary& disk, Ledger& ledger, DayClock& clock,
               const Recording& recording, const WriterPlan& plan)
    : disk_(disk), ledger_(ledger), clock_(clock), recording_(recording), plan_(plan) {}

// Waits for the thread, so the stop flag must be set before destruction or this blocks.
Writer::~Writer() { Join(); }

// The flag and the objects passed to the constructor are used by the thread and must outlive it.
void Writer::Start(const std::atomic<bool>* stop) {
  thread_ = std::thread([this, stop] { Run(stop); });
}

void Writer::Join() {
  if (thread_.joinable()) thread_.join();
}

void Writer::WriteOne(char drive, uint64_t number) {
  const uint32_t day = clock_.Take(plan_.fileBytes);
  const std::string path = recording_.LibraryPath(drive, plan_.index, day, number);
  // The file is entered before it is created, and each outcome below closes that entry as written
  // or abandoned.
  const std::size_t id = ledger_.Begin(drive, path, day, plan_.fileBytes);
  disk_.DISK_CreateDirectoryByFileName(path.c_str());
  std::string error;
  switch (WriteNewFile(recording_.HostPath(drive, plan_.index, day, number), plan_.fileBytes, &error)) {
    case WriteOutcome::kWritten:
      ledger_.Written(id);
      stats_.files.fetch_add(1);
      stats_.bytes.fetch_add(plan_.fileBytes);
      return;
    case WriteOutcome::kNoSpace:
      ledger_.Abandoned(id);
      stats_.noSpace.fetch_add(1);
      ledger_.Note("no space on " + std::string(1, drive) + ", which the library had handed out: " +
                   error);
      return;
    case WriteOutcome::kFailed:
      ledger_.Abandoned(id);
      stats_.failures.fetch_add(1);
      ledger_.Note("a write failed: " + error);
      return;
  }
}

void Writer::Run(const std::atomic<bool>* stop) {
  const int32_t key = plan_.ownKey ? disk_.DISK_GetDiskKey() : 0;
  stats_.key.store(key);
  // The time one file should take: 1000000 bytes at 2000000 per second is half a second. The rate
  // must not be zero.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(plan_.fileBytes) / plan_.bytesPerSecond));
  // With 4 writers and a one-second interval, the first files are due at 0, 250, 500 and 750 ms.
  Clock::time_point next = Clock::now() + interval * (plan_.index - 1) / plan_.writers;
  uint64_t number = 0;
  bool waiting = false;
  while (SleepUntil(next, stop)) {
    const int32_t drive = disk_.DISK_GetCurrentDisk(key);
    if (drive <= 0) {
      // Only the first miss in a row is counted and noted; the retries that follow belong to the
      // same wait.
      if (!waiting) {
        stats_.waits.fetch_add(1);
        ledger_.Note("writer " + std::to_string(plan_.index) + " found no drive with room");
      }
      waiting = true;
      next = Clock::now() + kRetryAfterNoDrive;
      continue;
    }
    waiting = false;
    stats_.drive.store(static_cast<char>(drive));
    WriteOne(static_cast<char>(drive), ++number);
    // The due time advances from the schedule, not from the end of the write, so short delays are
    // made up.
    next += interval;
    // At 600 ms late the schedule restarts from now; at 400 ms the next files follow at once until
    // it is caught up.
    if (Clock::now() - next > kMostLate) next = Clock::now();
  }
  // Reached only after a stop, and only a key obtained above is given back.
  if (plan_.ownKey) disk_.DISK_ReleaseDiskKey(key);
}

}  // namespace soak
}  // namespace diskspace_tool
