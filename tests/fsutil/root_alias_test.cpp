// Aliases of a root, and ".." that would climb out of a drive, against real roots.
//
// Every spelling of a drive's root, of a lettered volume's root or of "/" must be refused by
// the tree removal with its bad-path result, and nothing may be deleted; ".." may never
// take any path export above a drive's root. Natively these run in a child process that has
// a mount namespace of its own and has chrooted into a scratch tmpfs, so that "/" itself is
// a scratch volume with canaries: the machine's own root is never what is attacked. Under
// Wine they attack the root of the fixture's scratch volume L, never C: or Z:'s own.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "diskspace.h"
#include "support/links.h"
#include "support/test_volumes.h"

namespace diskspace {
namespace {

namespace fs = std::filesystem;

void DISK_CALL CountReport(const char*, DISK_USERVALUE count) { ++*reinterpret_cast<int*>(count); }

TEST(RootAliasTest, EveryAliasOfADrivesRootIsRefusedAndNothingGoes) {
  const std::vector<testing::TestVolume> volumes = testing::LoadTestVolumes();
  const testing::TestVolume* volume = testing::FindTestVolume(volumes, 'L');
  if (volume == nullptr) GTEST_SKIP() << "needs the fixture's volume L";
  const std::string tag = "dsalias-" + std::to_string(GetCurrentProcessId());
  const std::vector<fs::path> canaries = {fs::path("L:\\" + tag + "-canary"),
                                          fs::path("L:\\" + tag + "\\deep\\canary")};
  fs::create_directories("L:\\" + tag + "\\deep");
  for (const fs::path& canary : canaries) std::ofstream(canary) << "canary";
  struct Alias {
    std::string path;
    bool refused;  // with the bad-path result 0; in every case nothing may go
  };
  // The volume's own directory reached through Z:, Wine's drive for "/": Wine shows a Unix
  // mount point there as a link, which is never walked, and which the Wine guard keeps
  // from being removed (Wine would remove its target), so the call removes nothing and
  // returns what a link given as a path gets, 1.
  std::string unixRoot = volume->hostPath;
  for (char& c : unixRoot) c = c == '/' ? '\\' : c;
  const std::vector<Alias> aliases = {
      {"L:\\.", true}, {"L:\\\\", true}, {"L:\\keep\\..", true}, {"L:/.", true},
      {"L:\\.\\.", true}, {"L:\\..\\..", true}, {"L:/x/../.", true}, {"l:\\.", true},
      {"L:", true}, {"L:.\\.", true}, {"L:..\\..", true}, {"\\\\?\\L:\\", true},
      {"\\\\.\\L:\\", true}, {"Z:" + unixRoot, false}, {"Z:" + unixRoot + "\\.", false},
      {"Z:" + unixRoot + "\\x\\..", false},
  };
  for (const Alias& alias : aliases) {
    SCOPED_TRACE(alias.path);
    int reports = 0;
    const int32_t result = DISK_DestoryDirectory(alias.path.c_str(), CountReport,
                                                 reinterpret_cast<DISK_USERVALUE>(&reports));
    if (alias.refused) {
      EXPECT_EQ(result, 0);
    }
    EXPECT_EQ(reports, 0);
    for (const fs::path& canary : canaries) EXPECT_TRUE(fs::exists(canary)) << canary;
  }
  // ".." stops at the drive's root, as Win32 has it.
  EXPECT_EQ(DISK_IsDirectory(("L:\\..\\..\\" + tag).c_str()), 1);
  std::error_code ec;
  fs::remove(canaries[0], ec);
  fs::remove_all("L:\\" + tag, ec);
}

}  // namespace
}  // namespace diskspace

#else
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "platform/posix/drive_table.h"
#include "support/mount_namespace.h"

