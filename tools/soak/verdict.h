// What one run of the simulation found, and the verdict on it: every write found room, only
// the oldest days were deleted, every deleted file was reported exactly once, nothing newer
// was touched, and the managers stopped.
#ifndef DISKSPACE_TOOLS_SOAK_VERDICT_H_
#define DISKSPACE_TOOLS_SOAK_VERDICT_H_

#include <cstdio>
#include <string>
#include <vector>

#include "host/json.h"
#include "host/manager_session.h"
#include "soak/ledger.h"
#include "soak/sampler.h"
#include "soak/sizing.h"

namespace diskspace_tool {
namespace soak {

struct DriveFigures {
  char letter = 0;
  uint32_t lowestFreeMB = 0;
  DriveView view;
};

struct RunFigures {
  ManagerMode mode = ManagerMode::kPerKey;
  std::string drives;
  Sizing sizing;
  double seconds = 0;
  uint64_t liveFiles = 0;
  uint64_t liveBytes = 0;
  uint64_t waits = 0;
  uint64_t noSpace = 0;
  uint64_t failures = 0;
  uint32_t lastDay = 0;  // the day being recorded at the end
  LedgerTotals totals;
  DiskCheck disk;
  RecoveryFigures recovery;
  bool stopped = false;
  double stopSeconds = 0;
  std::vector<DriveFigures> perDrive;
  std::vector<std::string> findings;
};

struct VerdictLine {
  bool ok = false;
  std::string claim;
  std::string detail;
};

struct Verdict {
  std::vector<VerdictLine> lines;
  bool passed = false;
};

Verdict Judge(const RunFigures& figures);
void PrintVerdict(std::FILE* out, const RunFigures& figures, const Verdict& verdict);
void WriteJson(JsonWriter& json, const RunFigures& figures, const Verdict& verdict);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_VERDICT_H_
