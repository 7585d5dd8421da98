"""diskspace: keeps the fixed drives that a recording host writes to from filling up.

A binding of libdiskspace.so through ctypes, standard library only. The library is
$DISKSPACE_LIBRARY when that is set, else a libdiskspace.so.1 beside this package, else the
one the libdiskspace1 package installs.

    with diskspace.Manager("per-key", cleanup_mb=800, reserve_mb=200, letters="DE",
                           on_delete=print) as manager:
        key = manager.new_key()
        letter = manager.current_disk(key)   # "D", or None while no drive has room

Drive letters stand for the directories of the drive map (DISKSPACE_DRIVES or
/etc/diskspace/drives), as the library reads it whenever a Manager starts; drives() lists
them. Paths given to the helpers are this system's own (/srv/rec/...) or drive paths
(D:\\rec\\...); the paths reported to on_delete are this system's own, with the library's
form beside them (DeletedFile.library_path).

Errors are exceptions: the OS's own (FileNotFoundError, NotADirectoryError,
PermissionError, with their errno) where the file system refused, PathRefused (a ValueError)
where the library refuses a path, UnknownDrive for a letter that stands for no drive.
"""
import atexit
import ctypes
import enum
import errno
import itertools
import os
import posixpath
import stat
import threading
from typing import Any, Callable, Dict, List, Literal, NamedTuple, Optional, Union

from . import _library
from .errors import (DiskspaceError, DriveNotReady, LibraryNotFound, ManagerError, NoManager,
                     PathRefused, UnknownDrive)
from .layout import (DEFAULT_CLEANUP_MB, DEFAULT_RESERVE_MB, DEFAULT_ROOT_FLAG, LONGEST_ROOT_FLAG,
                     NO_DAY, is_data_directory_name, is_day_name)

