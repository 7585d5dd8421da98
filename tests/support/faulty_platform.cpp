#include "support/faulty_platform.h"

#include <cstdio>
#include <cstring>

namespace diskspace {
namespace testing {
namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

bool FaultyPlatform::DiskSpace(const char* drive, SpaceKind kind, uint64_t* bytes) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    spaceQueries_.push_back(drive);
    auto it = space_.find(Upper(drive[0]));
    if (it != space_.end() && std::strlen(drive) == 2) {
      const Space& space = it->second;
      if (space.failed) return false;
      bool wantFree = kind == SpaceKind::kFreeToCaller;
      if (wantFree ? space.hasFree : space.hasTotal) {
        *bytes = wantFree ? space.freeBytes : space.totalBytes;
        return true;
      }
    }
  }
  return PlatformWrapper::DiskSpace(drive, kind, bytes);
}

SearchHandle* FaultyPlatform::OpenSearch(const char* pattern, FindEntry* entry) {
  SearchHandle* search = PlatformWrapper::OpenSearch(pattern, entry);
  if (search != nullptr) openSearches_.fetch_add(1);
  return search;
}

void FaultyPlatform::CloseSearch(SearchHandle* search) {
  openSearches_.fetch_sub(1);
  PlatformWrapper::CloseSearch(search);
}

bool FaultyPlatform::RemoveFile(const char* path) {
  removeFileCalls_.fetch_add(1);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const std::string& fragment : failingDeletes_) {
      if (std::strstr(path, fragment.c_str()) != nullptr) return false;
    }
  }
  return PlatformWrapper::RemoveFile(path);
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
