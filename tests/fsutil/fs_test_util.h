// Shared pieces of the directory and tree-removal suites: a recorder for delete-file
// reports, a platform that logs what the core asks of it and can play Windows' read-only
// rules on either build, and small path helpers.
#ifndef DISKSPACE_TESTS_FSUTIL_FS_TEST_UTIL_H_
#define DISKSPACE_TESTS_FSUTIL_FS_TEST_UTIL_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "exports/export_platform.h"
#include "support/faulty_platform.h"

namespace diskspace {
namespace testing {

// What one run of the removal reported. Pass Reports::Callback with the recorder's address
// as the user value (Value()).
class Reports {
 public:
  static void DISK_CALL Callback(const char* path, DISK_USERVALUE userValue);
  DISK_USERVALUE Value() const { return reinterpret_cast<DISK_USERVALUE>(this); }

  std::vector<std::string> paths() const;
  std::multiset<std::string> Set() const;
  // Runs inside the callback, after the report is recorded.
  std::function<void(const char* path)> onReport;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
};

// One call that reached the platform, in order.
struct PlatformCall {
  std::string op;  // "open", "remove-file", "remove-dir", "make-dir", "change", "pause"
  std::string path;  // of a directory opened, or of the entry acted on
  uint32_t attributes = 0;  // for "change"
  bool ok = false;
};

// Logs every directory opened, deletion, creation, attribute change and pause, and plays
// Windows' read-only rules: a path marked read-only reports bit 0x01 and cannot be deleted
// or removed until an attribute change clears the bit. On top of FaultyPlatform, so that
// failing deletes and open-directory counts work too.
class LoggingPlatform : public FaultyPlatform {
 public:
  void MarkReadOnly(const std::string& path);
  // Also plays the POSIX rule: a file in a directory marked read-only cannot be deleted.
  void KeepFilesOfReadOnlyDirectories() { posixDirectories_ = true; }
  std::vector<PlatformCall> Calls() const;
  std::vector<PlatformCall> Calls(const std::string& op) const;

  DirectoryHandle* OpenDirectory(const char* path) override;
  DirectoryHandle* OpenDriveRoot(char letter) override;
  DirectoryHandle* OpenSubdirectory(DirectoryHandle* parent, const FindEntry& entry) override;
  bool LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) override;
  bool RemoveFileAt(DirectoryHandle* directory, const char* name) override;
  bool RemoveDirAt(DirectoryHandle* directory, const char* name) override;
  bool ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                          uint32_t attributes) override;
  bool MakeDir(const char* path) override;
  uint32_t Attributes(const char* path) override;
  void Pause(uint32_t milliseconds) override;

 private:
  bool IsMarked(const std::string& path) const;
  void Log(PlatformCall call);
  DirectoryHandle* LogOpen(DirectoryHandle* directory, const std::string& what);

  mutable std::mutex logMutex_;
  std::vector<PlatformCall> calls_;
  std::set<std::string> readOnly_;
  bool posixDirectories_ = false;
};

// Routes every export through `platform` while the object lives.
class RouteExports {
 public:
  explicit RouteExports(Platform& platform) { exports::UsePlatformForTesting(&platform); }
  ~RouteExports() { exports::UsePlatformForTesting(nullptr); }
  RouteExports(const RouteExports&) = delete;
  RouteExports& operator=(const RouteExports&) = delete;
};

// Makes `directory` the current directory while the object lives, so that short relative
// paths can reach deep trees.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& directory);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Where the suites make their trees: the test volume L when the fixture set it up, else
// the temporary directory.
std::filesystem::path TreeParent();

// `base` followed by backslash-separated components of `component` characters (the last one
// shorter) so that the whole path has exactly `length` characters.
std::string PathOfLength(const std::string& base, std::size_t length, std::size_t component = 60);

// Every prefix of `path` that ends before a backslash, and the whole path.
std::vector<std::string> Prefixes(const std::string& path);

// True when `a` and `b` name the same path, '/' and '\\' counting as the same separator.
bool SamePath(std::string a, std::string b);

// Creates a file whose path is given in the library's own 8-bit form, byte for byte (names
// with 8-bit bytes reach the system as the library's calls pass them). False on failure.
bool MakeRawFile(const std::string& path);

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_FSUTIL_FS_TEST_UTIL_H_
