#include "support/faulty_platform.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace diskspace {
namespace testing {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

template <typename Assignment>
bool TryAssign(Assignment assign) {
  try {
    assign();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

void FaultyPlatform::SetFreeBytes(char letter, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  Space& space = space_[Upper(letter)];
  space.failed = false;
  space.hasFree = true;
  space.freeBytes = bytes;
}

void FaultyPlatform::SetTotalBytes(char letter, uint64_t bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  Space& space = space_[Upper(letter)];
  space.failed = false;
  space.hasTotal = true;
  space.totalBytes = bytes;
}

void FaultyPlatform::FailSpace(char letter) {
  std::lock_guard<std::mutex> hold(mutex_);
  space_[Upper(letter)].failed = true;
}

std::vector<std::string> FaultyPlatform::SpaceQueries() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return spaceQueries_;
}

void FaultyPlatform::ClearSpaceQueries() {
  std::lock_guard<std::mutex> hold(mutex_);
  spaceQueries_.clear();
}

void FaultyPlatform::SetDrives(const std::string& fixed, const std::string& other,
                               char systemDrive) {
  std::lock_guard<std::mutex> hold(mutex_);
  fakeDrives_ = true;
  fixedDrives_ = fixed;
  otherDrives_ = other;
  systemDrive_ = systemDrive;
}

void FaultyPlatform::FailSystemDirectory() {
  std::lock_guard<std::mutex> hold(mutex_);
  failSystemDirectory_ = true;
}

void FaultyPlatform::FailDeletesContaining(const std::string& fragment) {
  std::lock_guard<std::mutex> hold(mutex_);
  failingDeletes_.push_back(fragment);
}

uint32_t FaultyPlatform::LogicalDriveMask() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fakeDrives_) {
      uint32_t mask = 0;
      for (char c : fixedDrives_ + otherDrives_) mask |= 1u << (Upper(c) - 'A');
      return mask;
    }
  }
  return PlatformWrapper::LogicalDriveMask();
}

int FaultyPlatform::DriveType(const char* root) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fakeDrives_) {
      char letter = Upper(root[0]);
      if (fixedDrives_.find(letter) != std::string::npos) return kDriveFixed;
      if (otherDrives_.find(letter) != std::string::npos) return kDriveRemovable;
      return kDriveNoRootDir;
    }
  }
  return PlatformWrapper::DriveType(root);
}

bool FaultyPlatform::SystemDirectory(char* buffer, std::size_t size) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (failSystemDirectory_) return false;
    if (fakeDrives_) {
      int written = std::snprintf(buffer, size, "%c:\\WINDOWS\\system32", systemDrive_);
      return written > 0 && static_cast<std::size_t>(written) < size;
    }
  }
  return PlatformWrapper::SystemDirectory(buffer, size);
}

bool FaultyPlatform::DiskSpace(const char* drive, uint64_t* freeToCaller, uint64_t* total) {
  constexpr uint64_t kFakeTotal = uint64_t{1} << 40;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    spaceQueries_.push_back(drive);
    auto it = space_.find(Upper(drive[0]));
    if (it != space_.end() && std::strlen(drive) == 2 && (it->second.hasFree || it->second.failed ||
                                                          it->second.hasTotal)) {
      const Space& space = it->second;
      if (space.failed) return false;
      // What is faked comes from here, the rest from the backend.
      uint64_t realFree = 0;
      uint64_t realTotal = 0;
      const bool needReal = (freeToCaller != nullptr && !space.hasFree) ||
                            (total != nullptr && !space.hasTotal && !space.hasFree);
      if (needReal && !PlatformWrapper::DiskSpace(drive, &realFree, &realTotal)) return false;
      if (freeToCaller != nullptr) *freeToCaller = space.hasFree ? space.freeBytes : realFree;
      if (total != nullptr) {
        *total = space.hasTotal ? space.totalBytes : space.hasFree ? kFakeTotal : realTotal;
      }
      return true;
    }
  }
  return PlatformWrapper::DiskSpace(drive, freeToCaller, total);
}

// A handle this platform hands out: the backend's, with the directory's library path.
struct FaultyPlatform::Tracked {
  DirectoryHandle* inner;
  std::string path;
  bool listing = false;  // a listing of it has started
};

// The path is made before the backend's handle is opened, and the record without throwing,
// so that an allocation failure (swept by some suites) never leaves a handle open.
DirectoryHandle* FaultyPlatform::Track(DirectoryHandle* inner, std::string path) {
  if (inner == nullptr) return nullptr;
  Tracked* tracked = new (std::nothrow) Tracked{inner, std::move(path)};
  if (tracked == nullptr) {
    PlatformWrapper::CloseDirectory(inner);
    return nullptr;
  }
  openDirectories_.fetch_add(1);
  return reinterpret_cast<DirectoryHandle*>(tracked);
}

