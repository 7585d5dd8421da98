/*
 * Renders a snapshot as metrics text and puts such text on disk in one step. DriveFamilies is a
 * table that pairs each metric with a function giving a drive's value or reporting that it has
 * none. MetricsText goes through it family by family and then drive by drive, because the format
 * wants the samples of one metric together under its HELP and TYPE lines. WriteWholeFile is
 * independent of the rendering: it fills a temporary file and moves it over the target.
 */
#include "metrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/units.h"

namespace diskspace_tool {
namespace {

// A label value as the text format takes it: '\', '"' and line ends escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string Number(double value) {
  char text[64];
  // 17 significant digits are enough to read the same double back, and whole values such as 86400
  // still print without a fraction.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Integers do not pass through double, so byte counts above 2^53 stay exact.
std::string Number(uint64_t value) { return std::to_string(value); }

// One row of the metric table. When value returns false the drive gets no sample, which a reader
// can tell from a sample of 0.
struct Family {
  const char* name;
  const char* type;
  const char* help;
  // The value of a drive; false when the drive has none.
  std::function<bool(const MetricsSnapshot&, const DriveMetrics&, std::string*)> value;
};

// Guards the free and size gauges: a drive in one of these two states would otherwise seem to have
// 0 bytes free, like a full one. The measurable gauge reports the state itself.
bool Measurable(const DriveMetrics& drive) {
  return drive.report.state != DriveState::kNotReady &&
         drive.report.state != DriveState::kNotADrive;
}

std::vector<Family> DriveFamilies() {
  using S = const MetricsSnapshot&;
  using D = const DriveMetrics&;
  // The lambdas use the comma operator: the text is assigned first, then true is the result. Where
  // a condition stands before &&, a false one leaves the text alone. uint64_t{...} widens the
  // 32-bit MB values before the multiplication, since 5000 MB is already more than 32 bits of
  // bytes can hold, and it also selects the integer overload of Number.
  return {
      {"diskspace_drive_free_bytes", "gauge", "Bytes free on the drive to the service.",
       [](S, D d, std::string* v) { return Measurable(d) && (*v = Number(d.report.freeBytes), true); }},
      {"diskspace_drive_size_bytes", "gauge", "Size of the drive's volume in bytes.",
       [](S, D d, std::string* v) { return Measurable(d) && (*v = Number(d.report.totalBytes), true); }},
      {"diskspace_drive_cleanup_threshold_bytes", "gauge",
       "At or below this many free bytes the manager purges the drive's oldest day.",
       [](S s, D, std::string* v) { return *v = Number(uint64_t{s.cleanupMB} * kBytesPerMB), true; }},
      {"diskspace_drive_reserve_threshold_bytes", "gauge",
       "At or below this many free bytes the drive is not handed out for writing.",
       [](S s, D, std::string* v) { return *v = Number(uint64_t{s.reserveMB} * kBytesPerMB), true; }},
      {"diskspace_drive_measurable", "gauge", "1 when the drive's space can be measured, else 0.",
       [](S, D d, std::string* v) { return *v = Measurable(d) ? "1" : "0", true; }},
      {"diskspace_drive_held_dates", "gauge", "Days (day names) that hold recordings on the drive.",
       [](S, D d, std::string* v) { return *v = Number(uint64_t{d.report.retention.heldDays}), true; }},
      {"diskspace_drive_oldest_day_timestamp_seconds", "gauge",
       "Start (00:00 UTC) of the oldest day that holds recordings, as Unix time.",
       [](S, D d, std::string* v) {
         int64_t day = 0;
         // front() is the oldest day only as long as held.days is in ascending order. An empty
         // list or a name that does not parse gives no sample.
         if (d.report.held.days.empty() || !DayNumber(d.report.held.days.front().name, &day)) {
           return false;
         }
         // The day number has to count from 1970-01-01 for this to be Unix time: day 20000 gives
         // 1728000000.
         return *v = Number(static_cast<double>(day) * 86400), true;
       }},
      {"diskspace_drive_held_retention_seconds", "gauge",
       "The days of recording the drive holds, in seconds.",
       [](S, D d, std::string* v) {
         return *v = Number(uint64_t{d.report.retention.heldDays} * 86400), true;
       }},
      {"diskspace_drive_retention_seconds", "gauge",
       "The recording the drive keeps at the write rate of the recent days, in seconds.",
       [](S, D d, std::string* v) {
         return d.report.retention.projected &&
                (*v = Number(d.report.retention.projectedDays * 86400), true);
       }},
      {"diskspace_drive_expected_retention_seconds", "gauge",
       "The recording the operator expects the drive to keep (expect_days), in seconds.",
       [](S, D d, std::string* v) {
         // 0 stands for no expectation, so the series is left out instead of showing a target of
         // zero seconds.
         return d.report.retention.expectedDays != 0 &&
                (*v = Number(uint64_t{d.report.retention.expectedDays} * 86400), true);
       }},
      {"diskspace_drive_current", "gauge",
       "1 for the single-disk manager's current disk, else 0.",
       [](S s, D d, std::string* v) { return s.singleDisk && (*v = d.current ? "1" : "0", true); }},
      {"diskspace_drive_purges_total", "counter", "Days purged from the drive.",
       [](S, D d, std::string* v) { return *v = Number(d.purges.days), true; }},
      {"diskspace_drive_purged_files_total", "counter", "Files deleted by purges of the drive.",
       [](S, D d, std::string* v) { return *v = Number(d.purges.files), true; }},
      {"diskspace_drive_purged_bytes_total", "counter", "Bytes of the files purged from the drive.",
       [](S, D d, std::string* v) { return *v = Number(d.purges.bytes), true; }},
      {"diskspace_drive_undeleted_files_total", "counter",
       "Files of purged days that could not be deleted.",
       [](S, D d, std::string* v) { return *v = Number(d.purges.filesLeft), true; }},
      {"diskspace_drive_last_purge_timestamp_seconds", "gauge",
       "Unix time of the drive's last purge.",
       [](S, D d, std::string* v) {
         // Before the first purge there is no sample; a 0 would read as a purge in 1970.
         return d.purges.lastPurgeSeconds > 0 && (*v = Number(d.purges.lastPurgeSeconds), true);
       }},
  };
}

}  // namespace

std::string MetricsText(const MetricsSnapshot& snapshot) {
  std::string text;
  for (const Family& family : DriveFamilies()) {
    // Samples are collected before the header is written, so a metric that no drive has leaves no
    // HELP and TYPE lines behind. Without a single-disk manager, diskspace_drive_current
    // disappears this way.
    std::string samples;
    for (const DriveMetrics& drive : snapshot.drives) {
      std::string value;
      if (!family.value(snapshot, drive, &value)) continue;
      samples += std::string(family.name) + "{letter=\"" + std::string(1, drive.report.letter) +
                 "\",root=\"" + LabelValue(drive.report.root) + "\"} " + value + "\n";
    }
    if (samples.empty()) continue;
    text += std::string("# HELP ") + family.name + " " + family.help + "\n# TYPE " + family.name +
            " " + family.type + "\n" + samples;
  }
  // Written whatever the drives gave, so the text is not empty even for a snapshot without drives.
  text += "# HELP diskspace_start_time_seconds Unix time at which the manager started.\n"
          "# TYPE diskspace_start_time_seconds gauge\n"
          "diskspace_start_time_seconds{config=\"" + LabelValue(snapshot.config) + "\"} " +
          Number(snapshot.startSeconds) + "\n";
  return text;
}

bool WriteWholeFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary file goes into the target's own directory because a rename cannot cross file
  // systems. "/a/b.prom" splits into "/a" and "b.prom"; a bare name uses ".". The process id in
  // the temporary name keeps two running processes apart.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot name without the .prom ending: the collector reads *.prom files only.
#ifdef _WIN32
  const std::string temporary =
      directory + "\\." + name + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  // Binary mode keeps each line end a single \n; text mode would write \r\n.
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return *error = "cannot write " + temporary, false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  // A reader that has the file open keeps Windows from replacing it: try again a little.
  bool moved = written && closed;
  // The loop runs only while the move fails. Access denied and sharing violations are tried again
  // every 10 ms, up to 100 times or about a second of waiting; any other error gives up at once.
  for (int attempt = 0; moved && !MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
       ++attempt) {
    const DWORD why = GetLastError();
    if (attempt == 100 || (why != ERROR_ACCESS_DENIED && why != ERROR_SHARING_VIOLATION)) moved = false;
    if (moved) Sleep(10);
  }
  if (!moved) {
    std::remove(temporary.c_str());
    return *error = "cannot replace " + path, false;
  }
  return true;
#else
  const std::string temporary =
      directory + "/." + name + "." + std::to_string(getpid()) + ".tmp";
  // O_TRUNC clears what an earlier run with the same process id may have left, and O_NOFOLLOW
  // makes the open fail if the name is a link.
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return *error = "cannot write " + temporary + ": " + std::strerror(errno), false;
  std::size_t done = 0;
  // The mode given to open is cut by the umask: with 077 the file would be 0600 and closed to a
  // collector running as another user. fchmod sets it exactly.
  bool ok = fchmod(fd, 0644) == 0;
  while (ok && done < text.size()) {
    // write may take only part of the text, so each round goes on from done. An interrupted call
    // is repeated; any other failure ends the loop.
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // close may overwrite errno, so the reason for a failed fchmod or write is kept first.
  const int saved = errno;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    // With ok still true it was the rename that failed, and errno is its own. It has to be read
    // before unlink, which can change it.
    const std::string reason = std::strerror(ok ? errno : saved);
    unlink(temporary.c_str());
    return *error = "cannot replace " + path + ": " + reason, false;
  }
  return true;
#endif
}

}  // namespace diskspace_tool
