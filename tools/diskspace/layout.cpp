/*
 * Walks a drive two levels deep, from its root to data directories to day directories, and builds
 * the tree of names, files and bytes that the reports read. ScanDrive turns the letter into a host
 * path, ScanDays asks the library whether a day holds data, and MeasureDay counts what a removal
 * would take unless a DayCache already knows the day. The cache works in rounds: Find and Keep
 * mark a day as seen, and DropUnseen, run after the scan, ages the rest. FindOldestDay reads scan
 * results alone and touches no disk.
 */
#include "layout.h"

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "diskspace_data_layout.h"
#include "host/drives.h"
#include "host/values.h"

namespace diskspace_tool {
namespace {

namespace fs = std::filesystem;

// A directory that the library lists: no link, no name beginning with '.'.
bool IsListedDirectory(const fs::directory_entry& entry, std::string* name) {
  std::error_code ec;
  *name = entry.path().filename().string();
  // symlink_status does not follow links, so a link to a directory is left out here. A failed
  // query yields no directory type, and the entry is skipped too.
  return !name->empty() && (*name)[0] != '.' && entry.symlink_status(ec).type() == fs::file_type::directory;
}

constexpr uint64_t kProgressEvery = 4096;  // files

// The files below `day` that a tree removal deletes, and their bytes.
void MeasureDay(const fs::path& day, DayDirectory* info, uint64_t* driveFiles,
                const ScanOptions& options) {
  std::error_code ec;
  // An error ends the walk, and the counts gathered so far stand.
  for (auto it = fs::recursive_directory_iterator(day, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    const std::string name = it->path().filename().string();
    if (type == fs::file_type::directory) {
      if (!name.empty() && name[0] == '.') it.disable_recursion_pending();  // it stays
      continue;
    }
    // Links and other special entries count as files but add no bytes. A dot-named file counts as
    // well; only dot-named directories are passed over.
    ++info->files;
    if (type == fs::file_type::regular) info->bytes += it->file_size(ec);
    // The counter runs on across the days of a drive, so the calls come at 4096, 8192 and so on
    // instead of starting again with each day. It advances only when a callback is set.
    if (options.progress && ++*driveFiles % kProgressEvery == 0) options.progress(*driveFiles);
  }
}

std::vector<DayDirectory> ScanDays(const DiskLibrary& disk, const fs::path& hostDirectory,
                                   const std::string& libraryDirectory, uint64_t* driveFiles,
                                   const ScanOptions& options) {
  std::vector<DayDirectory> days;
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(hostDirectory, ec)) {
    DayDirectory day;
    if (!IsListedDirectory(entry, &day.name)) continue;
    if (!diskspace::IsDayName(day.name.c_str())) continue;
    const std::string libraryPath = libraryDirectory + "\\" + day.name;
    day.holdsData = disk.DISK_IsEmptyFolder(libraryPath.c_str(), 0) == 0;
    days.push_back(day);
    paths.push_back(entry.path());
  }
  // The newest day is chosen among the days that hold data, by string comparison, before any is
  // measured: it may still grow, so the loop below must not take its figures from the cache.
  std::string newest;
  for (const DayDirectory& day : days) {
    if (day.holdsData && day.name > newest) newest = day.name;
  }
  // days and paths share an index, which is why the sort by name has to wait until the measuring
  // is done.
  for (std::size_t i = 0; options.measure && i < days.size(); ++i) {
    DayDirectory& day = days[i];
    if (!day.holdsData) continue;
    const std::string key = paths[i].string();
    if (options.cache != nullptr && day.name != newest && options.cache->Find(key, &day)) continue;
    MeasureDay(paths[i], &day, driveFiles, options);
    if (options.cache != nullptr) options.cache->Keep(key, day);
  }
  std::sort(days.begin(), days.end(),
            [](const DayDirectory& a, const DayDirectory& b) { return a.name < b.name; });
  return days;
}

}  // namespace

bool DayCache::Find(const std::string& hostDay, DayDirectory* day) const {
  auto it = days_.find(hostDay);
  if (it == days_.end()) return false;
  // Only the figures are filled in; name and holdsData stay as the caller set them.
  day->files = it->second.files;
  day->bytes = it->second.bytes;
  it->second.seen = true;
  return true;
}

void DayCache::Keep(const std::string& hostDay, const DayDirectory& day) {
  days_[hostDay] = Entry{day.files, day.bytes, true, 0};
}

void DayCache::DropUnseen() {
  for (auto it = days_.begin(); it != days_.end();) {
    Entry& entry = it->second;
    // A day missed by one scan stays with missed at 1; a second miss in a row makes it 2 and
    // erases it. Being seen in between puts it back to 0.
    entry.missed = entry.seen ? 0 : entry.missed + 1;
    entry.seen = false;
    it = entry.missed >= 2 ? days_.erase(it) : std::next(it);
  }
}

DriveData ScanDrive(const DiskLibrary& disk, char letter, const std::string& rootFlag,
                    const ScanOptions& options) {
  DriveData drive;
  drive.letter = letter;
  drive.root = DriveRoot(disk, letter);
  if (drive.root.empty()) return drive;
  std::error_code ec;
  uint64_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(drive.root), ec)) {
    DataDirectory directory;
    if (!IsListedDirectory(entry, &directory.name)) continue;
    if (!diskspace::IsDataDirectoryName(directory.name.c_str(), rootFlag.c_str())) continue;
    const std::string libraryPath = std::string(1, letter) + ":\\" + directory.name;
    directory.days = ScanDays(disk, entry.path(), libraryPath, &files, options);
    drive.directories.push_back(directory);
  }
  std::sort(drive.directories.begin(), drive.directories.end(),
            [](const DataDirectory& a, const DataDirectory& b) { return a.name < b.name; });
  return drive;
}

DayDirectory MeasureHostDay(const std::string& hostDay) {
  DayDirectory day;
  uint64_t files = 0;
  // Default options mean no cache and no progress calls. A directory that cannot be opened gives
  // zero files, and so holdsData false.
  MeasureDay(fs::path(hostDay), &day, &files, ScanOptions());
  day.holdsData = day.files > 0;
  return day;
}

OldestDay FindOldestDay(const std::vector<const DriveData*>& drives) {
  OldestDay oldest;
  for (const DriveData* drive : drives) {
    for (const DataDirectory& directory : drive->directories) {
      for (const DayDirectory& day : directory.days) {
        if (day.holdsData && (oldest.name.empty() || day.name < oldest.name)) oldest.name = day.name;
      }
    }
  }
  // The first pass had to see every drive before anything could be added up. The second sums all
  // directories with that day: 10 files in one and 5 in another give 15. After a scan with measure
  // off the sums are 0.
  if (oldest.name.empty()) return oldest;
  for (const DriveData* drive : drives) {
    for (const DataDirectory& directory : drive->directories) {
      for (const DayDirectory& day : directory.days) {
        if (day.name == oldest.name) {
          oldest.files += day.files;
          oldest.bytes += day.bytes;
        }
      }
    }
  }
  return oldest;
}

}  // namespace diskspace_tool
