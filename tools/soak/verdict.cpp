/*
 * Turns the figures of one finished run into pass or fail claims, then reports them as text and as
 * JSON. Judge comes first, since both reports take the Verdict it builds and neither checks a
 * claim again. The reports also read the raw RunFigures for rates, recovery times and findings,
 * which are shown but do not affect the result. Nothing is kept between calls.
 */
#include "soak/verdict.h"

#include "soak/calendar.h"

namespace diskspace_tool {
namespace soak {
namespace {

std::string N(uint64_t value) { return std::to_string(value); }

// Two decimals and a unit, so 1.234 becomes "1.23 s". A value too long for the buffer is cut short
// but still terminated.
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

// Deletions per second of deleting time, not of the whole run, so idle stretches between purges do
// not lower it: 300 intervals in 1.5 seconds give 200. A run without deleting time yields 0
// instead of a division by zero.
double DeletionRate(const LedgerTotals& totals) {
  return totals.deletingSeconds > 0 ? static_cast<double>(totals.deletingIntervals) / totals.deletingSeconds
                                    : 0;
}

}  // namespace

// Each line pairs a condition with a fixed claim and a detail text. The detail carries its counts
// whether the claim holds or not, so a failure can be read from the line alone.
Verdict Judge(const RunFigures& f) {
  Verdict verdict;
  const LedgerTotals& t = f.totals;
  // A wait counts against the run just as a failed write does: a single moment when a writer was
  // offered no drive fails this claim.
  verdict.lines.push_back(
      {f.waits == 0 && f.noSpace == 0 && f.failures == 0, "every write found room",
       N(f.liveFiles) + " files written live; " + N(f.waits) + " times a writer found no drive, " +
           N(f.noSpace) + " writes failed for lack of space on a drive handed out, " +
           N(f.failures) + " failed otherwise"});
  // A run in which no day was deleted fails here even with zero violations, because it never
  // exercised the cleanup. Its detail then gives that reason in place of the counts. A run must
  // therefore write enough to bring the drives down to the threshold.
  verdict.lines.push_back(
      {t.daysDeleted > 0 && t.orderViolations == 0 && t.recordingDayPurges == 0,
       "only the oldest days were deleted",
       t.daysDeleted == 0
           ? std::string("no day was deleted: the drives never fell to the cleanup threshold")
           : N(t.daysDeleted) + " days deleted (" +
                 (f.mode == ManagerMode::kPerKey ? "drive by drive" : "over all drives") + "), " +
                 N(t.orderViolations) + " files deleted while an older day held data, " +
                 N(t.recordingDayPurges) + " of the day being recorded"});
  // Reports and disk contents are compared in both directions: files gone without a report, and
  // files reported but still present. Repeated reports and reports of unknown files are counted
  // apart, so that one kind of error cannot cancel out another in a total.
  verdict.lines.push_back(
      {t.unknownReports == 0 && t.doubledReports == 0 && f.disk.missingUnreported == 0 &&
           f.disk.reportedButPresent == 0,
       "every deleted file was reported exactly once",
       N(t.deleted) + " files deleted and reported; " + N(f.disk.missingUnreported) +
           " gone without a report, " + N(t.doubledReports) + " reported twice, " +
           N(t.unknownReports) + " reports of unknown files, " + N(f.disk.reportedButPresent) +
           " reported but still there"});
  // The number of kept files is shown for information only; the claim rests on the damaged and
  // newerDeleted counts.
  verdict.lines.push_back(
      {f.disk.damaged == 0 && f.disk.newerDeleted == 0, "nothing newer was touched",
       N(f.disk.kept) + " files kept, all whole: " + N(f.disk.damaged) + " damaged, " +
           N(f.disk.newerDeleted) + " deleted although an older day is kept"});
  // The stop time is quoted only when the stop finished, and no limit is applied to it here: a
  // slow stop still passes.
  verdict.lines.push_back({f.stopped, "the manager stopped cleanly",
                           f.stopped ? "DISK_Stop returned in " + Seconds(f.stopSeconds)
                                     : std::string("DISK_Stop did not return")});
  // One failed line fails the whole verdict. The loop needs the lines above to be complete, so a
  // new claim must be added before it to count.
  verdict.passed = true;
  for (const VerdictLine& line : verdict.lines) verdict.passed = verdict.passed && line.ok;
  return verdict;
}

// Writes the summary to a stream that the caller owns and that stays open. The verdict must come
// from the same figures, or the claims and the measurements below them would disagree.
void PrintVerdict(std::FILE* out, const RunFigures& f, const Verdict& verdict) {
  std::fprintf(out, "\n%s manager on %s: %s\n", ModeName(f.mode), f.drives.c_str(),
               verdict.passed ? "PASSED" : "FAILED");
  for (const VerdictLine& line : verdict.lines) {
    std::fprintf(out, "  [%s] %s: %s\n", line.ok ? " ok " : "FAIL", line.claim.c_str(),
                 line.detail.c_str());
  }
  const double rate = DeletionRate(f.totals);
  // The time per file is the inverse of the rate: 200 files/s is 5000 us. A zero rate prints 0 for
  // both.
  std::fprintf(out, "  deletion: %.0f files/s (%.0f us per file) in %zu runs of deletions\n", rate,
               rate > 0 ? 1e6 / rate : 0.0, f.totals.purges);
  // The last pair sets the drives still low at the end against all drives in perDrive.
  std::fprintf(out,
               "  cleanup threshold to above it again: %zu times, median %.1f s, longest %.1f s;"
               " still low at the end: %zu of %zu drives\n",
               f.recovery.recoveries, f.recovery.medianSeconds, f.recovery.longestSeconds,
               f.recovery.stillLow, f.perDrive.size());
  // Days count from 0, so the number of days is one more than the last index: lastDay 6 means 7
  // days. Megabytes here are 1024 * 1024 bytes, so 3145728 bytes print as 3.0 MB.
  std::fprintf(out, "  days recorded: %s..%s (%u days); written %.1f MB live in %.0f s\n",
               DayName(0).c_str(), DayName(f.lastDay).c_str(), f.lastDay + 1,
               static_cast<double>(f.liveBytes) / (1024.0 * 1024.0), f.seconds);
  for (const DriveFigures& drive : f.perDrive) {
    const std::size_t days = drive.view.daysHeld.size();
    // The parentheses are printed only when the drive holds a day, and exactly one day takes the
    // singular. The temporary string from DayRuns lives until the call ends, so its pointer stays
    // valid while printing.
    std::fprintf(out, "  drive %c: holds %zu %s now%s%s%s, lowest free %u MB (reserve %u MB)\n",
                 drive.letter, days, days == 1 ? "day" : "days", days ? " (" : "",
                 DayRuns(drive.view.daysHeld).c_str(), days ? ")" : "", drive.lowestFreeMB,
                 f.sizing.reserveMB);
  }
  // Findings are listed for the reader and do not change the verdict, which was settled in Judge.
  for (const std::string& finding : f.findings) std::fprintf(out, "  ! %s\n", finding.c_str());
  std::fflush(out);
}

// Appends one complete object to the caller's writer, so several runs can follow one another
// inside an array that the caller has opened.
void WriteJson(JsonWriter& json, const RunFigures& f, const Verdict& verdict) {
  const LedgerTotals& t = f.totals;
  // The counters are converted to int64_t one by one. The chain ends with the "verdict" array
  // still open; the loop below fills it.
  json.BeginObject()
      .Field("mode", f.mode == ManagerMode::kPerKey ? "per-key" : "single")
      .Field("passed", verdict.passed)
      .Field("drives", f.drives)
      .Field("cleanupMB", f.sizing.cleanupMB)
      .Field("reserveMB", f.sizing.reserveMB)
      .Field("scaledThresholds", f.sizing.scaled())
      .Field("seconds", f.seconds)
      .Field("filesWritten", static_cast<int64_t>(f.liveFiles))
      .Field("waitsForDrive", static_cast<int64_t>(f.waits))
      .Field("noSpaceFailures", static_cast<int64_t>(f.noSpace))
      .Field("otherWriteFailures", static_cast<int64_t>(f.failures))
      .Field("daysRecorded", static_cast<int64_t>(f.lastDay) + 1)
      .Field("daysDeleted", static_cast<int64_t>(t.daysDeleted))
      .Field("filesDeleted", static_cast<int64_t>(t.deleted))
      .Field("reports", static_cast<int64_t>(t.reports))
      .Field("unknownReports", static_cast<int64_t>(t.unknownReports))
      .Field("doubledReports", static_cast<int64_t>(t.doubledReports))
      .Field("orderViolations", static_cast<int64_t>(t.orderViolations))
      .Field("recordingDayPurges", static_cast<int64_t>(t.recordingDayPurges))
      .Field("missingUnreported", static_cast<int64_t>(f.disk.missingUnreported))
      .Field("reportedButPresent", static_cast<int64_t>(f.disk.reportedButPresent))
      .Field("damaged", static_cast<int64_t>(f.disk.damaged))
      .Field("newerDeleted", static_cast<int64_t>(f.disk.newerDeleted))
      .Field("filesKept", static_cast<int64_t>(f.disk.kept))
      .Field("deletionFilesPerSecond", DeletionRate(t))
      .Field("purges", static_cast<int64_t>(t.purges))
      .Field("recoveries", static_cast<int64_t>(f.recovery.recoveries))
      .Field("recoveryMedianSeconds", f.recovery.medianSeconds)
      .Field("recoveryLongestSeconds", f.recovery.longestSeconds)
      .Field("stopped", f.stopped)
      .Field("stopSeconds", f.stopSeconds)
      .Key("verdict")
      .BeginArray();
  // Passed and failed claims are both written, in the order Judge made them.
  for (const VerdictLine& line : verdict.lines) {
    json.BeginObject().Field("claim", line.claim).Field("ok", line.ok).Field("detail", line.detail).EndObject();
  }
  // The verdict array has to be closed before the next key, and the final line closes the findings
  // array and then the object opened at the top.
  json.EndArray().Key("findings").BeginArray();
  for (const std::string& finding : f.findings) json.String(finding);
  json.EndArray().EndObject();
}

}  // namespace soak
}  // namespace diskspace_tool
