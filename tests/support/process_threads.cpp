/*
 * Counts the process's threads from the system's own records: a toolhelp snapshot on Windows, the
 * entries of /proc/self/task elsewhere, where 0 means the directory could not be opened.
 */
#include "support/process_threads.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace diskspace {
namespace testing {

#ifdef _WIN32
int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry)) {
    // The snapshot covers the threads of every process, so the owner picks out ours.
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}
#else
int ProcessThreadCount() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (dirent* d = readdir(tasks)) count += d->d_name[0] != '.';
  closedir(tasks);
  return count;
}
#endif

}  // namespace testing
}  // namespace diskspace
