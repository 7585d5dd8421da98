// The drives as the library sees them, and the paths that go with a drive letter.
#ifndef DISKSPACE_TOOLS_DRIVES_H_
#define DISKSPACE_TOOLS_DRIVES_H_

#include <string>

#include "library.h"

namespace diskspace_tool {

// The fixed drives of the selected manager's system disk list ("DEF").
std::string ReadSystemDiskList(const DiskLibrary& disk);
std::string ReadDiskSequence(const DiskLibrary& disk);

// The fixed drives that a manager finds: selects a single-disk manager without a disk
// sequence (which starts no thread and touches nothing), reads its list and releases it.
// Only while no manager is selected.
std::string DiscoverFixedDrives(const DiskLibrary& disk);

// Where drive `letter` is for the host's own file calls: "D:\" on Windows, the mount point
// that the letter stands for on Linux; "" when it stands for none.
std::string DriveRoot(const DiskLibrary& disk, char letter);

// A path in the library's form ("D:\Data(Server@1\2026-12-22") as the host's own file calls
// take it: unchanged on Windows; on Linux the drive replaced by its mount point and the
// backslashes by slashes. "" when the drive stands for nothing.
std::string HostPath(const DiskLibrary& disk, const std::string& libraryPath);

// A path that the library reported, for people: on Linux a POSIX path keeps its slashes
// ("/srv/rec\a\b" reads "/srv/rec/a/b"); anything else stays as reported.
std::string DisplayPath(const std::string& reported);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_DRIVES_H_
