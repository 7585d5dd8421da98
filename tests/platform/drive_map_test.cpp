// The operator's drive map: which entries stand and why the others are passed over, the
// environment over the file, plain directories as roots, and when the map is read.
#include "platform/posix/drive_map.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/drive_table.h"
#include "support/guards.h"
#include "support/mount_namespace.h"
#include "support/scratch.h"

namespace diskspace {
namespace posix {
namespace {

using testing::ScratchDir;
using Reason = PassedOverReason;

RootIdentity Stat(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? RootIdentity{st.st_dev, st.st_ino} : RootIdentity();
}

std::string RootsOf(const DriveMap& map) {
  std::string text;
  for (const MappedDrive& drive : map.drives) {
    text += std::string(text.empty() ? "" : " ") + drive.letter + "=" + drive.root;
  }
  return text;
}

TEST(DriveMap, EntriesThatStandAndEntriesPassedOver) {
  ScratchDir dir;
  dir.Dir("rec1");
  dir.Dir("rec2");
  dir.Dir("rec3");
  dir.File("file");
  const std::string at = dir.fs().string();
  testing::fs::create_directory_symlink(at + "/rec1", at + "/link");
  struct Case {
    std::string entry;
    Reason reason;  // kNotAnEntry with `stands`: none
    bool stands;
  } cases[] = {
      {"D=" + at + "/rec1", Reason::kNotAnEntry, true},
      {"e = " + at + "/rec2//", Reason::kNotAnEntry, true},  // either case, blanks, trailing slashes
      {"C=" + at + "/rec3", Reason::kLetterOutsideRange, false},
      {"Z=" + at + "/rec3", Reason::kLetterOutsideRange, false},
      {"A=" + at + "/rec3", Reason::kLetterOutsideRange, false},
      {"FG=" + at + "/rec3", Reason::kNotAnEntry, false},
      {"1=" + at + "/rec3", Reason::kNotAnEntry, false},
      {"=" + at + "/rec3", Reason::kNotAnEntry, false},
      {at + "/rec3", Reason::kNotAnEntry, false},
      {"F=" + at + "/rec3" + std::string(1, '\0') + "/etc", Reason::kNotAnEntry, false},
      {"G=rec3", Reason::kNotAbsolute, false},
      {"G2=", Reason::kNotAnEntry, false},
      {"H=", Reason::kNotAbsolute, false},
      {"I=" + at + "/missing", Reason::kNotADirectory, false},
      {"J=" + at + "/file", Reason::kNotADirectory, false},
      {"K=" + at + "/link", Reason::kSymbolicLink, false},
      {"L=" + at + "/rec1", Reason::kSameDirectory, false},
      {"M=" + at + "/../" + dir.fs().filename().string() + "/rec2", Reason::kSameDirectory, false},
      {"N=/", Reason::kSameDirectory, false},
      {"P=" + at + "//rec3/../rec1/.", Reason::kSameDirectory, false},  // its normal form is D's
      {"Q=/dev", Reason::kPseudoFileSystem, false},
      {"R=/proc", Reason::kPseudoFileSystem, false},
      {"S=/sys", Reason::kPseudoFileSystem, false},
      {"T=/sys/fs/cgroup", Reason::kPseudoFileSystem, false},  // cgroup2, or a tmpfs below sysfs
      {"U=/dev/pts", Reason::kPseudoFileSystem, false},
      // Which of the two was meant cannot be told: neither stands, not even the good one.
      {"O=" + at + "/rec3", Reason::kLetterGivenTwice, false},
      {"o=" + at + "/missing", Reason::kLetterGivenTwice, false},
  };
  std::vector<std::string> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const DriveMap map = BuildDriveMap(DriveSource::kFile, entries, Stat("/"));
  EXPECT_EQ(map.source, DriveSource::kFile);
  EXPECT_EQ(RootsOf(map), "D=" + at + "/rec1 E=" + at + "/rec2");
  ASSERT_EQ(map.drives.size(), 2u);
  EXPECT_EQ(map.drives[0].identity, Stat(at + "/rec1"));
  std::size_t next = 0;
  for (const Case& c : cases) {
    if (c.stands) continue;
    SCOPED_TRACE(c.entry);
    ASSERT_LT(next, map.passedOver.size());
    EXPECT_EQ(map.passedOver[next].entry, c.entry);
    EXPECT_EQ(map.passedOver[next].reason, c.reason);
    ++next;
  }
  EXPECT_EQ(next, map.passedOver.size());
}

TEST(DriveMap, EntriesOfTheVariableAndOfTheFile) {
  struct Case {
    const char* name;
    DriveSource form;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"semicolons", DriveSource::kEnvironment, " D=/a; ;E=/b c;", {"D=/a", "E=/b c"}},
      {"no comments in the variable", DriveSource::kEnvironment, "#D=/a", {"#D=/a"}},
      {"lines", DriveSource::kFile, "D=/a\n\n  E=/b c  \r\nF=/x;G=/y\n", {"D=/a", "E=/b c", "F=/x;G=/y"}},
      {"comments", DriveSource::kFile, "# recorders\n  # D=/old\nD=/a # not a comment\n",
       {"D=/a # not a comment"}},
      {"no newline at the end", DriveSource::kFile, "D=/a", {"D=/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitMapEntries(c.text, c.form), c.entries);
  }
}

// The table as the library uses it, reading the map file from a scratch directory.
class DriveMapTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv(kDriveMapVariable);
    dir_.Dir("a");
    dir_.Dir("b");
  }
  void TearDown() override { unsetenv(kDriveMapVariable); }
  static DriveTable& Table() { return DriveTable::Instance(); }
  std::string In(const std::string& name) const { return dir_.fs().string() + "/" + name; }
  std::string MapFile() const { return In("drives"); }
  void WriteMap(const std::string& text) const { std::ofstream(MapFile()) << text; }
  std::string Root(char letter) const {
    char root[4096];
    return Table().RootOf(letter, root, sizeof root) ? root : "";
  }

