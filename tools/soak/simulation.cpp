/*
 * Runs one manager against simulated writers and gathers the figures for the verdict.
 * RunSimulation clears old data, sizes the run, and then sets up the clock, paths, ledger and
 * session that the later steps share. Writers and library deletions both feed the ledger, the
 * deletions through a callback that carries its address. Shutdown goes in order: writers, manager,
 * sampler, callback; the ledger is compared with the disk only after that. A run that cannot start
 * returns early with a problem text and `ran` still false.
 */
#include "soak/simulation.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "diskspace_data_layout.h"
#include "host/drives.h"
#include "host/interrupt.h"
#include "host/values.h"
#include "soak/day_clock.h"
#include "soak/file_write.h"
#include "soak/history.h"
#include "soak/ledger.h"
#include "soak/live_view.h"
#include "soak/recording.h"
#include "soak/sampler.h"
#include "soak/sizing.h"
#include "soak/writer.h"

namespace diskspace_tool {
namespace soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kStopLimitSeconds = 30;  // a stop takes milliseconds; longer is a hang
constexpr auto kViewInterval = std::chrono::milliseconds(1000);

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Removes the data directories of earlier runs (and only those: names that begin with the
// simulation's own root-directory flag) through the library.
bool ClearEarlierRuns(const DiskLibrary& disk, const std::string& drives, std::string* problem) {
  for (char letter : drives) {
    const std::string root = DriveRoot(disk, letter);
    // The first pass deletes what it finds and the second only looks again: a name still there
    // then is the failure. The result of the delete call is not used, the directory listing
    // decides.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> left;
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(root), ec)) {
        const std::string name = entry.path().filename().string();
        // Names are collected first and deleted after the loop, so the directory does not change
        // while it is being iterated.
        if (diskspace::IsDataDirectoryName(name.c_str(), kRecorderRootFlag)) left.push_back(name);
      }
      if (left.empty()) break;
      if (pass == 1) {
        *problem = "cannot clear " + std::string(1, letter) + ":\\" + left.front() +
                   " that an earlier run left";
        return false;
      }
      for (const std::string& name : left) {
        const std::string path = std::string(1, letter) + ":\\" + name;
        disk.DISK_DestoryDirectory(path.c_str(), nullptr, 0);
      }
    }
  }
  return true;
}

// The library hands back the value given at registration, here the ledger's address. The ledger
// must therefore outlive the registration, which is why RunSimulation withdraws the callback
// before it returns.
void DISK_CALL OnFileDeleted(const char* path, DISK_USERVALUE userValue) {
  reinterpret_cast<Ledger*>(userValue)->Reported(path);
}

// Why a writer writes at its pace: a drive takes a day in the same time under both managers,
// and the single-disk manager puts every writer on its one current disk, where the per-key
// manager spreads them over the drives.
void PrintPace(std::FILE* out, const SimulationOptions& options, const Sizing& sizing) {
  const double writerMBPerSecond = sizing.writerBytesPerSecond / (1024.0 * 1024.0);
  // For example, with a 64 MB budget a day is 8.96 MB in 3 s. Four writers on two separate drives
  // then write 0.75 MB/s each in single-disk mode, where all four share one disk, and 1.49 MB/s in
  // per-key mode, with two to a drive.
  if (options.mode == ManagerMode::kSingleDisk) {
    std::fprintf(out,
                 "   the current disk takes a day in %.0f s, shared by all %zu writers: %.2f MB/s each"
                 "%s\n",
                 sizing.secondsPerDriveDay, sizing.writersPerDrive, writerMBPerSecond,
                 options.drives.size() > 1 && !options.sharedSpace
                     ? " (per-key writers, spread over the drives, each write faster)"
                     : "");
    return;
  }
  std::fprintf(out,
               "   a drive takes a day in %.0f s, shared by the %zu writers whose disk keys it holds:"
               " %.2f MB/s each\n",
               sizing.secondsPerDriveDay, sizing.writersPerDrive, writerMBPerSecond);
}

