// One set of rules for both backends: the same suite runs against the Win32 backend under
// Wine and against the POSIX backend natively, so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/directory.h"
#include "platform/platform.h"
#include "platform/recursive_lock.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/test_volumes.h"

namespace diskspace {
namespace {

using testing::kSep;
using testing::ScratchDir;
namespace fs = std::filesystem;

Platform& P() { return Platform::Default(); }

// The names a directory lists, sorted; an empty set when it cannot be opened.
std::set<std::string> Names(const Directory& directory) {
  std::set<std::string> names;
  for (const FindEntry& entry : directory) names.insert(entry.name);
  return names;
}

FindEntry Listed(const Directory& directory, const std::string& name) {
  for (const FindEntry& entry : directory) {
    if (name == entry.name) return entry;
  }
  ADD_FAILURE() << name << " is not listed";
  return FindEntry();
}

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.File("a.txt");
    dir_.File("b");
    dir_.File(".dotfile");
    dir_.Dir("sub");
    dir_.File("full/x");
    dir_.Dir("Data(Server@1");
  }
  std::string In(const std::string& name) const { return dir_.path() + kSep + name; }
  Directory Open() const { return Directory::Open(P(), dir_.path().c_str()); }

  ScratchDir dir_;
};

TEST_F(ConformanceTest, AListingYieldsEveryEntryWithItsDirectoryBit) {
  const Directory directory = Open();
  ASSERT_TRUE(directory);
  const std::set<std::string> everything = {".",    "..",   "a.txt", "b", ".dotfile",
                                            "sub",  "full", "Data(Server@1"};
  EXPECT_EQ(Names(directory), everything);
  EXPECT_EQ(Names(directory), everything) << "a second listing starts again from the first entry";
  for (const FindEntry& entry : directory) {
    SCOPED_TRACE(entry.name);
    const bool isDirectory = entry.name[0] != 'a' && entry.name[0] != 'b' &&
                             std::string(entry.name) != ".dotfile";
    EXPECT_EQ((entry.attributes & kAttrDirectory) != 0, isDirectory);
    EXPECT_FALSE(IsLink(entry.attributes));
  }
  EXPECT_FALSE(Directory::Open(P(), In("missing").c_str()));
  EXPECT_FALSE(Directory::Open(P(), In("a.txt").c_str())) << "a file is no directory";
}

