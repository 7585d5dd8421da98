// Configuration that may steer what a privileged process deletes, read only when it can be
// trusted: the library's drive map, the watch configuration and what the service generator
// reads. POSIX only.
//
// The checks are those that sshd and sudo make of their own files. They apply when the
// process runs as root, or when the file is not the effective user's own: then the file is
// refused when
//   - it, or a folder above it, may be written by its group or by others (a folder with the
//     sticky bit excepted for an entry owned by root or the effective user, which nobody
//     else may rename or remove there), or a folder above it belongs to another user;
//   - it belongs to anyone but root or the effective user;
//   - it is no regular file (a FIFO, a device, a directory): such a file is never opened,
//     so that a FIFO or a device in its place never blocks the reader.
// A symbolic link in the last component is followed, and the file it leads to, with the
// folders above it and above the link, must pass the same checks. Folders are checked on
// the path as the system resolves it, one held directory at a time, and the file is read
// through the last of them: what was checked is what is read.
//
// The library and its programs each link this code (common/, outside the library's stack);
// it needs nothing but the C library.
#ifndef DISKSPACE_COMMON_TRUSTED_FILE_H_
#define DISKSPACE_COMMON_TRUSTED_FILE_H_

#include <cstddef>
#include <string>

namespace diskspace {

enum class FileTrust {
  kTrusted,        // read: the text is the file's content
  kMissing,        // there is no such file (nor the folder it would be in)
  kNotRegular,     // a FIFO, a device, a socket or a directory: never opened
  kWritable,       // the file or a folder above it may be written by group or others
  kForeignOwner,   // the file belongs to another user than root or the effective user
  kForeignFolder,  // a folder above it belongs to another user than root or the effective user
  kTooLarge,       // larger than the reader's limit
  kUnreadable,     // it cannot be opened or read (no permission, links looping, changed)
};

struct TrustedRead {
  FileTrust trust = FileTrust::kUnreadable;
  std::string text;     // the content when trusted
  std::string refusal;  // otherwise why, naming the file or folder at fault
};

// Reads the file at `path`, at most `limit` bytes, when it can be trusted as above.
TrustedRead ReadTrustedFile(const std::string& path, std::size_t limit);

// True for the verdicts that refuse a file someone else could have written.
inline bool IsDistrusted(FileTrust trust) {
  return trust == FileTrust::kWritable || trust == FileTrust::kForeignOwner ||
         trust == FileTrust::kForeignFolder;
}

}  // namespace diskspace

#endif  // DISKSPACE_COMMON_TRUSTED_FILE_H_
