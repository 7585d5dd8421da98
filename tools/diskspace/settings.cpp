/*
 * Turns a service configuration into the ManagerSettings a manager runs with, and words the
 * messages that trace a setting back to its file and line or to its option. SettingsFromConfig
 * gets the raw texts from ReadWatchConfig, converts them key by key, and keeps the line numbers in
 * configLines, where the message helpers look them up later. Bad input ends in a UsageError. Off
 * Windows the configured drive map reaches the disk library through the DISKSPACE_DRIVES
 * environment variable, so it matters whether drives are looked up before or after
 * UseConfiguredDriveMap.
 */
#include "settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "diskspace_data_layout.h"
#include "host/drives.h"
#include "host/units.h"
#include "host/values.h"
#include "watch_config.h"

namespace diskspace_tool {
namespace {

// Splits at runs of whitespace, so a blank text gives an empty vector, not one empty word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

#ifndef _WIN32
// The roots of `letters` among the fixed drives, or of every fixed drive when `letters` is
// empty.
std::map<char, std::string> RootsOf(const DiskLibrary& disk, const std::string& letters) {
  const std::string fixed = DiscoverFixedDrives(disk);
  std::map<char, std::string> roots;
  for (char letter : fixed) {
    // A requested letter that is no fixed drive gets no entry; CompareWithUnconfigured shows that
    // as "no drive".
    if (letters.empty() || letters.find(letter) != std::string::npos) {
      roots[letter] = DriveRoot(disk, letter);
    }
  }
  return roots;
}

std::string SourceName(const DiskLibrary& disk) { return ReadDriveOrigin(disk).source; }
#endif

}  // namespace

std::string CheckMetricsFile(const std::string& path) {
  const bool absolute = path[0] == '/' || (path.size() > 2 && path[1] == ':' &&
                                           (path[2] == '\\' || path[2] == '/'));
  // A path without a separator gives npos, but it is not absolute either, so the test below
  // refuses it before slash + 1 matters.
  const std::size_t slash = path.find_last_of("/\\");
  for (char c : path) {
    // The cast keeps bytes from 0x80 up, negative where char is signed, from counting as control
    // characters.
    if (static_cast<unsigned char>(c) < 0x20) throw UsageError("metrics_file holds a control character");
  }
  // "/var/metrics/" is refused here: its last slash is its last character, so it names no file.
  if (!absolute || slash + 1 == path.size()) {
    throw UsageError("metrics_file must be an absolute path to a file, not '" + path + "'");
  }
  // The service may write the whole directory of the file: never the root of the system.
  if (slash == 0 || (slash == 2 && path[1] == ':')) {
    // The last slash is at 0 in "/x.prom" and at 2 in "D:\x.prom"; in "/var/x.prom" it is at 4,
    // which passes.
    throw UsageError("metrics_file must not lie in the root directory; give it a directory of its own");
  }
  return path;
}

// The match is exact: "Yes" and an empty text both throw, so a caller with an optional key tests
// for empty first.
bool ParseYesNo(const std::string& text, const std::string& key) {
  if (text == "yes") return true;
  if (text == "no") return false;
  throw UsageError(key + " is yes or no, not '" + text + "'");
}

ManagerSettings SettingsFromConfig(const ParsedArgs& args,
                                   const std::vector<std::string>& refused) {
  for (const std::string& option : refused) {
    if (args.Has(option)) throw UsageError(option + " comes from --config");
  }
  if (!args.positionals().empty()) throw UsageError("the drive letters come from --config");
  const std::string file = args.Value("--config");
  const WatchConfig config = ReadWatchConfig(file);
  ManagerSettings settings;
  settings.fromConfig = true;
  settings.configFile = file;
  // Kept so that messages worded after `config` is gone can still name a line; a key the file does
  // not give has no entry.
  settings.configLines = config.lines;
  // Each value is checked as its option would be; a refusal names the file, the line and why.
  const auto at = [&](const char* key, const std::function<void()>& check) {
    try {
      check();
    } catch (const UsageError& error) {
      // The checks name the option ("--root needs ..."); here it is the key.
      std::string reason = error.what();
      // "--root needs ..." becomes "root needs ...", which already starts with the key; a reason
      // that does not gets "root: " in front.
      if (reason.compare(0, 2, "--") == 0) reason.erase(0, 2);
      if (reason.compare(0, std::strlen(key), key) != 0) reason = std::string(key) + ": " + reason;
      throw UsageError(WhereInConfig(config, file, key) + ": " + reason);
    }
  };
  at("mode", [&] { settings.mode = ParseMode(config.mode); });
  at("cleanup", [&] { settings.cleanupMB = ParseMegabytes(config.cleanup, "cleanup"); });
  at("reserve", [&] { settings.reserveMB = ParseMegabytes(config.reserve, "reserve"); });
  at("root", [&] {
    // Stays empty when the key is absent or blank, which RootFlagOf turns into the library's
    // default.
    if (!config.root.empty()) settings.rootFlag = CheckRootFlag(config.root);
  });
  at("letters", [&] { settings.letters = ParseLetters(Words(config.letters)); });
  at("status_interval", [&] {
    if (!config.statusInterval.empty()) {
      // Without the key, kDefaultStatusSeconds from the struct stays in force; 86400 seconds are
      // one day.
      settings.statusSeconds = ParseCount(config.statusInterval, "status_interval", 1, 86400);
    }
  });
  at("log_files", [&] {
    if (!config.logFiles.empty()) settings.logFiles = ParseYesNo(config.logFiles, "log_files");
  });
  at("expect_days", [&] {
    if (!config.expectDays.empty()) {
      settings.expectedDays = ParseCount(config.expectDays, "expect_days", 1, 36500);
    }
  });
  at("metrics_file", [&] {
    if (!config.metricsFile.empty()) settings.metricsFile = CheckMetricsFile(config.metricsFile);
  });
#ifdef _WIN32
  if (!config.drives.empty()) {
    throw UsageError(WhereInConfig(config, file, "drives") +
                     ": drives: a drive map is for Linux only");
  }
#endif
  // Copied without a check; UseConfiguredDriveMap passes the text on as it is.
  settings.drives = config.drives;
  return settings;
}

namespace {

// "FILE:LINE" of `key` in the configuration, "FILE" when it does not give the key.
std::string ConfigLine(const ManagerSettings& settings, const std::string& key) {
  auto line = settings.configLines.find(key);
  if (line == settings.configLines.end()) return settings.configFile;
  return settings.configFile + ":" + std::to_string(line->second);
}

}  // namespace

std::string WhereSet(const ManagerSettings& settings, const std::string& key,
                     const std::string& option) {
  if (!settings.fromConfig) return option;
  // Tested here although ConfigLine copes with a missing key, because the bare file name must not
  // be followed by ": key".
  if (settings.configLines.count(key) == 0) return settings.configFile;
  return ConfigLine(settings, key) + ": " + key;
}

void WarnOfThresholds(const std::string& who, const ManagerSettings& settings) {
  // Equal thresholds warn too. With a reserve of 20000 and a cleanup of 10000, a drive with 15000
  // MB free is below the first but not the second.
  if (settings.reserveMB < settings.cleanupMB) return;
  std::string where, reserve = "--reserve", cleanup = "--cleanup", cleanupLine;
  if (settings.fromConfig) {
    where = ConfigLine(settings, "reserve") + ": ";
    reserve = "reserve";
    cleanup = "cleanup";
    auto line = settings.configLines.find("cleanup");
    if (line != settings.configLines.end())
      cleanupLine = " (line " + std::to_string(line->second) + ")";
  }
  // uint64_t{...} widens before the multiplication: 5000 MB in bytes no longer fits in 32 bits.
  std::fprintf(stderr,
               "%s: %swarning: %s %s is at or above %s %s%s: a drive whose free space lies "
               "between the two is no longer handed out but not yet cleaned, so writers can find "
               "no drive at all; keep the reserve below the cleanup threshold\n",
               who.c_str(), where.c_str(), reserve.c_str(),
               HumanBytes(uint64_t{settings.reserveMB} * kBytesPerMB).c_str(), cleanup.c_str(),
               HumanBytes(uint64_t{settings.cleanupMB} * kBytesPerMB).c_str(), cleanupLine.c_str());
}

std::string LettersFrom(const ManagerSettings& settings) {
  if (!settings.fromConfig) return std::string();
  // The empty option never comes back, since WhereSet returns it only without a configuration.
  return WhereSet(settings, "letters", "");
}

std::string MapNameOf(const ManagerSettings& settings) {
  if (!settings.fromConfig || settings.drives.empty()) return std::string();
  return ConfigLine(settings, "drives");
}

std::string RootFlagOf(const ManagerSettings& settings) {
  return settings.rootFlag.empty() ? std::string(diskspace::kDefaultRootFlag) : settings.rootFlag;
}

#ifndef _WIN32
// Changes the environment of the whole process and does not restore it, so call it while no other
// thread reads the environment.
void UseConfiguredDriveMap(const ManagerSettings& settings) {
  if (settings.drives.empty()) {
    unsetenv("DISKSPACE_DRIVES");
  } else {
    // The final 1 overwrites an existing value; with 0 a map already in the environment would win.
    setenv("DISKSPACE_DRIVES", settings.drives.c_str(), 1);
  }
}
#endif

std::string CompareWithUnconfigured(const DiskLibrary& disk, const ManagerSettings& settings,
                                    const std::string& letters) {
#ifdef _WIN32
  (void)disk;
  (void)settings;
  (void)letters;
  return std::string();  // Windows letters come from Windows alone
#else
  // The roots and the source name must be read before the switch below, which replaces the
  // environment's own map.
  const std::map<char, std::string> without = RootsOf(disk, letters);
  const std::string source = SourceName(disk);
  UseConfiguredDriveMap(settings);
  const std::map<char, std::string> with = RootsOf(disk, letters);
  std::string compared = letters;
  if (compared.empty()) {
    // A letter known to both sides is listed twice, such as "CCD" when D is on one side only; the
    // `shown` test below keeps a difference from being reported twice.
    for (const auto& drive : without) compared += drive.first;
    for (const auto& drive : with) compared += drive.first;
  }
  std::string differences, shown;
  for (char letter : compared) {
    auto a = with.find(letter), b = without.find(letter);
    const std::string here = a == with.end() ? "no drive" : a->second;
    const std::string there = b == without.end() ? "no drive" : b->second;
    if (here == there || shown.find(letter) != std::string::npos) continue;
    shown += letter;
    differences += "  " + std::string(1, letter) + ": " + here + " under the configuration, " +
                   there + " from " + source + "\n";
  }
  return differences;
#endif
}

}  // namespace diskspace_tool