  ScratchDir dir_;
  const testing::ScopedDriveMapFile mapFile_{MapFile()};
  const testing::ScopedDriveRoots fromMapAndMounts_{testing::kLettersFromMapAndMounts};
};

constexpr uint32_t Bit(char letter) { return 1u << (letter - 'A'); }

TEST_F(DriveMapTableTest, TheVariableOverTheFileAndDiscoveryWithoutEither) {
  struct Case {
    const char* name;
    const char* variable;  // null: unset
    const char* file;      // null: no file
    DriveSource source;
    uint32_t letters;      // 0: whatever discovery finds, C among them
    int passedOver;
  } cases[] = {
      {"the variable wins", "D=@a", "E=@b", DriveSource::kEnvironment, Bit('C') | Bit('D'), 0},
      {"the file when it is unset", nullptr, "E=@b", DriveSource::kFile, Bit('C') | Bit('E'), 0},
      {"the file when it is blank", " \t", "E=@b", DriveSource::kFile, Bit('C') | Bit('E'), 0},
      {"a variable of bad entries is a map", "Q=rel;E=@missing", "E=@b", DriveSource::kEnvironment,
       Bit('C'), 2},
      {"an empty file is a map", nullptr, "# none yet\n", DriveSource::kFile, Bit('C'), 0},
      {"discovery without either", nullptr, nullptr, DriveSource::kDiscovery, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, In(""));
      return text;
    };
    if (c.variable) setenv(kDriveMapVariable, expand(c.variable).c_str(), 1);
    else unsetenv(kDriveMapVariable);
    std::remove(MapFile().c_str());
    if (c.file) WriteMap(expand(c.file));
    const uint32_t mask = Table().Mask();
    EXPECT_EQ(Table().Source(), c.source);
    if (c.letters != 0) {
      EXPECT_EQ(mask, c.letters);
    } else {
      EXPECT_NE(mask & Bit('C'), 0u);
    }
    PassedOverEntry entry;
    EXPECT_EQ(Table().PassedOver(c.passedOver, &entry), false);
    EXPECT_EQ(Table().PassedOver(c.passedOver - 1, &entry), c.passedOver > 0);
  }
  EXPECT_EQ(Root('C'), "/");
}

// A file in the map's place that cannot be read or trusted leaves no letter to anything but
// "/": discovery would hand the operator's letters to other volumes. (As root, a map that
// others may write is refused; a user's own map is the user's affair.)
TEST_F(DriveMapTableTest, AMapFileThatCannotBeReadGivesNoDrives) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    Reason reason;
    const char* why;  // what the entry says after the map's path; "" for nothing
  } cases[] = {
      {"a directory", [](const std::string& path) { mkdir(path.c_str(), 0755); },
       Reason::kUnreadableMap, ""},
      {"larger than 64 KiB",
       [](const std::string& path) { std::ofstream(path) << std::string(70 * 1024, '#'); },
       Reason::kUnreadableMap, ""},
      // Never opened: a FIFO would block the reader until someone wrote to it.
      {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0644); },
       Reason::kUnreadableMap, ""},
      {"writable by others",
       [](const std::string& path) {
         std::ofstream(path) << "D=/srv/victim\n";
         chmod(path.c_str(), 0666);
       },
       Reason::kUntrustedMap, " is writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reason == Reason::kUntrustedMap && geteuid() != 0) continue;
    testing::fs::remove_all(MapFile());
    c.make(MapFile());
    EXPECT_EQ(Table().Mask(), Bit('C'));
    EXPECT_EQ(Table().Source(), DriveSource::kFile);
    PassedOverEntry entry;
    ASSERT_TRUE(Table().PassedOver(0, &entry));
    const std::string why = c.why[0] != '\0' ? ": " + MapFile() + c.why : "";
    EXPECT_EQ(entry.entry, MapFile() + why);
    EXPECT_EQ(entry.reason, c.reason);
  }
}

