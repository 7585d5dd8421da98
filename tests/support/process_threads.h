// The number of threads this process runs right now, for tests of what loading, starting
// and unloading the library does to the process.
#ifndef DISKSPACE_TESTS_SUPPORT_PROCESS_THREADS_H_
#define DISKSPACE_TESTS_SUPPORT_PROCESS_THREADS_H_

namespace diskspace {
namespace testing {

int ProcessThreadCount();

}  // namespace testing
}  // namespace diskspace

#endif  // DISKSPACE_TESTS_SUPPORT_PROCESS_THREADS_H_
