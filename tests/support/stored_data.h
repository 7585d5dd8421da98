// One test's stored data, laid out the way hosts store it: data directories at drive roots
// (names beginning with a root-directory flag), day directories inside them, files inside
// the days.
//
// Each object uses a root-directory flag of its own ("Data(T<pid>-<n>@" unless given), so
// tests that share a real volume never see each other's data: hand flag() to the manager.
// A drive is a real directory that a letter stands for: the fixture volume of that letter
// when there is one (a real tmpfs), else natively a fresh scratch directory. Natively the
// letter is mapped to it for as long as the object lives; under Wine the prefix maps the
// fixture volumes already.
#ifndef DISKSPACE_TESTS_SUPPORT_STORED_DATA_H_
#define DISKSPACE_TESTS_SUPPORT_STORED_DATA_H_

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace diskspace {
namespace testing {

class StoredData {
 public:
  explicit StoredData(std::string flag = std::string());
  ~StoredData();
  StoredData(const StoredData&) = delete;
  StoredData& operator=(const StoredData&) = delete;

  const std::string& flag() const { return flag_; }

  // Makes `letter` a drive of this test.
  void AddDrive(char letter);
  // True when the drive is a real volume of the fixture (its free space is real).
  bool IsRealVolume(char letter) const;

  // `relative` is below the drive root, '\' or '/' separated; "@" at its start stands for
  // the flag: "@1\2026-12-22\a.rec" is "<flag>1\2026-12-22\a.rec".
  void File(char letter, const std::string& relative, std::size_t bytes = 1);
  void Dir(char letter, const std::string& relative);
  fs::path HostPath(char letter, const std::string& relative) const;
  // The path as the library reports it: "G:\<flag>1\2026-12-22\a.rec".
  std::string LibraryPath(char letter, const std::string& relative) const;
  bool Exists(char letter, const std::string& relative) const;

  // Every file (and link) below this test's data directories on the drive, as library
  // paths, sorted.
  std::vector<std::string> Files(char letter) const;
  // The day directories of one data directory ("@1"), sorted.
  std::vector<std::string> Days(char letter, const std::string& dataDirectory) const;

 private:
  struct Drive {
    fs::path root;
    bool realVolume = false;
    std::unique_ptr<ScratchDir> scratch;  // natively, when there is no fixture volume
  };
  std::string Expand(const std::string& relative) const;
  const Drive& DriveOf(char letter) const;

  std::string flag_;
  std::map<char, Drive> drives_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_STORED_DATA_H_
