"""The exceptions of the binding: a call that the library refuses never comes back as a bare
integer. Where the file system refused, the binding raises the OSError that Python itself
raises (FileNotFoundError, NotADirectoryError, PermissionError, ...), with its errno."""


class DiskspaceError(Exception):
    """Base of every error that the binding raises."""


class LibraryNotFound(DiskspaceError, OSError):
    """libdiskspace.so could not be loaded, or lacks an export."""


class NoManager(DiskspaceError, RuntimeError):
    """The call needs a running Manager, and there is none (not entered yet, or left)."""


class ManagerError(DiskspaceError, RuntimeError):
    """The manager cannot do this now: another Manager runs in this process, the library did
    not start it, or the call would wait for the very thread it is made on."""


class PathRefused(DiskspaceError, ValueError):
    """The library refuses the path: empty, too long, a device path, a drive's or a volume's
    root, or holding a zero byte."""


class UnknownDrive(DiskspaceError, ValueError):
    """The letter stands for no drive the library knows (or none that this manager manages)."""


class DriveNotReady(DiskspaceError, OSError):
    """The drive cannot be measured now (errno ENODEV): its root no longer shows its volume,
    as when the volume was unmounted from under it."""
