// What resolving a path beneath its drive costs: a directory eight components below a
// drive's root opened by openat2, by the component walk that stands in for it, and by the
// one openat that follows whatever lies on the way; and DISK_IsDirectory on it as a drive
// path, as the drive's own absolute path, and outside every drive.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench/bench_support.h"
#include "diskspace.h"
#include "platform/posix/beneath.h"

namespace diskspace {
namespace bench {
namespace {

constexpr char kDeep[] = "a/b/c/d/e/f/g/h";

struct Tree {
  Tree() : base(BenchDirectory("paths")) {
    MapDrives(base, "D");
    fs::create_directories(base / "D" / kDeep);
    fs::create_directories(base / "host" / kDeep);
    root = open((base / "D").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  fs::path base;
  int root = -1;
};

const Tree& TheTree() {
  static const Tree tree;
  return tree;
}

void OpenEach(benchmark::State& state, int (*open)(int, const char*)) {
  const int root = TheTree().root;
  for (auto _ : state) {
    const int fd = open(root, kDeep);
    if (fd < 0) state.SkipWithError("not opened");
    close(fd);
  }
}

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;

void BM_OpenatFollowing(benchmark::State& state) {
  OpenEach(state, [](int root, const char* path) {
    return openat(root, path, kDirectoryFlags | O_NOFOLLOW | O_CLOEXEC);
  });
}

void BM_OpenBeneathOpenat2(benchmark::State& state) {
  OpenEach(state, [](int root, const char* path) {
    return posix::OpenBeneath(root, path, kDirectoryFlags, posix::BeneathWalk::kKernel);
  });
}

void BM_OpenBeneathComponentWalk(benchmark::State& state) {
  OpenEach(state, [](int root, const char* path) {
    return posix::OpenBeneath(root, path, kDirectoryFlags, posix::BeneathWalk::kComponents);
  });
}

void IsDirectoryEach(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    if (DISK_IsDirectory(path.c_str()) != 1) state.SkipWithError("no directory");
  }
}

void BM_IsDirectoryDrivePath(benchmark::State& state) {
  TheTree();
  IsDirectoryEach(state, "D:\\a\\b\\c\\d\\e\\f\\g\\h");
}

void BM_IsDirectoryPathWithinADrive(benchmark::State& state) {
  IsDirectoryEach(state, (TheTree().base / "D" / kDeep).string());
}

void BM_IsDirectoryHostPath(benchmark::State& state) {
  IsDirectoryEach(state, (TheTree().base / "host" / kDeep).string());
}

BENCHMARK(BM_OpenatFollowing);
BENCHMARK(BM_OpenBeneathOpenat2);
BENCHMARK(BM_OpenBeneathComponentWalk);
BENCHMARK(BM_IsDirectoryDrivePath);
BENCHMARK(BM_IsDirectoryPathWithinADrive);
BENCHMARK(BM_IsDirectoryHostPath);

}  // namespace
}  // namespace bench
}  // namespace diskspace

BENCHMARK_MAIN();
