// Calls a host's delete-file callback. On 32-bit Windows a host may pass a function of the
// wrong calling convention (cdecl where stdcall is declared); the call there restores the
// stack pointer itself, so that the host's stack stays balanced either way. CMake builds
// the one file that fits the target: callback_call_i386.cpp or callback_call_direct.cpp.
#ifndef DISKSPACE_FSUTIL_CALLBACK_CALL_H_
#define DISKSPACE_FSUTIL_CALLBACK_CALL_H_

#include "diskspace.h"

namespace diskspace {

void InvokeDeleteFileCallback(DeleteFileCallback callback, const char* path,
                              DISK_USERVALUE userValue);

}  // namespace diskspace

#endif  // DISKSPACE_FSUTIL_CALLBACK_CALL_H_
