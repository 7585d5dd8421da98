// Symbolic links for tests, made the way the host's own system makes them: natively with
// symlink(2); under Wine, which cannot create links from the Windows side, by the Unix
// `ln` that the test starts, so that the Win32 backend meets the Unix links a Wine user
// has.
#ifndef DISKSPACE_TESTS_SUPPORT_LINKS_H_
#define DISKSPACE_TESTS_SUPPORT_LINKS_H_

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace diskspace {
namespace testing {

// Makes `link` a symbolic link to `target` (a file or a directory, which should exist).
// False when it could not be made.
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the link `link` itself, never its target (a Windows call by name would act on the
// target under Wine). Tests remove their links with it before they clean up.
void RemoveSymlink(const std::filesystem::path& link);
// Removes every link below `root` (never a target), so that what holds the tree can remove
// it: under Wine a Windows removal would follow a Unix link into its target.
void RemoveSymlinksBelow(const std::filesystem::path& root);

// True when `path` is a symbolic link itself, whatever it points at.
bool IsSymlink(const std::filesystem::path& path);

// True when the tests run under Wine, whose links are the Unix links made above.
bool UnderWine();

#ifdef _WIN32
// Runs a Unix shell command line from Wine on the host's side, to its end (20 s at most);
// true when it exited 0.
bool RunHostShell(const std::string& script);
// Under Wine: points drive `letter` of this process's Wine prefix at the Unix directory
// `unixDirectory`, as the fixture's links in dosdevices do. Wine follows that link anew at
// every open, so the drive's root is what the link points at from then on. False when it
// could not be done.
bool PointDriveAt(char letter, const std::string& unixDirectory);
#endif

// An attacker: from its start until it is stopped, it swaps the targets (directories), over
// and over, for symbolic links to `outside`: a target is renamed to "<target>.moved" and a
// link takes its name; the next time round the link goes and the directory comes back. Natively a thread of this process with rename(2) and symlink(2);
// under Wine a Unix shell loop that the test starts, since no Windows call makes a Unix
// link.
class LinkSwapper {
 public:
  LinkSwapper(const std::vector<std::filesystem::path>& targets,
              const std::filesystem::path& outside);
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  // Stops the attacker; the number of swaps it made.
  int Stop();

 private:
  struct Attack;
  std::unique_ptr<Attack> attack_;
};

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_LINKS_H_
