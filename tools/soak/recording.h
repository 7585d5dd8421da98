// Where the simulated recorder keeps its data, in the layout that the managers purge:
// one data directory per writer at each drive root, one day directory per day inside it,
// numbered files inside that:
//
//   G:\Data(Server@demo-2\2026-01-04\000123.rec
#ifndef DISKSPACE_TOOLS_SOAK_RECORDING_H_
#define DISKSPACE_TOOLS_SOAK_RECORDING_H_

#include <array>
#include <cstdint>
#include <string>

#include "host/library.h"

namespace diskspace_tool {
namespace soak {

// The root-directory flag of the simulation: it only ever purges, and clears, directories
// that it made itself.
constexpr char kRecorderRootFlag[] = "Data(Server@demo-";

class Recording {
 public:
  // Reads where each drive of `drives` is for the host's own file calls.
  Recording(const DiskLibrary& disk, const std::string& drives);

  static std::string DataDirectory(int writer);  // "Data(Server@demo-2"
  std::string LibraryPath(char letter, int writer, uint32_t day, uint64_t number) const;
  std::string HostPath(char letter, int writer, uint32_t day, uint64_t number) const;
  // A path in the library's form as the host's file calls take it.
  std::string HostPathOf(const std::string& libraryPath) const;

 private:
  std::array<std::string, 26> roots_{};  // host root per letter, ending in a separator
};

}  // namespace soak
}  // namespace diskspace_tool

#endif  // DISKSPACE_TOOLS_SOAK_RECORDING_H_
