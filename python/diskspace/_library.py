"""Finding and loading libdiskspace.so, and the C prototypes of its exports."""
import ctypes
import os
import threading
from pathlib import Path
from typing import List, Optional

from .errors import LibraryNotFound

SONAME = "libdiskspace.so.1"
LIBRARY_VARIABLE = "DISKSPACE_LIBRARY"

# typedef void (*DeleteFileCallback)(const char* path, DISK_USERVALUE userValue);
# DISK_USERVALUE is pointer-wide off Windows.
DELETE_FILE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_size_t)

_c_char = ctypes.c_char
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_buffer = ctypes.c_char_p

# name: (result, argument types)
_PROTOTYPES = {
    "DISK_Init": (_i32, [_c_char, _u32, _u32, _buffer, _i32]),
    "DISK_Done": (None, []),
    "DISK_RegisterDeleteFileCallback": (None, [DELETE_FILE_CALLBACK, ctypes.c_size_t]),
    "DISK_SetRootDirectoryFlag": (None, [_buffer, _i32]),
    "DISK_Start": (_i32, []),
    "DISK_Stop": (_i32, []),
    "DISK_GetSystemDiskSequence": (_i32, [ctypes.c_void_p, _i32]),
    "DISK_SetDiskSequence": (_i32, [_buffer, _i32]),
    "DISK_GetDiskSequence": (_i32, [ctypes.c_void_p, _i32]),
    "DISK_GetDiskKey": (_i32, []),
    "DISK_ReleaseDiskKey": (None, [_i32]),
    "DISK_GetCurrentDisk": (_i32, [_i32]),
    "DISK_GetDiskTotal": (_i32, []),
    "DISK_GetCurrentDiskTotal": (_i32, []),
    "DISK_GetDiskFreeSize": (_u32, [_c_char]),
    "DISK_GetDiskTotalSize": (_u32, [_c_char]),
    "DISK_IsDirectory": (_i32, [_buffer]),
    "DISK_CreateDirectory": (_i32, [_buffer]),
    "DISK_CreateDirectoryByFileName": (_i32, [_buffer]),
    "DISK_IsEmptyFolder": (_i32, [_buffer, _i32]),
    "DISK_DestoryDirectory": (_i32, [_buffer, DELETE_FILE_CALLBACK, ctypes.c_size_t]),
    "DISK_GetDriveRoot": (_i32, [_c_char, ctypes.c_void_p, _i32]),
    "DISK_GetDriveSource": (_i32, []),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def candidates() -> List[str]:
    """Where the library is looked for, in order: $DISKSPACE_LIBRARY alone when it is set;
    else the library beside this package; else the installed package's, by its soname
    through the dynamic loader (libdiskspace1 puts it in /usr/lib/<triplet>)."""
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        return [explicit]
    beside = Path(__file__).resolve().parent / SONAME
    return ([str(beside)] if beside.exists() else []) + [SONAME]


def _load() -> ctypes.CDLL:
    tried: List[str] = []
    for name in candidates():
        try:
            library = ctypes.CDLL(name)
        except OSError as error:
            tried.append(f"{name}: {error}")
            continue
        missing = [export for export in _PROTOTYPES if not hasattr(library, export)]
        if missing:
            tried.append(f"{name}: does not export {', '.join(missing)}")
            continue
        for export, (result, arguments) in _PROTOTYPES.items():
            function = getattr(library, export)
            function.restype = result
            function.argtypes = arguments
        return library
    raise LibraryNotFound(
        "cannot load libdiskspace (set DISKSPACE_LIBRARY to its path, or install the "
        "libdiskspace1 package): " + "; ".join(tried))


def library() -> ctypes.CDLL:
    """The loaded library, loaded at the first call."""
    global _library
    with _lock:
        if _library is None:
            _library = _load()
        return _library
