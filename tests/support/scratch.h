// Scratch directories and trees for tests on real files, on both builds.
//
// Paths handed to the library are in its own form: "C:\users\...\Temp\..." under Wine, an
// absolute POSIX path natively (the POSIX backend maps the backslashes that the library
// adds). std::filesystem builds and inspects the trees.
#ifndef DISKSPACE_TESTS_SUPPORT_SCRATCH_H_
#define DISKSPACE_TESTS_SUPPORT_SCRATCH_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace diskspace {
namespace testing {

namespace fs = std::filesystem;

// The separator the library composes paths with; tests join with it too.
constexpr char kSep = '\\';

std::string LibraryPath(const fs::path& path);

// "<process id>-<n>", a new n each call: names made with it are the process's own, also
// on volumes that other tests' processes use at the same time.
std::string UniqueTag();

// Creates a file (and its directories) holding `bytes` bytes.
void WriteFileOfSize(const fs::path& path, std::size_t bytes);

// A new directory under `parent` (the system's temporary directory when empty), removed
// with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const fs::path& parent = fs::path());
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& fs() const { return root_; }
  // The root in the library's form.
  std::string path() const { return LibraryPath(root_); }
  // `relative` joined to the root; '/' or '\' in `relative` both separate.
  fs::path Fs(const std::string& relative) const;
  std::string Path(const std::string& relative) const { return LibraryPath(Fs(relative)); }

  // Creates a file (and its directories) holding `bytes` bytes.
  void File(const std::string& relative, std::size_t bytes = 1) const;
  void Dir(const std::string& relative) const;

 private:
  fs::path root_;
};

bool Exists(const fs::path& path);

// Every regular file and link below `root`, as paths relative to it with '/' separators,
// sorted; the walk does not enter links.
std::vector<std::string> ListTree(const fs::path& root);

// Makes a file or directory read-only (or writable again) the way the platform does.
void SetReadOnly(const fs::path& path, bool readOnly);

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_SCRATCH_H_
