// Host threads that initialise, start, stop and release the process-wide manager all at
// once, through the exports, while other calls of the same threads ask for disks and keys,
// change the disk sequence and read the lists, and the worker threads purge stored data
// on every tick. Round after round, every thread makes its calls from a common start, and
// each round ends with one more DISK_Done.
//
// What must never happen: a crash or a corrupted heap (the sanitizer builds run this too),
// a call that does not return, an answer that no export could give (a torn list, a drive
// outside the sequence, a start that finds a manager half initialised), or a worker thread
// still alive after the final DISK_Done of a round. Afterwards both instances must still
// work as a host expects them to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diskspace.h"
#include "manager/CBaseDiskSpaceMgr.h"
#include "manager/CThreadBox.h"
#include "support/delete_reports.h"
#include "support/faulty_platform.h"
#include "support/guards.h"
#include "support/process_threads.h"
#include "support/stored_data.h"

namespace diskspace {
namespace {

using Clock = std::chrono::steady_clock;
using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::ProcessThreadCount;
using testing::StoredData;

#ifdef _WIN32
// Wine is slow per call, above all per thread created, and its timed waits are coarse: host
// threads pause between calls, so that a started manager lives long enough for its monitor
// to tick and purge before the next stop.
constexpr int kRounds = 50;
constexpr int kHostThreads = 4;
constexpr int kCallsPerThread = 30;
constexpr auto kPauseBetweenCalls = std::chrono::milliseconds(3);
#else
constexpr int kRounds = 200;
constexpr int kHostThreads = 12;
constexpr int kCallsPerThread = 60;
constexpr auto kPauseBetweenCalls = std::chrono::milliseconds(0);
#endif

// Every worker procedure here honours its run flag at once, so no call comes anywhere near
// the longest wait a stop may make (60 s for a worker): one that takes that long has hung.
constexpr auto kHangLimit = std::chrono::milliseconds(CThreadBox::kStopWaitMilliseconds);

constexpr char kFixed[] = "HIQ";  // the system disk list of every Init
constexpr int32_t kNoManager = -100;

FaultyPlatform& TestPlatform() {
  // Never destroyed: worker threads of the static instances may outlive the test.
  static FaultyPlatform* platform = new FaultyPlatform();
  return *platform;
}

// The call a host thread is in and since when, for the watchdog on the main thread.
struct CallWatch {
  std::atomic<const char*> call{nullptr};
  std::atomic<int64_t> sinceMs{0};
};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// What one host thread owns: its random source, the keys it was given, the answers that no
// export could have given, its watch, and what it was given, for the figures.
struct HostThread {
  std::mt19937 random;
  std::vector<int32_t> keys;
  std::vector<std::string> impossible;
  CallWatch watch;
  int starts = 0;     // DISK_Start with a manager
  int handedOut = 0;  // DISK_GetCurrentDisk with a drive