void PrintHeader(std::FILE* out, const SimulationOptions& options, const Sizing& sizing,
                 const ManagerSession& session) {
  std::fprintf(out, "\n== %s manager: %u writers on %s for %u s\n", ModeName(options.mode),
               options.writers, options.drives.c_str(), options.seconds);
  std::fprintf(out,
               "   disk sequence %s of the %zu fixed drives %s; cleanup threshold %u MB, reserve "
               "threshold %u MB\n",
               session.sequence().c_str(), session.fixedDrives().size(), session.fixedDrives().c_str(),
               sizing.cleanupMB, sizing.reserveMB);
  std::fprintf(out, "   a day is %.1f MB per drive in files of %llu KB, %u days of history\n",
               static_cast<double>(sizing.dayBytesPerDrive) / (1024.0 * 1024.0),
               static_cast<unsigned long long>(sizing.fileBytes / 1024), sizing.historyDays);
  PrintPace(out, options, sizing);
  // With 100 MB free on the emptiest drive the budget is 64 MB and the base 36 MB, so cleanup
  // starts at 36 + 29 = 65 MB and the reserve is 36 + 12 = 48 MB.
  if (sizing.scaled()) {
    std::fprintf(out,
                 "   the drives have more free space than the %u MB the simulation plays in: both "
                 "thresholds are scaled to their free space (%u MB + the usual share)\n",
                 sizing.budgetMB, sizing.baseMB);
  }
  std::fflush(out);
}

}  // namespace

