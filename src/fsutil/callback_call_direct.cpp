// Everywhere but 32-bit Windows there is one calling convention: a plain call.
#include "fsutil/callback_call.h"

namespace diskspace {

void InvokeDeleteFileCallback(DeleteFileCallback callback, const char* path,
                              DISK_USERVALUE userValue) {
  callback(path, userValue);
}

}  // namespace diskspace