  template <typename Call>
  auto Watched(const char* name, Call call) {
    watch.sinceMs.store(NowMs());
    watch.call.store(name);
    struct Clear {
      CallWatch& watch;
      ~Clear() { watch.call.store(nullptr); }
    } clear{watch};
    return call();
  }
  void Impossible(const char* call, const std::string& answer) {
    if (impossible.size() < 8) impossible.push_back(std::string(call) + " gave " + answer);
  }
  int32_t AnyKey() {
    if (keys.empty() || random() % 8 == 0) return static_cast<int32_t>(random());
    return keys[random() % keys.size()];
  }
};

bool IsOneOf(int32_t value, std::initializer_list<int32_t> allowed) {
  for (int32_t a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// Letters of `allowed`, then zeros only, as a copy of a list into a buffer must be.
bool IsListCopy(const char* buffer, std::size_t size, const char* allowed) {
  std::size_t i = 0;
  for (; i < size && buffer[i] != 0; ++i) {
    if (std::strchr(allowed, buffer[i]) == nullptr) return false;
  }
  for (; i < size; ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

std::string Shown(const char* buffer, std::size_t size) {
  std::string shown;
  for (std::size_t i = 0; i < size; ++i) {
    shown += buffer[i] == 0 ? std::string("\\0") : std::string(1, buffer[i]);
  }
  return shown;
}

// The host's calls, each with what it may answer. Control calls make up about half.
struct HostCall {
  const char* name;
  int weight;
  std::function<void(HostThread&)> run;
};

std::vector<HostCall> HostCalls(StoredData& data, DeleteReports& reports) {
  const char* sequences[] = {"HI", "IH", "HIQ", "q"};
  return {
      {"DISK_Init", 4,
       [sequences](HostThread& host) {
         static const char kModes[] = {0, 1};
         const char* letters = host.random() % 4 == 0 ? nullptr : sequences[host.random() % 3];
         const int32_t count = letters == nullptr ? 0 : static_cast<int32_t>(std::strlen(letters));
         const char mode = kModes[host.random() % 2];
         const int32_t result =
             host.Watched("DISK_Init", [&] { return DISK_Init(mode, 800, 200, letters, count); });
         if (result != 0) host.Impossible("DISK_Init", std::to_string(result));
       }},
      {"DISK_Start", 4,
       [](HostThread& host) {
         // Never -1: a selected manager is always one that Init has finished.
         const int32_t result = host.Watched("DISK_Start", [] { return DISK_Start(); });
         if (!IsOneOf(result, {0, kNoManager})) host.Impossible("DISK_Start", std::to_string(result));
         host.starts += result == 0;
       }},
      {"DISK_Stop", 4,
       [](HostThread& host) {
         const int32_t result = host.Watched("DISK_Stop", [] { return DISK_Stop(); });
         if (!IsOneOf(result, {0, kNoManager})) host.Impossible("DISK_Stop", std::to_string(result));
       }},
      {"DISK_Done", 3,
       [](HostThread& host) {
         host.Watched("DISK_Done", [] {
           DISK_Done();
           return 0;
         });
       }},
      {"DISK_GetDiskKey", 3,
       [](HostThread& host) {
         const int32_t key = host.Watched("DISK_GetDiskKey", [] { return DISK_GetDiskKey(); });
         if (key == kNoManager) return;
         if (key <= CBaseDiskSpaceMgr::kFirstKeyCounter) {
           host.Impossible("DISK_GetDiskKey", std::to_string(key));
         }
         host.keys.push_back(key);
       }},
      {"DISK_GetCurrentDisk", 6,
       [](HostThread& host) {
         const int32_t key = host.AnyKey();
         const int32_t disk =
             host.Watched("DISK_GetCurrentDisk", [&] { return DISK_GetCurrentDisk(key); });
         if (!IsOneOf(disk, {kNoManager, 0, 'H', 'I', 'Q'})) {
           host.Impossible("DISK_GetCurrentDisk", std::to_string(disk));
         }
         host.handedOut += disk > 0;
       }},
      {"DISK_ReleaseDiskKey", 2,
       [](HostThread& host) {
         const int32_t key = host.AnyKey();
         host.Watched("DISK_ReleaseDiskKey", [&] {
           DISK_ReleaseDiskKey(key);
           return 0;
         });
       }},
      {"DISK_SetDiskSequence", 1,
       [sequences](HostThread& host) {
         const char* letters = sequences[host.random() % 4];
         const int32_t count = static_cast<int32_t>(std::strlen(letters));
         const int32_t result = host.Watched(
             "DISK_SetDiskSequence", [&] { return DISK_SetDiskSequence(letters, count); });
         if (!IsOneOf(result, {0, 1})) host.Impossible("DISK_SetDiskSequence", std::to_string(result));
       }},
      {"DISK_GetDiskSequence", 1,
       [](HostThread& host) {
         char buffer[6];
         std::memset(buffer, 'x', sizeof buffer);
         const int32_t result = host.Watched(
             "DISK_GetDiskSequence", [&] { return DISK_GetDiskSequence(buffer, sizeof buffer); });
         const bool whole = result == 1 ? IsListCopy(buffer, sizeof buffer, kFixed)
                                        : result == 0 && Shown(buffer, sizeof buffer) == "xxxxxx";
         if (!whole) host.Impossible("DISK_GetDiskSequence", Shown(buffer, sizeof buffer));
       }},
      {"DISK_GetSystemDiskSequence", 1,
       [](HostThread& host) {
         char buffer[6];
         std::memset(buffer, 'x', sizeof buffer);
         const int32_t result = host.Watched("DISK_GetSystemDiskSequence", [&] {
           return DISK_GetSystemDiskSequence(buffer, sizeof buffer);
         });
         // The whole list or, on a manager being released, none: never a part.
         const std::string shown = Shown(buffer, sizeof buffer);
         const bool whole = result == 1 ? shown == "HIQ\\0\\0\\0" || shown == "\\0\\0\\0\\0\\0\\0"
                                        : result == 0 && shown == "xxxxxx";
         if (!whole) host.Impossible("DISK_GetSystemDiskSequence", shown);
       }},
      {"the counts", 1,
       [](HostThread& host) {
         const int32_t total = host.Watched("DISK_GetDiskTotal", [] { return DISK_GetDiskTotal(); });
         if (!IsOneOf(total, {0, 3})) host.Impossible("DISK_GetDiskTotal", std::to_string(total));
         const int32_t current =
             host.Watched("DISK_GetCurrentDiskTotal", [] { return DISK_GetCurrentDiskTotal(); });
         if (current < 0 || current > 3) {
           host.Impossible("DISK_GetCurrentDiskTotal", std::to_string(current));
         }
       }},
      {"the settings", 1,
       [&data, &reports](HostThread& host) {
         // The same pair and flag again: the settings stay what the purges need.
         host.Watched("DISK_RegisterDeleteFileCallback", [&] {
           DISK_RegisterDeleteFileCallback(&DeleteReports::Record, reports.value());
           return 0;
         });
         host.Watched("DISK_SetRootDirectoryFlag", [&] {
           DISK_SetRootDirectoryFlag(data.flag().c_str(), static_cast<int32_t>(data.flag().size()));
           return 0;
         });
       }},
  };
}

const HostCall& PickCall(const std::vector<HostCall>& calls, HostThread& host) {
  int total = 0;
  for (const HostCall& call : calls) total += call.weight;
  int pick = static_cast<int>(host.random() % static_cast<unsigned>(total));
  for (const HostCall& call : calls) {
    if (pick < call.weight) return call;
    pick -= call.weight;
  }
  return calls.back();
}

// Waits for `finished` to reach `threads`, ending the process if a call of a host thread
// has not returned within the hang limit: its thread could not be joined.
void WatchForHangs(const std::atomic<int>& finished, int threads,
                   const std::vector<HostThread>& hosts) {
  while (finished.load() < threads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::size_t h = 0; h < hosts.size(); ++h) {
      const char* call = hosts[h].watch.call.load();
      const int64_t since = hosts[h].watch.sinceMs.load();
      if (call != nullptr && NowMs() - since > kHangLimit.count()) {
        std::fprintf(stderr, "host thread %zu has been in %s for %lld ms: it hangs\n", h, call,
                     static_cast<long long>(NowMs() - since));
        std::fflush(stderr);
        std::abort();
      }
    }
  }
}

// Writes a file into ever newer days on H and I, so that the workers always have a day to
// purge; never the same path twice.
class Writer {
 public:
  explicit Writer(StoredData& data) : data_(data), thread_([this] { Run(); }) {}
  ~Writer() {
    writing_.store(false);
    thread_.join();
  }

 private:
  void Run() {
    for (int i = 0; writing_.load(); ++i) {
      const std::string day = "2026-" + std::to_string(10 + i / 600 % 80) + "-" +
                              std::to_string(10 + i / 20 % 30);
      try {
        data_.File("HI"[i % 2], "@1/" + day + "/f" + std::to_string(i) + ".rec");
      } catch (...) {
        // A worker removed the day directory meanwhile.
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  StoredData& data_;
  std::atomic<bool> writing_{true};
  std::thread thread_;
};

class ControlStorm : public ::testing::Test {
 protected:
  void SetUp() override {
    TestPlatform().SetDrives(kFixed, "R", 'C');
    // Low but handed out: the per-key monitor purges H and I on every tick, the single-disk
    // manager finds no drive with room and cleans on every tick.
    for (char letter : {'H', 'I', 'Q'}) TestPlatform().SetFreeMB(letter, 500);
    data_.AddDrive('H');
    data_.AddDrive('I');
    // The flag and the callback pair are kept across Done: set them once on each instance.
    for (char mode : {0, 1}) {
      DISK_Init(mode, 800, 200, nullptr, 0);
      DISK_SetRootDirectoryFlag(data_.flag().c_str(), static_cast<int32_t>(data_.flag().size()));
      DISK_RegisterDeleteFileCallback(&DeleteReports::Record, reports_.value());
      DISK_Done();
    }
  }
  void TearDown() override {
    DISK_Done();
    for (char mode : {0, 1}) {
      DISK_Init(mode, 800, 200, nullptr, 0);
      DISK_RegisterDeleteFileCallback(nullptr, 0);
      DISK_Done();
    }
  }

  const testing::RouteExports route_{TestPlatform()};
  const testing::ScopedMonitorTick tick_{1};
  StoredData data_;
  DeleteReports reports_;
};

TEST_F(ControlStorm, ConcurrentControlCallsNeverCrashHangOrLeaveAWorkerBehind) {
  const std::vector<HostCall> calls = HostCalls(data_, reports_);
  const Writer writer(data_);
  // On Windows GoogleTest starts a watcher thread of its own when a thread first traces:
  // the process's count is taken after that.
  SCOPED_TRACE("control storm");
  const int threadsBefore = ProcessThreadCount();
  int starts = 0;
  int handedOut = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<HostThread> hosts(kHostThreads);
    std::atomic<int> ready{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int h = 0; h < kHostThreads; ++h) {
      hosts[h].random.seed(static_cast<unsigned>(round * kHostThreads + h));
      threads.emplace_back([&, h] {
        ready.fetch_add(1);
        while (ready.load() < kHostThreads) std::this_thread::yield();  // a common start
        for (int i = 0; i < kCallsPerThread; ++i) {
          PickCall(calls, hosts[h]).run(hosts[h]);
          if (kPauseBetweenCalls.count() != 0) std::this_thread::sleep_for(kPauseBetweenCalls);
        }
        finished.fetch_add(1);
      });
    }
    WatchForHangs(finished, kHostThreads, hosts);
    for (std::thread& thread : threads) thread.join();

    DISK_Done();
    ASSERT_EQ(CThreadBox::LiveThreads(), 0) << "a worker thread outlived the final DISK_Done";
    for (int h = 0; h < kHostThreads; ++h) {
      for (const std::string& answer : hosts[h].impossible) {
        ADD_FAILURE() << "host thread " << h << ": " << answer;
      }
      starts += hosts[h].starts;
      handedOut += hosts[h].handedOut;
    }
    if (HasFailure()) return;
  }
  std::printf("control storm: %d rounds of %d host threads x %d calls; %d starts with a "
              "manager, %d drives handed out, %zu files purged\n",
              kRounds, kHostThreads, kCallsPerThread, starts, handedOut, reports_.Count());

  // The process's own count: the workers have ended, not only left their procedures. A
  // thread that has returned may take a moment to leave the process's list.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (ProcessThreadCount() > threadsBefore && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_LE(ProcessThreadCount(), threadsBefore);
  EXPECT_GT(reports_.Count(), 0u) << "the workers purged during the storm";

  // Both instances still work as a host expects them to.
  for (char letter : {'H', 'I', 'Q'}) TestPlatform().SetFreeMB(letter, 900);
  // The per-key manager: fresh bindings from its new sequence.
  ASSERT_EQ(DISK_Init(1, 800, 200, "HI", 2), 0);
  EXPECT_EQ(DISK_Start(), 0);
  EXPECT_EQ(DISK_GetCurrentDisk(DISK_GetDiskKey()), 'H');
  EXPECT_EQ(DISK_GetCurrentDisk(DISK_GetDiskKey()), 'I');
  EXPECT_EQ(DISK_GetCurrentDiskTotal(), 2);
  EXPECT_EQ(DISK_GetDiskTotal(), 3);
  EXPECT_EQ(DISK_Init(0, 800, 200, "Q", 1), 0) << "ignored while a manager is selected";
  EXPECT_EQ(DISK_GetCurrentDisk(DISK_GetDiskKey()), 'H');
  EXPECT_EQ(DISK_Stop(), 0);
  DISK_Done();
  EXPECT_EQ(CThreadBox::LiveThreads(), 0);

  // The single-disk manager: one current disk, chosen by its Init.
  ASSERT_EQ(DISK_Init(0, 800, 200, "IH", 2), 0);
  EXPECT_EQ(DISK_Start(), 0);
  EXPECT_EQ(DISK_GetCurrentDisk(1), 'I');
  EXPECT_EQ(DISK_GetCurrentDisk(2), 'I');
  EXPECT_EQ(DISK_Stop(), 0);
  DISK_Done();
  EXPECT_EQ(CThreadBox::LiveThreads(), 0);
  EXPECT_EQ(DISK_Start(), kNoManager);
}

}  // namespace
}  // namespace diskspace
