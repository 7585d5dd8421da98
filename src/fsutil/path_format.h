// Bounded formatting into the library's fixed 260-byte path buffers.
//
// A path or pattern that does not fit is never cut short: the formatter reports it, and the
// caller passes the entry over. A truncated name must never reach a deletion or a creation,
// where it would name another file.
#ifndef DISKSPACE_FSUTIL_PATH_FORMAT_H_
#define DISKSPACE_FSUTIL_PATH_FORMAT_H_

#include <cstddef>
#include <cstring>

#include "platform/platform.h"

namespace diskspace {

using PathBuffer = char[kPathBufferSize];

#if defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
bool FormatBounded(char* buffer, std::size_t size, const char* format, ...);

template <std::size_t N, typename... Args>
bool FormatPath(char (&buffer)[N], const char* format, Args... args) {
  return FormatBounded(buffer, N, format, args...);
}

// "<directory><separator><name>" into `buffer`, as "%s\\%s" (or "%s%s") would format it,
// without the formatter's cost on the walk's hot path. False, with an empty buffer, when it
// does not fit.
template <std::size_t N>
bool JoinPath(char (&buffer)[N], const char* directory, const char* separator, const char* name) {
  const std::size_t d = std::strlen(directory);
  const std::size_t s = std::strlen(separator);
  const std::size_t n = std::strlen(name);
  if (d + s + n >= N) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, directory, d);
  std::memcpy(buffer + d, separator, s);
  std::memcpy(buffer + d + s, name, n + 1);
  return true;
}

// True when `path` is not null and has 1 to 259 characters.
inline bool FitsPathBuffer(const char* path) {
  return path != nullptr && path[0] != '\0' && std::strlen(path) < kPathBufferSize;
}

inline bool EndsWithBackslash(const char* path) {
  std::size_t length = std::strlen(path);
  return length > 0 && path[length - 1] == '\\';
}

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_PATH_FORMAT_H_
