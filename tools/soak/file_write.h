// The recorder's own file writes, with the platform's calls, so that running out of space
// is told apart from every other failure.
#ifndef DISKSPACE_TOOLS_SOAK_FILE_WRITE_H_
#define DISKSPACE_TOOLS_SOAK_FILE_WRITE_H_

#include <cstdint>
#include <string>

namespace diskspace_tool {
namespace soak {

enum class WriteOutcome { kWritten, kNoSpace, kFailed };

// Creates `path` (replacing a file of that name) holding `bytes` bytes. On failure,
// `error` says what failed and the partial file is removed.
WriteOutcome WriteNewFile(const std::string& path, uint64_t bytes, std::string* error);

// The size of the file at `path`, or -1 when there is none.
int64_t FileSize(const std::string& path);

// Commits the file system under the directory `hostRoot`, so that the space of files
// deleted there shows as free: btrfs, zfs and bcachefs give it back only at their next
// commit, up to half a minute later. Nothing on Windows, whose volumes give it back at once.
void SettleFreeSpace(const std::string& hostRoot);

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_FILE_WRITE_H_
