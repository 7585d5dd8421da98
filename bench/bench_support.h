// Small pieces shared by the benchmarks: a scratch area (DISKSPACE_BENCH_DIR, a tmpfs that
// scripts/bench.sh mounts, or the system's temporary directory) and drive letters mapped to
// directories in it. The platform that counts what the library asks is the suites'
// (support/faulty_platform.h).
#ifndef DISKSPACE_BENCH_BENCH_SUPPORT_H_
#define DISKSPACE_BENCH_BENCH_SUPPORT_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/drive_table.h"

namespace diskspace {
namespace bench {

namespace fs = std::filesystem;

inline fs::path BenchDirectory(const std::string& name) {
  const char* base = std::getenv("DISKSPACE_BENCH_DIR");
  fs::path dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Maps each letter to a directory of its own below `base` (C stays "/").
inline void MapDrives(const fs::path& base, const std::string& letters) {
  std::vector<std::pair<char, std::string>> roots{{'C', "/"}};
  for (char letter : letters) {
    fs::path root = base / std::string(1, letter);
    fs::create_directories(root);
    roots.emplace_back(letter, root.string());
  }
  posix::DriveTable::Instance().OverrideForTesting(roots);
}

// The name of day `day` (from 0) of a run of days from 2000-01-01 on, in the hosts' shape;
// names sort as the days follow each other.
inline std::string DayName(int day) {
  char name[40];
  std::snprintf(name, sizeof name, "%04d-%02d-%02d", 2000 + day / 336, 1 + day / 28 % 12,
                1 + day % 28);
  return name;
}

inline void WriteFile(const fs::path& path, std::size_t bytes = 1) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

}  // namespace bench
}  // namespace diskspace

#endif  // DISKSPACE_BENCH_BENCH_SUPPORT_H_
