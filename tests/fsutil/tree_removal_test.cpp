// DISK_DestoryDirectory on real trees: what goes, what stays, what is reported and when,
// the read-only retry, failing deletes, the pauses and the callback, on both builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diskspace.h"
#include "fsutil/fs_test_util.h"
#include "platform/path_syntax.h"
#include "support/scratch.h"

namespace diskspace {
namespace {

using testing::DeleteReports;
using testing::FaultyPlatform;
using testing::kSep;
using testing::ListTree;
using testing::PlatformCall;
using testing::RouteExports;
using testing::ScratchDir;
using testing::TreeParent;

class TreeRemovalTest : public ::testing::Test {
 protected:
  TreeRemovalTest() : dir_(TreeParent()) {}
  std::string In(const std::string& relative) const { return dir_.path() + kSep + relative; }

  ScratchDir dir_;
};

TEST_F(TreeRemovalTest, RemovesWhatItCanAndReportsEachDeletedFile) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    std::vector<std::string> staying;  // relative to the tree, as ListTree gives them
    bool treeStays;
  } cases[] = {
      {"empty directory", {}, {}, {}, false},
      {"files and nested directories", {"e\\f"}, {"a", "b.txt", "c\\d", "c\\e\\f g", "h\\i\\j\\k"},
       {}, false},
      {"dot-named file goes", {}, {".profile", "x\\.hidden"}, {}, false},
      {"dot-named sub-directory stays with its contents", {".keep\\empty"},
       {"a", ".keep\\x", ".keep\\y\\z", "sub\\b"}, {".keep/x", ".keep/y/z"}, true},
      {"dot-named directory deep down keeps every directory above it", {},
       {"p\\q\\.svn\\entries", "p\\r", "s"}, {"p/q/.svn/entries"}, true},
      {"names with spaces, dots and 8-bit bytes", {},
       {"with space", "trailing.dot.txt", "many...dots", "caf\xe9", "\xff\xfe"}, {}, false},
#ifndef _WIN32  // no such names on Windows
      {"names with wildcard characters and backslash-free oddities", {},
       {"star*", "what?", "*", "?.?"}, {}, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tree(dir_.fs());
    for (const std::string& d : c.dirs) tree.Dir(d);
    std::set<std::string> files;
    for (const std::string& f : c.files) {
      std::string path = tree.path() + kSep + f;
      std::string parent = path.substr(0, path.rfind(kSep));
      DISK_CreateDirectory(parent.c_str());
      ASSERT_TRUE(testing::MakeRawFile(path)) << f;
      files.insert(path);
    }
    for (std::string s : c.staying) {
      std::replace(s.begin(), s.end(), '/', kSep);
      files.erase(tree.path() + kSep + s);
    }

    FaultyPlatform platform;
    RouteExports route(platform);
    DeleteReports reports;
    bool reportedAfterItsDeletion = true;
    reports.onReport = [&](const char* path) {
      // Right after the deletion: the file is gone and nothing else was deleted since.
      std::vector<PlatformCall> deletions = platform.Calls("remove-file");
      reportedAfterItsDeletion = reportedAfterItsDeletion && !deletions.empty() &&
                                 deletions.back().ok &&
                                 testing::SamePath(deletions.back().path, path) &&
                                 Platform::Default().Attributes(path) == kInvalidAttributes;
    };
    EXPECT_EQ(DISK_DestoryDirectory(tree.path().c_str(), &DeleteReports::Record, reports.value()), 1);
    EXPECT_EQ(reports.Set(), std::multiset<std::string>(files.begin(), files.end()));
    EXPECT_TRUE(reportedAfterItsDeletion);
    EXPECT_EQ(testing::Exists(tree.fs()), c.treeStays);
    EXPECT_EQ(ListTree(tree.fs()), c.staying);
    EXPECT_EQ(platform.OpenDirectoryCount(), 0);
    int successfulDeletes = 0;
    for (const PlatformCall& call : platform.Calls("remove-file")) successfulDeletes += call.ok;
    EXPECT_EQ(successfulDeletes, static_cast<int>(files.size())) << "no report for what stayed";
  }
}

TEST_F(TreeRemovalTest, GivenPathForms) {
  struct Case {
    const char* name;
    bool trailingBackslash;
    bool doubledBackslash;  // before the tree's own name
  } cases[] = {
      {"plain", false, false},
      {"trailing backslash", true, false},
      {"doubled backslash inside", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tree(dir_.fs());
    tree.File("one");
    tree.File("two");
    std::string given = dir_.path() + kSep + (c.doubledBackslash ? "\\" : "") +
                        tree.fs().filename().string();
    if (c.trailingBackslash) given += kSep;
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(given.c_str(), &DeleteReports::Record, reports.value()), 1);
    EXPECT_FALSE(testing::Exists(tree.fs()));
    // The reports are the given path's normal form, a backslash and the name.
    const std::string normal = dir_.path() + kSep + tree.fs().filename().string();
    EXPECT_EQ(reports.Set(),
              (std::multiset<std::string>{normal + kSep + "one", normal + kSep + "two"}));
  }
}

TEST_F(TreeRemovalTest, RefusedPathsTouchNothing) {
  dir_.File("keep");
  const std::string tooLong = testing::PathOfLength(dir_.path(), 260);
  struct Case {
    const char* name;
    const char* path;
  } cases[] = {
      {"null", nullptr},
      {"empty", ""},
      {"drive root", "C:\\"},
      {"three characters", "abc"},
      {"260 characters", tooLong.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultyPlatform platform;
    RouteExports route(platform);
    platform.FailDeletesContaining("");  // a safety net: nothing may be deleted anyway
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(c.path, &DeleteReports::Record, reports.value()), 0);
    EXPECT_TRUE(platform.Calls().empty()) << "the platform was not even asked";
    EXPECT_TRUE(reports.Paths().empty());
  }
  EXPECT_TRUE(testing::Exists(dir_.Fs("keep")));
}

// A path whose last name, as written, is "." or ".." names the directory it stands in or
// the one above it, never a tree the caller named: "DIR/day/.." must not remove all of DIR.
TEST_F(TreeRemovalTest, APathThatEndsInADotNameIsRefusedAsWritten) {
  dir_.File("day\\sub\\f.rec");
  dir_.File("other\\g.rec");
  std::vector<std::string> paths = {"day\\..", "day\\sub\\..", "day\\.", "day\\sub\\..\\..",
                                    "day\\..\\", "day/sub/../", "day\\.\\"};
  if (SystemPathSyntax() == PathSyntax::kWin32) {
    // Win32 reads a last name of dots and spaces as "." or ".." or as nothing.
    for (const char* name : {"day\\...", "day\\. ", "day\\.. ", "day\\ "}) paths.push_back(name);
  }
  for (const std::string& relative : paths) {
    SCOPED_TRACE(relative);
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(In(relative).c_str(), &DeleteReports::Record,
                                    reports.value()),
              0);
    EXPECT_TRUE(reports.Paths().empty());
    EXPECT_TRUE(testing::Exists(dir_.Fs("day/sub/f.rec")));
    EXPECT_TRUE(testing::Exists(dir_.Fs("other/g.rec")));
  }
}