__version__ = "1.0.0"
__all__ = [
    "Manager", "Mode", "ModeName", "DeletedFile", "Drive", "DiskUsage", "drives", "disk_usage",
    "free_mb", "total_mb", "drive_root", "remove_tree", "is_directory", "is_empty_folder",
    "make_dirs", "DiskspaceError", "DriveNotReady", "LibraryNotFound", "ManagerError",
    "NoManager", "PathRefused", "UnknownDrive", "DEFAULT_ROOT_FLAG", "DEFAULT_CLEANUP_MB",
    "DEFAULT_RESERVE_MB", "NO_DAY", "is_data_directory_name", "is_day_name",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
ModeName = Literal["single", "per-key"]

DeleteCallback = Callable[["DeletedFile"], None]

_NO_MANAGER = -100
_LONGEST_PATH = 259
_LONGEST_ROOT_FLAG = LONGEST_ROOT_FLAG
_LARGEST_MB = 2 ** 32 - 1
_LETTER_BUFFER = 24  # holds every drive list with its terminator
_ROOT_BUFFER = 4096
_DRIVE_LETTERS = "CDEFGHIJKLMNOPQRSTUVWXY"  # A, B and Z are never drives
_SOURCES = {0: "discovery", 1: "DISKSPACE_DRIVES", 2: "/etc/diskspace/drives"}


class Mode(str, enum.Enum):
    """Which manager: one current disk for every writer, or one disk per writer key."""

    SINGLE = "single"
    PER_KEY = "per-key"


# ---- paths as this system names them ----------------------------------------------------
#
# The library names files in its own form: a drive path with backslashes for what a manager
# purges (D:\Data(Server@1\2026-12-22\a.rec), and the given path joined with backslashes for
# what a removal deletes. The POSIX backend never lists a name that holds a backslash, so every
# backslash in a reported path is a separator.

class DeletedFile(str):
    """The path of a deleted file as this system names it (``/srv/rec/Data(Server@1/...``),
    a str that ``open`` and ``os`` take. ``library_path`` is the library's own form of it
    (``D:\\Data(Server@1\\2026-12-22\\a.rec``)."""

    library_path: str

    def __new__(cls, library_path: str) -> "DeletedFile":
        deleted = super().__new__(cls, _host_path(library_path))
        deleted.library_path = library_path
        return deleted


def _drive_prefix(path: str) -> Optional[str]:
    """The letter of a drive path ("D:\\x", "d:/x", "D:"), else None."""
    if len(path) >= 2 and path[1] == ":" and path[0].isascii() and path[0].isalpha() and \
            (len(path) == 2 or path[2] in "\\/"):
        return path[0].upper()
    return None


def _host_path(path: str) -> str:
    """`path` as this system names it, in the library's normal form: separators '/', no
    empty or '.' components, each '..' taking the component before it, and a drive path
    below its drive's root ('..' never climbing above it)."""
    letter = _drive_prefix(path)
    slashed = path.replace("\\", "/")
    if letter is None:
        return posixpath.normpath(slashed)
    within = posixpath.normpath("/" + slashed[2:]).lstrip("/")
    try:
        root = drive_root(letter)
    except UnknownDrive:
        return slashed
    return posixpath.join(root, within) if within else root


# ---- callbacks ------------------------------------------------------------------------
#
# The library holds one function pointer, this module's _on_file_deleted, which lives as
# long as the interpreter: a worker thread that outlives its stop, or a registration that the
# library keeps across DISK_Done, never calls a freed ctypes object. Which Python callable it
# calls is found from the user value in _targets; a call whose target has gone is dropped.

class _Target:
    """A Python callable behind the library's callback, and what it raised."""

    def __init__(self, function: DeleteCallback, report_first: bool,
                 manager: Optional["Manager"] = None) -> None:
        self.function = function
        self.report_first = report_first  # a manager's: the first error goes to unraisablehook
        self.manager = manager
        self.calls = 0
        self.errors = 0
        self.first_error: Optional[BaseException] = None


_targets: Dict[int, _Target] = {}
_targets_lock = threading.Lock()
_user_values = itertools.count(1)
_current = threading.local()  # .target while a callback runs on this thread


def _add_target(target: _Target) -> int:
    with _targets_lock:
        value = next(_user_values)
        _targets[value] = target
        return value


def _drop_target(value: int) -> None:
    with _targets_lock:
        _targets.pop(value, None)


def _deliver(path: bytes, user_value: int) -> None:
    with _targets_lock:
        target = _targets.get(user_value)
    if target is None:
        return
    target.calls += 1
    outer = _callback_target()
    _current.target = target
    try:
        target.function(DeletedFile(os.fsdecode(path)))
    except BaseException as error:  # nothing may unwind into the library's thread
        target.errors += 1
        if target.first_error is None:
            target.first_error = error
            if target.report_first:
                raise  # ctypes hands it to sys.unraisablehook, and the library goes on
    finally:
        _current.target = outer


_on_file_deleted = _library.DELETE_FILE_CALLBACK(_deliver)
_NULL_CALLBACK = _library.DELETE_FILE_CALLBACK(0)


def _callback_target() -> Optional[_Target]:
    target: Optional[_Target] = getattr(_current, "target", None)
    return target


# ---- argument checks ----------------------------------------------------------------

def _letter(letter: str) -> bytes:
    if not isinstance(letter, str):
        raise TypeError(f"a drive letter is a str, not {type(letter).__name__}")
    # ASCII first: upper() maps some other letters onto ASCII ones ("ſ" is "S").
    if len(letter) != 1 or not (letter.isascii() and letter.isalpha()):
        raise ValueError(f"a drive letter is one letter from A to Z, not {letter!r}")
    return letter.upper().encode("ascii")


def _letters(letters: str) -> bytes:
    if not isinstance(letters, str):
        raise TypeError(f"drive letters are a str such as 'DE', not {type(letters).__name__}")
    if not letters:
        raise ValueError("no drive letters given")
    return b"".join(_letter(letter) for letter in letters)


def _megabytes(value: int, name: str) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} is an int of megabytes, not {type(value).__name__}")
    if not 0 <= value <= _LARGEST_MB:
        raise ValueError(f"{name} is 0 to {_LARGEST_MB} megabytes, not {value}")
    return value


