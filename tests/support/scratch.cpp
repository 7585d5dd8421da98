/*
 * Gives a test a uniquely named directory, fills it with files of chosen sizes and removes it
 * again when the object dies. Removal first lifts the read-only marks a test may have left. Setup
 * throws when a directory cannot be made, while cleanup and the queries swallow errors. Links are
 * judged as themselves, so the walks stay inside the tree.
 */
#include "support/scratch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace diskspace {
namespace testing {
namespace {

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::string UniqueName() {
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return "dstest-" + UniqueTag() + "-" + std::to_string(ticks % 100000);
}

void MakeWritable(const fs::path& root) {
  std::error_code ec;
  SetReadOnly(root, false);
  if (!fs::is_directory(fs::symlink_status(root, ec))) return;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions by path follows a link, which would alter a target outside the tree.
    if (!fs::is_symlink(it->symlink_status(ec))) SetReadOnly(it->path(), false);
  }
}

}  // namespace

ScratchDir::ScratchDir(const fs::path& parent) {
  fs::path base = parent.empty() ? fs::temp_directory_path() : parent;
  root_ = base / UniqueName();
  fs::create_directories(root_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Must precede remove_all: entries cannot be deleted from a directory without write permission,
  // nor read-only files on Windows.
  MakeWritable(root_);
  fs::remove_all(root_, ec);
}

fs::path ScratchDir::Fs(const std::string& relative) const {
  std::string portable = relative;
  std::replace(portable.begin(), portable.end(), '\\', '/');
  // An empty name gives the root itself; joining an empty path would append a separator.
  return relative.empty() ? root_ : root_ / fs::path(portable).make_preferred();
}

void ScratchDir::File(const std::string& relative, std::size_t bytes) const {
  WriteFileOfSize(Fs(relative), bytes);
}

void ScratchDir::Dir(const std::string& relative) const { fs::create_directories(Fs(relative)); }

std::string LibraryPath(const fs::path& path) { return path.string(); }

std::string UniqueTag() {
  static std::atomic<unsigned> counter{0};
  // The process id separates test programs running at once, the counter separates calls within
  // one: process 4120 gets 4120-0, then 4120-1.
  return std::to_string(ProcessId()) + "-" + std::to_string(counter++);
}

void WriteFileOfSize(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // One block of at most 1 MiB is reused, so large files need little memory: 2500000 bytes go out
  // as 1048576, 1048576 and 402848. For 0 bytes the loop never runs and an empty file remains.
  const std::string block(std::min<std::size_t>(bytes, 1 << 20), 'x');
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

bool Exists(const fs::path& path) {
  std::error_code ec;
  // A link whose target is gone still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListTree(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::file_status status = it->symlink_status(ec);
    // Directories are left out, so an empty one leaves no trace in the list, but a link to a
    // directory is listed.
    if (fs::is_directory(status)) continue;
    found.push_back(fs::relative(it->path(), root, ec).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void SetReadOnly(const fs::path& path, bool readOnly) {
#ifdef _WIN32
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                        : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  SetFileAttributesW(path.c_str(), attributes);
#else
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
#endif
}

}  // namespace testing
}  // namespace diskspace