TEST_F(TreeRemovalTest, PathsThatCannotBeListed) {
  dir_.File("plain.txt");
  dir_.File("readonly.txt");
  testing::SetReadOnly(dir_.Fs("readonly.txt"), true);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("missing").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(DISK_DestoryDirectory(In("plain.txt").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(DISK_DestoryDirectory(In("readonly.txt").c_str(), &DeleteReports::Record, reports.value()),
            1);
  EXPECT_TRUE(reports.Paths().empty());
  EXPECT_TRUE(testing::Exists(dir_.Fs("plain.txt"))) << "a file path is no tree to remove";
  EXPECT_TRUE(testing::Exists(dir_.Fs("readonly.txt")));
  EXPECT_EQ(DISK_IsDirectory(dir_.path().c_str()), 1);
  uint32_t attributes = Platform::Default().Attributes(In("readonly.txt").c_str());
  EXPECT_NE(attributes & kAttrReadOnly, 0u) << "a file given as the path is left as it was";
}

TEST_F(TreeRemovalTest, AnEntrysOwnReadOnlyBitNeverHoldsTheWalkUpAndIsNeverChanged) {
  // The backends delete a file and remove a directory whatever their own read-only bit
  // says; the walk has no reason to change it, not even on a file that stays.
  dir_.File("t\\ro.txt");
  dir_.File("t\\rw.txt");
  dir_.Dir("t\\rodir");
  dir_.File("t\\rofull\\inner.txt");
  dir_.File("t\\kept\\stuck.txt");
  FaultyPlatform platform;
  for (const char* p : {"t\\ro.txt", "t\\rodir", "t\\rofull", "t\\rofull\\inner.txt",
                        "t\\kept\\stuck.txt"}) {
    platform.MarkReadOnly(In(p));
  }
  platform.FailDeletesContaining("stuck");
  RouteExports route(platform);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(ListTree(dir_.Fs("t")), std::vector<std::string>{"kept/stuck.txt"});
  EXPECT_EQ(reports.Set(), (std::multiset<std::string>{In("t\\ro.txt"), In("t\\rw.txt"),
                                                       In("t\\rofull\\inner.txt")}));
  EXPECT_TRUE(platform.Calls("change").empty());
  EXPECT_NE(platform.Attributes(In("t\\kept\\stuck.txt").c_str()) & kAttrReadOnly, 0u);
}

// The names of the directories that the calls `op` acted on, relative to `base`.
std::multiset<std::string> DirectoriesOf(const FaultyPlatform& platform, const char* op,
                                         const std::string& base, bool succeeded) {
  std::multiset<std::string> names;
  for (const PlatformCall& call : platform.Calls(op)) {
    if (call.ok == succeeded) names.insert(call.path.substr(base.size() + 1));
  }
  return names;
}

TEST_F(TreeRemovalTest, AReadOnlyFolderIsLiftedOnceWhereItKeepsAnEntryAndPutBackIfItStays) {
  // The POSIX rule, played on both builds: a directory its owner may not write keeps its
  // entries, files and sub-directories alike. The first entry that resists has the walk
  // lift the folder's protection, once, and the folder goes in one walk in any listing
  // order; a folder that stays gets its protection back.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    std::vector<std::string> readOnly;
    const char* failing;  // deletions of paths holding it fail
    std::multiset<std::string> lifted;
    std::multiset<std::string> restored;
    std::vector<std::string> staying;
  } cases[] = {
      {"files of a read-only folder", {"t\\day\\a", "t\\day\\b", "t\\day\\c"}, {}, {"t\\day"},
       nullptr, {"t\\day"}, {}, {}},
      {"a read-only folder of sub-directories only", {}, {"t\\b\\y", "t\\b\\z\\deeper"},
       {"t\\b", "t\\b\\z"}, nullptr, {"t\\b", "t\\b\\z"}, {}, {}},
      {"the given directory itself", {"t\\a", "t\\s\\b"}, {"t\\e"}, {"t"}, nullptr, {"t"}, {}, {}},
      {"a folder that keeps a file stays protected", {"t\\day\\a", "t\\day\\stuck"}, {},
       {"t\\day"}, "stuck", {"t\\day"}, {"t\\day"}, {"day/stuck"}},
      {"a writable folder is never lifted", {"t\\day\\stuck", "t\\day\\a"}, {}, {}, "stuck", {},
       {}, {"day/stuck"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch(dir_.fs());
    const std::string base = scratch.path();
    for (const std::string& f : c.files) scratch.File(f);
    for (const std::string& d : c.dirs) scratch.Dir(d);
    FaultyPlatform platform;
    platform.KeepEntriesOfReadOnlyDirectories();
    for (const std::string& d : c.readOnly) platform.MarkReadOnly(base + kSep + d);
    if (c.failing != nullptr) platform.FailDeletesContaining(c.failing);
    RouteExports route(platform);
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(scratch.Path("t").c_str(), &DeleteReports::Record,
                                    reports.value()),
              1);
    EXPECT_EQ(ListTree(scratch.Fs("t")), c.staying);
    EXPECT_EQ(testing::Exists(scratch.Fs("t")), !c.staying.empty());
    EXPECT_EQ(reports.Count(), c.files.size() - c.staying.size());
    EXPECT_EQ(DirectoriesOf(platform, "lift", base, true), c.lifted);
    EXPECT_EQ(DirectoriesOf(platform, "restore", base, true), c.restored);
    EXPECT_TRUE(platform.Calls("change").empty()) << "no entry's own bit is changed";
    for (const std::string& d : c.restored) {
      EXPECT_NE(platform.Attributes((base + kSep + d).c_str()) & kAttrReadOnly, 0u) << d;
    }
  }
}

TEST_F(TreeRemovalTest, TheFolderAboveTheTreeIsNeverLifted) {
  // A purge's data directory, or the folder that holds the given path: what keeps the
  // tree there is not the walk's to change. The tree is emptied and stays.
  dir_.File("t\\a");
  FaultyPlatform platform;
  platform.KeepEntriesOfReadOnlyDirectories();
  platform.MarkReadOnly(dir_.path());
  RouteExports route(platform);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Paths(), std::vector<std::string>{In("t\\a")});
  EXPECT_TRUE(testing::Exists(dir_.Fs("t")));
  for (const PlatformCall& call : platform.Calls("lift")) EXPECT_NE(call.path, dir_.path());
}

TEST_F(TreeRemovalTest, RealReadOnlyFileIsDeletedAndReportedOnce) {
  dir_.File("t\\ro.txt");
  testing::SetReadOnly(dir_.Fs("t\\ro.txt"), true);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Paths(), std::vector<std::string>{In("t\\ro.txt")});
  EXPECT_FALSE(testing::Exists(dir_.Fs("t")));
}