// The map is read when the drives are enumerated, and each root is pinned as the directory
// it was then: a directory put in its place later is not the drive until the next reading.
TEST_F(DriveMapTableTest, TheMapIsReadWhenTheDrivesAreEnumerated) {
  WriteMap("D=" + In("a") + "\n");
  ASSERT_EQ(Table().Mask(), Bit('C') | Bit('D'));
  Platform& platform = Platform::Default();
  DirectoryHandle* root = platform.OpenDriveRoot('D');
  ASSERT_NE(root, nullptr);
  platform.CloseDirectory(root);

  testing::fs::rename(In("a"), In("a.old"));
  testing::fs::create_directory(In("a"));
  WriteMap("E=" + In("b") + "\n");
  EXPECT_EQ(platform.OpenDriveRoot('D'), nullptr) << "another directory at D's place";
  EXPECT_EQ(Root('D'), In("a")) << "the map is not read again by a lookup";
  EXPECT_EQ(Root('E'), "");

  WriteMap("D=" + In("a") + "\nE=" + In("b") + "\n");
  ASSERT_EQ(Table().Mask(), Bit('C') | Bit('D') | Bit('E'));
  root = platform.OpenDriveRoot('D');
  EXPECT_NE(root, nullptr) << "the directory at D's place when the map was read";
  if (root != nullptr) platform.CloseDirectory(root);
}

// The map's own place, /etc/diskspace/drives, seen in a child whose /etc is a scratch tmpfs:
// the machine's /etc is never written.
TEST(DriveMapFile, IsReadFromEtcDiskspace) {
  const testing::ChildOutcome outcome = testing::RunInMountNamespace([](const std::string& scratch) {
    const std::string rec = scratch + "/rec";
    mkdir(rec.c_str(), 0755);
    if (!testing::MountTmpfs("/etc", 1) || mkdir("/etc/diskspace", 0755) != 0) {
      return std::string("cannot put a scratch /etc in place\n");
    }
    std::ofstream("/etc/diskspace/drives") << "# the recorder\nF=" << rec << "\n";
    unsetenv(kDriveMapVariable);
    DriveTable::Instance().SetMapFileForTesting("");
    DriveTable::Instance().ClearOverrideForTesting();
    std::string failures;
    if (DriveTable::Instance().Mask() != (Bit('C') | Bit('F'))) failures += "F is not the drive\n";
    char root[4096];
    if (!DriveTable::Instance().RootOf('F', root, sizeof root) || rec != root) {
      failures += "F does not stand for " + rec + "\n";
    }
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

// Every pseudo file system that this kernel lets a namespace mount, and a tmpfs mounted
// beneath one of them, is no root; a tmpfs of its own is one.
TEST(DriveMap, NoRootOnAPseudoFileSystem) {
  const testing::ChildOutcome outcome = testing::RunInMountNamespace([](const std::string& scratch) {
    const char* types[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup2", "debugfs", "tracefs",
                           "securityfs", "bpf", "mqueue", "pstore", "configfs", "hugetlbfs"};
    std::vector<std::string> entries;
    std::vector<std::string> pseudo;
    char letter = 'D';
    for (const char* type : types) {
      const std::string point = scratch + "/" + type;
      mkdir(point.c_str(), 0755);
      if (mount(type, point.c_str(), type, 0, nullptr) != 0) continue;  // not in this kernel
      pseudo.push_back(std::string(1, letter) + "=" + point);
      entries.push_back(pseudo.back());
      ++letter;
    }
    // A tmpfs mounted on a directory of sysfs lies beneath it, as /sys/fs/cgroup may.
    const std::string below = scratch + "/sysfs/fs/cgroup";
    if (testing::MountTmpfs(below, 1)) {
      pseudo.push_back(std::string(1, letter++) + "=" + below);
      entries.push_back(pseudo.back());
    }
    const std::string own = scratch + "/own";
    testing::MountTmpfs(own, 1);
    entries.push_back(std::string(1, letter) + "=" + own);
    const DriveMap map = BuildDriveMap(DriveSource::kFile, entries, Stat("/"));
    std::string failures;
    if (pseudo.size() < 4) failures += "fewer than 4 pseudo file systems could be mounted\n";
    if (RootsOf(map) != entries.back()) failures += "roots: " + RootsOf(map) + "\n";
    for (const PassedOverEntry& skipped : map.passedOver) {
      if (skipped.reason != Reason::kPseudoFileSystem) failures += skipped.entry + ": another reason\n";
    }
    if (map.passedOver.size() != pseudo.size()) failures += "not every pseudo root passed over\n";
    return failures;
  });
  EXPECT_CHILD_HELD(outcome);
}

}  // namespace
}  // namespace posix
}  // namespace diskspace
