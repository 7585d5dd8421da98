// One set of rules for both backends: the same suite runs against the Win32 backend under
// Wine and against the POSIX backend natively, so that the two cannot drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/recursive_lock.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::kSep;
using testing::ScratchDir;

Platform& P() { return Platform::Default(); }

// The names a search yields, sorted; an empty set when it cannot be opened.
std::set<std::string> Search(const std::string& pattern) {
  std::set<std::string> names;
  FindEntry entry;
  SearchHandle* search = P().OpenSearch(pattern.c_str(), &entry);
  if (search == nullptr) return names;
  do {
    names.insert(entry.name);
  } while (P().NextEntry(search, &entry));
  P().CloseSearch(search);
  return names;
}

class ConformanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.File("a.txt");
    dir_.File("b");
    dir_.File(".dotfile");
    dir_.File("Data(Server@1.txt");
    dir_.Dir("sub");
    dir_.Dir("Data(Server@1");
    dir_.Dir("data(server@2");
  }
  std::string In(const std::string& name) const { return dir_.path() + kSep + name; }

  ScratchDir dir_;
};

TEST_F(ConformanceTest, SearchPatternsMatchAsOnWindows) {
  const std::set<std::string> everything = {".",        "..",    "a.txt",
                                            "b",        ".dotfile", "Data(Server@1.txt",
                                            "sub",      "Data(Server@1", "data(server@2"};
  struct Case {
    const char* name;
    std::string pattern;
    std::set<std::string> expected;
  } cases[] = {
      {"star lists all, dot entries included", In("*"), everything},
      {"star-dot-star also lists names without a dot", In("*.*"), everything},
      {"prefix matches either case", In("Data(Server@*"),
       {"Data(Server@1.txt", "Data(Server@1", "data(server@2"}},
      {"question mark is one character", In("?.txt"), {"a.txt"}},
      {"plain path yields the entry itself", In("sub"), {"sub"}},
      {"nothing matches", In("zzz*"), {}},
      {"missing directory", In("missing") + kSep + "*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Search(c.pattern), c.expected);
  }
}

TEST_F(ConformanceTest, AttributeWords) {
  EXPECT_EQ(P().Attributes(In("sub").c_str()), kAttrDirectory);
  uint32_t file = P().Attributes(In("a.txt").c_str());
  EXPECT_NE(file, kInvalidAttributes);
  EXPECT_EQ(file & (kAttrDirectory | kAttrReadOnly), 0u);
  EXPECT_EQ(P().Attributes(In("missing").c_str()), kInvalidAttributes);

  // The directory bit and the name reach the search entries too.
  FindEntry entry;
  SearchHandle* search = P().OpenSearch(In("sub").c_str(), &entry);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(entry.attributes, kAttrDirectory);
  EXPECT_STREQ(entry.name, "sub");
  EXPECT_FALSE(P().NextEntry(search, &entry));
  P().CloseSearch(search);
}

TEST_F(ConformanceTest, ReadOnlyBitRoundTrips) {
  std::string file = In("a.txt");
  uint32_t before = P().Attributes(file.c_str());
  ASSERT_TRUE(P().ChangeAttributes(file.c_str(), before | kAttrReadOnly));
  EXPECT_NE(P().Attributes(file.c_str()) & kAttrReadOnly, 0u);
  ASSERT_TRUE(P().ChangeAttributes(file.c_str(), (before & ~kAttrReadOnly) | kAttrNormal));
  EXPECT_EQ(P().Attributes(file.c_str()) & kAttrReadOnly, 0u);

#ifndef _WIN32  // Wine keeps no read-only bit on directories; Windows and POSIX do
  std::string sub = In("sub");
  ASSERT_TRUE(P().ChangeAttributes(sub.c_str(), kAttrDirectory | kAttrReadOnly));
  EXPECT_EQ(P().Attributes(sub.c_str()), kAttrDirectory | kAttrReadOnly);
  ASSERT_TRUE(P().ChangeAttributes(sub.c_str(), kAttrDirectory));
  EXPECT_EQ(P().Attributes(sub.c_str()), kAttrDirectory);
#endif
}

TEST_F(ConformanceTest, RemovalAndCreation) {
  EXPECT_FALSE(P().RemoveFile(In("sub").c_str())) << "a file deletion never removes a directory";
  dir_.File("full/x");
  EXPECT_FALSE(P().RemoveDir(In("full").c_str())) << "a directory that holds a file stays";
  EXPECT_TRUE(P().RemoveDir(In("sub").c_str()));
  EXPECT_FALSE(testing::Exists(dir_.Fs("sub")));
  EXPECT_TRUE(P().RemoveFile(In("a.txt").c_str()));
  EXPECT_FALSE(P().RemoveFile(In("a.txt").c_str()));

  EXPECT_TRUE(P().MakeDir(In("new").c_str()));
  EXPECT_FALSE(P().MakeDir(In("new").c_str())) << "an existing directory is not made again";
  EXPECT_EQ(P().Attributes(In("new").c_str()), kAttrDirectory);
  EXPECT_FALSE(P().MakeDir(In(std::string("no") + kSep + "parent").c_str()));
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