TEST_F(TreeRemovalTest, FileThatResistsStaysUnreportedAndTheWalkGoesOn) {
  for (const char* f : {"t\\a", "t\\stuck-ro", "t\\stuck", "t\\z", "t\\sub\\stuck", "t\\sub\\b"}) {
    dir_.File(f);
  }
  FaultyPlatform platform;
  platform.FailDeletesContaining("stuck");
  platform.MarkReadOnly(In("t\\stuck-ro"));
  RouteExports route(platform);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_EQ(reports.Set(),
            (std::multiset<std::string>{In("t\\a"), In("t\\z"), In("t\\sub\\b")}));
  EXPECT_EQ(ListTree(dir_.Fs("t")), (std::vector<std::string>{"stuck", "stuck-ro", "sub/stuck"}));
  EXPECT_NE(platform.Attributes(In("t\\stuck-ro").c_str()) & kAttrReadOnly, 0u)
      << "its read-only bit is left as it was";
  // Each resisting file was tried once: the folders were writable, nothing was lifted, and
  // a folder that keeps a file is not listed again.
  std::multiset<std::string> tried;
  for (const PlatformCall& call : platform.Calls("remove-file")) {
    if (!call.ok) tried.insert(call.path);
  }
  EXPECT_EQ(tried, (std::multiset<std::string>{In("t\\stuck"), In("t\\stuck-ro"),
                                               In("t\\sub\\stuck")}));
  EXPECT_EQ(DirectoriesOf(platform, "lift", dir_.path(), true), std::multiset<std::string>{});
}