def _key(key: int) -> int:
    if not isinstance(key, int) or isinstance(key, bool):
        raise TypeError(f"a disk key is an int, not {type(key).__name__}")
    if not -2 ** 31 <= key < 2 ** 31:
        raise ValueError(f"a disk key is a 32-bit integer, not {key}")
    return key


def _path(path: PathLike) -> bytes:
    """The path as the library takes it; PathRefused where the library would refuse it or,
    for a zero byte, where ctypes would cut it short into another path."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"a path is a str, bytes or os.PathLike, not {type(path).__name__}")
    encoded = os.fsencode(path)
    if not encoded:
        raise PathRefused("an empty path")
    if b"\0" in encoded:
        raise PathRefused(f"{path!r} holds a zero byte")
    if len(encoded) > _LONGEST_PATH:
        raise PathRefused(f"a path of {len(encoded)} bytes; the library takes {_LONGEST_PATH}")
    return encoded


def _root_flag(flag: str) -> bytes:
    if not isinstance(flag, str):
        raise TypeError(f"root_flag is a str, not {type(flag).__name__}")
    encoded = os.fsencode(flag)
    # A shorter, an empty or a wildcard flag would match more data directories than named.
    if not 1 <= len(encoded) <= _LONGEST_ROOT_FLAG:
        raise ValueError(f"root_flag has 1 to {_LONGEST_ROOT_FLAG} bytes, not {len(encoded)}")
    if any(c in b"\\/:*?" or c < 0x20 for c in encoded):
        raise ValueError(f"root_flag must not hold separators, wildcards or control "
                         f"characters: {flag!r}")
    return encoded


def _callable(function: Optional[DeleteCallback], name: str) -> Optional[DeleteCallback]:
    if function is not None and not callable(function):
        raise TypeError(f"{name} must be callable or None, not {type(function).__name__}")
    return function


def _read_letters(query: Any) -> str:
    buffer = ctypes.create_string_buffer(_LETTER_BUFFER)
    if query(buffer, _LETTER_BUFFER - 1) == 0:
        raise NoManager("no manager is running")
    return buffer.value.decode("ascii")


def _os_error(code: int, path: str) -> OSError:
    """The OSError subclass that Python raises for `code` (FileNotFoundError for ENOENT, ...)."""
    return OSError(code, os.strerror(code), path)


# ---- the manager --------------------------------------------------------------------

_manager_lock = threading.Lock()
_running: Optional["Manager"] = None


class Manager:
    """The process's space manager, running between entering and leaving a ``with`` block.

    mode: ``"single"`` (one current disk for every writer) or ``"per-key"`` (one disk per
    writer key), or a :class:`Mode`. cleanup_mb: at or below this many free megabytes a drive
    is cleaned. reserve_mb: at or below this many it is no longer handed out. letters: the
    disk sequence, such as ``"DE"``; every letter must be a fixed drive of the library.
    root_flag: the name prefix of the data directories (the library's default is
    ``"Data(Server@"``). on_delete: called with every file the manager deletes, as a
    :class:`DeletedFile`: this system's path of it (``/srv/rec/Data(Server@1/2026-12-22/a.rec``),
    with the library's own form as ``library_path``.

    on_delete runs on one of the library's worker threads. An exception it raises is caught:
    the first goes to :func:`sys.unraisablehook`, the rest are only counted
    (:attr:`callback_errors`), and the manager goes on. Under the per-key manager it must not
    call :meth:`current_disk`, :meth:`new_key`, :meth:`release_key` or set :attr:`sequence`,
    which would wait for its own pass; they raise :class:`ManagerError` there.

    One manager runs per process: entering a second raises :class:`ManagerError`. Leaving the
    block stops the worker threads (DISK_Stop, which waits for each) and releases it.
    """

    def __init__(self, mode: Union[Mode, ModeName], cleanup_mb: int, reserve_mb: int,
                 letters: str, *, root_flag: Optional[str] = None,
                 on_delete: Optional[DeleteCallback] = None) -> None:
        try:
            self._mode = Mode(mode)
        except ValueError:
            raise ValueError(f"mode is 'single' or 'per-key', not {mode!r}") from None
        self._cleanup_mb = _megabytes(cleanup_mb, "cleanup_mb")
        self._reserve_mb = _megabytes(reserve_mb, "reserve_mb")
        self._letters = _letters(letters)
        self._root_flag = None if root_flag is None else _root_flag(root_flag)
        function = _callable(on_delete, "on_delete")
        self._target = _Target(function, True, self) if function is not None else None
        self._user_value = 0
        self._fixed = ""

    def __repr__(self) -> str:
        state = "running" if _running is self else "not running"
        flag = "" if self._root_flag is None else f", root_flag={os.fsdecode(self._root_flag)!r}"
        return (f"<diskspace.Manager {self._mode.value!r}, cleanup_mb={self._cleanup_mb}, "
                f"reserve_mb={self._reserve_mb}, letters={self._letters.decode('ascii')!r}"
                f"{flag}, {state}>")

    # -- the with block --

    def __enter__(self) -> "Manager":
        global _running
        self._refuse_in_callback("start a manager")
        lib = _library.library()
        with _manager_lock:
            if _running is not None:
                raise ManagerError("another Manager runs in this process")
            mode = b"\x00" if self._mode is Mode.SINGLE else b"\x01"
            lib.DISK_Init(mode, self._cleanup_mb, self._reserve_mb, self._letters,
                          len(self._letters))
            self._fixed = _read_letters(lib.DISK_GetSystemDiskSequence)
            unknown = sorted({chr(c) for c in self._letters if chr(c) not in self._fixed})
            if unknown:
                lib.DISK_Done()
                raise UnknownDrive(f"{', '.join(unknown)}: not among the fixed drives "
                                   f"({self._fixed or 'none'})")
            if self._root_flag is not None:
                lib.DISK_SetRootDirectoryFlag(self._root_flag, len(self._root_flag))
            if self._target is not None:
                self._user_value = _add_target(self._target)
                lib.DISK_RegisterDeleteFileCallback(_on_file_deleted, self._user_value)
            else:
                lib.DISK_RegisterDeleteFileCallback(_NULL_CALLBACK, 0)
            if lib.DISK_Start() != 0:
                self._release(lib)
                raise ManagerError("the library did not start the manager")
            _running = self
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        """Stops the worker threads and releases the manager; nothing once done."""
        global _running
        self._refuse_in_callback("stop the manager")
        with _manager_lock:
            if _running is not self:
                return
            lib = _library.library()
            lib.DISK_Stop()
            self._release(lib)
            _running = None

    def _release(self, lib: Any) -> None:
        # The library keeps its callback across DISK_Done: it is unregistered first.
        lib.DISK_RegisterDeleteFileCallback(_NULL_CALLBACK, 0)
        lib.DISK_Done()
        if self._user_value:
            _drop_target(self._user_value)
            self._user_value = 0

    # -- while it runs --

    @property
    def mode(self) -> Mode:
        """The manager chosen."""
        return self._mode

    def current_disk(self, key: int = 0) -> Optional[str]:
        """The drive to write on now: the current disk (single-disk manager, whatever the
        key) or the key's disk (per-key manager), as ``"D"``; None when that drive is at or
        below the reserve threshold or there is none."""
        lib = self._checked("current_disk", keyed=True)
        letter = int(lib.DISK_GetCurrentDisk(_key(key)))
        if letter == _NO_MANAGER:
            raise NoManager("the manager was released")
        return chr(letter) if letter > 0 else None

    def new_key(self) -> int:
        """A new disk key for a writer (2801, 2802, ...; never reused in the process)."""
        key = int(self._checked("new_key", keyed=True).DISK_GetDiskKey())
        if key == _NO_MANAGER:
            raise NoManager("the manager was released")
        return key

    def release_key(self, key: int) -> None:
        """Unbinds a writer's key from its disk (per-key manager); an unbound key is fine."""
        self._checked("release_key", keyed=True).DISK_ReleaseDiskKey(_key(key))

    @property
    def sequence(self) -> str:
        """The disk sequence: the drives the manager looks after, in order (``"DE"``).
        Setting it replaces it; every letter must be a fixed drive, and keys are bound anew."""
        return _read_letters(self._checked("sequence").DISK_GetDiskSequence)

    @sequence.setter
    def sequence(self, letters: str) -> None:
        lib = self._checked("sequence", keyed=True)
        encoded = _letters(letters)
        unknown = sorted({chr(c) for c in encoded if chr(c) not in self._fixed})
        if unknown:
            raise UnknownDrive(f"{', '.join(unknown)}: not among the fixed drives "
                               f"({self._fixed or 'none'})")
        if lib.DISK_SetDiskSequence(encoded, len(encoded)) == 0:
            raise NoManager("the manager was released")

    @property
    def callback_errors(self) -> int:
        """How many times on_delete raised."""
        return self._target.errors if self._target else 0

    @property
    def first_callback_error(self) -> Optional[BaseException]:
        """The first exception that on_delete raised, or None."""
        return self._target.first_error if self._target else None

    def _checked(self, what: str, keyed: bool = False) -> Any:
        if _running is not self:
            raise NoManager(f"{what} needs a running manager: use it inside 'with Manager(...)'")
        target = _callback_target()
        if keyed and self._mode is Mode.PER_KEY and target is not None and \
                target.manager is self:
            raise ManagerError(f"{what} from on_delete would wait for the very pass that "
                               "runs it (per-key manager)")
        return _library.library()

    def _refuse_in_callback(self, what: str) -> None:
        target = _callback_target()
        if target is not None and target.report_first:
            raise ManagerError(f"cannot {what} from on_delete: it runs on the manager's thread")


