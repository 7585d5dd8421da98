// Symbolic links for tests, made the way the host's own system makes them: natively with
// symlink(2); under Wine, which cannot create links from the Windows side, by the Unix
// `ln` that the test starts, so that the Win32 backend meets the Unix links a Wine user
// has.
#ifndef DISKSPACE_TESTS_SUPPORT_LINKS_H_
#define DISKSPACE_TESTS_SUPPORT_LINKS_H_

#include <filesystem>

namespace diskspace {
namespace testing {

// Makes `link` a symbolic link to `target` (a file or a directory, which should exist).
// False when it could not be made.
bool MakeSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the link `link` itself, never its target (a Windows call by name would act on the
// target under Wine). Tests remove their links with it before they clean up.
void RemoveSymlink(const std::filesystem::path& link);

// True when `path` is a symbolic link itself, whatever it points at.
bool IsSymlink(const std::filesystem::path& path);

// True when the tests run under Wine, whose links are the Unix links made above.
bool UnderWine();

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_LINKS_H_