TEST_F(TreeRemovalTest, WhatAppearsWhileADirectoryIsListedGoesWithItInOneCall) {
  // A file made in the directory while its listing is handled, where the listing may no
  // longer show it: the directory is listed once more, and goes; no directory is listed a
  // third time.
  for (int i = 0; i < 20; ++i) dir_.File("t\\sub\\f" + std::to_string(i));
  FaultyPlatform platform;
  bool made = false;
  platform.OnFileRemoval([&](const std::string&) {
    if (!made) made = testing::MakeRawFile(In("t\\sub\\late"));
  });
  RouteExports route(platform);
  DeleteReports reports;
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &DeleteReports::Record, reports.value()), 1);
  ASSERT_TRUE(made);
  EXPECT_FALSE(testing::Exists(dir_.Fs("t")));
  EXPECT_EQ(reports.Count(), 21u);
  EXPECT_EQ(reports.Set().count(In("t\\sub\\late")), 1u);
  std::map<std::string, int> listings;
  for (const std::string& directory : platform.Listings()) ++listings[directory];
  for (const auto& [directory, count] : listings) EXPECT_LE(count, 2) << directory;
}

// The files deleted (or tried) between pauses, per directory, in the order of the walk.
std::vector<int> FilesBetweenPauses(const std::vector<PlatformCall>& calls) {
  std::vector<int> runs{0};
  std::string lastFile;
  for (const PlatformCall& call : calls) {
    if (call.op == "pause") {
      runs.push_back(0);
    } else if (call.op == "remove-file" && call.path != lastFile) {
      ++runs.back();
      lastFile = call.path;
    }
  }
  return runs;
}

