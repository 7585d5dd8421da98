/*
 * Reads the `key = value` text of a watch configuration into a WatchConfig, along with the line of
 * each key. ReadWatchConfig fetches the text under a size limit, from a plain stream on Windows
 * and through ReadTrustedFile elsewhere, and hands it to ParseWatchConfig, which finds the member
 * for each key in one table. Values stay text, and judging them is left to the caller. Refusals
 * are thrown as UsageError.
 */
#include "watch_config.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "host/args.h"
#ifndef _WIN32
#include "trusted_file.h"
#endif

namespace diskspace_tool {
namespace {

constexpr std::size_t kLargestConfig = 64 * 1024;

// '\r' counts as blank, so files with CRLF line ends parse like those with LF.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

struct Key {
  const char* name;
  // Points to the member that takes the value, so one table serves both storing and the check for
  // required keys.
  std::string WatchConfig::*value;
  bool required;
};

const std::vector<Key>& Keys() {
  // A new key needs an entry here and in the list that the "unknown key" message spells out.
  static const std::vector<Key> keys = {
      {"mode", &WatchConfig::mode, true},       {"cleanup", &WatchConfig::cleanup, true},
      {"reserve", &WatchConfig::reserve, true}, {"root", &WatchConfig::root, false},
      {"letters", &WatchConfig::letters, true}, {"drives", &WatchConfig::drives, false},
      {"status_interval", &WatchConfig::statusInterval, false},
      {"log_files", &WatchConfig::logFiles, false},
      {"metrics_file", &WatchConfig::metricsFile, false},
      {"expect_days", &WatchConfig::expectDays, false}};
  return keys;
}

const Key* FindKey(const std::string& name) {
  for (const Key& key : Keys()) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

}  // namespace

WatchConfig ParseWatchConfig(const std::string& text, const std::string& fileName) {
  WatchConfig config;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = fileName + ":" + std::to_string(number) + ": ";
    const std::string content = Trim(line);
    // '#' opens a comment only as the first character; further on it belongs to the value.
    if (content.empty() || content[0] == '#') continue;
    if (content.find('\0') != std::string::npos) throw UsageError(where + "a zero byte");
    // The first '=' splits, so a value may hold more: `root = a=b` gives "a=b".
    const std::size_t equals = content.find('=');
    if (equals == std::string::npos) throw UsageError(where + "not 'key = value'");
    const std::string name = Trim(content.substr(0, equals));
    const Key* key = FindKey(name);
    if (key == nullptr) {
      throw UsageError(where + "unknown key '" + name +
                       "' (mode, cleanup, reserve, root, letters, drives, status_interval, " +
                       "log_files, metrics_file, expect_days)");
    }
    // Looks at the recorded lines, not the value, so a key first given empty still counts as
    // given.
    if (config.lines.count(name) != 0) {
      throw UsageError(where + "'" + name + "' is given twice (first on line " +
                       std::to_string(config.lines[name]) + ")");
    }
    config.lines[name] = number;
    config.*(key->value) = Trim(content.substr(equals + 1));
  }
  for (const Key& key : Keys()) {
    // Catches an absent key and an empty `key =` alike.
    if (key.required && (config.*(key.value)).empty()) {
      throw UsageError(fileName + ": '" + key.name + "' is required");
    }
  }
  return config;
}

std::string WhereInConfig(const WatchConfig& config, const std::string& fileName,
                          const std::string& key) {
  auto line = config.lines.find(key);
  return line == config.lines.end() ? fileName : fileName + ":" + std::to_string(line->second);
}

#ifdef _WIN32
WatchConfig ReadWatchConfig(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw UsageError("cannot read " + fileName);
  std::string text;
  char block[4096];
  // The last block usually comes up short and fails the read, so gcount is asked too; otherwise
  // the file's tail would be lost.
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLargestConfig) throw UsageError(fileName + " is larger than 64 KiB");
  }
  if (in.bad()) throw UsageError("cannot read " + fileName);
  return ParseWatchConfig(text, fileName);
}
#else
WatchConfig ReadWatchConfig(const std::string& fileName) {
  const diskspace::TrustedRead read = diskspace::ReadTrustedFile(fileName, kLargestConfig);
  // Tested before the general failure so that the message tells a distrusted file from an
  // unreadable one.
  if (diskspace::IsDistrusted(read.trust)) {
    throw UsageError(fileName + " is not trusted: " + read.refusal);
  }
  if (read.trust != diskspace::FileTrust::kTrusted) {
    throw UsageError("cannot read " + fileName + ": " + read.refusal);
  }
  return ParseWatchConfig(read.text, fileName);
}
#endif

}  // namespace diskspace_tool
