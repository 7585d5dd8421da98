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
  };
  std::vector<PassedOver> passedOver;
};
DriveOrigin ReadDriveOrigin(const DiskLibrary& disk);

// The drive map that gives `letters` the roots they stand for now, in the form of
// DISKSPACE_DRIVES ("D=/srv/x;E=/srv/y"). Letters whose roots that form cannot hold (a ';',
// a line end, blanks at the end) are left out and go to `left`.
std::string PinningMap(const DiskLibrary& disk, const std::string& letters, std::string* left);
#endif

// A path in the library's form ("D:\Data(Server@1\2026-12-22") as the host's own file calls
// take it: unchanged on Windows; on Linux the drive replaced by its mount point and the
// backslashes by slashes. "" when the drive stands for nothing.
std::string HostPath(const DiskLibrary& disk, const std::string& libraryPath);

// A path that the library reported, for people: on Linux a POSIX path keeps its slashes
// ("/srv/rec\a\b" reads "/srv/rec/a/b"); anything else stays as reported.
std::string DisplayPath(const std::string& reported);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_DRIVES_H_
