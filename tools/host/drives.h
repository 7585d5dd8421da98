// The drives as the library sees them, and the paths that go with a drive letter.
#ifndef DISKSPACE_TOOLS_HOST_DRIVES_H_
#define DISKSPACE_TOOLS_HOST_DRIVES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/library.h"

namespace diskspace_tool {

// The fixed drives of the selected manager's system disk list ("DEF").
std::string ReadSystemDiskList(const DiskLibrary& disk);
std::string ReadDiskSequence(const DiskLibrary& disk);

// The fixed drives that a manager finds: selects a single-disk manager without a disk
// sequence (which starts no thread and touches nothing), reads its list and releases it.
// Only while no manager is selected.
std::string DiscoverFixedDrives(const DiskLibrary& disk);

// A drive is not ready when it has no size: its root's place shows another directory than
// its letter stood for when the drives were enumerated (its volume unmounted, another one
// mounted there), or it cannot be measured. The managers never hand such a drive out nor
// purge it, until it is back.
constexpr char kNotReady[] = "not ready";
inline bool IsReady(uint32_t totalMB) { return totalMB != 0; }

// Where drive `letter` is for the host's own file calls: "D:\" on Windows, the mount point
// that the letter stands for on Linux; "" when it stands for none.
std::string DriveRoot(const DiskLibrary& disk, char letter);

#ifndef _WIN32
// Where the library's letters came from when it last enumerated the drives, and the entries
// of the drive map that it passed over then.
struct DriveOrigin {
  bool mapped = false;  // a drive map gave them; else discovery did
  std::string source;   // "discovery", "DISKSPACE_DRIVES" or "/etc/diskspace/drives"
  struct PassedOver {
    std::string entry;
    std::string reason;
    int32_t code = 0;  // DISK_GetPassedOverDriveEntry's result
  };
  std::vector<PassedOver> passedOver;
};
DriveOrigin ReadDriveOrigin(const DiskLibrary& disk);
// Why the library passed a drive map entry over, by DISK_GetPassedOverDriveEntry's result.
std::string PassedOverReasonText(int32_t reason);
// True for the results that refuse the map file itself (it gives no drive but C).
inline bool RefusesTheMapFile(int32_t reason) { return reason == 8 || reason == 10; }

// Why `letter` is no drive after the enumeration that found `fixed`: its map entry was passed
// over (with the reason), the map does not give it, or discovery does not find it. A map that
// reached the library as DISKSPACE_DRIVES is called `mapName` when that is given.
std::string WhyNotADrive(const DriveOrigin& origin, const std::string& fixed, char letter,
                         const std::string& mapName = std::string());

// The drive map that gives `letters` the roots they stand for now, in the form of
// DISKSPACE_DRIVES ("D=/srv/x;E=/srv/y"). Letters whose roots that form cannot hold (a ';',
// a line end, blanks at the end) are left out and go to `left`.
std::string PinningMap(const DiskLibrary& disk, const std::string& letters, std::string* left);
#endif

// The same, for the library's last enumeration, which found `fixed`.
std::string WhyNotADrive(const DiskLibrary& disk, const std::string& fixed, char letter,
                         const std::string& mapName = std::string());

// A path in the library's form ("D:\Data(Server@1\2026-12-22") as the host's own file calls
// take it: unchanged on Windows; on Linux the drive replaced by its mount point and the
// backslashes by slashes. "" when the drive stands for nothing.
std::string HostPath(const DiskLibrary& disk, const std::string& libraryPath);

// A path for people, in the one style of this build: on Windows with backslashes; on Linux
// the POSIX path that the host's own calls take (a drive path with the drive's root in place
// of its letter, backslashes as slashes: the POSIX backend never lists a name that holds a
// backslash, so one in a reported path is always a separator). A drive path of a letter that
// stands for nothing keeps its letter ("D:/a/b").
std::string DisplayPath(const DiskLibrary& disk, const std::string& path);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_DRIVES_H_