namespace diskspace {
namespace {

// The canaries of the scratch root: at "/", on the volumes D and E, and in F, a plain
// directory that a letter stands for.
const std::vector<std::string> kCanaries = {
    "/canary", "/keep/deep/canary", "/d/canary", "/d/sub/canary",
    "/e/canary", "/srv/rec1/canary", "/srv/rec1/sub/canary",
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void Write(const std::string& path) {
  const std::string directory = path.substr(0, path.rfind('/'));
  for (std::size_t at = 1; at != std::string::npos; at = directory.find('/', at + 1)) {
    mkdir(directory.substr(0, at).c_str(), 0755);
  }
  mkdir(directory.c_str(), 0755);
  std::ofstream(path) << "canary";
}

// Makes the scratch volume the root: D and E are volumes of their own mounted in it, F a
// plain directory. Empty when all went well.
std::string EnterScratchRoot(const std::string& scratch) {
  for (const char* volume : {"/d", "/e"}) {
    if (!testing::MountTmpfs(scratch + volume, 4)) return std::string("cannot mount ") + volume;
  }
  for (const std::string& canary : kCanaries) Write(scratch + canary);
  if (chroot(scratch.c_str()) != 0 || chdir("/") != 0) return "cannot chroot";
  posix::DriveTable::Instance().OverrideForTesting(
      {{'C', "/"}, {'D', "/d"}, {'E', "/e"}, {'F', "/srv/rec1"}});
  return std::string();
}

std::string MissingCanaries(const std::string& after) {
  std::string failures;
  for (const std::string& canary : kCanaries) {
    if (!Exists(canary)) failures += after + ": " + canary + " is gone\n";
  }
  return failures;
}

void DISK_CALL CountReport(const char*, DISK_USERVALUE count) { ++*reinterpret_cast<int*>(count); }

TEST(RootAliasTest, EveryAliasOfARootIsRefusedAndNothingGoes) {
  const std::vector<std::string> aliases = {
      // The system drive and "/" in every spelling.
      "C:\\.", "C:\\\\", "C:\\..", "C:\\..\\..", "C:/.", "C:\\.\\.", "C:\\keep\\..", "c:\\.",
      "/./.", "////", "/..", "/../..", "\\.\\", "/keep/..", "/keep/deep/../..", "C:", "C:.\\.",
      // A drive's root, a volume of its own.
      "D:\\.", "D:\\\\", "D:\\keep\\..", "D:/.", "D:\\.\\.", "D:\\..\\..", "D:\\sub\\..\\.",
      "D:/sub/../..", "d:\\.", "D:.\\.", "D:..\\..",
      // The same volume by its POSIX path, and by way of "..".
      "/d", "/d/", "/d/.", "/./d", "//d", "/d/sub/..", "/e/../d", "C:\\d", "C:\\e\\..\\d",
      // A plain directory that a letter stands for.
      "/srv/rec1", "/srv/./rec1/", "/srv/rec1/sub/..", "F:\\.", "F:\\..", "C:\\srv\\rec1",
      // Device paths, which name volumes by another road.
      "\\\\?\\D:\\", "\\\\.\\D:\\", "\\\\?\\C:\\..", "//./d",
  };
  const testing::ChildOutcome outcome = testing::RunInMountNamespace([&](const std::string& scratch) {
    std::string failures = EnterScratchRoot(scratch);
    if (!failures.empty()) return failures;
    for (const std::string& alias : aliases) {
      int reports = 0;
      const int32_t result =
          DISK_DestoryDirectory(alias.c_str(), CountReport, reinterpret_cast<DISK_USERVALUE>(&reports));
      if (result != 0) failures += "\"" + alias + "\" was not refused\n";
      if (reports != 0) failures += "\"" + alias + "\" reported deletions\n";
      failures += MissingCanaries(alias);
    }
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

TEST(RootAliasTest, DotDotNeverClimbsAboveADrivesRoot) {
  const testing::ChildOutcome outcome = testing::RunInMountNamespace([](const std::string& scratch) {
    std::string failures = EnterScratchRoot(scratch);
    if (!failures.empty()) return failures;
    auto expect = [&](bool held, const std::string& what) {
      if (!held) failures += what + "\n";
    };
    // What lies above the drive is not reached: "/keep" holds a file, "D:\keep" is nothing.
    expect(DISK_IsDirectory("D:\\..\\..\\keep") == 0, "IsDirectory climbed out of D");
    expect(DISK_IsEmptyFolder("D:\\..\\..\\keep", 0) == 1, "IsEmptyFolder climbed out of D");
    expect(DISK_DestoryDirectory("D:\\..\\..\\keep", nullptr, 0) == 1, "D:\\keep is a path");
    expect(DISK_CreateDirectory("D:\\..\\..\\made\\inner") == 1, "CreateDirectory refused");
    expect(Exists("/d/made/inner") && !Exists("/made"), "CreateDirectory climbed out of D");
    expect(DISK_CreateDirectoryByFileName("D:\\..\\x\\..\\..\\byname\\file.rec") == 1,
           "CreateDirectoryByFileName refused");
    expect(Exists("/d/byname") && !Exists("/byname") && !Exists("/d/byname/file.rec"),
           "CreateDirectoryByFileName climbed out of D");
    // ".." inside a drive path works as on Windows.
    expect(DISK_IsDirectory("D:\\made\\..\\sub") == 1, "D:\\made\\..\\sub is D:\\sub");
    expect(DISK_DestoryDirectory("D:\\made\\..\\made", nullptr, 0) == 1 && !Exists("/d/made"),
           "D:\\made\\..\\made was not removed");
    failures += MissingCanaries("after the \"..\" forms");
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

}  // namespace
}  // namespace diskspace

#endif  // _WIN32