@atexit.register
def _stop_at_exit() -> None:
    # Worker threads must not call into an interpreter that is shutting down.
    manager = _running
    if manager is not None:
        manager.close()


# ---- drives (no manager needed) -----------------------------------------------------

class Drive(NamedTuple):
    """A drive letter of the library, as ``psutil.disk_partitions`` lists partitions."""

    letter: str  #: "D"
    root: str  #: the directory it stands for: a root of the drive map, a mount point, "/"
    source: str  #: "system" for C, else "discovery", "DISKSPACE_DRIVES" or "/etc/diskspace/drives"
    fstype: str  #: the file system the root lies on ("ext4", "btrfs", "fuseblk", ...)


class DiskUsage(NamedTuple):
    """Bytes of a drive, as ``shutil.disk_usage`` gives them."""

    total: int
    used: int
    free: int  #: free to this user


def drive_root(letter: str) -> str:
    """The directory that drive ``letter`` stands for: a root of the drive map, a mount
    point, or ``/`` for C. Raises UnknownDrive for a letter that stands for no drive."""
    buffer = ctypes.create_string_buffer(_ROOT_BUFFER)
    if _library.library().DISK_GetDriveRoot(_letter(letter), buffer, _ROOT_BUFFER) == 0:
        raise UnknownDrive(f"{letter.upper()} stands for no drive")
    return os.fsdecode(buffer.value)


