"""The binding's rules of stored data are those of the library's public header."""
import re
from pathlib import Path

import pytest

import diskspace

HEADER = Path(__file__).resolve().parents[2] / "include" / "diskspace_data_layout.h"


def header_values():
    if not HEADER.exists():
        pytest.skip("not in the source tree")
    values = {}
    for name, value in re.findall(r"^#define (DISKSPACE_\w+) (\S+)$", HEADER.read_text(), re.M):
        values[name] = value.strip('"').rstrip("u")
    return values


def test_the_values_are_the_headers():
    values = header_values()
    assert diskspace.DEFAULT_ROOT_FLAG == values["DISKSPACE_DEFAULT_ROOT_FLAG"]
    assert diskspace.DEFAULT_CLEANUP_MB == int(values["DISKSPACE_DEFAULT_CLEANUP_MB"])
    assert diskspace.DEFAULT_RESERVE_MB == int(values["DISKSPACE_DEFAULT_RESERVE_MB"])
    assert diskspace.NO_DAY == values["DISKSPACE_NO_DAY"]
    assert diskspace.layout.LONGEST_ROOT_FLAG == int(values["DISKSPACE_ROOT_FLAG_SIZE"]) - 1
    assert diskspace.layout.LONGEST_DAY_NAME == int(values["DISKSPACE_DAY_NAME_SIZE"]) - 1


@pytest.mark.parametrize("name,flag,expected", [
    ("Data(Server@1", "Data(Server@", True),
    ("data(server@", "Data(Server@", True),       # either case, nothing after the flag
    ("Data(Server", "Data(Server@", False),
    ("xData(Server@1", "Data(Server@", False),
    ("Dat?-1", "Dat?", True),                     # the flag's own '?' is a wildcard
    ("Dab", "D*b", True),
    ("Data(Server@1", "D" * 128, False),          # a flag the library cannot hold
])
def test_data_directory_names(name, flag, expected):
    assert diskspace.is_data_directory_name(name, flag) is expected


@pytest.mark.parametrize("name,expected", [
    ("2026-12-22", True), ("archive", False), ("9999-99-98", True), ("0" + "x" * 34, True),
    ("9999-99-99", False), (".2026-12-22", False), ("1" * 35, True), ("1" * 36, False),
])
def test_day_names(name, expected):
    assert diskspace.is_day_name(name) is expected
