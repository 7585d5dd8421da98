// Both managers at once, each with its worker threads purging real stored data, while host
// threads call every operation a host calls at any time and writer threads keep adding
// days. Free space is faked and changes all the time, so that the single-disk manager keeps
// moving, dropping and cleaning and the per-key manager keeps purging. Afterwards: no
// deadlock (both stop), every key distinct, every binding released, every deleted file
// reported once, and nothing was answered that the sequences could not give.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/CAsyncDiskSpaceMgr.h"
#include "manager/CSyncDiskSpaceMgr.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/stored_data.h"

namespace diskspace {
namespace {

using namespace testing;  // NOLINT: the suite's own helpers

#ifdef _WIN32
// Wine is slow per call: fewer threads, fewer files.
constexpr int kHostThreads = 4;
constexpr int kFilesPerWriter = 150;
#else
constexpr int kHostThreads = 8;
// Also sets the writers' pace: the storm time divided by this count, in whole milliseconds, is the
// pause after each file. 1500 / 400 gives 3 ms here, 1500 / 150 gives 10 ms under Wine.
constexpr int kFilesPerWriter = 400;
#endif
constexpr auto kStormTime = std::chrono::milliseconds(1500);

// Callers fill the buffer with 'x' first, so a byte the manager left unwritten fails here: "HI"
// and six zeros passes, "HI", a zero and then 'x' does not. An empty sequence passes, and so does
// a buffer full of allowed letters.
bool OnlyLettersOf(const char* buffer, std::size_t size, const std::string& allowed) {
  std::size_t i = 0;
  while (i < size && buffer[i] != 0) {
    if (allowed.find(buffer[i]) == std::string::npos) return false;
    ++i;
  }
  for (; i < size; ++i) {
    if (buffer[i] != 0) return false;  // letters, then zeros only
  }
  return true;
}

void SetSequence(CBaseDiskSpaceMgr& manager, const char* letters) {
  manager.SetDiskSequence(letters, static_cast<int32_t>(std::strlen(letters)));
}

// Each host thread writes only its own element, so the vectors need no lock; the test reads them
// after the join.
struct Host {
  std::vector<int32_t> syncKeys;
  // Grows only, so that a key issued twice still shows at the end, even if it was released in
  // between.
  std::vector<int32_t> perKeyKeys;  // every key issued
  std::vector<int32_t> held;        // per-key keys not released yet
};

TEST(Storm, HostThreadsWhileBothManagersPurge) {
  FaultyPlatform platform;
  platform.SetDrives("HIJKQ", "R", 'C');
  for (char letter : {'H', 'I', 'J', 'K', 'Q'}) platform.SetFreeMB(letter, 500);
  StoredData data;
  for (char letter : {'H', 'I', 'J', 'K'}) data.AddDrive(letter);
  DeleteReports reports;
  const ScopedMonitorTick tick(2);

  // Declared after the platform, the data and the reports, so the managers are destroyed before
  // what their workers use.
  CSyncDiskSpaceMgr single(platform);
  CAsyncDiskSpaceMgr perKey(platform);
  for (CBaseDiskSpaceMgr* manager : {static_cast<CBaseDiskSpaceMgr*>(&single),
                                     static_cast<CBaseDiskSpaceMgr*>(&perKey)}) {
    manager->SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
    manager->RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
  }
  // With 500 MB free everywhere at first, all drives start below the cleanup threshold of 800 and
  // above the reserve of 200, so there is work from the first tick.
  single.Init(800, 200, "HIQ", 3);
  perKey.Init(800, 200, "JKQ", 3);
  ASSERT_EQ(single.Start(), 0);
  ASSERT_EQ(perKey.Start(), 0);

  std::atomic<bool> storming{true};
  // Host threads only count wrong answers; the main thread asserts on the sum once they have
  // ended.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;

  // Writers: new files in ever newer days, never the same path twice.
  for (const std::string& pair : {std::string("HI"), std::string("JK")}) {
    // The pair is captured by value because the thread outlives the loop's temporary strings.
    threads.emplace_back([&, pair] {
      for (int i = 0; i < kFilesPerWriter && storming.load(); ++i) {
        const char letter = pair[i % 2];
        const std::string day = "@" + std::to_string(i % 3) + "/2026-" +
                                std::to_string(10 + i / 100) + "-" + std::to_string(10 + i / 5 % 20);
        try {
          data.File(letter, day + "/w" + std::to_string(i) + ".rec");
        } catch (...) {
          // The manager removed the day directory meanwhile.
        }
        std::this_thread::sleep_for(kStormTime / kFilesPerWriter);
      }
    });
  }
  // Free space that keeps changing: room, low, at the reserve, unmeasurable.
  threads.emplace_back([&] {
    std::mt19937 random(7);
    // Values on both sides of each threshold and exactly on it: 801 and 800 for cleanup, 201 and
    // 200 for the reserve.
    const uint64_t levels[] = {900, 801, 800, 500, 201, 200, 150};
    while (storming.load()) {
      const char letter = "HIJKQ"[random() % 5];
      if (random() % 16 == 0) {
        platform.FailSpace(letter);
      } else {
        platform.SetFreeMB(letter, levels[random() % 7]);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // Sized before the threads start, so the references they take to their elements stay valid.
  std::vector<Host> hosts(kHostThreads);
  for (int h = 0; h < kHostThreads; ++h) {
    threads.emplace_back([&, h] {
      Host& host = hosts[h];
      // Seeded by thread number: each host draws its own repeatable series of numbers, though the
      // interleaving differs from run to run.
      std::mt19937 random(h);
      // Lower-case letters and, below, a doubled one are given on purpose; the checks accept only
      // upper-case answers.
      const char* singleSequences[] = {"HI", "IH", "HIQ", "Q", "hi"};
      const char* perKeySequences[] = {"JK", "KJ", "JKQ", "JJK", "jk"};
      while (storming.load()) {
        char buffer[8];
        switch (random() % 12) {
          case 0:
            host.syncKeys.push_back(single.GetDiskKey());
            break;
          case 1:
          case 2: {
            const int32_t key = host.syncKeys.empty() ? 0 : host.syncKeys.back();
            const char disk = single.GetCurrentDisk(key);
            // Other hosts may change the sequence at any moment, so the answer is held against the
            // letters of all sequences used, not the latest one. No drive is a valid answer too.
            if (disk != 0 && std::strchr("HIQ", disk) == nullptr) bad.fetch_add(1);
            break;
          }
          case 3:
            // One call in eight, so a host sets this sequence about once in 96 operations and the
            // managers get time to work between changes.
            if (random() % 8 == 0) SetSequence(single, singleSequences[random() % 5]);
            std::memset(buffer, 'x', sizeof buffer);
            if (single.GetDiskSequence(buffer, sizeof buffer) != 1 ||
                !OnlyLettersOf(buffer, sizeof buffer, "HIQ")) {
              bad.fetch_add(1);
            }
            break;
          case 4:
            host.perKeyKeys.push_back(perKey.GetDiskKey());
            host.held.push_back(host.perKeyKeys.back());
            break;
          case 5:
          case 6:
          case 7: {
            if (host.held.empty()) break;
            const char disk = perKey.GetCurrentDisk(host.held[random() % host.held.size()]);
            if (disk != 0 && std::strchr("JKQ", disk) == nullptr) bad.fetch_add(1);
            break;
          }
          case 8:
            if (!host.held.empty()) {
              const std::size_t i = random() % host.held.size();
              perKey.ReleaseDiskKey(host.held[i]);
              // Forgotten at once, so no host asks with, or releases, a key it has already given
              // back.
              host.held.erase(host.held.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
          case 9:
            if (random() % 8 == 0) SetSequence(perKey, perKeySequences[random() % 5]);
            std::memset(buffer, 'x', sizeof buffer);
            if (perKey.GetDiskSequence(buffer, sizeof buffer) != 1 ||
                !OnlyLettersOf(buffer, sizeof buffer, "JKQ")) {
              bad.fetch_add(1);
            }
            break;
          case 10:
            // An upper bound only, since the sequence may change during the call; the longest ones
            // have three letters.
            if (single.GetCurrentDiskTotal() > 3 || perKey.GetCurrentDiskTotal() > 3) {
              bad.fetch_add(1);
            }
            break;
          default:
            // Exact, unlike the sequence totals: the platform's five drives stay the same
            // throughout.
            if (single.GetDiskTotal() != 5 || perKey.GetDiskTotal() != 5) bad.fetch_add(1);
            break;
        }
      }
      // Without this the keys still held would keep their bindings and the KeysOn checks below
      // would fail.
      for (int32_t key : host.held) perKey.ReleaseDiskKey(key);
    });
  }

  std::this_thread::sleep_for(kStormTime);
  storming.store(false);
  // Hosts and writers end before Stop, while the managers' workers still run.
  for (std::thread& t : threads) t.join();
  for (CBaseDiskSpaceMgr* manager : {static_cast<CBaseDiskSpaceMgr*>(&single),
                                     static_cast<CBaseDiskSpaceMgr*>(&perKey)}) {
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(manager->Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  }
  EXPECT_EQ(CThreadBox::LiveThreads(), 0);

  EXPECT_EQ(bad.load(), 0) << "answers the sequences could not give";
  // Each manager's keys are compared among themselves; the same number from both managers is no
  // error.
  for (bool perKeyKeys : {false, true}) {
    std::vector<int32_t> keys;
    for (const Host& host : hosts) {
      const std::vector<int32_t>& own = perKeyKeys ? host.perKeyKeys : host.syncKeys;
      keys.insert(keys.end(), own.begin(), own.end());
    }
    EXPECT_EQ(std::set<int32_t>(keys.begin(), keys.end()).size(), keys.size()) << "keys distinct";
  }
  for (char letter : {'J', 'K', 'Q'}) EXPECT_EQ(perKey.KeysOn(letter), 0) << letter;
  char sequence[8] = {};
  single.GetDiskSequence(sequence, sizeof sequence);
  const char current = single.CurrentDisk();
  EXPECT_TRUE(current == 0 || std::strchr(sequence, current) != nullptr)
      << "the current disk " << current << " is not in the sequence " << sequence;

  const std::vector<std::string> reported = reports.Paths();
  // Without a single deletion the checks below would hold for an empty list and prove nothing.
  EXPECT_GT(reported.size(), 0u) << "the managers purged";
  EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), reported.size())
      << "a file reported twice";
  EXPECT_EQ(reported.size(), platform.RemovedCount());
  for (const std::string& path : reported) {
    // Skips the drive prefix such as "H:\". Since no path is written twice, a reported file that
    // exists was never removed.
    EXPECT_FALSE(data.Exists(path[0], path.substr(3))) << path;
  }

  single.Done();
  perKey.Done();
}

}  // namespace
}  // namespace diskspace