DirectoryHandle* FaultyPlatform::Inner(DirectoryHandle* directory) {
  return reinterpret_cast<Tracked*>(directory)->inner;
}

const std::string& FaultyPlatform::PathOf(DirectoryHandle* directory) {
  return reinterpret_cast<Tracked*>(directory)->path;
}

std::string FaultyPlatform::PathIn(DirectoryHandle* directory, const char* name) {
  const std::string& path = PathOf(directory);
  if (!path.empty() && path.back() == '\\') return path + name;
  return path + "\\" + name;
}

// Paths are made without letting an allocation failure out, as the backends allocate: a
// directory that cannot be tracked is one that could not be opened.
DirectoryHandle* FaultyPlatform::OpenDirectory(const char* path) {
  std::string tracked;
  if (!TryAssign([&] { tracked = path; })) return nullptr;
  return Track(PlatformWrapper::OpenDirectory(path), std::move(tracked));
}

DirectoryHandle* FaultyPlatform::OpenDriveRoot(char letter) {
  std::string path;
  if (!TryAssign([&] { path = std::string(1, letter) + ":\\"; })) return nullptr;
  return Track(PlatformWrapper::OpenDriveRoot(letter), std::move(path));
}

DirectoryHandle* FaultyPlatform::OpenSubdirectory(DirectoryHandle* parent,
                                                  const FindEntry& entry) {
  std::string path;
  if (!TryAssign([&] { path = PathIn(parent, entry.name); })) return nullptr;
  return Track(PlatformWrapper::OpenSubdirectory(Inner(parent), entry), std::move(path));
}

void FaultyPlatform::CloseDirectory(DirectoryHandle* directory) {
  Tracked* tracked = reinterpret_cast<Tracked*>(directory);
  PlatformWrapper::CloseDirectory(tracked->inner);
  delete tracked;
  openDirectories_.fetch_sub(1);
}

bool FaultyPlatform::ReadDirectory(DirectoryHandle* directory, FindEntry* entry) {
  Tracked* tracked = reinterpret_cast<Tracked*>(directory);
  if (!tracked->listing) {
    tracked->listing = true;
    OnListing(tracked->path);
  }
  return PlatformWrapper::ReadDirectory(tracked->inner, entry);
}

void FaultyPlatform::RewindDirectory(DirectoryHandle* directory) {
  reinterpret_cast<Tracked*>(directory)->listing = false;
  PlatformWrapper::RewindDirectory(Inner(directory));
}

bool FaultyPlatform::LookUp(DirectoryHandle* directory, const char* name, FindEntry* entry) {
  return PlatformWrapper::LookUp(Inner(directory), name, entry);
}

bool FaultyPlatform::RemoveFileAt(DirectoryHandle* directory, const char* name) {
  removeFileCalls_.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!failingDeletes_.empty()) {
      std::string path;
      if (!TryAssign([&] { path = PathIn(directory, name); })) return false;
      for (const std::string& fragment : failingDeletes_) {
        if (path.find(fragment) != std::string::npos) return false;
      }
    }
  }
  return PlatformWrapper::RemoveFileAt(Inner(directory), name);
}

bool FaultyPlatform::RemoveDirAt(DirectoryHandle* directory, const char* name) {
  return PlatformWrapper::RemoveDirAt(Inner(directory), name);
}

bool FaultyPlatform::ChangeAttributesAt(DirectoryHandle* directory, const char* name,
                                        uint32_t attributes) {
  return PlatformWrapper::ChangeAttributesAt(Inner(directory), name, attributes);
}

bool FaultyPlatform::IsVolumeRoot(DirectoryHandle* directory) {
  return PlatformWrapper::IsVolumeRoot(Inner(directory));
}

void FaultyPlatform::Pause(uint32_t milliseconds) {
  pauses_.fetch_add(1);
  PlatformWrapper::Pause(milliseconds);
}

ThreadHandle* FaultyPlatform::NewThread(ThreadEntryFn entry, void* argument, uint32_t* threadId) {
  int failures = threadFailures_.load();
  while (failures > 0) {
    if (threadFailures_.compare_exchange_weak(failures, failures - 1)) return nullptr;
  }
  ThreadHandle* thread = PlatformWrapper::NewThread(entry, argument, threadId);
  if (thread != nullptr) threadsCreated_.fetch_add(1);
  return thread;
}

EventHandle* FaultyPlatform::NewEvent() {
  if (failEvents_.load()) return nullptr;
  return PlatformWrapper::NewEvent();
}

}  // namespace testing
}  // namespace diskspace
