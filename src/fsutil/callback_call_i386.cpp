// 32-bit Windows: the callback is called through a frame of our own, which restores the
// stack pointer from the frame pointer after the call, whichever of stdcall (the callee
// pops its arguments) or cdecl (the caller pops them) the callback really follows.
#include "fsutil/callback_call.h"

extern "C" void DiskspaceCallDeleteCallback(DeleteFileCallback callback, const char* path,
                                            DISK_USERVALUE userValue);
asm(".text\n"
    ".globl _DiskspaceCallDeleteCallback\n"
    ".def _DiskspaceCallDeleteCallback; .scl 2; .type 32; .endef\n"
    "_DiskspaceCallDeleteCallback:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl 16(%ebp)\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n");

namespace diskspace {

void InvokeDeleteFileCallback(DeleteFileCallback callback, const char* path,
                              DISK_USERVALUE userValue) {
  DiskspaceCallDeleteCallback(callback, path, userValue);
}

}  // namespace diskspace
