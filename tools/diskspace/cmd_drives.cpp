// diskspace drives: the fixed drives that a manager finds (the system disk list), with
// their free and total megabytes; on Linux also where each letter came from, the entries of
// the drive map that the library passed over, and, without a map, the map that would keep
// today's letters.
#include <cstdio>
#include <string>

#include "commands.h"
#include "host/drives.h"
#include "host/json.h"
#include "host/units.h"
#include "settings.h"

namespace diskspace_tool {
namespace {

#ifndef _WIN32
// A word for the shell, in single quotes.
std::string ShellQuoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the quoted word,
  // adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Prints the notes below the table. `pinning` is empty when a map is set, which drops the advice
// on keeping the letters; `left` holds the letters that the pinning value could not include, and
// is then empty too.
void PrintOrigin(const DriveOrigin& origin, const std::string& pinning, const std::string& left) {
  if (origin.mapped) {
    std::printf("\nletters from the drive map in %s; only its letters are drives\n",
                origin.source.c_str());
  } else {
    std::printf("\nletters from discovery: no drive map is set (DISKSPACE_DRIVES, "
                "/etc/diskspace/drives)\n");
  }
  if (!origin.passedOver.empty()) std::printf("passed over:\n");
  for (const DriveOrigin::PassedOver& skipped : origin.passedOver) {
    std::printf("  %s: %s\n", skipped.entry.c_str(), skipped.reason.c_str());
  }
  if (!pinning.empty()) {
    std::printf("to keep these letters in every process and after a reboot, set\n"
                "  DISKSPACE_DRIVES=%s\n"
                "or write its entries one per line into /etc/diskspace/drives\n",
                ShellQuoted(pinning).c_str());
  }
  for (char letter : left) {
    std::printf("  (%c is left out: the variable cannot hold its root; name it in the file)\n",
                letter);
  }
}
#endif

// The free and total columns of the table, or "not ready" across both.
std::string SizeColumns(const DiskLibrary& disk, char letter) {
  // The total size alone decides whether the drive is ready; the free size is asked for only after
  // that, so a drive that is away shows no misleading zero.
  const uint32_t totalMB = disk.DISK_GetDiskTotalSize(letter);
  char columns[32];
  if (IsReady(totalMB)) {
    // The megabytes are widened to 64 bits before the multiplication, because a 32-bit product
    // would overflow from 4096 MB on.
    std::snprintf(columns, sizeof columns, "%10s %10s",
                  HumanBytes(uint64_t{disk.DISK_GetDiskFreeSize(letter)} * kBytesPerMB).c_str(),
                  HumanBytes(uint64_t{totalMB} * kBytesPerMB).c_str());
  } else {
    // The width 21 is that of the two columns and the space between them (10 + 1 + 10), so the
    // columns to the right stay aligned.
    std::snprintf(columns, sizeof columns, "%21s", kNotReady);
  }
  return columns;
}

// Gathers letters, origin and pinning map first, then prints them either as one JSON object or as
// a table with notes. Finding no drive is not a failure: both ways end with kExitOk.
int RunDrives(const ParsedArgs& args, DiskLibrary& disk) {
  std::string differences, configFile;
  if (args.Has("--config")) {
    // The letters under the configuration's map, and where they differ from this process's.
    const ManagerSettings settings = SettingsFromConfig(args, {});
    // The file name also serves as the flag for --config from here on: empty means that the option
    // was not given. The block stands before the discovery below, so that the letters listed are
    // those under the configuration's map.
    configFile = settings.configFile;
    differences = CompareWithUnconfigured(disk, settings, std::string());
  }
  const std::string letters = DiscoverFixedDrives(disk);
#ifndef _WIN32
  DriveOrigin origin = ReadDriveOrigin(disk);
  // The configuration's own map reaches the library as DISKSPACE_DRIVES; it is the file's.
  if (!configFile.empty() && origin.source == "DISKSPACE_DRIVES") {
    origin.source = configFile;
  }
  const char* from = origin.mapped ? "map" : "discovery";
  std::string left;
  // With a map in force there is nothing to pin, so both `pinning` and `left` stay empty. The
  // printing code relies on that and does not ask again whether a map is set.
  const std::string pinning = origin.mapped ? std::string() : PinningMap(disk, letters, &left);
#endif
  if (args.Has("--json")) {
    JsonWriter json;
    json.BeginObject();
#ifndef _WIN32
    json.Field("source", origin.source);
#endif
    if (!configFile.empty()) {
      json.Field("config", configFile);
      // The key appears only with --config, and null then says that the comparison found no
      // difference. Without --config the key is missing altogether.
      json.Key("mapDifferences");
      if (differences.empty()) {
        json.Null();
      } else {
        json.String(differences);
      }
    }
    json.Key("drives").BeginArray();
    for (char letter : letters) {
      // Read once and used for both totalMB and ready, so that the two fields cannot contradict
      // each other if the drive goes away in between.
      const uint32_t totalMB = disk.DISK_GetDiskTotalSize(letter);
      // A drive that is not ready keeps its place in the array; a reader should go by `ready` and
      // not take its sizes for those of a full disk.
      json.BeginObject()
          .Field("letter", std::string(1, letter))
          .Field("freeMB", disk.DISK_GetDiskFreeSize(letter))
          .Field("totalMB", totalMB)
          .Field("ready", IsReady(totalMB))
          .Field("root", DriveRoot(disk, letter));
#ifndef _WIN32
      json.Field("from", from);
#endif
      json.EndObject();
    }
    json.EndArray();
#ifndef _WIN32
    json.Key("passedOver").BeginArray();
    for (const DriveOrigin::PassedOver& skipped : origin.passedOver) {
      json.BeginObject().Field("entry", skipped.entry).Field("reason", skipped.reason).EndObject();
    }
    json.EndArray();
    if (!pinning.empty()) json.Field("pinningMap", pinning);
#endif
    json.EndObject();
    // The JSON way ends here, before the table and its notes, so stdout carries this one line
    // only. Without drives the array is simply empty, and the message at the end is not printed.
    std::printf("%s\n", json.text().c_str());
    return kExitOk;
  }
  if (!configFile.empty()) std::printf("letters under the drive map of %s\n", configFile.c_str());
  if (!differences.empty()) {
    std::printf("the configuration's drive map differs from what this process finds without it:\n%s\n",
                differences.c_str());
  }
#ifdef _WIN32
  // A null `from` leaves the column out of the rows below, to match this header without it. A
  // change to either header needs the same change in the row formats.
  const char* from = nullptr;
  std::printf("%-6s %10s %10s  %s\n", "drive", "free", "total", "root");
#else
  std::printf("%-6s %10s %10s  %-9s  %s\n", "drive", "free", "total", "from", "root");
#endif
  for (char letter : letters) {
    // SizeColumns returns the free and total columns as one text of 21 characters, or more if a
    // size needs it, which fits the %10s %10s of the headers.
    std::printf("%-6c %s  ", letter, SizeColumns(disk, letter).c_str());
    if (from != nullptr) std::printf("%-9s  ", from);
    std::printf("%s\n", DriveRoot(disk, letter).c_str());
  }
#ifndef _WIN32
  PrintOrigin(origin, pinning, left);
#endif
  // This goes to stderr, so a script that reads the table from stdout sees just the header and the
  // notes.
  if (letters.empty()) std::fprintf(stderr, "diskspace drives: the library finds no fixed drive\n");
  return kExitOk;
}

}  // namespace

const Command& DrivesCommand() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const Command command{
      "drives",
      "drives [--config FILE] [--json]",
      "the fixed drives the library manages, with their free and total space",
      "Lists the system disk list: the fixed drives that DISK_Init finds, in letter order,\n"
      "never the system drive; one without a size is \"not ready\" (its volume is not at its\n"
      "place, or it cannot be measured). On Linux the root column is the directory that the\n"
      "letter stands for, and the from column where the letter came from: the drive map\n"
      "(DISKSPACE_DRIVES, else /etc/diskspace/drives) or discovery of the mounted file\n"
      "systems. Below the table: every map entry the library passed over, with the reason,\n"
      "and, without a map, the DISKSPACE_DRIVES value that keeps today's letters.\n\n"
      "  --config FILE    the letters under a service configuration's drive map (its\n"
      "                   'drives', else /etc/diskspace/drives), and where they differ from\n"
      "                   those this process finds without it\n"
      "  --json           one JSON object {\"drives\": [{letter, freeMB, totalMB, ready,\n"
      "                   root}]};\n"
      "                   on Linux also \"source\", \"from\" per drive, \"passedOver\":\n"
      "                   [{entry, reason}] and, without a map, \"pinningMap\"",
      {{"--config", "FILE"}, {"--json", ""}},
      0,
      0,
      RunDrives};
  return command;
}

}  // namespace diskspace_tool
