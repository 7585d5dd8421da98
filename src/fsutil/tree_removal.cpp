#include "fsutil/tree_removal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fsutil/callback_call.h"
#include "fsutil/normal_path.h"
#include "fsutil/path_format.h"

namespace diskspace {
namespace {

constexpr int32_t kFilesBetweenPauses = 100;  // pause once the count is above this
constexpr uint32_t kPauseMilliseconds = 1;
constexpr std::size_t kShortestPath = 4;  // a drive root ("D:\") is never walked

// A directory is listed at most this often: to its end once, then once more for what
// appeared meanwhile. What appears after that stays, and so does the directory.
constexpr int kListingsPerDirectory = 2;

// Entries are read ahead and handled in the order of their file ids, in batches of at
// most this many entries or name bytes: file systems lay inodes out in that order, so
// deleting in it touches each inode block once instead of once per entry (on ext4 a
// directory of 100,000 files went some 12 % faster in one batch than in batches of 8,192).
constexpr std::size_t kBatchEntries = 128 * 1024;  // 2 MB of entries
constexpr std::size_t kBatchNameBytes = 2 * 1024 * 1024;
// All levels of one walk together hold at most this much in batches; a level below that
// still sorts batches of kSmallestBatch entries.
constexpr std::size_t kWalkBatchBytes = 6 * 1024 * 1024;
constexpr std::size_t kSmallestBatch = 64;
// A batch is kept for the next directory at its depth, so that a walk of many small
// directories allocates nothing per directory; one that grew beyond this is let go.
constexpr std::size_t kKeptBatchBytes = 64 * 1024;
// No walk goes deeper: each level adds at least two characters to a path of at least four.
constexpr std::size_t kMostDepth = kPathBufferSize / 2;

bool IsDirectoryEntry(const FindEntry& entry) { return (entry.attributes & kAttrDirectory) != 0; }

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Entries of one directory read ahead, to be handled in the order of their file ids.
// Allocation failures never leave it: an entry that cannot be held is refused.
class Batch {
 public:
  std::size_t size() const { return entries_.size(); }
  std::size_t nameBytes() const { return names_.size(); }
  std::size_t bytesHeld() const { return entries_.capacity() * sizeof(Entry) + names_.capacity(); }

  // False, with the batch as it was, when there is no memory for the entry.
  bool Add(const FindEntry& entry) {
    const bool isDirectory = IsDirectoryEntry(entry);
    const std::size_t length = std::strlen(entry.name) + 1;
    const std::size_t needed = length + (isDirectory ? sizeof entry.volumeId : 0);
    if (!MakeRoomForName(needed)) return false;
    if (entries_.size() == entries_.capacity()) {
      try {
        entries_.reserve(Grown(entries_.capacity(), 256, kBatchEntries));
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    // Only a directory is opened from its entry, and checked to lie on the listed volume:
    // its volume goes before its name, so that a file's entry takes 16 bytes.
    if (isDirectory) {
      const char* volume = reinterpret_cast<const char*>(&entry.volumeId);
      names_.insert(names_.end(), volume, volume + sizeof entry.volumeId);
    }
    names_.insert(names_.end(), entry.name, entry.name + length);
    entries_.push_back(
        Entry{entry.fileId, entry.attributes, static_cast<uint32_t>(names_.size() - length)});
    return true;
  }

  // Links first: a link to a sibling directory still points at it then, and goes as the
  // link to a directory that it was listed as. The rest by file id.
  void SortLinksFirstThenByFileId() {
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      const bool aIsLink = IsLink(a.attributes);
      const bool bIsLink = IsLink(b.attributes);
      if (aIsLink != bIsLink) return aIsLink;
      return a.fileId < b.fileId;
    });
  }

  // Entry `index` into `*entry`.
  void Load(std::size_t index, FindEntry* entry) const {
    const Entry& held = entries_[index];
    const char* name = &names_[held.nameOffset];
    std::memcpy(entry->name, name, std::strlen(name) + 1);
    entry->attributes = held.attributes;
    entry->fileId = held.fileId;
    entry->volumeId = 0;
    if ((held.attributes & kAttrDirectory) != 0) {
      std::memcpy(&entry->volumeId, name - sizeof entry->volumeId, sizeof entry->volumeId);
    }
  }

