/*
 * Follows each file from the start of its write to its deletion and judges every delete report
 * against what the drives still hold. Begin registers a file and counts it for its day; Written or
 * Abandoned closes the write; Reported looks the path up, checks the order and takes the file off
 * its day. held_ counts, per drive and day, the files in state kWriting or kWritten, so each
 * change out of those states must release exactly one. One mutex guards all of this, and the
 * methods ending in Locked expect it to be held.
 */
#include "soak/ledger.h"

#include <algorithm>
#include <utility>

#include "soak/calendar.h"

namespace diskspace_tool {
namespace soak {
namespace {

constexpr std::size_t kFindingsKept = 8;
constexpr auto kPauseBetweenPurges = std::chrono::milliseconds(250);

// Erasing a day at zero keeps the map's first key the oldest day that really holds files. A day
// that is absent is left alone, so no count wraps below zero.
void Release(std::map<uint32_t, uint32_t>& held, uint32_t day) {
  auto it = held.find(day);
  if (it != held.end() && --it->second == 0) held.erase(it);
}

}  // namespace

Ledger::Ledger(const std::string& drives, PurgeScope scope, const DayClock* recording,
               OnDisk onDisk)
    : drives_(drives), scope_(scope), recording_(recording), onDisk_(std::move(onDisk)) {}

std::size_t Ledger::Begin(char letter, const std::string& path, uint32_t day, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  FileRecord file;
  file.letter = letter;
  file.day = day;
  file.bytes = bytes;
  file.path = path;
  // The id is the index in files_, from which nothing is removed, so it stays valid for the
  // ledger's life.
  const std::size_t id = files_.size();
  files_.push_back(file);
  byPath_[path] = id;
  // Counted before the file exists, so a day holds data from the moment its first write is
  // announced. Slot needs a letter from 'A' to 'Z'.
  ++held_[Slot(letter)][day];
  return id;
}

void Ledger::Written(std::size_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  FileRecord& file = files_[id];
  if (file.state != FileRecord::State::kWriting) return;  // deleted while being written
  file.state = FileRecord::State::kWritten;
  ++written_[Slot(file.letter)];
  ++totals_.written;
}

void Ledger::Abandoned(std::size_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  FileRecord& file = files_[id];
  // A file already reported deleted has given up its count; releasing it again would take one from
  // another file of that day.
  if (file.state != FileRecord::State::kWriting) return;
  file.state = FileRecord::State::kAbandoned;
  Release(held_[Slot(file.letter)], file.day);
  ++totals_.abandoned;
}

// Compares the file's day with the first key of each drive concerned and returns the smallest
// older one. For a file of day 5 on C, with day 3 on D and day 4 on E, kAllDrives finds day 3 on
// D, while kEachDrive looks at C alone. The outputs are set only when the result is true.
bool Ledger::OlderDayHeldLocked(const FileRecord& file, uint32_t* olderDay, char* where) const {
  const std::string concerned =
      scope_ == PurgeScope::kEachDrive ? std::string(1, file.letter) : drives_;
  bool found = false;
  for (char letter : concerned) {
    const DayCounts& held = held_[Slot(letter)];
    if (!held.empty() && held.begin()->first < file.day &&
        (!found || held.begin()->first < *olderDay)) {
      *olderDay = held.begin()->first;
      *where = letter;
      found = true;
    }
  }
  return found;
}

bool Ledger::DropVanishedLocked(char letter, uint32_t day) {
  bool anyLeft = false;
  for (FileRecord& record : files_) {
    if (record.letter != letter || record.day != day) continue;
    if (record.state != FileRecord::State::kWriting && record.state != FileRecord::State::kWritten) continue;
    // A file still being written may not be on disk yet, so it counts as left without being looked
    // for. onDisk_ runs under the lock and must not call back into the ledger.
    if (record.state == FileRecord::State::kWritten && !onDisk_(record)) {
      record.state = FileRecord::State::kVanished;
      Release(held_[Slot(letter)], day);
    } else {
      anyLeft = true;
    }
  }
  return !anyLeft;
}

void Ledger::NoteLocked(const std::string& finding) {
  if (findings_.size() >= kFindingsKept) return;
  // The same line is kept once, so that a repeated problem does not fill the short list.
  if (std::find(findings_.begin(), findings_.end(), finding) != findings_.end()) return;
  findings_.push_back(finding);
}

void Ledger::CountReportTimeLocked() {
  const Clock::time_point now = Clock::now();
  // Reports at 0, 100, 180 and 900 ms make 2 purges, with 2 intervals that add up to 0.18 s; the
  // long pause is not counted as deleting time.
  if (!anyReport_ || now - lastReport_ > kPauseBetweenPurges) {
    ++totals_.purges;
  } else {
    totals_.deletingSeconds += std::chrono::duration<double>(now - lastReport_).count();
    ++totals_.deletingIntervals;
  }
  anyReport_ = true;
  lastReport_ = now;
}

void Ledger::Reported(const char* path) {
  std::lock_guard<std::mutex> hold(lock_);
  ++totals_.reports;
  CountReportTimeLocked();
  auto it = byPath_.find(path);
  if (it == byPath_.end()) {
    ++totals_.unknownReports;
    NoteLocked(std::string("reported a file that the recorder never wrote: ") + path);
    return;
  }
  FileRecord& file = files_[it->second];
  // Only a file's first report goes on to the checks and the deleted counts below.
  if (++file.reports > 1) {
    ++totals_.doubledReports;
    NoteLocked("reported twice: " + file.path);
    return;
  }
  uint32_t olderDay = 0;
  char where = 0;
  // The older day may be held only by files that went without a report. Such a day is dropped and
  // the question asked again, since the next older day may be just as empty; each round removes a
  // day, so the loop ends.
  bool older = OlderDayHeldLocked(file, &olderDay, &where);
  while (older && DropVanishedLocked(where, olderDay)) older = OlderDayHeldLocked(file, &olderDay, &where);
  if (older) {
    ++totals_.orderViolations;
    NoteLocked("deleted " + DayName(file.day) + " on " + std::string(1, file.letter) + " while " +
               DayName(olderDay) + " still held data on " + std::string(1, where));
  }
  // Without a clock no day counts as being recorded, and this check is left out.
  if (recording_ != nullptr && file.day >= recording_->current()) {
    ++totals_.recordingDayPurges;
    NoteLocked("deleted a file of the day being recorded: " + file.path);
  }
  // A vanished file was released when it was found gone, so a late report must not release it
  // again.
  if (file.state == FileRecord::State::kWriting || file.state == FileRecord::State::kWritten) {
    Release(held_[Slot(file.letter)], file.day);
  }
  file.state = FileRecord::State::kDeleted;
  ++deleted_[Slot(file.letter)];
  ++totals_.deleted;
  // A single-disk purge deletes its day from every drive at once: one day, not one per drive.
  daysDeleted_.insert({scope_ == PurgeScope::kEachDrive ? file.letter : '*', file.day});
  totals_.daysDeleted = daysDeleted_.size();
}

std::vector<DriveView> Ledger::View() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DriveView> views;
  for (char letter : drives_) {
    // A letter that occurs twice in the drive sequence gets one row.
    if (std::any_of(views.begin(), views.end(), [&](const DriveView& v) { return v.letter == letter; })) {
      continue;
    }
    DriveView view;
    view.letter = letter;
    view.written = written_[Slot(letter)];
    view.deleted = deleted_[Slot(letter)];
    const DayCounts& held = held_[Slot(letter)];
    for (const auto& day : held) view.daysHeld.push_back(day.first);
    views.push_back(view);
  }
  return views;
}

LedgerTotals Ledger::Totals() const {
  std::lock_guard<std::mutex> hold(lock_);
  return totals_;
}

// Goes through the files and sorts them by state and size. sizeOnDisk is called under the lock, so
// it must not use the ledger.
DiskCheck Ledger::CheckDisk(const std::function<int64_t(const FileRecord&)>& sizeOnDisk) {
  std::lock_guard<std::mutex> hold(lock_);
  DiskCheck check;
  // The oldest day kept on each drive, and over all drives.
  std::array<int64_t, 26> oldestKept;
  // -1 stands for a drive that holds nothing, as 0 is a real day.
  oldestKept.fill(-1);
  int64_t oldestKeptAll = -1;
  for (char letter : drives_) {
    const DayCounts& held = held_[Slot(letter)];
    if (held.empty()) continue;
    oldestKept[Slot(letter)] = held.begin()->first;
    if (oldestKeptAll < 0 || held.begin()->first < oldestKeptAll) oldestKeptAll = held.begin()->first;
  }
  for (const FileRecord& file : files_) {
    if (file.state == FileRecord::State::kAbandoned) continue;
    if (file.state == FileRecord::State::kVanished) {
      ++check.missingUnreported;
      NoteLocked("gone without a report: " + file.path);
      continue;
    }
    const int64_t size = sizeOnDisk(file);
    if (file.state == FileRecord::State::kDeleted) {
      if (size >= 0) {
        ++check.reportedButPresent;
        NoteLocked("reported deleted, yet still on disk: " + file.path);
      }
      const int64_t kept = scope_ == PurgeScope::kEachDrive ? oldestKept[Slot(file.letter)]
                                                            : oldestKeptAll;
      // With day 3 kept, a deleted file of day 5 counts here and one of day 2 does not. A file
      // still on disk may count both here and above.
      if (kept >= 0 && file.day > kept) {
        ++check.newerDeleted;
        NoteLocked("deleted " + file.path + " although " + DayName(static_cast<uint32_t>(kept)) +
                   " is kept");
      }
      continue;
    }
    if (size < 0) {
      ++check.missingUnreported;
      NoteLocked("gone without a report: " + file.path);
    } else if (static_cast<uint64_t>(size) != file.bytes) {
      ++check.damaged;
      NoteLocked("not whole: " + file.path);
    } else {
      ++check.kept;
    }
  }
  return check;
}

void Ledger::Note(const std::string& finding) {
  std::lock_guard<std::mutex> hold(lock_);
  NoteLocked(finding);
}

std::vector<std::string> Ledger::Findings() const {
  std::lock_guard<std::mutex> hold(lock_);
  return findings_;
}

}  // namespace soak
}  // namespace diskspace_tool