TEST_F(TreeRemovalTest, PausesBeforeThe102ndFileAndEvery101After) {
  struct Case {
    const char* name;
    int files;
    int failing;  // of those, how many resist (they count as well)
    std::vector<int> runs;
  } cases[] = {
      {"101 files: no pause", 101, 0, {101}},
      {"102 files: one pause before the last", 102, 0, {101, 1}},
      {"250 files: before the 102nd and the 203rd", 250, 0, {101, 101, 48}},
      {"files that resist count too", 250, 120, {101, 101, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir tree(dir_.fs());
    for (int i = 0; i < c.files; ++i) {
      tree.File((i < c.failing ? "stuck" : "f") + std::to_string(i));
    }
    FaultyPlatform platform;
    platform.FailDeletesContaining("stuck");
    RouteExports route(platform);
    DeleteReports reports;
    EXPECT_EQ(DISK_DestoryDirectory(tree.path().c_str(), &DeleteReports::Record, reports.value()), 1);
    EXPECT_EQ(static_cast<int>(reports.Paths().size()), c.files - c.failing);
    EXPECT_EQ(FilesBetweenPauses(platform.Calls()), c.runs);
    EXPECT_EQ(platform.PauseCount(), static_cast<int>(c.runs.size()) - 1);
    for (const PlatformCall& call : platform.Calls("pause")) EXPECT_EQ(call.attributes, 1u);
  }
}

TEST_F(TreeRemovalTest, EachLevelCountsItsOwnFiles) {
  // 210 files beside a directory of 150: the parent pauses before its own 102nd and 203rd
  // file, the child before its 102nd, wherever the child comes in the parent's listing.
  // Directories and dot-named directories count for nothing.
  for (int i = 0; i < 150; ++i) dir_.File("t\\a" + std::to_string(1000 + i));
  for (int i = 0; i < 150; ++i) dir_.File("t\\m\\b" + std::to_string(1000 + i));
  for (int i = 0; i < 60; ++i) dir_.File("t\\z" + std::to_string(1000 + i));
  for (int i = 0; i < 20; ++i) dir_.Dir("t\\d" + std::to_string(i));
  dir_.File("t\\.dot\\x");
  FaultyPlatform platform;
  RouteExports route(platform);
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), nullptr, 0), 1);

  // Per directory, how many of its files had been handled when it paused: a pause belongs
  // to the file that follows it.
  std::map<std::string, std::vector<int>> filesAtPause;
  std::map<std::string, int> handled;
  bool pausePending = false;
  for (const PlatformCall& call : platform.Calls()) {
    if (call.op == "pause") {
      pausePending = true;
    } else if (call.op == "remove-file") {
      std::string directory = call.path.substr(0, call.path.rfind(kSep));
      if (pausePending) filesAtPause[directory].push_back(handled[directory]);
      pausePending = false;
      ++handled[directory];
    }
  }
  EXPECT_EQ(handled[In("t")], 210);
  EXPECT_EQ(handled[In("t\\m")], 150);
  EXPECT_EQ(filesAtPause[In("t\\m")], std::vector<int>{101});
  EXPECT_EQ(filesAtPause[In("t")], (std::vector<int>{101, 202}));
  EXPECT_EQ(platform.PauseCount(), 3);
  EXPECT_TRUE(testing::Exists(dir_.Fs("t\\.dot\\x")));
}

TEST_F(TreeRemovalTest, NullCallbackDeletesWithoutReporting) {
  dir_.File("t\\a");
  dir_.File("t\\s\\b");
  EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), nullptr, 12345), 1);
  EXPECT_FALSE(testing::Exists(dir_.Fs("t")));
}

