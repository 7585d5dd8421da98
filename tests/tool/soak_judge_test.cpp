// The soak's judge, fed histories of a recorder: what the ledger makes of the files written,
// the deletions the library reported and what is on disk at the end, and the verdict drawn
// from that. Each wrong history must break exactly the claims it names, with the count that
// tells the fault; a right history passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "soak/calendar.h"
#include "soak/day_clock.h"
#include "soak/ledger.h"
#include "soak/verdict.h"

namespace diskspace_tool {
namespace soak {
namespace {

constexpr char kOnlyOldest[] = "only the oldest days were deleted";
constexpr char kReportedOnce[] = "every deleted file was reported exactly once";
constexpr char kNothingNewer[] = "nothing newer was touched";

constexpr uint64_t kFileBytes = 4096;
constexpr uint32_t kHistoryDays = 3;  // days 0 to 2 on each drive; day 3 is being recorded
constexpr int kFilesPerDay = 2;

// A recorder's history on drives D and E, on a disk that exists only here: it starts with
// days 0 to 2 on both drives, two files a day, while day 3 is being recorded.
class History {
 public:
  explicit History(PurgeScope scope)
      : scope_(scope),
        recording_(kHistoryDays, UINT64_MAX),
        ledger_("DE", scope, &recording_,
                [this](const FileRecord& file) { return disk_.count(file.path) != 0; }) {
    for (char drive : {'D', 'E'}) {
      for (uint32_t day = 0; day < kHistoryDays; ++day) {
        for (int n = 1; n <= kFilesPerDay; ++n) Write(drive, day, n);
      }
    }
  }

  void Write(char drive, uint32_t day, int n) {
    const std::string path = Path(drive, day, n);
    ledger_.Written(ledger_.Begin(drive, path, day, kFileBytes));
    disk_[path] = kFileBytes;
  }
  // What a purge does to a file: it goes from disk, and the library reports it.
  void Delete(char drive, uint32_t day, int n) {
    Vanish(drive, day, n);
    Report(drive, day, n);
  }
  void DeleteDay(char drive, uint32_t day) {
    for (int n = 1; n <= kFilesPerDay; ++n) Delete(drive, day, n);
  }
  // Gone from disk without a report.
  void Vanish(char drive, uint32_t day, int n) { disk_.erase(Path(drive, day, n)); }
  // A report, whatever is on disk.
  void Report(char drive, uint32_t day, int n) { ledger_.Reported(Path(drive, day, n).c_str()); }
  void Damage(char drive, uint32_t day, int n) { disk_[Path(drive, day, n)] = kFileBytes / 2; }

  // What the simulation does once the manager has stopped.
  RunFigures Figures() {
    RunFigures figures;
    figures.mode = scope_ == PurgeScope::kEachDrive ? ManagerMode::kPerKey : ManagerMode::kSingleDisk;
    figures.drives = "DE";
    figures.lastDay = recording_.current();
    figures.stopped = true;
    figures.disk = ledger_.CheckDisk([this](const FileRecord& file) {
      const auto it = disk_.find(file.path);
      return it == disk_.end() ? int64_t{-1} : static_cast<int64_t>(it->second);
    });
    figures.totals = ledger_.Totals();
    figures.findings = ledger_.Findings();
    return figures;
  }

 private:
  static std::string Path(char drive, uint32_t day, int n) {
    return std::string(1, drive) + ":\\Data(Server@demo-1\\" + DayName(day) + "\\00000" +
           std::to_string(n) + ".rec";
  }

