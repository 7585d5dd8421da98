// One writer thread of the simulated recorder. Before every file it asks the library for
// a drive (DISK_GetCurrentDisk with its own disk key in per-key mode, the shared current
// disk in single-disk mode), creates the file's directory through the library and writes
// the file at its own pace. A drive handed out must take the file: a write that fails for
// lack of space there is the fault that the simulation exists to catch.
#ifndef DISKSPACE_TOOLS_SOAK_WRITER_H_
#define DISKSPACE_TOOLS_SOAK_WRITER_H_

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/library.h"
#include "soak/day_clock.h"
#include "soak/ledger.h"
#include "soak/recording.h"

namespace diskspace_tool {
namespace soak {

struct WriterPlan {
  int index = 1;  // 1-based: its data directory's number
  uint64_t fileBytes = 0;
  double bytesPerSecond = 0;
  bool ownKey = false;  // per-key mode: DISK_GetDiskKey, and DISK_ReleaseDiskKey at the end
  int writers = 1;      // how many there are, to spread their starts over one interval
};

struct WriterStats {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> waits{0};    // times the library had no drive with room for it
  std::atomic<uint64_t> noSpace{0};  // writes that failed for lack of space on the drive given
  std::atomic<uint64_t> failures{0}; // writes that failed otherwise
  std::atomic<int32_t> key{0};
  std::atomic<char> drive{0};        // the drive of its last file
};

class Writer {
 public:
  Writer(const DiskLibrary& disk, Ledger& ledger, DayClock& clock, const Recording& recording,
         const WriterPlan& plan);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Start(const std::atomic<bool>* stop);
  void Join();
  const WriterStats& stats() const { return stats_; }
  const WriterPlan& plan() const { return plan_; }

 private:
  void Run(const std::atomic<bool>* stop);
  void WriteOne(char drive, uint64_t number);

  const DiskLibrary& disk_;
  Ledger& ledger_;
  DayClock& clock_;
  const Recording& recording_;
  const WriterPlan plan_;
  WriterStats stats_;
  std::thread thread_;
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_WRITER_H_