TEST_F(ConformanceTest, LookUpTellsEveryAttributeBit) {
  const Directory directory = Open();
  FindEntry entry;
  ASSERT_TRUE(directory.LookUp("sub", &entry));
  EXPECT_EQ(entry.attributes, kAttrDirectory);
  EXPECT_STREQ(entry.name, "sub");
  ASSERT_TRUE(directory.LookUp("a.txt", &entry));
  EXPECT_EQ(entry.attributes & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_FALSE(directory.LookUp("missing", &entry));
  EXPECT_EQ(P().Attributes(In("sub").c_str()), kAttrDirectory);
  EXPECT_EQ(P().Attributes(In("missing").c_str()), kInvalidAttributes);
}

TEST_F(ConformanceTest, ReadOnlyBitRoundTrips) {
  const Directory directory = Open();
  FindEntry entry;
  ASSERT_TRUE(directory.LookUp("a.txt", &entry));
  const uint32_t before = entry.attributes;
  ASSERT_TRUE(directory.ChangeAttributes("a.txt", before | kAttrReadOnly));
  ASSERT_TRUE(directory.LookUp("a.txt", &entry));
  EXPECT_NE(entry.attributes & kAttrReadOnly, 0u);
  EXPECT_NE(P().Attributes(In("a.txt").c_str()) & kAttrReadOnly, 0u);
  ASSERT_TRUE(directory.ChangeAttributes("a.txt", (before & ~kAttrReadOnly) | kAttrNormal));
  ASSERT_TRUE(directory.LookUp("a.txt", &entry));
  EXPECT_EQ(entry.attributes & kAttrReadOnly, 0u);

#ifndef _WIN32  // Wine keeps no read-only bit on directories; Windows and POSIX do
  ASSERT_TRUE(directory.ChangeAttributes("sub", kAttrDirectory | kAttrReadOnly));
  ASSERT_TRUE(directory.LookUp("sub", &entry));
  EXPECT_EQ(entry.attributes, kAttrDirectory | kAttrReadOnly);
  ASSERT_TRUE(directory.ChangeAttributes("sub", kAttrDirectory));
  ASSERT_TRUE(directory.LookUp("sub", &entry));
  EXPECT_EQ(entry.attributes, kAttrDirectory);
#endif
}

// A read-only bit never keeps an entry from going, and a removal changes no bit: on Windows
// the attribute would block the deletion, and the hard links of a file share it.
TEST_F(ConformanceTest, AReadOnlyBitNeitherStopsARemovalNorIsChangedByIt) {
  dir_.File("outside/ro.txt");
  testing::SetReadOnly(dir_.Fs("outside/ro.txt"), true);
  dir_.Dir("tree");
  fs::create_hard_link(dir_.Fs("outside/ro.txt"), dir_.Fs("tree/link"));
  dir_.File("tree/ro.txt");
  testing::SetReadOnly(dir_.Fs("tree/ro.txt"), true);
  dir_.Dir("tree/rodir");
  testing::SetReadOnly(dir_.Fs("tree/rodir"), true);
  dir_.File("tree/rofull/x");
  testing::SetReadOnly(dir_.Fs("tree/rofull"), true);
  const uint32_t fullBefore = P().Attributes(In("tree\\rofull").c_str());

  const Directory tree = Directory::Open(P(), In("tree").c_str());
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree.RemoveFile("ro.txt"));
  EXPECT_TRUE(tree.RemoveFile("link"));
  EXPECT_TRUE(tree.RemoveChildDirectory("rodir"));
  EXPECT_FALSE(tree.RemoveChildDirectory("rofull")) << "it holds a file";
  EXPECT_FALSE(testing::Exists(dir_.Fs("tree/ro.txt")));
  EXPECT_FALSE(testing::Exists(dir_.Fs("tree/link")));
  EXPECT_FALSE(testing::Exists(dir_.Fs("tree/rodir")));
  EXPECT_EQ(P().Attributes(In("tree\\rofull").c_str()), fullBefore) << "what stays is unchanged";
  EXPECT_NE(P().Attributes(In("outside\\ro.txt").c_str()) & kAttrReadOnly, 0u)
      << "the other name of the file keeps its bit";
#ifdef _WIN32
  // A read-only file that another handle holds without sharing its deletion stays, bit and
  // all.
  HANDLE held = CreateFileA(In("outside\\ro.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const Directory outside = Directory::Open(P(), In("outside").c_str());
  EXPECT_FALSE(outside.RemoveFile("ro.txt"));
  CloseHandle(held);
  EXPECT_NE(P().Attributes(In("outside\\ro.txt").c_str()) & kAttrReadOnly, 0u);
#endif
  testing::SetReadOnly(dir_.Fs("tree/rofull"), false);
  testing::SetReadOnly(dir_.Fs("outside/ro.txt"), false);
}

TEST_F(ConformanceTest, RemovalThroughTheHandleAndCreation) {
  const Directory directory = Open();
  EXPECT_FALSE(directory.RemoveFile("sub")) << "a file deletion never removes a directory";
  EXPECT_FALSE(directory.RemoveChildDirectory("full")) << "a directory that holds a file stays";
  EXPECT_FALSE(directory.RemoveChildDirectory("a.txt")) << "nor is a file removed as one";
  EXPECT_TRUE(directory.RemoveChildDirectory("sub"));
  EXPECT_FALSE(testing::Exists(dir_.Fs("sub")));
  EXPECT_TRUE(directory.RemoveFile("a.txt"));
  EXPECT_FALSE(directory.RemoveFile("a.txt"));
  EXPECT_TRUE(testing::Exists(dir_.Fs("b")));

  EXPECT_TRUE(P().MakeDir(In("new").c_str()));
  EXPECT_FALSE(P().MakeDir(In("new").c_str())) << "an existing directory is not made again";
  EXPECT_EQ(P().Attributes(In("new").c_str()), kAttrDirectory);
  EXPECT_FALSE(P().MakeDir(In(std::string("no") + kSep + "parent").c_str()));
}

TEST_F(ConformanceTest, ASubdirectoryOpensOnlyAsTheObjectThatWasListed) {
  const Directory directory = Open();
  const FindEntry sub = Listed(directory, "sub");
  const FindEntry full = Listed(directory, "full");
  {
    const Directory opened = directory.OpenChild(sub);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Names(opened), (std::set<std::string>{".", ".."}));
    EXPECT_FALSE(opened.IsVolumeRoot());
  }
  EXPECT_FALSE(directory.OpenChild(Listed(directory, "a.txt"))) << "a file is never entered";

  // Another directory put in the listed one's place is not the entry that was listed.
  fs::rename(dir_.Fs("sub"), dir_.Fs("gone"));
  fs::rename(dir_.Fs("full"), dir_.Fs("sub"));
  EXPECT_FALSE(directory.OpenChild(sub)) << "swapped: never entered";
  const Directory moved = directory.OpenChild(full);
  EXPECT_FALSE(moved) << "the listed entry's name now names nothing";
  FindEntry now;
  ASSERT_TRUE(directory.LookUp("sub", &now));
  EXPECT_TRUE(directory.OpenChild(now)) << "looked up again, it is what it is now";
}

#ifndef _WIN32
TEST_F(ConformanceTest, LinksAreReportedAndRemovedThemselvesNeverFollowed) {
  dir_.File("outside/keep");
  dir_.Dir("tree");
  ASSERT_TRUE(testing::MakeSymlink(dir_.Fs("outside"), dir_.Fs("tree/ld")));
  ASSERT_TRUE(testing::MakeSymlink(dir_.Fs("outside/keep"), dir_.Fs("tree/lf")));
  testing::SetReadOnly(dir_.Fs("outside/keep"), true);
  const Directory tree = Directory::Open(P(), In("tree").c_str());
  ASSERT_TRUE(tree);
  const FindEntry ld = Listed(tree, "ld");
  const FindEntry lf = Listed(tree, "lf");
  EXPECT_EQ(ld.attributes, kAttrReparsePoint | kAttrDirectory);
  EXPECT_EQ(lf.attributes & (kAttrReparsePoint | kAttrDirectory), kAttrReparsePoint);
  FindEntry looked;
  ASSERT_TRUE(tree.LookUp("ld", &looked));
  EXPECT_EQ(looked.attributes, kAttrReparsePoint | kAttrDirectory);

  EXPECT_FALSE(tree.OpenChild(ld)) << "a link is never entered";
  EXPECT_FALSE(tree.OpenChild(looked));
  EXPECT_FALSE(Directory::Open(P(), (In("tree") + kSep + "ld").c_str()))
      << "a link in the last component is not opened";
  EXPECT_TRUE(tree.ChangeAttributes("lf", kAttrNormal)) << "a link has no bit of its own";
  EXPECT_NE(P().Attributes(In("outside\\keep").c_str()) & kAttrReadOnly, 0u)
      << "and its target's stays";
  EXPECT_TRUE(tree.RemoveFile("lf"));
  EXPECT_TRUE(tree.RemoveChildDirectory("ld"));
  EXPECT_FALSE(testing::IsSymlink(dir_.Fs("tree/lf")));
  EXPECT_FALSE(testing::IsSymlink(dir_.Fs("tree/ld")));
  EXPECT_TRUE(testing::Exists(dir_.Fs("outside/keep"))) << "the links went, not their targets";
  testing::SetReadOnly(dir_.Fs("outside/keep"), false);
}
#else
// Under Wine the links are Unix links, made from the Unix side. Wine lists a link to a
// directory with the reparse bit and a link to a file as a plain file, and opens either as
// its target, so no call can remove or change the link alone. What holds instead: a look-up
// reports both as links, neither is ever entered, and every removal or change through them
// is refused, so that their targets stay exactly as they were.
TEST_F(ConformanceTest, UnixLinksUnderWineAreReportedAndNeverActedThrough) {
  if (!testing::UnderWine()) GTEST_SKIP() << "Windows links are reparse points, made otherwise";
  dir_.File("outside/keep");
  dir_.Dir("outside/empty");  // so that only the refusal keeps it: an empty one may go
  dir_.Dir("tree");
  ASSERT_TRUE(testing::MakeSymlink(dir_.Fs("outside/empty"), dir_.Fs("tree/ld")));
  ASSERT_TRUE(testing::MakeSymlink(dir_.Fs("outside/keep"), dir_.Fs("tree/lf")));
  const Directory tree = Directory::Open(P(), In("tree").c_str());
  ASSERT_TRUE(tree);
  const FindEntry ld = Listed(tree, "ld");
  EXPECT_EQ(ld.attributes & (kAttrReparsePoint | kAttrDirectory),
            kAttrReparsePoint | kAttrDirectory);
  EXPECT_FALSE(IsLink(Listed(tree, "lf").attributes)) << "Wine lists it as the file it names";
  FindEntry looked;
  ASSERT_TRUE(tree.LookUp("lf", &looked));
  EXPECT_EQ(looked.attributes, kAttrReparsePoint) << "looked up, it is the link it is";
  EXPECT_EQ(P().Attributes((In("tree") + kSep + "lf").c_str()), kAttrReparsePoint);
  ASSERT_TRUE(tree.LookUp("ld", &looked));
  EXPECT_EQ(looked.attributes, kAttrReparsePoint | kAttrDirectory);

  EXPECT_FALSE(tree.OpenChild(ld)) << "a link is never entered";
  EXPECT_FALSE(tree.OpenChild(looked));
  EXPECT_FALSE(Directory::Open(P(), (In("tree") + kSep + "ld").c_str()))
      << "a link in the last component is not opened";
  testing::SetReadOnly(dir_.Fs("outside/keep"), true);
  EXPECT_FALSE(tree.ChangeAttributes("lf", kAttrNormal)) << "it would change the target";
  EXPECT_NE(P().Attributes(In("outside\\keep").c_str()) & kAttrReadOnly, 0u);
  testing::SetReadOnly(dir_.Fs("outside/keep"), false);
  EXPECT_FALSE(tree.RemoveFile("lf")) << "it would delete the target";
  EXPECT_FALSE(tree.RemoveChildDirectory("ld")) << "it would remove the empty target";
  EXPECT_TRUE(testing::IsSymlink(dir_.Fs("tree/lf")));
  EXPECT_TRUE(testing::IsSymlink(dir_.Fs("tree/ld")));
  EXPECT_TRUE(testing::Exists(dir_.Fs("outside/keep")));
  EXPECT_TRUE(testing::Exists(dir_.Fs("outside/empty")));
  for (const char* link : {"tree/ld", "tree/lf"}) testing::RemoveSymlink(dir_.Fs(link));
}

// A name that the 8-bit code page cannot spell exactly is not listed: spelled with a best fit
// ("f.txt" for a fullwidth "ｆ.txt") or a default character ("?.txt") it would name another
// entry, or none.
TEST_F(ConformanceTest, ANameTheCodePageCannotSpellIsNotListed) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 code page spells every name";
  std::ofstream(dir_.fs() / L"\uFF46.txt") << "fullwidth";
  std::ofstream(dir_.fs() / L"\u65E5.txt") << "ideograph";
  dir_.File("f.txt");
  ASSERT_TRUE(testing::Exists(dir_.fs() / L"\uFF46.txt"));
  const Directory directory = Open();
  std::multiset<std::string> names;
  for (const FindEntry& entry : directory) names.insert(entry.name);
  const std::multiset<std::string> expected = {".", "..", "a.txt", "b", ".dotfile", "sub",
                                               "full", "Data(Server@1", "f.txt"};
  EXPECT_EQ(names, expected);
}
#endif