std::vector<DISK_USERVALUE> seenValues;
void DISK_CALL RecordValue(const char*, DISK_USERVALUE value) { seenValues.push_back(value); }

TEST_F(TreeRemovalTest, UserValueComesBackUnchanged) {
  struct Case {
    const char* name;
    DISK_USERVALUE value;
  } cases[] = {
      {"zero", 0},
      {"all 32 bits", static_cast<DISK_USERVALUE>(0xFFFFFFFFu)},
      {"a pointer", reinterpret_cast<DISK_USERVALUE>(&seenValues)},
#if UINTPTR_MAX > 0xFFFFFFFFu
      {"wider than 32 bits", static_cast<DISK_USERVALUE>(0x8123456789ABCDEFull)},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.File("t\\a");
    dir_.File("t\\b");
    seenValues.clear();
    EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), &RecordValue, c.value), 1);
    EXPECT_EQ(seenValues, (std::vector<DISK_USERVALUE>{c.value, c.value}));
  }
}

TEST_F(TreeRemovalTest, CallbackMayCallTheExportsAgain) {
  dir_.File("outer\\a");
  dir_.File("outer\\b");
  dir_.File("outer\\c\\d");
  dir_.File("inner\\x");
  dir_.File("inner\\y\\z");
  DeleteReports reports;
  std::vector<std::string> pathsAfterInnerCall;
  std::string inner = In("inner");
  bool innerRan = false;
  reports.onReport = [&](const char* path) {
    std::string copy = path;
    if (!innerRan) {
      innerRan = true;
      DeleteReports innerReports;
      EXPECT_EQ(DISK_DestoryDirectory(inner.c_str(), &DeleteReports::Record, innerReports.value()), 1);
      EXPECT_EQ(innerReports.Set(),
                (std::multiset<std::string>{In("inner\\x"), In("inner\\y\\z")}));
      EXPECT_EQ(DISK_CreateDirectory(In("made\\in\\callback").c_str()), 1);
      EXPECT_EQ(DISK_IsEmptyFolder(In("outer").c_str(), 0), 0);
    }
    EXPECT_STREQ(path, copy.c_str()) << "the walk's own buffer is untouched";
  };
  EXPECT_EQ(DISK_DestoryDirectory(In("outer").c_str(), &DeleteReports::Record, reports.value()), 1);
  EXPECT_TRUE(innerRan);
  EXPECT_EQ(reports.Set(), (std::multiset<std::string>{In("outer\\a"), In("outer\\b"),
                                                       In("outer\\c\\d")}));
  EXPECT_FALSE(testing::Exists(dir_.Fs("outer")));
  EXPECT_FALSE(testing::Exists(dir_.Fs("inner")));
  EXPECT_EQ(DISK_IsDirectory(In("made\\in\\callback").c_str()), 1);
}

#if defined(_WIN32) && !defined(_WIN64)
// A host that hands over a cdecl function where a stdcall one is due: the callee leaves
// its two arguments on the stack. The walk must keep its stack balanced anyway.
int cdeclCalls = 0;
extern "C" void __cdecl CountingCdeclCallback(const char*, DISK_USERVALUE value) {
  cdeclCalls += static_cast<int>(value);
}

TEST_F(TreeRemovalTest, CdeclCallbackKeepsTheStackBalanced) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 40; ++i) dir_.File("t\\f" + std::to_string(i));
    for (int i = 0; i < 10; ++i) dir_.File("t\\s\\g" + std::to_string(i));
    cdeclCalls = 0;
    volatile unsigned canary = 0xC0FFEEu;
    DeleteFileCallback mismatched = reinterpret_cast<DeleteFileCallback>(&CountingCdeclCallback);
    EXPECT_EQ(DISK_DestoryDirectory(In("t").c_str(), mismatched, 1), 1);
    EXPECT_EQ(cdeclCalls, 50);
    EXPECT_EQ(canary, 0xC0FFEEu);
    EXPECT_FALSE(testing::Exists(dir_.Fs("t")));
  }
}
#endif

}  // namespace
}  // namespace diskspace
