// Sizes for people: one formatting of byte counts for every program of tools/, so that a
// figure reads the same in each of them.
#ifndef DISKSPACE_TOOLS_HOST_UNITS_H_
#define DISKSPACE_TOOLS_HOST_UNITS_H_

#include <cstdint>
#include <string>

namespace diskspace_tool {

constexpr uint64_t kBytesPerMB = uint64_t{1} << 20;  // the library's megabyte

// Binary units with three significant digits: "0 B", "512 B", "1.50 KiB", "800 MiB",
// "9.72 GiB", "16.0 EiB".
std::string HumanBytes(uint64_t bytes);

// HumanBytes, or the exact count of bytes ("838860800 B") when `exact`.
std::string ShownBytes(uint64_t bytes, bool exact);

}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_HOST_UNITS_H_
