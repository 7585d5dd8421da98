// Stored data for the end-to-end suites: day directories of real 1 MB files on the small
// test volumes, and what a test expects the managers to delete from them.
#ifndef DISKSPACE_TESTS_E2E_E2E_LAYOUT_H_
#define DISKSPACE_TESTS_E2E_E2E_LAYOUT_H_

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diskspace.h"
#include "support/stored_data.h"

namespace diskspace {
namespace testing {

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

// `files` files of 1 MB in one day directory: "@1/2026-03-01" -> "@1/2026-03-01/f0.rec"...
struct Day {
  char letter;
  std::string directory;
  int files;
};

inline std::vector<std::string> FilesOf(const Day& day) {
  std::vector<std::string> files;
  for (int i = 0; i < day.files; ++i) files.push_back(day.directory + "/f" + std::to_string(i) + ".rec");
  return files;
}

inline void Write(StoredData& data, const std::vector<Day>& days) {
  for (const Day& day : days) {
    data.AddDrive(day.letter);
    for (const std::string& file : FilesOf(day)) data.File(day.letter, file, kMegabyte);
  }
}

// The library paths of every file of `days`, sorted.
inline std::vector<std::string> LibraryPaths(const StoredData& data, const std::vector<Day>& days) {
  std::vector<std::string> paths;
  for (const Day& day : days) {
    for (const std::string& file : FilesOf(day)) paths.push_back(data.LibraryPath(day.letter, file));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// "H:\<flag>1\2026-03-01\f0.rec" -> "2026-03-01"
inline std::string DayOfPath(const std::string& path) {
  const std::size_t first = path.find('\\', 3);
  const std::size_t second = path.find('\\', first + 1);
  return path.substr(first + 1, second - first - 1);
}

// The free megabytes of a test volume, as the managers measure them: what the test wrote
// leaves `mb`, and what other suites keep on the volume takes a few kilobytes at most.
inline void ExpectFreeAbout(char letter, uint32_t mb) {
  const uint32_t free = DISK_GetDiskFreeSize(letter);
  EXPECT_TRUE(free == mb || free + 1 == mb) << letter << ": " << free << " MB free, " << mb
                                            << " expected";
}

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_E2E_E2E_LAYOUT_H_
