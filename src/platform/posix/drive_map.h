// The operator's drive map: which directory each drive letter stands for, the same in every
// process and after every reboot.
//
// It is the environment variable DISKSPACE_DRIVES, entries separated by semicolons
// ("D=/srv/rec1;E=/srv/rec2"), or, when that is unset or blank, the file
// /etc/diskspace/drives, one entry per line; there a line whose first character other than
// blanks is '#' is a comment. Blanks around the letter and the path go; a path is taken in
// its normal form (no empty or "." components, ".." taking the one before it, no trailing
// slash). A root is any directory, a mount point or not, but none on a pseudo file system.
//
// The file is read only when it can be trusted (common/trusted_file.h): as root, a map that
// someone else could have written would let that user choose what the library purges.
//
// An entry that cannot stand is passed over, never fatal, and the reason is kept for the
// tool to show. A map file that exists but cannot be read or is not trusted is a map without
// letters: falling back to discovery then would give the operator's letters to other
// volumes.
#ifndef DISKSPACE_PLATFORM_POSIX_DRIVE_MAP_H_
#define DISKSPACE_PLATFORM_POSIX_DRIVE_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/root_identity.h"

namespace diskspace {
namespace posix {

constexpr char kDriveMapVariable[] = "DISKSPACE_DRIVES";
constexpr char kDriveMapFile[] = "/etc/diskspace/drives";

// Where the letters come from; the values are those of DISK_GetDriveSource.
enum class DriveSource : int32_t { kDiscovery = 0, kEnvironment = 1, kFile = 2 };

// Why an entry was passed over; the values are those of DISK_GetPassedOverDrive.
enum class PassedOverReason : int32_t {
  kNotAnEntry = 1,         // not LETTER=PATH with one letter
  kLetterOutsideRange = 2, // not D to Y: C is "/", A, B and Z are never drives
  kLetterGivenTwice = 3,   // every entry of that letter: which one was meant cannot be told
  kNotAbsolute = 4,        // a relative or empty path
  kNotADirectory = 5,      // missing, a file, or out of reach
  kSymbolicLink = 6,       // roots are opened without following a link
  kSameDirectory = 7,      // already the root of an earlier letter, or "/" itself
  kUnreadableMap = 8,      // the map file exists but cannot be read (the entry is its path)
  kPseudoFileSystem = 9,   // on proc, sysfs, devtmpfs and the like, or mounted beneath one
  kUntrustedMap = 10,      // someone else could have written the map file (its path and why)
};

// How much of a root is checked on disk: all of it when the map is read to be used, and
// only what stands there now when a service is set up before its volumes are mounted.
enum class RootCheck { kMustExist, kWhereItExists };

struct MappedDrive {
  char letter = 0;
  std::string root;
  RootIdentity identity;  // the root directory as the map was read
};

struct PassedOverEntry {
  std::string entry;  // as written, blanks around it cut
  PassedOverReason reason = PassedOverReason::kNotAnEntry;
};

struct DriveMap {
  DriveSource source = DriveSource::kDiscovery;  // kDiscovery: there is no map
  std::vector<MappedDrive> drives;               // in letter order
  std::vector<PassedOverEntry> passedOver;       // in the order written
};

// The entries of a map's text: split at semicolons (kEnvironment) or lines, without comment
// lines (kFile); empty entries are none.
std::vector<std::string> SplitMapEntries(const std::string& text, DriveSource form);

// Checks the entries against the rules above and the directories they name now; `system` is
// what "/" is, which no other letter may stand for. With kWhereItExists a root that is not
// there now stands, with an unknown identity (a volume not mounted yet), and one that is
// there is checked as always: what a service unit may make writable before its volumes are
// mounted.
DriveMap BuildDriveMap(DriveSource source, const std::vector<std::string>& entries,
                       const RootIdentity& system, RootCheck check = RootCheck::kMustExist);

// The map as the library reads it: `environment` (the variable's value, may be null) when it
// holds more than blanks, else the file at `file` when it exists; no map otherwise.
DriveMap ReadDriveMap(const char* environment, const std::string& file,
                      RootCheck check = RootCheck::kMustExist);

// The directory `path` names now (following links); unknown when it names none.
RootIdentity IdentityOfDirectory(const std::string& path);

}  // namespace posix
}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_POSIX_DRIVE_MAP_H_
