// A host killed in the middle of a purge. The child process purges a day of many files and
// writes each report to a log as the host would; it is killed with SIGKILL between a
// deletion and its report. What must hold: the one file deleted but not reported is the only
// report lost, nothing else was deleted, and the purge that a restarted host runs finishes
// that same day first and touches nothing newer.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "manager/data_dir_scan.h"
#include "support/faulty_platform.h"
#include "support/stored_data.h"
#include "test_manager.h"

namespace diskspace {
namespace {

constexpr char kDrive = 'W';
constexpr int kFiles = 300;
constexpr int kKillAfterReports = 120;

struct Log {
  std::string path;
  int reports = 0;
};

// Writes each report, unbuffered, as a host that keeps a record would; at the report that
// comes after the chosen one, it hangs before writing, so the kill lands between that
// file's deletion and its report.
void DISK_CALL WriteReport(const char* path, DISK_USERVALUE value) {
  Log* log = reinterpret_cast<Log*>(value);
  if (++log->reports > kKillAfterReports) {
    std::ofstream(log->path + ".hung") << path << "\n";  // tells the parent to kill now
    for (;;) pause();
  }
  std::ofstream(log->path, std::ios::app) << path << "\n";
}

void DISK_CALL Collect(const char* path, DISK_USERVALUE value) {
  reinterpret_cast<std::vector<std::string>*>(value)->emplace_back(path);
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PurgeCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.AddDrive(kDrive);
    for (int f = 0; f < kFiles; ++f) {
      data_.File(kDrive, "@1/2026-01-01/f" + std::to_string(f));
      data_.File(kDrive, "@1/2026-01-02/g" + std::to_string(f));
    }
    platform_.SetDrives(std::string(1, kDrive), "", 'C');
    manager_.Init(800, 200, &kDrive, 1);
    manager_.SetRootDirectoryFlag(data_.flag().c_str(), static_cast<int32_t>(data_.flag().size()));
    log_.path = data_.HostPath(kDrive, "reports.log").string();
  }
  void TearDown() override { manager_.Done(); }
  uint64_t Purge(const RunFlag& run) {
    return PurgeDiskOldestDay(platform_, data_.flag().c_str(), kDrive,
                              manager_.CurrentDeleteReport(), run);
  }

  testing::FaultyPlatform platform_;
  testing::StoredData data_;
  testing::TestManager manager_{platform_};
  Log log_;
};

TEST_F(PurgeCrashTest, AKillLosesOneReportAndTheRestartedPurgeFinishesThatDayFirst) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    manager_.RegisterDeleteFileCallback(WriteReport, reinterpret_cast<DISK_USERVALUE>(&log_));
    RunFlag run{1};
    Purge(run);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // Killed once it hangs in the report after the last one written.
  for (int i = 0; i < 20000 && Lines(log_.path + ".hung").empty(); ++i) usleep(1000);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::vector<std::string> reported = Lines(log_.path);
  ASSERT_EQ(reported.size(), static_cast<std::size_t>(kKillAfterReports));
  const std::vector<std::string> left = data_.Files(kDrive);
  std::set<std::string> gone;
  for (int f = 0; f < kFiles; ++f) {
    const std::string file = data_.LibraryPath(kDrive, "@1/2026-01-01/f" + std::to_string(f));
    if (std::find(left.begin(), left.end(), file) == left.end()) gone.insert(file);
  }
  EXPECT_EQ(gone.size(), reported.size() + 1) << "one file deleted without its report";
  for (const std::string& path : reported) EXPECT_EQ(gone.count(path), 1u) << path;
  EXPECT_EQ(data_.Days(kDrive, "@1"), (std::vector<std::string>{"2026-01-01", "2026-01-02"}));

  // The restarted host's purge: the rest of the interrupted day, and nothing newer.
  std::vector<std::string> reports;
  manager_.RegisterDeleteFileCallback(Collect, reinterpret_cast<DISK_USERVALUE>(&reports));
  RunFlag run{1};
  EXPECT_EQ(Purge(run), static_cast<uint64_t>(kFiles) - gone.size());
  EXPECT_EQ(data_.Days(kDrive, "@1"), std::vector<std::string>{"2026-01-02"});
  for (const std::string& path : reports) {
    EXPECT_NE(path.find("2026-01-01"), std::string::npos) << path << ": a newer day was touched";
  }
  EXPECT_EQ(data_.Files(kDrive).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace diskspace

#endif  // _WIN32
