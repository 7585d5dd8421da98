// One run of the recorder simulation with one manager: clear what an earlier run left,
// size the run from the drives' free space, write the history, start the manager, run the
// writers with the live view for the given time, stop everything, check the ledger against
// the disk and judge.
#ifndef DISKSPACE_TOOLS_SOAK_SIMULATION_H_
#define DISKSPACE_TOOLS_SOAK_SIMULATION_H_

#include <cstdio>
#include <string>

#include "host/library.h"
#include "host/manager_session.h"
#include "soak/verdict.h"

namespace diskspace_tool {
namespace soak {

struct SimulationOptions {
  ManagerMode mode = ManagerMode::kPerKey;
  std::string drives;        // distinct drive letters, the disk sequence
  uint32_t seconds = 25;     // of live writing
  uint32_t writers = 4;
  bool sharedSpace = false;  // the drives are directories of one file system
  std::FILE* out = stdout;   // the live view and the verdict
};

struct SimulationResult {
  bool ran = false;   // false: it could not run; `problem` says why
  std::string problem;
  RunFigures figures;
  Verdict verdict;
};

SimulationResult RunSimulation(DiskLibrary& disk, const SimulationOptions& options);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_SIMULATION_H_
