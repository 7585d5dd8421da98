"""The rules of stored data, the same as the library's public header diskspace_data_layout.h:
what the managers take for a data directory and for a day, and the defaults they start
with (docs/data-layout.md).

- A data directory is a directory at a drive's root whose name matches the root-directory
  flag followed by '*' (Windows matching: ASCII letters in either case, '*' and '?' as
  wildcards) and does not begin with '.'.
- A day is a directory inside a data directory whose name does not begin with '.', has at
  most 35 characters and sorts, as bytes, below "9999-99-99"; the smallest that holds a
  file is the oldest day.
"""
DEFAULT_ROOT_FLAG = "Data(Server@"
LONGEST_ROOT_FLAG = 127  # bytes
DEFAULT_CLEANUP_MB = 800
DEFAULT_RESERVE_MB = 200
LONGEST_DAY_NAME = 35  # bytes
NO_DAY = "9999-99-99"


def _matches(pattern: bytes, name: bytes) -> bool:
    """Windows' matching of one name against one pattern, as the library matches."""
    if pattern in (b"*", b"*.*"):
        return True
    p = n = 0
    star_p = star_n = -1
    while n < len(name):
        if p < len(pattern) and pattern[p:p + 1] == b"*":
            p += 1
            star_p, star_n = p, n
        elif p < len(pattern) and (pattern[p:p + 1] == b"?" or
                                   pattern[p:p + 1].lower() == name[n:n + 1].lower()):
            p += 1
            n += 1
        elif star_p >= 0:
            p = star_p
            star_n += 1
            n = star_n
        else:
            return False
    while p < len(pattern) and pattern[p:p + 1] == b"*":
        p += 1
    return p == len(pattern)


def is_data_directory_name(name: str, root_flag: str = DEFAULT_ROOT_FLAG) -> bool:
    """Whether a directory of this name at a drive's root is a data directory for
    `root_flag` (one that is no link and whose name does not begin with '.')."""
    flag = root_flag.encode("utf-8", "surrogateescape")
    if len(flag) > LONGEST_ROOT_FLAG:
        return False
    return _matches(flag + b"*", name.encode("utf-8", "surrogateescape"))


def is_day_name(name: str) -> bool:
    """Whether a directory of this name inside a data directory is a day a purge may take."""
    encoded = name.encode("utf-8", "surrogateescape")
    return (not encoded.startswith(b".") and len(encoded) <= LONGEST_DAY_NAME and
            encoded < NO_DAY.encode())