  void Clear() {
    entries_.clear();
    names_.clear();
  }

  void ReleaseIfLarge() {
    if (bytesHeld() <= kKeptBatchBytes) return;
    std::vector<Entry>().swap(entries_);
    std::vector<char>().swap(names_);
  }

 private:
  struct Entry {
    uint64_t fileId;
    uint32_t attributes;
    uint32_t nameOffset;
  };

  // A capacity grown from `capacity`: doubled from `first` on, and once it would pass an
  // eighth of `most`, `most` at once, so that a big directory's batch is never copied
  // while it holds most of its memory (the peak of a million-file directory stays that of
  // one full batch).
  static std::size_t Grown(std::size_t capacity, std::size_t first, std::size_t most) {
    if (capacity < first) return first;
    return 2 * capacity > most / 8 ? most : 2 * capacity;
  }

  bool MakeRoomForName(std::size_t needed) {
    if (names_.size() + needed <= names_.capacity()) return true;
    try {
      names_.reserve(
          std::max(names_.size() + needed, Grown(names_.capacity(), 4096, kBatchNameBytes)));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  std::vector<Entry> entries_;
  std::vector<char> names_;
};

// A directory whose entries the walk removes, and what it lifted of its protection.
struct Level {
  Level(const Directory& held, bool liftable, std::size_t below)
      : directory(held), mayLift(liftable), depth(below) {}

  // Lifts the directory's protection the first time a removal fails in it; true when that
  // changed it (the removal is then worth trying once more).
  bool LiftOnce() {
    if (!mayLift || liftTried) return false;
    liftTried = true;
    lifted = directory.LiftEntryProtection(&saved);
    return lifted;
  }

  const Directory& directory;
  const bool mayLift;       // false for the directory above the tree, which is not the walk's
  const std::size_t depth;  // 0 for the directory above the tree
  bool liftTried = false;
  bool lifted = false;
  uint32_t saved = 0;
  bool leftBehind = false;  // an entry of the current listing stays
  int32_t filesSincePause = 0;
};

// One removal. Every entry is reached through the directory that listed it, and every
// sub-directory is entered only as the object that was listed (Directory::OpenChild).
class TreeWalk {
 public:
  TreeWalk(DeleteFileCallback callback, DISK_USERVALUE userValue)
      : callback_(callback), userValue_(userValue) {}

  uint64_t filesDeleted() const { return filesDeleted_; }

  // Removes `entry` of `parent`, whose full path is `path`, and all below it. `parent` is
  // outside the tree and stays as it is. False, with nothing touched, when the entry is
  // the root of a volume or of a drive.
  bool RemoveEntry(const Directory& parent, const FindEntry& entry, const char* path) {
    Level above(parent, /*mayLift=*/false, 0);
    if (IsLink(entry.attributes)) {
      // A link to a directory goes, its target stays; a link to a file given as the path to
      // remove is a file path, which this walk does not delete.
      if (IsDirectoryEntry(entry)) parent.RemoveChildDirectory(entry.name);
      return true;
    }
    if (!IsDirectoryEntry(entry)) return true;  // a file path is no tree: left as it is
    Directory directory = parent.OpenChild(entry);
    if (directory && directory.IsVolumeRoot()) return false;
    RemoveDirectoryTree(above, entry, path, directory);
    return true;
  }

 private:
  // Empties the directory `entry` of `parent` names, held in `directory` (empty when it
  // could not be entered), and removes it. True when it is gone.
  bool RemoveDirectoryTree(Level& parent, const FindEntry& entry, const char* path,
                           Directory& directory) {
    if (!directory) {
      // Not entered (a link or another directory swapped in, a volume mounted on it, no
      // right to list it): removing it fails unless it is empty, and a link swapped in goes
      // as a link.
      return Removed(parent, [&] { return parent.directory.RemoveChildDirectory(entry.name); });
    }
    Level level(directory, /*mayLift=*/true, parent.depth + 1);
    for (int listing = 0; listing < kListingsPerDirectory; ++listing) {
      if (!directory) directory = parent.directory.OpenChild(entry);
      if (!directory) return false;
      level.leftBehind = false;
      HandleOneListing(level, path);
      // Closed before its removal, unless it must stay open to have its protection put back.
      if (!level.lifted) directory = Directory();
      if (Removed(parent, [&] { return parent.directory.RemoveChildDirectory(entry.name); })) {
        return true;
      }
      if (level.leftBehind) break;  // it stays anyway; nothing to list again for
    }
    if (level.lifted) directory.RestoreProtection(level.saved);
    return false;
  }

  // One listing of the level's directory, handled a batch at a time. A directory larger
  // than one batch is counted first, and its listing then ends after that many entries:
  // a writer that keeps adding entries ahead of the listing never keeps it going.
  void HandleOneListing(Level& level, const char* path) {
    const Directory& directory = level.directory;
    directory.Restart();
    Batch* batch = BatchAt(level.depth);
    const std::size_t budget = BatchBudget();
    uint64_t limit = UINT64_MAX;
    uint64_t read = 0;
    bool counted = false;
    while (read != limit && directory.Read(&scratch_)) {
      if (++read > kBatchEntries && !counted) {
        counted = true;
        limit = read + CountTheRest(directory);
        directory.Restart();
        read = 0;
        if (batch != nullptr) batch->Clear();  // read again after the restart
        continue;
      }
      if (!Wanted(level, scratch_)) continue;
      if (batch != nullptr && batch->Add(scratch_)) {
        if (BatchIsFull(*batch, budget)) HandleBatch(level, path, *batch);
      } else {
        HandleUnbatched(level, path, batch);
      }
    }
    if (batch != nullptr) {
      HandleBatch(level, path, *batch);
      batch->ReleaseIfLarge();
    }
  }

  // Entries left after the ones read so far, counted without being handled.
  uint64_t CountTheRest(const Directory& directory) {
    uint64_t count = 0;
    while (directory.Read(&scratch_)) ++count;
    return count;
  }

  // Whether a listed entry is one to handle: "." and ".." are not, and a sub-directory
  // whose name begins with '.' stays, with all its contents.
  static bool Wanted(Level& level, const FindEntry& entry) {
    if (!IsDirectoryEntry(entry) || entry.name[0] != '.') return true;
    if (!IsDotOrDotDot(entry.name)) level.leftBehind = true;
    return false;
  }

  // What this level's batch may hold, given what the levels above it hold.
  std::size_t BatchBudget() const {
    return heldBytes_ < kWalkBatchBytes ? kWalkBatchBytes - heldBytes_ : 0;
  }

  static bool BatchIsFull(const Batch& batch, std::size_t budget) {
    // Full before a name could take the names past their capacity.
    constexpr std::size_t kLongestName = kPathBufferSize + sizeof(uint64_t);
    if (batch.size() >= kBatchEntries || batch.nameBytes() + kLongestName > kBatchNameBytes) {
      return true;
    }
    return batch.size() >= kSmallestBatch && batch.bytesHeld() >= budget;
  }

  // Without memory for another entry, the batch is handled as it stands, then the entry
  // just read.
  void HandleUnbatched(Level& level, const char* path, Batch* batch) {
    const FindEntry entry = scratch_;  // the walk below reads into scratch_ again
    if (batch != nullptr) HandleBatch(level, path, *batch);
    HandleEntry(level, path, entry);
  }

  // The batch of the listings at `depth`; null without memory for it.
  Batch* BatchAt(std::size_t depth) {
    if (depth >= kMostDepth) return nullptr;
    if (!batches_[depth]) batches_[depth].reset(new (std::nothrow) Batch());
    return batches_[depth].get();
  }

  void HandleBatch(Level& level, const char* path, Batch& batch) {
    batch.SortLinksFirstThenByFileId();
    heldBytes_ += batch.bytesHeld();
    FindEntry entry;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      batch.Load(i, &entry);
      HandleEntry(level, path, entry);
    }
    heldBytes_ -= batch.bytesHeld();
    batch.Clear();
  }

  void HandleEntry(Level& level, const char* directoryPath, const FindEntry& entry) {
    const bool isDirectory = IsDirectoryEntry(entry);
    if (!isDirectory) PauseEvery101Files(level);

    PathBuffer path;
    if (!JoinPath(path, directoryPath, "\\", entry.name)) {
      level.leftBehind = true;  // passed over; it stays
      return;
    }
    bool removed = false;
    if (IsLink(entry.attributes) && isDirectory) {
      removed = Removed(level, [&] { return level.directory.RemoveChildDirectory(entry.name); });
    } else if (isDirectory) {
      Directory directory = level.directory.OpenChild(entry);
      removed = RemoveDirectoryTree(level, entry, path, directory);
    } else {
      removed = DeleteAndReport(level, entry.name, path);  // a file, or a link to one
    }
    if (!removed) level.leftBehind = true;
  }

  void PauseEvery101Files(Level& level) {
    if (level.filesSincePause > kFilesBetweenPauses) {
      level.directory.platform().Pause(kPauseMilliseconds);
      level.filesSincePause = 0;
    }
    ++level.filesSincePause;
  }

  bool DeleteAndReport(Level& level, const char* name, const char* path) {
    if (!Removed(level, [&] { return level.directory.RemoveFile(name); })) return false;
    ++filesDeleted_;
    if (callback_ != nullptr) InvokeDeleteFileCallback(callback_, path, userValue_);
    return true;
  }

  // Runs `removal` of an entry of `level`; where it fails, the directory's protection is
  // lifted, once per directory, and the removal tried once more if that changed anything.
  template <typename Removal>
  static bool Removed(Level& level, Removal removal) {
    if (removal()) return true;
    return level.LiftOnce() && removal();
  }

  const DeleteFileCallback callback_;
  const DISK_USERVALUE userValue_;
  uint64_t filesDeleted_ = 0;
  std::size_t heldBytes_ = 0;                   // by the batches of the levels being handled
  FindEntry scratch_;                           // what the listing being read last gave
  std::unique_ptr<Batch> batches_[kMostDepth];  // by depth
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True when the last name of `path`, as the caller wrote it, is "." or ".." (or, where names
// are read as Win32 reads them, a name of dots and spaces only, which Win32 reads as one of
// those or as nothing). Such a path names the directory it stands in, or the one above it,
// not a tree below it: the normal form would make "/srv/rec/day/.." the whole of "/srv/rec".
// A removal refuses it, as rm refuses to remove "." or "..".
bool EndsInDotName(const char* path, PathSyntax syntax) {
  std::size_t end = std::strlen(path);
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  if (start == end) return false;
  if (syntax == PathSyntax::kWin32) {
    return std::strspn(path + start, ". ") >= end - start;
  }
  const std::size_t length = end - start;
  return (length == 1 && path[start] == '.') ||
         (length == 2 && path[start] == '.' && path[start + 1] == '.');
}

}  // namespace

int32_t RemoveTree(Platform& platform, const char* path, DeleteFileCallback callback,
                   DISK_USERVALUE userValue, uint64_t* filesDeleted) {
  if (path == nullptr) return 0;
  const std::size_t length = std::strlen(path);
  if (length < kShortestPath || length >= kPathBufferSize) return 0;
  // Every alias of a root ("D:\.", "D:\keep\..", "/./.") is refused by its normal form,
  // and whatever else turns out to be a volume's root once opened; a path that ends in "."
  // or ".." is refused as written.
  const PathSyntax syntax = SystemPathSyntax();
  NormalPath normal;
  if (EndsInDotName(path, syntax) || !normal.Assign(path, syntax) || normal.IsRootOnly() ||
      std::strcmp(normal.LastName(), "..") == 0) {
    return 0;
  }
  PathBuffer parentPath;
  normal.CopyParent(parentPath);
  const Directory parent = Directory::Open(platform, parentPath[0] != '\0' ? parentPath : ".");
  FindEntry top;
  if (!parent || !parent.LookUp(normal.LastName(), &top)) return 1;  // nothing to remove

  const PauseSpan pauses(platform);
  TreeWalk walk(callback, userValue);
  const bool removed = walk.RemoveEntry(parent, top, normal.c_str());
  if (filesDeleted != nullptr) *filesDeleted += walk.filesDeleted();
  return removed ? 1 : 0;
}

uint64_t RemoveEntryTree(const Directory& parent, const FindEntry& entry, const char* path,
                         DeleteFileCallback callback, DISK_USERVALUE userValue) {
  const PauseSpan pauses(parent.platform());
  TreeWalk walk(callback, userValue);
  walk.RemoveEntry(parent, entry, path);
  return walk.filesDeleted();
}

}  // namespace diskspace