  const PurgeScope scope_;
  DayClock recording_;
  Ledger ledger_;
  std::map<std::string, uint64_t> disk_;  // path -> size
};

using Count = uint64_t (*)(const RunFigures&);

struct Case {
  const char* name;
  PurgeScope scope;
  void (*history)(History&);
  std::vector<std::string> broken;  // exactly the claims that must fail; none: it passes
  Count count = nullptr;            // the figure that tells the fault
  uint64_t expected = 0;
};

constexpr PurgeScope kPerKey = PurgeScope::kEachDrive;
constexpr PurgeScope kSingle = PurgeScope::kAllDrives;

TEST(SoakJudge, CallsEachWrongHistoryAFaultOfTheClaimsItBreaks) {
  const Case cases[] = {
      {"per-key: each drive loses its oldest day", kPerKey,
       [](History& h) { h.DeleteDay('D', 0); h.DeleteDay('E', 0); }, {}},
      {"single-disk: the oldest day goes from every drive", kSingle,
       [](History& h) { h.DeleteDay('D', 0); h.DeleteDay('E', 0); h.DeleteDay('D', 1); }, {}},
      // The same history under both managers: the per-key manager cleans a drive by itself,
      // the single-disk manager must finish the oldest day on every drive first.
      {"per-key: a drive's next day goes while another drive keeps an older one", kPerKey,
       [](History& h) { h.DeleteDay('D', 0); h.Delete('D', 1, 1); h.DeleteDay('E', 0); }, {}},
      {"single-disk: a newer day deleted while another drive holds an older one", kSingle,
       [](History& h) { h.DeleteDay('D', 0); h.Delete('D', 1, 1); h.DeleteDay('E', 0); },
       {kOnlyOldest}, [](const RunFigures& f) { return f.totals.orderViolations; }, 1},
      {"a newer day deleted while an older day holds data, which goes next", kPerKey,
       [](History& h) { h.Delete('D', 1, 1); h.DeleteDay('D', 0); h.Delete('D', 1, 2); },
       {kOnlyOldest}, [](const RunFigures& f) { return f.totals.orderViolations; }, 1},
      {"a newer day deleted while an older day holds data to the end", kPerKey,
       [](History& h) { h.Delete('D', 1, 1); },
       {kOnlyOldest, kNothingNewer}, [](const RunFigures& f) { return f.disk.newerDeleted; }, 1},
      {"the day being recorded deleted", kPerKey,
       [](History& h) {
         h.Write('D', kHistoryDays, 1);
         h.Write('D', kHistoryDays, 2);
         for (uint32_t day = 0; day < kHistoryDays; ++day) h.DeleteDay('D', day);
         h.Delete('D', kHistoryDays, 1);
       },
       {kOnlyOldest}, [](const RunFigures& f) { return f.totals.recordingDayPurges; }, 1},
      {"a file reported twice", kPerKey,
       [](History& h) { h.DeleteDay('D', 0); h.Report('D', 0, 1); },
       {kReportedOnce}, [](const RunFigures& f) { return f.totals.doubledReports; }, 1},
      {"a file gone without a report", kPerKey,
       [](History& h) { h.Delete('D', 0, 1); h.Vanish('D', 0, 2); },
       {kReportedOnce}, [](const RunFigures& f) { return f.disk.missingUnreported; }, 1},
      // The report of day 1 seems to skip day 0, but day 0 is no longer on disk: its files
      // were not reported, and the purge kept to the order.
      {"a day gone without reports, seen when the next day's report comes", kPerKey,
       [](History& h) { h.Vanish('D', 0, 1); h.Vanish('D', 0, 2); h.Delete('D', 1, 1); },
       {kReportedOnce}, [](const RunFigures& f) { return f.disk.missingUnreported; }, 2},
      {"a report of a file that is still there", kPerKey,
       [](History& h) { h.Delete('D', 0, 1); h.Report('D', 0, 2); },
       {kReportedOnce}, [](const RunFigures& f) { return f.disk.reportedButPresent; }, 1},
      {"a report of a file never written", kPerKey,
       [](History& h) { h.DeleteDay('D', 0); h.Report('D', 0, kFilesPerDay + 1); },
       {kReportedOnce}, [](const RunFigures& f) { return f.totals.unknownReports; }, 1},
      {"a kept file cut short", kPerKey,
       [](History& h) { h.DeleteDay('D', 0); h.Damage('D', 1, 1); },
       {kNothingNewer}, [](const RunFigures& f) { return f.disk.damaged; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    History history(c.scope);
    c.history(history);
    const RunFigures figures = history.Figures();
    const Verdict verdict = Judge(figures);
    for (const VerdictLine& line : verdict.lines) {
      const bool broken = std::find(c.broken.begin(), c.broken.end(), line.claim) != c.broken.end();
      EXPECT_EQ(line.ok, !broken) << line.claim << ": " << line.detail;
    }
    EXPECT_EQ(verdict.passed, c.broken.empty());
    EXPECT_EQ(figures.findings.empty(), c.broken.empty()) << "a fault is named in a finding";
    if (c.count != nullptr) {
      EXPECT_EQ(c.count(figures), c.expected);
    }
  }
}

// A run that deleted nothing proves nothing about the order of deletions.
TEST(SoakJudge, ARunWithoutADeletionFails) {
  History history(kPerKey);
  const Verdict verdict = Judge(history.Figures());
  EXPECT_FALSE(verdict.passed);
  for (const VerdictLine& line : verdict.lines) EXPECT_EQ(line.ok, line.claim != kOnlyOldest) << line.claim;
}

}  // namespace
}  // namespace soak
}  // namespace diskspace_tool
