// Whether a stream is a terminal, for the live lines that only make sense on one.
#ifndef DISKSPACE_TOOLS_HOST_TERMINAL_H_
#define DISKSPACE_TOOLS_HOST_TERMINAL_H_

#include <cstdio>

namespace diskspace_tool {

bool IsTerminal(std::FILE* stream);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_TERMINAL_H_
