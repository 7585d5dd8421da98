// The settings of a manager as the tool's commands take them: from options, or from a
// service configuration (--config FILE, what diskspace-watch@NAME runs), whose drive map then
// gives the letters in place of whatever the environment holds.
#ifndef DISKSPACE_TOOLS_DISKSPACE_SETTINGS_H_
#define DISKSPACE_TOOLS_DISKSPACE_SETTINGS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/args.h"
#include "host/manager_session.h"

namespace diskspace_tool {

constexpr uint32_t kDefaultStatusSeconds = 60;

struct ManagerSettings {
  ManagerMode mode = ManagerMode::kSingleDisk;
  uint32_t cleanupMB = 0;
  uint32_t reserveMB = 0;
  std::string rootFlag;  // empty: the library's own
  std::string letters;
  bool fromConfig = false;
  std::string configFile;
  std::string drives;  // the configuration's drive map; empty: /etc/diskspace/drives
  uint32_t statusSeconds = kDefaultStatusSeconds;
  bool logFiles = false;
  std::string metricsFile;
  uint32_t expectedDays = 0;  // 0: no expectation
  std::map<std::string, int> configLines;  // the line of each key of the configuration
};

// The settings of --config FILE; throws UsageError naming the file. `refused` are options
// that the file gives and the command line then must not.
ManagerSettings SettingsFromConfig(const ParsedArgs& args,
                                   const std::vector<std::string>& refused);

// Where a setting came from, for messages: "FILE:LINE: key" from a configuration ("FILE" when
// the file does not give the key), else the option ("--reserve").
std::string WhereSet(const ManagerSettings& settings, const std::string& key,
                     const std::string& option);

// For a manager's selection (ManagerSession): where the letters came from ("FILE:LINE:
// letters", "" without a configuration), and the name of the configuration's own drive map
// ("FILE:LINE", "" when the map is not the configuration's).
std::string LettersFrom(const ManagerSettings& settings);
std::string MapNameOf(const ManagerSettings& settings);

// A warning on stderr, from `who` ("diskspace watch"), when the reserve threshold is at or
// above the cleanup threshold: a drive between the two is neither handed out nor cleaned.
void WarnOfThresholds(const std::string& who, const ManagerSettings& settings);

// The root-directory flag in force: the given one, or the library's default.
std::string RootFlagOf(const ManagerSettings& settings);

// A metrics file: an absolute path to a file in a directory other than the root, which the
// service is let write. Throws UsageError.
std::string CheckMetricsFile(const std::string& path);

// "yes" or "no"; throws UsageError naming `key`.
bool ParseYesNo(const std::string& text, const std::string& key);

#ifndef _WIN32
// Makes the configuration's drive map the one the library reads next (its `drives`, else the
// map file): a DISKSPACE_DRIVES that the environment happens to hold must not give other
// letters than the configuration says.
void UseConfiguredDriveMap(const ManagerSettings& settings);
#endif

// Letter by letter, how the drives of `letters` (every letter of either side when empty)
// under the configuration's map differ from those that the library gives this process
// without it; "" when they do not. Only while no
// manager is selected; leaves the configuration's map in force.
std::string CompareWithUnconfigured(const DiskLibrary& disk, const ManagerSettings& settings,
                                    const std::string& letters);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DISKSPACE_SETTINGS_H_
