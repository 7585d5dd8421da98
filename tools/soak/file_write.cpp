/*
 * Creates files of a given size filled with one repeated letter, measures them and commits a file
 * system, through Windows or POSIX calls. WriteNewFile keeps the first error code it meets through
 * the write loop and the close, and that one code decides both the message and the outcome. A file
 * that was created but not completed is deleted before the function returns.
 */
#include "soak/file_write.h"

#include <algorithm>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace diskspace_tool {
namespace soak {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Built once, on first use, and only read afterwards, so that concurrent writers can share it.
const char* Chunk() {
  static const std::string chunk(kChunk, 'r');
  return chunk.data();
}

}  // namespace

#ifdef _WIN32

WriteOutcome WriteNewFile(const std::string& path, uint64_t bytes, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Taken before the message is built, since later calls may replace the thread's last error.
    const DWORD code = GetLastError();
    *error = "cannot create " + path + " (error " + std::to_string(code) + ")";
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? WriteOutcome::kNoSpace
                                                                     : WriteOutcome::kFailed;
  }
  DWORD code = 0;
  for (uint64_t left = bytes; left > 0 && code == 0;) {
    // 150000 bytes go out as 65536, 65536 and 18928; a size of 0 skips the loop and leaves an
    // empty file.
    const DWORD n = static_cast<DWORD>(std::min<uint64_t>(left, kChunk));
    DWORD written = 0;
    if (!WriteFile(file, Chunk(), n, &written, nullptr) || written != n) {
      code = GetLastError();
      if (code == 0) code = ERROR_DISK_FULL;  // a short write
    }
    left -= n;
  }
  if (!CloseHandle(file) && code == 0) code = GetLastError();
  if (code == 0) return WriteOutcome::kWritten;
  DeleteFileA(path.c_str());
  *error = "cannot write " + path + " (error " + std::to_string(code) + ")";
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? WriteOutcome::kNoSpace
                                                                   : WriteOutcome::kFailed;
}

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  // Joins two 32-bit halves: high 1 and low 0 are 4294967296 bytes.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void SettleFreeSpace(const std::string&) {}

#else

WriteOutcome WriteNewFile(const std::string& path, uint64_t bytes, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int code = errno;
    *error = "cannot create " + path + " (" + std::strerror(code) + ")";
    // A used-up quota counts as no space, just like a full disk.
    return code == ENOSPC || code == EDQUOT ? WriteOutcome::kNoSpace : WriteOutcome::kFailed;
  }
  int code = 0;
  for (uint64_t left = bytes; left > 0 && code == 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, kChunk));
    const ssize_t written = write(fd, Chunk(), n);
    // A signal came before anything was written: the same chunk is tried again, with `left`
    // unchanged.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      code = errno;
    } else if (static_cast<std::size_t>(written) != n) {
      code = ENOSPC;  // a short write: the file system is full
    }
    left -= n;
  }
  // Some file systems report a failed write only at close, so a file counts as written only after
  // this succeeds.
  if (close(fd) != 0 && code == 0) code = errno;
  if (code == 0) return WriteOutcome::kWritten;
  unlink(path.c_str());
  *error = "cannot write " + path + " (" + std::strerror(code) + ")";
  return code == ENOSPC || code == EDQUOT ? WriteOutcome::kNoSpace : WriteOutcome::kFailed;
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  // lstat does not follow a symbolic link, so a link is measured itself and not its target.
  if (lstat(path.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

void SettleFreeSpace(const std::string& hostRoot) {
  const int fd = open(hostRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Commits the whole file system that holds the directory, not just the directory.
  syncfs(fd);
  close(fd);
}

#endif

}  // namespace soak
}  // namespace diskspace_tool
