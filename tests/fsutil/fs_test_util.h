// Shared pieces of the directory and tree-removal suites: where their trees go and small
// path helpers. The platform they run over, the report recorder and the guard that routes
// the exports are the suites' common ones (tests/support).
#ifndef DISKSPACE_TESTS_FSUTIL_FS_TEST_UTIL_H_
#define DISKSPACE_TESTS_FSUTIL_FS_TEST_UTIL_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"

namespace diskspace {
namespace testing {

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
// The root of the fixture's volume `letter` as the helpers take it ("E:\\" under Wine, its
// directory natively), and its kind into `kind` when given; empty when there is none.
std::filesystem::path VolumeRoot(char letter, std::string* kind = nullptr);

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