TEST_F(ConformanceTest, RootsAreVolumeRoots) {
  const Directory directory = Open();
  EXPECT_FALSE(directory.IsVolumeRoot());
#ifdef _WIN32
  const Directory root = Directory::Open(P(), "C:\\");
#else
  const Directory root = Directory::Open(P(), "/");
#endif
  ASSERT_TRUE(root);
  EXPECT_TRUE(root.IsVolumeRoot());
  EXPECT_FALSE(Directory::OpenDriveRoot(P(), 'B')) << "no drive, no root";
}

// A drive's root is never a plain directory, by whatever path it is reached: natively by its
// mount point, under Wine also through drive Z, which stands for the whole Unix tree. Opened
// by itself ("\." has no directory above to come from) it is a root; opened as an entry of
// the directory above, it is a root or refused: under Wine the mount point lies below
// drive Z's root, and no mount point below a root is ever followed.
TEST(VolumeRootConformance, ADrivesRootIsNeverAPlainDirectory) {
  const std::vector<testing::TestVolume> volumes = testing::LoadTestVolumes();
  const testing::TestVolume* volume = testing::FindTestVolume(volumes, 'L');
  if (volume == nullptr) GTEST_SKIP() << "the test volumes are not set up";
  testing::MapTestVolumes(volumes);
#ifdef _WIN32
  std::string asEntry = "Z:" + volume->hostPath;
  std::replace(asEntry.begin(), asEntry.end(), '/', '\\');
  const std::vector<std::string> byItself = {"L:\\"};
  const std::vector<std::string> asEntries = {asEntry, asEntry + "\\."};
#else
  const std::string asEntry = volume->hostPath;
  const std::vector<std::string> byItself = {asEntry + "/."};
  const std::vector<std::string> asEntries = {asEntry};
#endif
  for (const std::string& path : byItself) {
    SCOPED_TRACE(path);
    const Directory root = Directory::Open(P(), path.c_str());
    ASSERT_TRUE(root);
    EXPECT_TRUE(root.IsVolumeRoot());
  }
  for (const std::string& path : asEntries) {
    const Directory entry = Directory::Open(P(), path.c_str());
    EXPECT_TRUE(!entry || entry.IsVolumeRoot()) << path;
  }
  testing::ScratchDir inside(byItself[0]);
  EXPECT_FALSE(Directory::Open(P(), inside.path().c_str()).IsVolumeRoot());
}

