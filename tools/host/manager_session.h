// One selected manager for the length of a sub-command: DISK_Init on construction, with the
// drive letters checked against the fixed drives that the manager found, and DISK_Stop and
// DISK_Done when it goes.
#ifndef DISKSPACE_TOOLS_HOST_MANAGER_SESSION_H_
#define DISKSPACE_TOOLS_HOST_MANAGER_SESSION_H_

#include <cstdint>
#include <functional>
#include <string>

#include "host/library.h"

namespace diskspace_tool {

enum class ManagerMode { kSingleDisk, kPerKey };

// "single" or "per-key"; throws UsageError for anything else.
ManagerMode ParseMode(const std::string& text);
const char* ModeName(ManagerMode mode);  // "single-disk" or "per-key"

class ManagerSession {
 public:
  // Throws UsageError, after releasing the manager, when a letter is not one of the fixed
  // drives that the manager manages (the library would drop it without a word), saying for
  // each why it is none; `lettersFrom` ("FILE:LINE: letters"), when given, begins the message,
  // and `mapName` names a drive map that reached the library through DISKSPACE_DRIVES.
  ManagerSession(DiskLibrary& disk, ManagerMode mode, uint32_t cleanupMB, uint32_t reserveMB,
                 const std::string& letters, const std::string& lettersFrom = std::string(),
                 const std::string& mapName = std::string());
  ~ManagerSession();
  ManagerSession(const ManagerSession&) = delete;
  ManagerSession& operator=(const ManagerSession&) = delete;

  const std::string& fixedDrives() const { return fixed_; }
  const std::string& sequence() const { return sequence_; }

  // Stops the worker threads; true when DISK_Stop returned within `limitSeconds`. A stop
  // that does not return is a fault of the library: the caller reports it and ends the
  // process. `whileWaiting`, when given, runs every 100 ms of the wait on the calling thread.
  bool Stop(double limitSeconds, double* seconds,
            const std::function<void()>& whileWaiting = std::function<void()>());

 private:
  DiskLibrary& disk_;
  std::string fixed_;
  std::string sequence_;
  bool stopped_ = false;
};

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_MANAGER_SESSION_H_
