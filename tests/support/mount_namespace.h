// Real mounts for tests that attack the file system, kept away from the machine's own: a test
// forks a child, the child enters a mount namespace of its own (nothing it mounts, unmounts
// or changes reaches the machine) and may then work on fresh tmpfs volumes, or chroot into
// one so that even "/" is a scratch volume. Natively only; they need root (or a user
// namespace), and report when the system does not allow them so that the test can skip.
#ifndef DISKSPACE_TESTS_SUPPORT_MOUNT_NAMESPACE_H_
#define DISKSPACE_TESTS_SUPPORT_MOUNT_NAMESPACE_H_

#ifndef _WIN32

#include <functional>
#include <string>

namespace diskspace {
namespace testing {

struct ChildOutcome {
  bool skipped = false;  // the child could not enter a namespace of its own
  bool exited = false;   // it ended normally, not by a signal
  std::string failures;  // what the body said went wrong, one line each; empty when all held
};

// Runs `body` in a forked child that has entered a private mount namespace, with a fresh
// tmpfs of `megabytes` mounted at `scratch`, a directory of its own: everything the body
// makes lies there, and goes with the child. The body returns its failures as text (empty:
// everything held).
ChildOutcome RunInMountNamespace(const std::function<std::string(const std::string& scratch)>& body,
                                 int megabytes = 64);

// In such a child: mounts a tmpfs of `megabytes` at `path` (made if missing).
bool MountTmpfs(const std::string& path, int megabytes);

// In such a child: makes `scratch` the root, with /proc mounted in it, so that the mount
// table holds nothing but what lies below `scratch`.
bool EnterScratchRoot(const std::string& scratch);

}  // namespace testing
}  // namespace diskspace

// In a test body: skips the test when the child had no namespace of its own, else expects
// that it exited normally and that everything its body checked held.
#define EXPECT_CHILD_HELD(outcome)                                                       \
  do {                                                                                   \
    const ::diskspace::testing::ChildOutcome& child_ = (outcome);                        \
    if (child_.skipped) GTEST_SKIP() << "no mount namespace of our own (needs root)";    \
    EXPECT_TRUE(child_.exited);                                                          \
    EXPECT_EQ(child_.failures, "");                                                      \
  } while (0)

#endif  // _WIN32
#endif  // DISKSPACE_TESTS_SUPPORT_MOUNT_NAMESPACE_H_
