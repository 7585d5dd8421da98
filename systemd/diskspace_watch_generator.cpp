// diskspace-watch-generator: a systemd generator that lets each configured instance of
// diskspace-watch@.service write its drive roots and nothing else.
//
// The unit runs under ProtectSystem=strict, so the manager can delete only below the paths
// of its ReadWritePaths=, and those are the drive roots of its configuration, known only
// from /etc/diskspace/watch-NAME.conf and the drive map it names. A unit file cannot read
// them from there; a generator can. systemd runs it at boot and at every daemon-reload,
// before any unit starts, and it writes for every watch-NAME.conf a drop-in
// diskspace-watch@NAME.service.d/50-drive-roots.conf into the first directory it is given:
// ReadWritePaths= and RequiresMountsFor= with the root of every letter of the disk sequence,
// and ReadWritePaths= with the directory of its metrics file.
//
// Roots are the library's own: the map read and checked by the library's code, each root in
// its normal form, never "/" nor a symbolic link (which the sandbox would follow), nor on a
// pseudo file system, with a warning for each entry passed over. Only a root that is not
// there yet stands unchecked: generators run before the local file systems are mounted, and
// such a root is skipped by the sandbox ('-') and passed over by the library while it is
// missing. A configuration that cannot be read or is not trusted gets no drop-in, and its
// unit, finding no writable root, fails with the configuration's error.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/args.h"
#include "host/command.h"
#include "host/drives.h"
#include "host/values.h"
#include "platform/posix/drive_map.h"
#include "watch_config.h"

namespace {

using diskspace::posix::DriveMap;
using diskspace::posix::MappedDrive;
using diskspace::posix::PassedOverEntry;
using diskspace_tool::UsageError;

constexpr char kConfigDir[] = "/etc/diskspace";
constexpr char kConfigPrefix[] = "watch-";
constexpr char kConfigSuffix[] = ".conf";

void Warn(const std::string& message) {
  std::fprintf(stderr, "diskspace-watch-generator: %s\n", message.c_str());
}

// NAME of watch-NAME.conf when it is an instance name that needs no escaping in a unit name;
// "" otherwise.
std::string InstanceName(const std::string& fileName) {
  const std::size_t prefix = std::strlen(kConfigPrefix), suffix = std::strlen(kConfigSuffix);
  if (fileName.size() <= prefix + suffix || fileName.compare(0, prefix, kConfigPrefix) != 0 ||
      fileName.compare(fileName.size() - suffix, suffix, kConfigSuffix) != 0) {
    return "";
  }
  const std::string name = fileName.substr(prefix, fileName.size() - prefix - suffix);
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-' || c == ':';
    if (!plain) return "";
  }
  return name.size() <= 200 ? name : "";
}

std::vector<std::string> ConfigFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(kConfigDir);
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) files.push_back(entry->d_name);
  closedir(dir);
  return files;
}

// The roots of the sequence's letters in the configuration's map, or else the map file, as
// the library would take them.
std::vector<std::string> DriveRoots(const diskspace_tool::WatchConfig& config,
                                    const std::string& configFile) {
  const DriveMap map = diskspace::posix::ReadDriveMap(
      config.drives.empty() ? nullptr : config.drives.c_str(), diskspace::posix::kDriveMapFile,
      diskspace::posix::RootCheck::kWhereItExists);
  for (const PassedOverEntry& dropped : map.passedOver) {
    const int32_t reason = static_cast<int32_t>(dropped.reason);
    Warn(configFile + ": passed over '" + dropped.entry +
         "': " + diskspace_tool::PassedOverReasonText(reason) + "; it stays read-only");
  }
  std::string letters;
  for (char c : config.letters) letters += (c == ' ' || c == '\t') ? ',' : c;
  const std::string sequence = diskspace_tool::ParseLetters({letters});
  std::vector<std::string> roots;
  for (const MappedDrive& drive : map.drives) {
    if (sequence.find(drive.letter) != std::string::npos) roots.push_back(drive.root);
  }
  return roots;
}