def _file_system_of(root: str) -> str:
    """The type of the mount that `root` lies on: the one with the longest mount point that
    holds it, as /proc/self/mountinfo lists them ("" when it cannot be read)."""
    best, fstype = -1, ""
    try:
        with open("/proc/self/mountinfo", encoding="utf-8", errors="surrogateescape") as table:
            for line in table:
                fields = line.split()
                if " - " not in line or len(fields) < 5:
                    continue
                point = fields[4].encode().decode("unicode_escape")  # \040 for a blank
                after = line.split(" - ", 1)[1].split()
                inside = root == point or root.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= best and after:
                    best, fstype = len(point), after[0]
    except OSError:
        return ""
    return fstype


def drives() -> List[Drive]:
    """The drives of the library, in letter order: C for "/" and the letters of the drive map
    or of discovery, as the library last read them (at its first use and whenever a
    Manager starts)."""
    lib = _library.library()
    source = _SOURCES.get(int(lib.DISK_GetDriveSource()), "discovery")
    found = []
    for letter in _DRIVE_LETTERS:
        try:
            root = drive_root(letter)
        except UnknownDrive:
            continue
        found.append(Drive(letter, root, "system" if letter == "C" else source,
                           _file_system_of(root)))
    return found


def disk_usage(letter: str) -> DiskUsage:
    """Total, used and free bytes of drive ``letter``, as ``shutil.disk_usage`` gives them
    for its root. Raises UnknownDrive for a letter that stands for no drive, and
    DriveNotReady (an OSError, ENODEV) for one that cannot be measured now, such as a volume
    unmounted from under its root."""
    root = drive_root(letter)
    figures = os.statvfs(root)
    total = figures.f_blocks * figures.f_frsize
    if total >= 1 << 20 and total_mb(letter) == 0:
        raise DriveNotReady(errno.ENODEV, f"drive {letter.upper()} is not ready", root)
    return DiskUsage(total, (figures.f_blocks - figures.f_bfree) * figures.f_frsize,
                     figures.f_bavail * figures.f_frsize)