TEST(EventConformance, AutoResetAndTimedWait) {
  EventHandle* event = P().NewEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(P().WaitEvent(event, 0)) << "created not signalled";
  P().SignalEvent(event);
  EXPECT_TRUE(P().WaitEvent(event, 0));
  EXPECT_FALSE(P().WaitEvent(event, 0)) << "the satisfied wait reset it";

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(P().WaitEvent(event, 150));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120))
      << "a timed wait really waits";

  std::thread signaller([event] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    P().SignalEvent(event);
  });
  EXPECT_TRUE(P().WaitEvent(event, kWaitForever));
  signaller.join();
  P().ReleaseEvent(event);
}

TEST(ThreadConformance, JoinWaitsForTheEnd) {
  struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> ran{false};
  } gate;
  uint32_t id = 0;
  ThreadHandle* thread = P().NewThread(
      [](void* raw) {
        Gate* g = static_cast<Gate*>(raw);
        g->ran = true;
        while (!g->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &gate, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(P().JoinThread(thread, 50)) << "still running";
  gate.open = true;
  EXPECT_TRUE(P().JoinThread(thread, kWaitForever));
  EXPECT_TRUE(gate.ran);
  EXPECT_TRUE(P().JoinThread(thread, 0)) << "an ended thread stays ended";
  P().ReleaseThread(thread);
}

TEST(ThreadConformance, ReleasingARunningThreadLetsItFinish) {
  static std::atomic<bool> finished{false};
  static std::atomic<bool> open{false};
  ThreadHandle* thread = P().NewThread(
      [](void*) {
        while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
      },
      nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  P().ReleaseThread(thread);
  open = true;
  for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(finished);
}

TEST(LockConformance, ReentrantAndExclusive) {
  RecursiveLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock()) << "the holder may enter again";
  bool otherGotIt = true;
  std::thread other([&] {
    otherGotIt = lock.try_lock();
    if (otherGotIt) lock.unlock();
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  lock.unlock();
  lock.unlock();
  std::thread after([&] {
    otherGotIt = lock.try_lock();
    if (otherGotIt) lock.unlock();
  });
  after.join();
  EXPECT_TRUE(otherGotIt);
}

}  // namespace
}  // namespace diskspace
