/*
 * Reads the listing of volumes and then matches each one to a drive letter of the library.
 * ReadVolumeListing fills path, kind and listed letter; AssignDriveLetters needs those and sets
 * the final letter. Both stop at the first problem, return false and leave the reason in
 * `problem`, and entries already added or changed stay as they are.
 */
#include "soak/volumes.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/drives.h"

namespace diskspace_tool {
namespace soak {
namespace {

#ifndef _WIN32
// Resolves links and dots so that two spellings of one directory compare equal. If that fails, the
// path is compared as written.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}
#endif

}  // namespace

bool ReadVolumeListing(const std::string& file, std::vector<Volume>* volumes, std::string* problem) {
  std::ifstream in(file);
  if (!in) {
    *problem = "cannot read the volume listing " + file;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string letter;
    Volume volume;
    // A line with too few fields or a size that is not a number is skipped without an error.
    if (!(fields >> letter >> volume.kind >> volume.sizeMB)) continue;
    // The path is the rest of the line, so it may contain spaces: "D ext4 512 /mnt/disk one" gives
    // "/mnt/disk one".
    std::getline(fields >> std::ws, volume.path);
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z' || volume.path.empty()) continue;
    volume.listed = letter[0];
    volumes->push_back(volume);
  }
  // Volumes are appended, so entries the caller passed in also count here.
  if (volumes->empty()) {
    *problem = "the volume listing " + file + " names no volume";
    return false;
  }
  return true;
}

bool AssignDriveLetters(const DiskLibrary& disk, const std::string& fixed,
                        std::vector<Volume>* volumes, std::string* problem) {
  for (Volume& volume : *volumes) {
#ifdef _WIN32
    (void)disk;
    if (fixed.find(volume.listed) == std::string::npos) {
      *problem = std::string("drive ") + volume.listed + ": (" + volume.path +
                 ") is not a fixed drive here";
      return false;
    }
    volume.letter = volume.listed;
#else
    const std::string wanted = Canonical(volume.path);
    for (char letter : fixed) {
      // Letter 0 means no match yet. There is no early exit, so if several letters share the root,
      // the last one in `fixed` is kept.
      if (Canonical(DriveRoot(disk, letter)) == wanted) volume.letter = letter;
    }
    // A plain directory gets its own message, because the remedy is a drive map entry.
    if (volume.letter == 0 && volume.kind == "dir") {
      *problem = volume.path +
                 " is a plain directory, which is a drive only where a drive map names it "
                 "(DISKSPACE_DRIVES=" + std::string(1, volume.listed) + "=" + volume.path +
                 ", or /etc/diskspace/drives)";
      return false;
    }
    if (volume.letter == 0) {
      *problem = "the library has no drive letter for the volume at " + volume.path +
                 " (a drive map names other drives, or discovery letters at most 22 file "
                 "systems)";
      return false;
    }
#endif
  }
  // Two volumes under one letter would mix their files and figures, so every pair is compared.
  for (std::size_t i = 0; i < volumes->size(); ++i) {
    for (std::size_t j = i + 1; j < volumes->size(); ++j) {
      if ((*volumes)[i].letter == (*volumes)[j].letter) {
        *problem = (*volumes)[i].path + " and " + (*volumes)[j].path + " are one drive";
        return false;
      }
    }
  }
  return true;
}

}  // namespace soak
}  // namespace diskspace_tool