def free_mb(letter: str) -> int:
    """Megabytes free to this user on the drive; 0 when it cannot be measured. Raises
    UnknownDrive for a letter that stands for no drive."""
    drive_root(letter)
    return int(_library.library().DISK_GetDiskFreeSize(_letter(letter)))


def total_mb(letter: str) -> int:
    """Total megabytes of the drive; 0 when it cannot be measured. Raises UnknownDrive for
    a letter that stands for no drive."""
    drive_root(letter)
    return int(_library.library().DISK_GetDiskTotalSize(_letter(letter)))


# ---- file-system helpers (no manager needed) ----------------------------------------

def is_directory(path: PathLike) -> bool:
    """True for a plain directory: no other attribute (not read-only, hidden or a link)."""
    return bool(_library.library().DISK_IsDirectory(_path(path)) == 1)


def is_empty_folder(path: PathLike, shallow: bool = False) -> bool:
    """True when no file lies anywhere below the folder, sub-directories whose names begin
    with '.' left aside; with shallow, when nothing is directly inside. A link counts as
    content; a folder that cannot be listed counts as empty."""
    return bool(_library.library().DISK_IsEmptyFolder(_path(path), 1 if shallow else 0) == 1)


def _why_not_made(host: str) -> OSError:
    """Why the directories of `host` do not all exist after an attempt to make them: the
    first component that is no directory, or the directory that may not be written."""
    parts = host.split("/")
    for end in range(1, len(parts) + 1):
        prefix = "/".join(parts[:end]) or "/"
        try:
            mode = os.stat(prefix).st_mode
        except FileNotFoundError:
            parent = os.path.dirname(prefix) or "."
            code = errno.EACCES if not os.access(parent, os.W_OK | os.X_OK) else errno.ENOENT
            return _os_error(code, parent if code == errno.EACCES else prefix)
        except OSError as error:
            return error
        if not stat.S_ISDIR(mode):
            return _os_error(errno.EEXIST if end == len(parts) else errno.ENOTDIR, prefix)
    return _os_error(errno.EIO, host)


