// The simulation's live view: per drive its free megabytes, the days it holds, the files
// written to it and deleted from it, and which writers write on it (their disk keys in
// per-key mode, the current disk in single-disk mode). On a terminal it is redrawn in
// place every second; otherwise a block is printed every few seconds.
#ifndef DISKSPACE_TOOLS_SOAK_LIVE_VIEW_H_
#define DISKSPACE_TOOLS_SOAK_LIVE_VIEW_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/library.h"
#include "host/manager_session.h"
#include "soak/day_clock.h"
#include "soak/ledger.h"
#include "soak/sampler.h"
#include "soak/writer.h"

namespace diskspace_tool {
namespace soak {

struct ViewSources {
  const DiskLibrary* disk = nullptr;
  ManagerMode mode = ManagerMode::kPerKey;
  const Ledger* ledger = nullptr;
  const FreeSpaceSampler* sampler = nullptr;
  const DayClock* clock = nullptr;
  const std::vector<std::unique_ptr<Writer>>* writers = nullptr;
};

class LiveView {
 public:
  LiveView(std::FILE* out, const ViewSources& sources);

  // Called about once a second; draws when it is time to.
  void Tick(double elapsedSeconds);
  // The last picture, always drawn.
  void Final(double elapsedSeconds);

 private:
  std::vector<std::string> Picture(double elapsedSeconds) const;
  // Who writes on the drive: the writers and their disk keys (per-key), or whether it is the
  // current disk (single-disk).
  std::string Writers(const DriveView& view, char currentDisk) const;
  void Draw(const std::vector<std::string>& lines);

  std::FILE* const out_;
  const ViewSources sources_;
  const bool inPlace_;
  std::size_t drawnLines_ = 0;
  double lastDrawn_ = -1e9;
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_LIVE_VIEW_H_