SimulationResult RunSimulation(DiskLibrary& disk, const SimulationOptions& options) {
  SimulationResult result;
  if (!ClearEarlierRuns(disk, options.drives, &result.problem)) return result;

  // The run is sized once, on the free space now: what an earlier run (or another program)
  // deleted must show as free first, or the drives never fall to thresholds set too low.
  SizingInput input;
  // Starts at the largest value so that the first drive's reading replaces it.
  input.lowestFreeMB = UINT32_MAX;
  for (char letter : options.drives) {
    SettleFreeSpace(DriveRoot(disk, letter));
    input.lowestFreeMB = std::min(input.lowestFreeMB, disk.DISK_GetDiskFreeSize(letter));
  }
  input.drives = options.drives.size();
  input.writers = options.writers;
  input.perKey = options.mode == ManagerMode::kPerKey;
  input.sharedSpace = options.sharedSpace;
  const Sizing sizing = PlanSizing(input);
  if (!sizing.usable) {
    result.problem = "the drives have too little free space (" + std::to_string(input.lowestFreeMB) +
                     " MB; the simulation needs 16 MB on each)";
    return result;
  }

  const PurgeScope scope =
      options.mode == ManagerMode::kPerKey ? PurgeScope::kEachDrive : PurgeScope::kAllDrives;
  // The order of these locals matters: the ledger keeps the clock's address and a lambda that
  // refers to the recording, so both are declared before it and destroyed after it.
  DayClock clock(sizing.historyDays, sizing.dayBytes);
  Recording recording(disk, options.drives);
  // A negative size counts as the file being gone.
  Ledger ledger(options.drives, scope, &clock, [&recording](const FileRecord& file) {
    return FileSize(recording.HostPathOf(file.path)) >= 0;
  });

  ManagerSession session(disk, options.mode, sizing.cleanupMB, sizing.reserveMB, options.drives);
  // The length leaves out the terminating null: 17 characters, where sizeof gives 18.
  disk.DISK_SetRootDirectoryFlag(kRecorderRootFlag,
                                 static_cast<int32_t>(sizeof kRecorderRootFlag - 1));
  disk.DISK_RegisterDeleteFileCallback(OnFileDeleted, reinterpret_cast<DISK_USERVALUE>(&ledger));
  PrintHeader(options.out, options, sizing, session);

  HistoryPlan history;
  history.days = sizing.historyDays;
  history.bytesPerDriveDay = sizing.dayBytesPerDrive;
  history.fileBytes = sizing.fileBytes;
  history.writers = static_cast<int>(options.writers);
  // History is written before DISK_Start, but with the callback already registered.
  if (!WriteHistory(disk, ledger, recording, options.drives, history, &result.problem)) {
    // The ledger ends with this return, so the library must drop its pointer to it first.
    disk.DISK_RegisterDeleteFileCallback(nullptr, 0);
    return result;
  }

  FreeSpaceSampler sampler(disk, options.drives, sizing.cleanupMB);
  std::vector<std::unique_ptr<Writer>> writers;
  for (uint32_t i = 1; i <= options.writers; ++i) {
    WriterPlan plan;
    plan.index = static_cast<int>(i);
    plan.fileBytes = sizing.fileBytes;
    plan.bytesPerSecond = sizing.writerBytesPerSecond;
    plan.ownKey = options.mode == ManagerMode::kPerKey;
    plan.writers = static_cast<int>(options.writers);
    writers.push_back(std::make_unique<Writer>(disk, ledger, clock, recording, plan));
  }
  ViewSources sources;
  sources.disk = &disk;
  sources.mode = options.mode;
  sources.ledger = &ledger;
  sources.sampler = &sampler;
  sources.clock = &clock;
  sources.writers = &writers;
  LiveView view(options.out, sources);

  std::atomic<bool> stopWriters{false};
  disk.DISK_Start();
  sampler.Start();
  const Clock::time_point start = Clock::now();
  for (auto& writer : writers) writer->Start(&stopWriters);
  // The time is checked only between sleeps, so a run can last up to about one view interval
  // longer than asked. An interrupt ends the loop early, and the shutdown and verdict below still
  // follow.
  while (Since(start) < options.seconds && !SleepUnlessInterrupted(kViewInterval)) {
    view.Tick(Since(start));
  }
  // The writers finish while the manager is still running, so it can go on making room for their
  // last files. After the joins their counters no longer change.
  stopWriters.store(true);
  for (auto& writer : writers) writer->Join();

  RunFigures& f = result.figures;
  // Taken after the joins, so that it includes the time the writers needed to finish.
  f.seconds = Since(start);
  f.stopped = session.Stop(kStopLimitSeconds, &f.stopSeconds);
  if (!f.stopped) {
    std::fprintf(options.out, "\nDISK_Stop did not return within %.0f s: the manager hangs at stop\n",
                 kStopLimitSeconds);
    // _Exit runs no destructors, which matters here: a manager that is still running could call
    // back into the ledger while it is being destroyed. It need not flush streams either, so that
    // is done by hand first.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  // Sampling goes on until the manager has stopped, so the lowest free space and the recoveries
  // cover its last work too.
  sampler.Stop();
  disk.DISK_RegisterDeleteFileCallback(nullptr, 0);
  view.Final(f.seconds);

  f.mode = options.mode;
  f.drives = options.drives;
  f.sizing = sizing;
  for (const auto& writer : writers) {
    f.liveFiles += writer->stats().files.load();
    f.liveBytes += writer->stats().bytes.load();
    f.waits += writer->stats().waits.load();
    f.noSpace += writer->stats().noSpace.load();
    f.failures += writer->stats().failures.load();
  }
  f.lastDay = clock.current();
  // Writers and manager are both stopped by now, so neither changes the files while the ledger is
  // compared with them.
  f.disk = ledger.CheckDisk(
      [&](const FileRecord& file) { return FileSize(recording.HostPathOf(file.path)); });
  f.totals = ledger.Totals();
  f.recovery = sampler.Recovery();
  for (const DriveView& driveView : ledger.View()) {
    DriveFigures drive;
    drive.letter = driveView.letter;
    drive.lowestFreeMB = sampler.LowestFreeMB(driveView.letter);
    drive.view = driveView;
    f.perDrive.push_back(drive);
  }
  f.findings = ledger.Findings();
  // `f` refers to the figures inside the result, so the verdict is judged on the same values that
  // the caller receives. It comes last because it needs them complete.
  result.verdict = Judge(f);
  result.ran = true;
  return result;
}

}  // namespace soak
}  // namespace diskspace_tool
