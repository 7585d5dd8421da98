/*
 * Builds and inspects a test's data on lettered drives by turning a letter and a relative path
 * into a host path for file work or a library path for comparing results. AddDrive must come first
 * for a letter, since host paths are looked up in drives_. Natively, live objects share one letter
 * table behind a mutex, and a change to it reapplies the whole mapping. The destructor deletes
 * just the root entries whose names begin with the object's flag, then gives the letter back.
 */
#include "support/stored_data.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "support/guards.h"
#include "support/test_volumes.h"

namespace diskspace {
namespace testing {
namespace {

std::string UniqueFlag() { return "Data(T" + UniqueTag() + "@"; }

#ifndef _WIN32
// Natively, the letters that live test objects map, on top of C and the fixture volumes.
std::mutex g_mapMutex;
std::map<char, std::pair<std::string, int>> g_mapped;  // letter -> root, users

// Builds the whole mapping anew from the fixture's volumes and g_mapped; the caller must hold
// g_mapMutex.
void ApplyMapping() {
  DriveRoots roots = TestVolumeRoots(LoadTestVolumes());
  for (const auto& entry : g_mapped) {
    // The fixture's own entry for the letter goes first, so that the letter stands in the table
    // once.
    roots.erase(std::remove_if(roots.begin(), roots.end(),
                               [&](const auto& r) { return r.first == entry.first; }),
                roots.end());
    roots.emplace_back(entry.first, entry.second.first);
  }
  DriveRootsSetting::Apply(roots);
}

void MapLetter(char letter, const std::string& root) {
  std::lock_guard<std::mutex> hold(g_mapMutex);
  auto& entry = g_mapped[letter];
  entry.first = root;
  ++entry.second;
  ApplyMapping();
}

// The letter stays mapped until its last user leaves; after that a fixture volume of the same
// letter shows through again.
void UnmapLetter(char letter) {
  std::lock_guard<std::mutex> hold(g_mapMutex);
  auto it = g_mapped.find(letter);
  if (it != g_mapped.end() && --it->second.second == 0) g_mapped.erase(it);
  ApplyMapping();
}
#endif

}  // namespace

StoredData::StoredData(std::string flag) : flag_(flag.empty() ? UniqueFlag() : std::move(flag)) {}

StoredData::~StoredData() {
  std::error_code ec;
  for (auto& [letter, drive] : drives_) {
    // Only this test's data directories go; the volume itself stays for other tests.
    for (auto it = fs::directory_iterator(drive.root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      // rfind with position 0 matches only at the start of the name, so this is a prefix test.
      if (it->path().filename().string().rfind(flag_, 0) == 0) {
        for (auto sub = fs::recursive_directory_iterator(it->path(), ec);
             !ec && sub != fs::recursive_directory_iterator(); sub.increment(ec)) {
          // Read-only entries could withstand the removal below. Links are left out, as a
          // permission change could reach their target.
          if (!fs::is_symlink(sub->symlink_status(ec))) SetReadOnly(sub->path(), false);
        }
        fs::remove_all(it->path(), ec);
      }
    }
#ifndef _WIN32
    // This runs before drives_ is destroyed, so the letter is let go while its scratch directory
    // still exists.
    UnmapLetter(letter);
#endif
  }
}

void StoredData::AddDrive(char letter) {
  // A repeated letter must not raise the user count, because the destructor lowers it once per
  // drive.
  if (drives_.count(letter) != 0) return;
  Drive drive;
  std::vector<TestVolume> volumes = LoadTestVolumes();
  const TestVolume* volume = FindTestVolume(volumes, letter);
  drive.realVolume = volume != nullptr && volume->real();
#ifdef _WIN32
  drive.root = fs::path(std::string(1, letter) + ":\\");
#else
  if (volume != nullptr) {
    drive.root = volume->hostPath;
  } else {
    drive.scratch = std::make_unique<ScratchDir>();
    drive.root = drive.scratch->fs();
  }
  MapLetter(letter, drive.root.string());
#endif
  drives_.emplace(letter, std::move(drive));
}

bool StoredData::IsRealVolume(char letter) const { return DriveOf(letter).realVolume; }

const StoredData::Drive& StoredData::DriveOf(char letter) const {
  auto it = drives_.find(letter);
  if (it == drives_.end()) throw std::logic_error(std::string("no test drive ") + letter);
  return it->second;
}

// With the flag "Data(T7-1@", "@1\a" becomes "Data(T7-1@1\a"; an '@' further on is left as it is.
std::string StoredData::Expand(const std::string& relative) const {
  return !relative.empty() && relative[0] == '@' ? flag_ + relative.substr(1) : relative;
}

fs::path StoredData::HostPath(char letter, const std::string& relative) const {
  std::string portable = Expand(relative);
  // On POSIX a backslash is an ordinary character in a name, so it has to become '/' before
  // fs::path splits the text.
  std::replace(portable.begin(), portable.end(), '\\', '/');
  return (DriveOf(letter).root / fs::path(portable)).make_preferred();
}

std::string StoredData::LibraryPath(char letter, const std::string& relative) const {
  std::string path = std::string(1, letter) + ":\\" + Expand(relative);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

void StoredData::File(char letter, const std::string& relative, std::size_t bytes) {
  WriteFileOfSize(HostPath(letter, relative), bytes);
}

void StoredData::Dir(char letter, const std::string& relative) {
  fs::create_directories(HostPath(letter, relative));
}

bool StoredData::Exists(char letter, const std::string& relative) const {
  return testing::Exists(HostPath(letter, relative));
}

std::vector<std::string> StoredData::Files(char letter) const {
  std::vector<std::string> files;
  const fs::path& root = DriveOf(letter).root;
  std::error_code ec;
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // symlink_status does not follow links, so a link to a directory is not taken for a data
    // directory.
    if (name.rfind(flag_, 0) != 0 || !fs::is_directory(it->symlink_status(ec))) continue;
    for (const std::string& below : ListTree(it->path())) {
      // The name already holds the flag, and Expand adds it again only to text that begins with
      // '@'.
      files.push_back(LibraryPath(letter, name + "\\" + below));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A directory that cannot be opened gives an empty list, since the error code ends the loop before
// its first step.
std::vector<std::string> StoredData::Days(char letter, const std::string& dataDirectory) const {
  std::vector<std::string> days;
  std::error_code ec;
  for (auto it = fs::directory_iterator(HostPath(letter, dataDirectory), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    days.push_back(it->path().filename().string());
  }
  std::sort(days.begin(), days.end());
  return days;
}

}  // namespace testing
}  // namespace diskspace
