/*
 * Formats printf-style text into a caller's buffer, all or nothing.
 */
#include "fsutil/path_format.h"

#include <cstdarg>
#include <cstdio>

namespace diskspace {

bool FormatBounded(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // The count leaves out the terminator: 259 fits 260 bytes, 260 does not; negative means an
  // error.
  bool fits = written >= 0 && static_cast<std::size_t>(written) < size;
  if (!fits && size > 0) buffer[0] = '\0';  // nothing half-made stays in the buffer
  return fits;
}

}  // namespace diskspace