def make_dirs(path: PathLike) -> bool:
    """Creates every missing directory of the path, outermost first, as ``os.makedirs`` does
    with ``exist_ok=True``. Returns True when the path is a plain directory afterwards (False
    for one that exists with other attributes, such as read-only). Raises PathRefused for a
    path the library refuses, and the OSError that Python raises (FileExistsError,
    NotADirectoryError, PermissionError, ...) when a directory of the path cannot be made."""
    lib = _library.library()
    encoded = _path(path)
    if lib.DISK_CreateDirectory(encoded) == 0:
        raise PathRefused(f"the library refuses {path!r}")
    if lib.DISK_IsDirectory(encoded) == 1:
        return True
    host = _host_path(os.fsdecode(encoded))
    if os.path.isdir(host):
        return False
    raise _why_not_made(host)


def _no_directory_at(host: str, given: PathLike) -> Optional[OSError]:
    """FileNotFoundError when `host` names nothing, NotADirectoryError when it names a file
    (or a link to one: a file path, which a removal leaves exactly as it is), else None."""
    name = os.fsdecode(os.fspath(given))
    try:
        mode = os.lstat(host).st_mode
    except FileNotFoundError:
        return _os_error(errno.ENOENT, name)
    except OSError:
        return None  # the library finds out for itself
    if stat.S_ISDIR(mode) or (stat.S_ISLNK(mode) and os.path.isdir(host)):
        return None
    return _os_error(errno.ENOTDIR, name)


def _kept_by_permission(top: str) -> Optional[str]:
    """A directory of what remains of `top`, or else its parent, whose entries this user may
    not remove, or None: what stays then stays for the tree's own reasons (dot-named folders,
    files in use, entries added meanwhile)."""
    for directory, subdirectories, files in os.walk(top):
        subdirectories[:] = [d for d in subdirectories if not d.startswith(".")]
        if (files or subdirectories) and not os.access(directory, os.W_OK | os.X_OK):
            return directory
    parent = os.path.dirname(top.rstrip("/")) or "/"
    return None if os.access(parent, os.W_OK | os.X_OK) else parent


def remove_tree(path: PathLike, on_delete: Optional[DeleteCallback] = None) -> int:
    """Removes the directory and everything below it file by file, as a purge removes a day:
    links are removed and never followed, sub-directories whose names begin with '.' stay.
    on_delete is called on this thread with every file deleted, as a :class:`DeletedFile`.
    Returns how many files were deleted.

    As ``shutil.rmtree`` does, raises FileNotFoundError when the path names nothing and
    NotADirectoryError when it names a file, touching nothing, and PermissionError when
    this user may not remove what remains of the tree (after removing all it could). Raises
    PathRefused, touching nothing, for a root (of a drive or a volume, however spelled), a
    path that ends in '.' or '..' as written, a device path, or a path shorter than 4 or
    longer than 259 bytes. An exception from
    on_delete is raised once the removal has gone to its end, as the library cannot be
    stopped midway."""
    encoded = _path(path)
    host = _host_path(os.fsdecode(encoded))
    # Told only once the library has seen the path: it refuses roots and device paths first,
    # and it leaves a file or a missing path exactly as it is.
    no_directory = _no_directory_at(host, path)
    target = _Target(_callable(on_delete, "on_delete") or (lambda _file: None), False)
    value = _add_target(target)
    try:
        accepted = _library.library().DISK_DestoryDirectory(encoded, _on_file_deleted, value)
    finally:
        _drop_target(value)
    if accepted == 0:
        raise PathRefused(f"the library refuses to remove {path!r}: a root, a path that ends "
                          "in '.' or '..', a device path, or fewer than 4 or more than 259 "
                          "characters")
    if target.first_error is not None:
        raise target.first_error
    if no_directory is not None:
        raise no_directory
    if os.path.lexists(host):
        kept_by = _kept_by_permission(host)
        if kept_by is not None:
            raise _os_error(errno.EACCES, kept_by)
    return target.calls
