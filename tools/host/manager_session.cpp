/*
 * Ties the library's selected manager to the lifetime of an object. The constructor initialises
 * the manager, reads the fixed drives it found, checks the requested letters against them and
 * records the disk sequence. Stop can end the workers early under a time limit, and the flag it
 * sets tells the destructor whether DISK_Stop is still due before DISK_Done.
 */
#include "host/manager_session.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "host/args.h"
#include "host/drives.h"
#include "host/values.h"

namespace diskspace_tool {

ManagerMode ParseMode(const std::string& text) {
  if (text == "single") return ManagerMode::kSingleDisk;
  if (text == "per-key") return ManagerMode::kPerKey;
  throw UsageError("--mode is single or per-key, not '" + text + "'");
}

const char* ModeName(ManagerMode mode) {
  return mode == ManagerMode::kSingleDisk ? "single-disk" : "per-key";
}

ManagerSession::ManagerSession(DiskLibrary& disk, ManagerMode mode, uint32_t cleanupMB,
                               uint32_t reserveMB, const std::string& letters,
                               const std::string& lettersFrom, const std::string& mapName)
    : disk_(disk) {
  disk_.DISK_Init(mode == ManagerMode::kSingleDisk ? 0 : 1, cleanupMB, reserveMB, letters.data(),
             static_cast<int32_t>(letters.size()));
  fixed_ = ReadSystemDiskList(disk_);
  std::string unknown, reasons;
  for (char letter : letters) {
    // The second test reports a repeated letter once: "XXY" gives one reason for X and one for Y.
    if (fixed_.find(letter) == std::string::npos && unknown.find(letter) == std::string::npos) {
      unknown += letter;
      reasons += (reasons.empty() ? "" : "; ") + std::string(1, letter) +
                 " is no drive: " + WhyNotADrive(disk_, fixed_, letter, mapName);
    }
  }
  if (!unknown.empty()) {
    // A constructor that throws gets no destructor call, so the manager is released here. It
    // happens after the reasons are gathered, since WhyNotADrive uses the library.
    disk_.DISK_Done();
    throw UsageError((lettersFrom.empty() ? "" : lettersFrom + ": ") + reasons);
  }
  sequence_ = ReadDiskSequence(disk_);
}

ManagerSession::~ManagerSession() {
  if (!stopped_) disk_.DISK_Stop();
  disk_.DISK_Done();
}

bool ManagerSession::Stop(double limitSeconds, double* seconds,
                          const std::function<void()>& whileWaiting) {
  const auto start = std::chrono::steady_clock::now();
  // The stop runs on a thread of its own so that a stop that never returns is seen; that
  // thread is left behind then, and the caller ends the process.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> stopped = done->get_future();
  // The thread captures the library pointer and a shared promise, not the session, so the promise
  // survives if this function gives up first. The DiskLibrary itself must outlive the thread.
  DiskLibrary* disk = &disk_;
  std::thread([disk, done] {
    disk->DISK_Stop();
    done->set_value();
  }).detach();
  const auto limit = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(limitSeconds));
  bool returned = false;
  while (!returned && std::chrono::steady_clock::now() < limit) {
    // Waits in slices of 100 ms, the last cut to the limit: 0.25 s gives 100, 100 and 50. A limit
    // of zero or less skips the loop and returns false.
    const auto next = std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    returned = stopped.wait_until(next) == std::future_status::ready;
    if (!returned && whileWaiting) whileWaiting();
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // After a timeout this stays false, so a destructor run would call DISK_Stop again.
  stopped_ = returned;
  return returned;
}

}  // namespace diskspace_tool
