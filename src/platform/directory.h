// A directory held open, the one way the core lists and removes what a directory holds.
//
// A walk opens the directory it lists, reads its entries in a range-for, and reaches each
// entry only through the directory's handle: a sub-directory is opened from its parent
// (never through a link, and only when it is still the object that was listed), files are
// deleted relative to the parent. No path is resolved twice, so a link or another
// directory swapped in while the walk runs is passed over, never entered.
//
//   Directory day = dataDirectory.OpenChild(entry);
//   for (const FindEntry& e : day) { ... day.RemoveFile(e.name) ... }
//
// A Directory is movable, not copyable, and closes its handle when it goes. One thread at a
// time uses it.
#ifndef DISKSPACE_PLATFORM_DIRECTORY_H_
#define DISKSPACE_PLATFORM_DIRECTORY_H_

#include <cstdint>

#include "platform/platform.h"

namespace diskspace {

class Directory {
 public:
  Directory() = default;
  ~Directory() { Close(); }
  Directory(Directory&& other) noexcept
      : platform_(other.platform_), handle_(other.handle_), listed_(other.listed_) {
    other.handle_ = nullptr;
  }
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // The directory `path` names (a link in its last component is not followed).
  static Directory Open(Platform& platform, const char* path) {
    return Directory(platform, platform.OpenDirectory(path));
  }
  // The root of drive `letter`, checked to be the volume the letter stands for.
  static Directory OpenDriveRoot(Platform& platform, char letter) {
    return Directory(platform, platform.OpenDriveRoot(letter));
  }

  explicit operator bool() const { return handle_ != nullptr; }
  // The platform of an open directory.
  Platform& platform() const { return *platform_; }

  // The sub-directory that `entry` of this directory names; empty when it is a link, no
  // directory, or no longer the object that was listed.
  Directory OpenChild(const FindEntry& entry) const {
    return Directory(*platform_, platform_->OpenSubdirectory(handle_, entry));
  }
  bool LookUp(const char* name, FindEntry* entry) const {
    return platform_->LookUp(handle_, name, entry);
  }
  bool RemoveFile(const char* name) const { return platform_->RemoveFileAt(handle_, name); }
  bool RemoveChildDirectory(const char* name) const {
    return platform_->RemoveDirAt(handle_, name);
  }
  bool LiftEntryProtection(uint32_t* saved) const {
    return platform_->LiftEntryProtection(handle_, saved);
  }
  void RestoreProtection(uint32_t saved) const { platform_->RestoreProtection(handle_, saved); }
  bool ChangeAttributes(const char* name, uint32_t attributes) const {
    return platform_->ChangeAttributesAt(handle_, name, attributes);
  }
  bool IsVolumeRoot() const { return platform_->IsVolumeRoot(handle_); }

  // ---- The listing, in a range-for; each range-for starts again from the first entry ----
  class End {};
  class Iterator {
   public:
    const FindEntry& operator*() const { return entry_; }
    const FindEntry* operator->() const { return &entry_; }
    Iterator& operator++() {
      more_ = directory_->platform_->ReadDirectory(directory_->handle_, &entry_);
      return *this;
    }
    bool operator!=(End) const { return more_; }

   private:
    friend class Directory;
    explicit Iterator(const Directory* directory) : directory_(directory) {
      if (directory_ != nullptr) ++*this;
    }
    const Directory* directory_;
    FindEntry entry_;
    bool more_ = false;
  };
  Iterator begin() const;
  End end() const { return End(); }

  // ---- The listing, one entry at a time, for a reader that stops and goes on ----
  // The next entry; false at the end. The first read after Restart() (or after the
  // directory was opened) reads the first entry.
  bool Read(FindEntry* entry) const {
    listed_ = true;
    return platform_->ReadDirectory(handle_, entry);
  }
  void Restart() const {
    if (listed_) platform_->RewindDirectory(handle_);
    listed_ = false;
  }

 private:
  Directory(Platform& platform, DirectoryHandle* handle) : platform_(&platform), handle_(handle) {}
  void Close();

  Platform* platform_ = nullptr;
  DirectoryHandle* handle_ = nullptr;
  mutable bool listed_ = false;  // a listing was started: the next one rewinds first
};

inline Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    Close();
    platform_ = other.platform_;
    handle_ = other.handle_;
    listed_ = other.listed_;
    other.handle_ = nullptr;
  }
  return *this;
}

inline Directory::Iterator Directory::begin() const {
  if (handle_ == nullptr) return Iterator(nullptr);
  if (listed_) platform_->RewindDirectory(handle_);
  listed_ = true;
  return Iterator(this);
}

inline void Directory::Close() {
  if (handle_ != nullptr) platform_->CloseDirectory(handle_);
  handle_ = nullptr;
}

}  // namespace diskspace

#endif  // DISKSPACE_PLATFORM_DIRECTORY_H_
