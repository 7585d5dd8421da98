// A drive whose volume is not there is never handed out and never purged, and is a drive
// again once its volume is back: both managers, through the exports, under a running host,
// while the drive's ext4 volume is unmounted, unmounted lazily, or mounted only after
// DISK_Init, with the drive from the drive map and from discovery.
//
// Beneath the mount point lie decoy days: what the host would be handed and a purge would
// delete if the library followed the root's path to whatever lies there. The file system
// beneath is low enough to be purged and roomy enough to be handed out. What must never
// happen while the volume is away: the drive handed out, a size read from it, a decoy
// deleted or reported.
//
// Natively, in a child with a mount namespace of its own that has made its scratch tmpfs
// the root, so that its mount table holds nothing but the test's volume.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/loop.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "platform/posix/drive_table.h"
#include "support/guards.h"
#include "support/mount_namespace.h"
#include "support/scratch.h"
#include "support/waits.h"

namespace diskspace {
namespace {

using testing::WaitUntil;

constexpr char kDrive = 'D';
constexpr char kFlag[] = "Data(Server@";
constexpr int kDays = 6;
constexpr int kFilesPerDay = 2;  // of 1 MB
constexpr uint32_t kReserveMB = 1;
constexpr uint32_t kTickMs = 100;
// How long a test watches the drive while its volume is away: many ticks.
constexpr auto kAway = std::chrono::milliseconds(15 * kTickMs);

enum class Source { kMap, kDiscovery };
enum class Event { kUnmount, kLazyUnmount, kLateMount };

bool Shell(const std::string& command) {
  return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void WriteFile(const std::string& path, std::size_t bytes) {
  std::string directory = path.substr(0, path.rfind('/'));
  for (std::size_t at = 1; at != std::string::npos; at = directory.find('/', at + 1)) {
    mkdir(directory.substr(0, at).c_str(), 0755);
  }
  mkdir(directory.c_str(), 0755);
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// Days of `what` files below `root`: "<root>/Data(Server@1/2026-01-0<d>/<what><f>".
void WriteDays(const std::string& root, const std::string& what) {
  for (int d = 1; d <= kDays; ++d) {
    for (int f = 0; f < kFilesPerDay; ++f) {
      WriteFile(root + "/" + kFlag + "1/2026-01-0" + std::to_string(d) + "/" + what +
                    std::to_string(f),
                1 << 20);
    }
  }
}

int CountDecoys(const std::string& root) {
  int count = 0;
  for (int d = 1; d <= kDays; ++d) {
    for (int f = 0; f < kFilesPerDay; ++f) {
      struct stat st;
      const std::string path =
          root + "/" + kFlag + "1/2026-01-0" + std::to_string(d) + "/decoy" + std::to_string(f);
      count += lstat(path.c_str(), &st) == 0 ? 1 : 0;
    }
  }
  return count;
}

uint32_t FreeMB(const std::string& path) {
  struct statvfs vfs;
  return statvfs(path.c_str(), &vfs) == 0
             ? static_cast<uint32_t>((static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize) >> 20)
             : 0;
}

// An ext4 volume on a loop device, mounted and unmounted at its point by system calls: once
// the test has made its scratch the root, the device is reached through a node made there.
// The device goes by itself once the volume is unmounted for the last time and the object
// is gone, whatever way the test ends.
class LoopVolume {
 public:
  LoopVolume() = default;
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;
  ~LoopVolume() {
    if (held_ >= 0) close(held_);
  }

  // Makes the file system on `image`, its device node `node`, and mounts it at `point`;
  // false when this machine cannot.
  bool MakeAndMount(const std::string& image, const std::string& node, const std::string& point) {
    FILE* out = popen(("truncate -s 48M '" + image + "' && mkfs.ext4 -q -F -m 0 '" + image +
                       "' >/dev/null 2>&1 && losetup -f --show '" + image + "'")
                          .c_str(),
                      "r");
    if (out == nullptr) return false;
    char device[64] = {};
    const bool read = std::fgets(device, sizeof device, out) != nullptr;
    pclose(out);
    std::string name(device);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    struct stat st;
    if (!read || stat(name.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        mknod(node.c_str(), S_IFBLK | 0600, st.st_rdev) != 0) {
      return false;
    }
    held_ = open(node.c_str(), O_RDONLY | O_CLOEXEC);
    // Detached while in use, the device stays until its last user lets go.
    return held_ >= 0 && Mount(node, point) && ioctl(held_, LOOP_CLR_FD, 0) == 0;
  }
  // `node` and `point` as this process sees them now.
  static bool Mount(const std::string& node, const std::string& point) {
    return mount(node.c_str(), point.c_str(), "ext4", 0, nullptr) == 0;
  }
  // The library may hold the root open for a moment (a measurement, a purge pass): a plain
  // unmount waits for that.
  static bool Unmount(const std::string& point, bool lazy) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (umount2(point.c_str(), lazy ? MNT_DETACH : 0) != 0) {
      if (errno != EBUSY || std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int held_ = -1;
};

// What the library reported, from its worker thread.
struct Reports {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(mutex);
    return paths.size();
  }
};

void DISK_CALL Record(const char* path, DISK_USERVALUE value) {
  Reports* reports = reinterpret_cast<Reports*>(value);
  std::lock_guard<std::mutex> hold(reports->mutex);
  reports->paths.emplace_back(path);
}

struct Row {
  const char* name;
  Source source;
  Event event;
};

class Host {
 public:
  Host(char mode, uint32_t cleanupMB, Reports* reports)
      : mode_(mode), cleanupMB_(cleanupMB), reports_(reports) {}
  ~Host() { DISK_Done(); }

  void Start() {
    DISK_Init(mode_, cleanupMB_, kReserveMB, &kDrive, 1);
    DISK_RegisterDeleteFileCallback(Record, reinterpret_cast<DISK_USERVALUE>(reports_));
    DISK_SetRootDirectoryFlag(kFlag, static_cast<int32_t>(sizeof kFlag - 1));
    DISK_Start();
    key_ = DISK_GetDiskKey();
  }
  void Restart() {
    DISK_Done();
    Start();
  }
  int32_t CurrentDisk() const { return DISK_GetCurrentDisk(key_); }

 private:
  char mode_;
  uint32_t cleanupMB_;
  Reports* reports_;
  int32_t key_ = 0;
};

void Expect(bool held, const std::string& what, std::string* failures) {
  if (!held) *failures += what + "\n";
}

// For `kAway`: the drive is never handed out, and nothing is reported. With `measurable`
// false its sizes read 0 too.
void WatchTheDriveAway(const Host& host, Reports* reports, bool measurable, const char* when,
                       std::string* failures) {
  const std::size_t reportsBefore = reports->Count();
  const auto end = std::chrono::steady_clock::now() + kAway;
  int handedOut = 0, measured = 0;
  while (std::chrono::steady_clock::now() < end) {
    handedOut += host.CurrentDisk() != 0 ? 1 : 0;
    measured += DISK_GetDiskFreeSize(kDrive) != 0 || DISK_GetDiskTotalSize(kDrive) != 0 ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Expect(handedOut == 0, std::string(when) + ": handed out " + std::to_string(handedOut) +
                             " times", failures);
  if (!measurable) {
    Expect(measured == 0, std::string(when) + ": its size read " + std::to_string(measured) +
                              " times", failures);
  }
  Expect(reports->Count() == reportsBefore, std::string(when) + ": files were deleted", failures);
}

// Once the volume is back: handed out again, and purged again once it runs low.
void ExpectTheDriveBack(const Host& host, Reports* reports, const std::string& point,
                        uint32_t cleanupMB, std::string* failures) {
  Expect(WaitUntil([&] { return host.CurrentDisk() == kDrive; }), "not handed out once back",
         failures);
  Expect(DISK_GetDiskTotalSize(kDrive) != 0, "no size once back", failures);
  const std::size_t before = reports->Count();
  const uint32_t free = FreeMB(point);
  if (free > cleanupMB) {
    WriteFile(point + "/filler", static_cast<std::size_t>(free - cleanupMB) << 20);
  }
  Expect(WaitUntil([&] { return reports->Count() > before; }), "not purged once back and low",
         failures);
}

std::string RunRow(const Row& row, char mode, const std::string& image,
                   const std::string& scratch) {
  const bool lateMount = row.event == Event::kLateMount;
  // Beneath the mount point; but what the map named at DISK_Init, before a late mount, is the
  // drive: there the decoys would be purged by right.
  const bool decoys = !(lateMount && row.source == Source::kMap);
  const std::string point = scratch + "/vol";
  mkdir(point.c_str(), 0755);
  if (decoys) WriteDays(point, "decoy");
  LoopVolume volume;
  if (!volume.MakeAndMount(image, scratch + "/vol-device", point)) {
    return "cannot make and mount the volume\n";
  }
  WriteDays(point, "rec");
  const uint32_t cleanupMB = FreeMB(point) - 4;  // not low while it is there
  // The file system beneath: low, and still above the reserve.
  const uint32_t beneath = FreeMB(scratch);
  if (beneath > cleanupMB / 2) {
    WriteFile(scratch + "/filler", static_cast<std::size_t>(beneath - cleanupMB / 2) << 20);
  }
  if (lateMount && !LoopVolume::Unmount(point, false)) return "cannot unmount the volume\n";

  if (!testing::EnterScratchRoot(scratch)) return "cannot enter the scratch root\n";
  posix::DriveTable::Instance().SetMapFileForTesting("/no/map");
  posix::DriveTable::Instance().ClearOverrideForTesting();
  if (row.source == Source::kMap) {
    setenv(posix::kDriveMapVariable, "D=/vol", 1);
  } else {
    unsetenv(posix::kDriveMapVariable);
  }
  std::string failures;
  {
    const testing::ScopedMonitorTick tick(kTickMs);
    Reports reports;
    Host host(mode, cleanupMB, &reports);
    if (lateMount) {
      // The map pinned the directory beneath; discovery found no D.
      host.Start();
      if (!LoopVolume::Mount("/vol-device", "/vol")) return "cannot mount the volume late\n";
      // What lies at the place now is not what the letter stood for at DISK_Init.
      WatchTheDriveAway(host, &reports, row.source == Source::kDiscovery, "after a late mount",
                        &failures);
      host.Restart();
    } else {
      host.Start();
      Expect(WaitUntil([&] { return host.CurrentDisk() == kDrive; }), "not handed out at first",
             &failures);
      if (!LoopVolume::Unmount("/vol", row.event == Event::kLazyUnmount)) {
        return failures + "cannot unmount the volume\n";
      }
      WatchTheDriveAway(host, &reports, false, "while unmounted", &failures);
      if (!LoopVolume::Mount("/vol-device", "/vol")) return failures + "cannot mount it again\n";
    }
    ExpectTheDriveBack(host, &reports, "/vol", cleanupMB, &failures);
    std::lock_guard<std::mutex> hold(reports.mutex);
    for (const std::string& path : reports.paths) {
      Expect(path.find("\\rec") != std::string::npos, "reported " + path, &failures);
    }
  }
  LoopVolume::Unmount("/vol", false);
  if (decoys) {
    Expect(CountDecoys("/vol") == kDays * kFilesPerDay, "decoys beneath were deleted", &failures);
  }
  return failures;
}

TEST(MountReadyTest, ADriveWhoseVolumeIsAwayIsNeverHandedOutNorPurged) {
  if (!Shell("{ command -v mkfs.ext4 && command -v losetup; }")) {
    GTEST_SKIP() << "needs mkfs.ext4 and losetup";
  }
  const Row rows[] = {
      {"map, unmounted", Source::kMap, Event::kUnmount},
      {"map, unmounted lazily", Source::kMap, Event::kLazyUnmount},
      {"map, mounted after DISK_Init", Source::kMap, Event::kLateMount},
      {"discovery, unmounted", Source::kDiscovery, Event::kUnmount},
      {"discovery, unmounted lazily", Source::kDiscovery, Event::kLazyUnmount},
      {"discovery, mounted after DISK_Init", Source::kDiscovery, Event::kLateMount},
  };
  testing::ScratchDir images;
  const std::string image = (images.fs() / "volume.img").string();
  for (const Row& row : rows) {
    for (char mode : {char{0}, char{1}}) {
      SCOPED_TRACE(std::string(row.name) +
                   (mode == 0 ? ", single-disk manager" : ", per-key manager"));
      const testing::ChildOutcome outcome = testing::RunInMountNamespace(
          [&](const std::string& scratch) { return RunRow(row, mode, image, scratch); }, 24);
      EXPECT_CHILD_HELD(outcome);
    }
  }
}

}  // namespace
}  // namespace diskspace

#endif  // _WIN32