// A path as one word of a unit file's list: quoted, with '\' and '"' escaped and '%' doubled
// so that no specifier is expanded in it. Empty for a path no unit file can hold.
std::string UnitWord(const std::string& prefix, const std::string& path) {
  std::string word = "\"" + prefix;
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    if (c == '\\' || c == '"') word += '\\';
    if (c == '%') word += '%';
    word += c;
  }
  return word + "\"";
}

// The directory of the metrics file, which the service replaces there at every status: it
// may write there too, but needs no mount before it starts. "" without a metrics file.
std::string MetricsDirectory(const diskspace_tool::WatchConfig& config) {
  const std::string& file = config.metricsFile;
  const std::size_t slash = file.rfind('/');
  // The tool refuses any other; so the root directory is never opened.
  if (file.empty() || file[0] != '/' || slash == 0 || slash + 1 == file.size()) return "";
  return file.substr(0, slash);
}

bool WriteDropIn(const std::string& outputDir, const std::string& instance,
                 const std::string& configFile, const std::vector<std::string>& roots,
                 const std::string& metricsDirectory) {
  std::string writable, mounts;
  for (const std::string& root : roots) {
    const std::string rw = UnitWord("-", root), mount = UnitWord("", root);
    if (rw.empty()) {
      Warn(configFile + ": a drive root holds a control character; it stays read-only");
      continue;
    }
    writable += " " + rw;
    mounts += " " + mount;
  }
  const std::string metrics = metricsDirectory.empty() ? "" : UnitWord("-", metricsDirectory);
  if (!metricsDirectory.empty() && metrics.empty()) {
    Warn(configFile + ": the metrics directory holds a control character; it stays read-only");
  }
  const std::string dir = outputDir + "/diskspace-watch@" + instance + ".service.d";
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    Warn("cannot make " + dir + ": " + std::strerror(errno));
    return false;
  }
  std::ofstream out(dir + "/50-drive-roots.conf", std::ios::binary | std::ios::trunc);
  out << "# Written by diskspace-watch-generator from " << configFile << "\n";
  if (!writable.empty()) {
    out << "[Unit]\nRequiresMountsFor=" << mounts.substr(1) << "\n\n"
        << "[Service]\nReadWritePaths=" << writable.substr(1) << "\n";
  }
  if (!metrics.empty()) out << (writable.empty() ? "[Service]\n" : "") << "ReadWritePaths=" << metrics << "\n";
  out.close();
  if (!out) Warn("cannot write the drop-in of diskspace-watch@" + instance);
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (first == "--version") return diskspace_tool::PrintVersion("diskspace-watch-generator");
  if (first == "--help" || first == "-h") {
    std::printf(
        "usage: diskspace-watch-generator NORMAL_DIR [EARLY_DIR LATE_DIR]\n\n"
        "A systemd generator: writes a drop-in with the drive roots of each\n"
        "/etc/diskspace/watch-NAME.conf into NORMAL_DIR. See diskspace-watch@.service(8).\n");
    return 0;
  }
  if (argc < 2 || first.empty() || first[0] == '-') {
    std::fprintf(stderr, "usage: diskspace-watch-generator NORMAL_DIR [EARLY_DIR LATE_DIR]\n");
    return 2;
  }
  bool written = true;
  for (const std::string& fileName : ConfigFiles()) {
    const std::string instance = InstanceName(fileName);
    if (instance.empty()) continue;
    const std::string configFile = std::string(kConfigDir) + "/" + fileName;
    try {
      const diskspace_tool::WatchConfig config = diskspace_tool::ReadWatchConfig(configFile);
      written = WriteDropIn(argv[1], instance, configFile, DriveRoots(config, configFile),
                            MetricsDirectory(config)) && written;
    } catch (const UsageError& error) {
      Warn(std::string(error.what()) + "; diskspace-watch@" + instance + " gets no drive roots");
    }
  }
  return written ? 0 : 1;
}
