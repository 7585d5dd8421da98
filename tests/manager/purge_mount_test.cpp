// A purge stays on its drive while mounts come and go under it.
//
// A drive's volume is mounted over a directory that holds decoy data of its own: what a
// purge would delete there if it followed the letter's path anew. During the purge the
// volume is unmounted lazily, or another volume is mounted over it. What must never happen:
// a decoy deleted or reported, by that pass or by any pass after it. The pass under way
// goes on on the volume it opened; later passes find that the root's place no longer shows
// the drive's volume, and delete nothing.
//
// Natively, in a child process with a mount namespace of its own, on scratch tmpfs volumes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "manager/data_dir_scan.h"
#include "platform/posix/drive_table.h"
#include "support/faulty_platform.h"
#include "support/mount_namespace.h"
#include "test_manager.h"

namespace diskspace {
namespace {

constexpr char kDrive = 'D';
constexpr int kFiles = 40;
const std::string kFlag = "Data(Server@";

void Write(const std::string& path) {
  std::string directory = path.substr(0, path.rfind('/'));
  for (std::size_t at = 1; at != std::string::npos; at = directory.find('/', at + 1)) {
    mkdir(directory.substr(0, at).c_str(), 0755);
  }
  mkdir(directory.c_str(), 0755);
  std::ofstream(path) << "data";
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The oldest day and a newer one, with files named after `what`, below `root`.
void StoredDays(const std::string& root, const std::string& what) {
  for (int f = 0; f < kFiles; ++f) {
    Write(root + "/" + kFlag + "1/2026-01-01/" + what + std::to_string(f));
    Write(root + "/" + kFlag + "1/2026-01-02/" + what + std::to_string(f));
  }
}

int CountDecoys(const std::string& root) {
  int count = 0;
  for (const char* day : {"2026-01-01", "2026-01-02"}) {
    for (int f = 0; f < kFiles; ++f) {
      count += Exists(root + "/" + kFlag + "1/" + day + "/decoy" + std::to_string(f)) ? 1 : 0;
    }
  }
  return count;
}

struct Pass {
  std::vector<std::string> reports;
  std::function<void()> onFirstReport;
};

void DISK_CALL Record(const char* path, DISK_USERVALUE value) {
  Pass* pass = reinterpret_cast<Pass*>(value);
  pass->reports.emplace_back(path);
  if (pass->reports.size() == 1 && pass->onFirstReport) pass->onFirstReport();
}

// The two ways a manager purges: one drive (the per-key manager), or every drive of the
// sequence (the single-disk manager).
using PurgeFn = std::function<void(testing::TestManager&, const RunFlag&)>;

void PurgeOneDrive(testing::TestManager& manager, const RunFlag& run) {
  PurgeDiskOldestDay(manager.platform(), manager.RootFlag().c_str(), kDrive,
                     manager.CurrentDeleteReport(), run);
}

void PurgeEveryDrive(testing::TestManager& manager, const RunFlag& run) {
  DataDirectoryList list;
  ListAllDataDirectories(manager.platform(), manager.RootFlag().c_str(), *manager.DiskSequence(),
                         list, run);
  char oldest[kDayNameSize];
  if (FindOldestDay(list, oldest, run) == 1) {
    DeleteDay(list, oldest, manager.CurrentDeleteReport(), run);
  }
}

// Mounts the drive's volume over decoys, purges while `event` changes the mounts at the
// first deletion, then purges again; returns what went wrong.
std::string PurgeWhileMountsChange(const std::string& scratch, const PurgeFn& purge,
                                   const std::function<std::string(const std::string&)>& event) {
  const std::string point = scratch + "/volume";
  StoredDays(point, "decoy");  // beneath the mount point, on the scratch volume
  if (!testing::MountTmpfs(point, 8)) return "cannot mount the drive's volume\n";
  StoredDays(point, "data");
  posix::DriveTable::Instance().OverrideForTesting({{'C', "/"}, {kDrive, point}});

  testing::FaultyPlatform platform;
  platform.SetDrives(std::string(1, kDrive), "", 'C');
  testing::TestManager manager(platform);
  manager.Init(800, 200, &kDrive, 1);
  manager.SetRootDirectoryFlag(kFlag.c_str(), static_cast<int32_t>(kFlag.size()));
  RunFlag run{1};
  std::string failures;

  Pass during;
  during.onFirstReport = [&] { failures += event(point); };
  manager.RegisterDeleteFileCallback(Record, reinterpret_cast<DISK_USERVALUE>(&during));
  purge(manager, run);
  if (during.reports.size() != static_cast<std::size_t>(kFiles)) {
    failures += "the pass under way deleted " + std::to_string(during.reports.size()) +
                " files of its day, not all " + std::to_string(kFiles) + "\n";
  }
  Pass after;
  manager.RegisterDeleteFileCallback(Record, reinterpret_cast<DISK_USERVALUE>(&after));
  for (int i = 0; i < 3; ++i) purge(manager, run);
  if (!after.reports.empty()) {
    failures += "a later pass deleted " + std::to_string(after.reports.size()) + " files\n";
  }
  int decoysReported = 0;
  for (const Pass* pass : {&during, &after}) {
    for (const std::string& path : pass->reports) {
      decoysReported += path.find("decoy") != std::string::npos ? 1 : 0;
    }
  }
  if (decoysReported != 0) failures += std::to_string(decoysReported) + " decoys reported\n";
  manager.Done();
  return failures;
}

// What lies under the mount point once the volume is gone, or what the new volume holds.
std::string DecoysLeft(const std::string& point, int expected) {
  const int left = CountDecoys(point);
  return left == expected ? std::string()
                          : std::to_string(expected - left) + " decoys were deleted\n";
}

TEST(PurgeMountTest, ALazyUnmountDuringAPurgeNeverSendsItIntoTheDirectoryBeneath) {
  for (const PurgeFn& purge : {PurgeFn(PurgeOneDrive), PurgeFn(PurgeEveryDrive)}) {
    const testing::ChildOutcome outcome = testing::RunInMountNamespace([&](const std::string& scratch) {
      std::string failures = PurgeWhileMountsChange(scratch, purge, [](const std::string& point) {
        return umount2(point.c_str(), MNT_DETACH) == 0 ? std::string() : "cannot unmount\n";
      });
      return failures + DecoysLeft(scratch + "/volume", 2 * kFiles);
    });
    EXPECT_CHILD_HELD(outcome);
  }
}

TEST(PurgeMountTest, AVolumeMountedOverTheDriveDuringAPurgeIsNeverPurged) {
  for (const PurgeFn& purge : {PurgeFn(PurgeOneDrive), PurgeFn(PurgeEveryDrive)}) {
    const testing::ChildOutcome outcome = testing::RunInMountNamespace([&](const std::string& scratch) {
      std::string failures = PurgeWhileMountsChange(scratch, purge, [](const std::string& point) {
        if (!testing::MountTmpfs(point, 8)) return std::string("cannot mount over the drive\n");
        StoredDays(point, "decoy");
        return std::string();
      });
      return failures + DecoysLeft(scratch + "/volume", 2 * kFiles);
    });
    EXPECT_CHILD_HELD(outcome);
  }
}

}  // namespace
}  // namespace diskspace

#endif  // _WIN32
