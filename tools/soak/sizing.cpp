#include "soak/sizing.h"

#include <algorithm>

namespace diskspace_tool {
namespace soak {
namespace {

constexpr uint32_t kLargestBudgetMB = 64;
constexpr uint32_t kSmallestBudgetMB = 16;
constexpr double kSecondsPerDriveDay = 3.0;
constexpr uint64_t kFileBytes = 64 * 1024;
constexpr uint32_t kMostHistoryDays = 3;
constexpr double kMB = 1024.0 * 1024.0;

}  // namespace

Sizing PlanSizing(const SizingInput& input) {
  Sizing sizing;
  if (input.lowestFreeMB < kSmallestBudgetMB || input.drives == 0 || input.writers == 0) {
    return sizing;
  }
  sizing.usable = true;
  sizing.budgetMB = std::min(input.lowestFreeMB, kLargestBudgetMB);
  sizing.baseMB = input.lowestFreeMB - sizing.budgetMB;
  const double budget = sizing.budgetMB;
  sizing.cleanupMB = sizing.baseMB + static_cast<uint32_t>(budget * 0.45 + 0.5);
  sizing.reserveMB = sizing.baseMB + static_cast<uint32_t>(budget * 0.18 + 0.5);
  sizing.dayBytesPerDrive = static_cast<uint64_t>(budget * 0.14 * kMB);
  sizing.fileBytes = kFileBytes;

  // The drives that one simulated day spreads over, and the writers that fill one drive.
  const std::size_t daySpread = input.perKey ? input.drives : 1;
  sizing.writersPerDrive = input.writers;
  if (input.perKey && !input.sharedSpace) {
    sizing.writersPerDrive = (input.writers + input.drives - 1) / input.drives;
  }
  sizing.dayBytes = sizing.dayBytesPerDrive * daySpread;
  sizing.secondsPerDriveDay = kSecondsPerDriveDay;
  const double driveBytesPerSecond = static_cast<double>(sizing.dayBytesPerDrive) / kSecondsPerDriveDay;
  sizing.writerBytesPerSecond = driveBytesPerSecond / static_cast<double>(sizing.writersPerDrive);

  // History up to about half a day above the cleanup threshold; directories of one file
  // system share their space, so each gets its part of it.
  const double room = (budget - budget * 0.45) * kMB - 0.5 * static_cast<double>(sizing.dayBytesPerDrive);
  const double perDay = static_cast<double>(sizing.dayBytesPerDrive) *
                        static_cast<double>(input.sharedSpace ? input.drives : 1);
  sizing.historyDays = std::min<uint32_t>(kMostHistoryDays, static_cast<uint32_t>(std::max(0.0, room / perDay)));
  sizing.historyDays = std::max<uint32_t>(sizing.historyDays, 1);
  return sizing;
}

}  // namespace soak
}  // namespace diskspace_tool
