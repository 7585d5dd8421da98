// diskspace: the host command-line tool.
//
//   diskspace drives [--library PATH]   the drives the library sees, with their sizes
#include <cstdio>
#include <cstring>
#include <string>

#include "library.h"

namespace diskspace_tool {
namespace {

constexpr int kUsageError = 2;

int Usage() {
  std::fprintf(stderr, "usage: diskspace drives [--library PATH]\n");
  return kUsageError;
}

int Drives(const DiskLibrary& disk) {
  std::printf("%-6s %10s %10s  %s\n", "drive", "free MB", "total MB", "root");
  for (char letter = 'C'; letter <= 'Y'; ++letter) {
    uint32_t total = disk.GetDiskTotalSize(letter);
    if (total == 0) continue;
    std::string root = std::string(1, letter) + ":\\";
#if !defined(_WIN32)
    char mounted[4096];
    if (disk.GetDriveRoot(letter, mounted, sizeof mounted) == 1) root = mounted;
#endif
    std::printf("%-6c %10u %10u  %s\n", letter, disk.GetDiskFreeSize(letter), total, root.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace diskspace_tool

int main(int argc, char** argv) {
  using namespace diskspace_tool;
  if (argc < 2 || std::strcmp(argv[1], "drives") != 0) return Usage();
  std::string libraryPath;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--library") == 0 && i + 1 < argc) {
      libraryPath = argv[++i];
    } else {
      return Usage();
    }
  }
  DiskLibrary disk;
  std::string error;
  if (!disk.Load(libraryPath, &error)) {
    std::fprintf(stderr, "diskspace: %s\n", error.c_str());
    return 1;
  }
  return Drives(disk);
}
