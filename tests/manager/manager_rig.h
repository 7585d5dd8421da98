// One manager of either kind over a platform whose drives behave like small volumes (free
// space set by the test and raised by every deletion) and stored data of its own, with the
// monitor ticking every 10 ms: what the single-disk and per-key suites set up for each case.
#ifndef DISKSPACE_TESTS_MANAGER_MANAGER_RIG_H_
#define DISKSPACE_TESTS_MANAGER_MANAGER_RIG_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "manager/CBaseDiskSpaceMgr.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/stored_data.h"

namespace diskspace {
namespace testing {

constexpr uint32_t kRigTickMs = 10;
constexpr uint64_t kFails = ~uint64_t{0};  // a free-space value meaning "cannot be measured"
constexpr uint64_t kNoTotal = ~uint64_t{0} - 1;  // free space reads 0, and so does the total

using FreeMap = std::map<char, uint64_t>;

// How a drive gives back the space of what a purge deleted.
struct LateSpaceCase {
  const char* name;
  bool late;           // the space shows only after a flush
  bool tellsItIsLate;  // and the file system says so
  bool flushed;        // so the drive is flushed, at most once a tick
};
inline const LateSpaceCase kLateSpaceCases[] = {
    {"a file system that returns space late and says so", true, true, true},
    {"one that holds the space back without saying so", true, false, true},
    {"one that returns it at once is never flushed", false, false, false},
};

template <typename Manager>
struct ManagerRig {
  // `fixed` letters are fixed drives (C the system drive), R a removable one; all start with
  // 900 MB free.
  explicit ManagerRig(const std::string& fixed) {
    platform.SetDrives(fixed, "R", 'C');
    for (char letter : "C" + fixed + "R") SetFree({{letter, 900}});
    manager.SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
    manager.RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  }
  ~ManagerRig() {
    reports.Release();
    manager.Stop();
    manager.Done();
  }

  void SetFree(const FreeMap& free) {
    for (const auto& [letter, mb] : free) {
      if (mb == kFails) {
        platform.FailSpace(letter);
      } else if (mb == kNoTotal) {
        platform.SetFreeMB(letter, 0);
        platform.SetTotalBytes(letter, 0);
      } else {
        platform.SetFreeMB(letter, mb);
        platform.SetTotalBytes(letter, uint64_t{1} << 40);
      }
    }
  }
  void Init(const std::string& sequence, uint32_t cleanupMB = 800, uint32_t reserveMB = 200) {
    manager.Init(cleanupMB, reserveMB, sequence.data(), static_cast<int32_t>(sequence.size()));
  }
  std::string Sequence() {
    char buffer[32] = {};
    manager.GetDiskSequence(buffer, sizeof buffer);
    return buffer;
  }
  // `relative` files on `letter`, each of one byte.
  void Files(char letter, const std::vector<std::string>& relative) {
    data.AddDrive(letter);
    for (const std::string& path : relative) data.File(letter, path);
  }
  std::vector<std::string> Paths(char letter, const std::vector<std::string>& relative) const {
    std::vector<std::string> paths;
    for (const std::string& path : relative) paths.push_back(data.LibraryPath(letter, path));
    return paths;
  }
  // `count` days (at most 9) on `letter` from 2026-01-01, one file each; their files.
  std::vector<std::string> Days(char letter, int count) {
    std::vector<std::string> days;
    for (int d = 1; d <= count; ++d) days.push_back("@1/2026-01-0" + std::to_string(d) + "/a.rec");
    Files(letter, days);
    return days;
  }
  // Eight days on `letter`, each freeing 4 MB as `c` gives it back, 800 MB free against a
  // cleanup threshold of 805 MB: exactly the two oldest days must go. Returns the days.
  std::vector<std::string> EightDaysTwoToGo(char letter, const LateSpaceCase& c) {
    const std::vector<std::string> days = Days(letter, 8);
    Init(std::string(1, letter), 805, 200);
    SetFree({{letter, 800}});
    if (c.late) {
      platform.CreditOnFlush(letter, 4, c.tellsItIsLate);
    } else {
      platform.CreditPerFile(letter, 4);
    }
    return days;
  }

  ScopedMonitorTick tick{kRigTickMs};
  FaultyPlatform platform;
  StoredData data;
  DeleteReports reports;
  Manager manager{platform};
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_MANAGER_MANAGER_RIG_H_
