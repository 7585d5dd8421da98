"""The binding on the fixture's small real volumes V and Y, lettered D and E by a drive map.

The map is set before the library first enumerates the drives, and every Manager reads it
again when it starts. DISKSPACE_LIBRARY names the library of the build under test.
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))


def _listed_volumes():
    listing = os.environ.get("DISKSPACE_TEST_VOLUMES", "")
    volumes = {}
    if listing and Path(listing).exists():
        for line in Path(listing).read_text().splitlines():
            letter, kind, _mb, path = line.split(" ", 3)
            volumes[letter] = (kind, Path(path))
    return volumes


_MAPPED = {"D": "V", "E": "Y"}  # drive letter -> the fixture's volume
_VOLUMES = {drive: _listed_volumes().get(listed, ("missing", None))
            for drive, listed in _MAPPED.items()}
if all(kind not in ("missing", "dir") for kind, _ in _VOLUMES.values()):
    os.environ["DISKSPACE_DRIVES"] = ";".join(f"{d}={path}" for d, (_, path) in _VOLUMES.items())


def _empty(path: Path) -> None:
    for entry in path.iterdir():
        subprocess.run(["rm", "-rf", "--one-file-system", str(entry)], check=True)


@pytest.fixture
def drives():
    """{"D": root, "E": root}: two small tmpfs volumes, empty before and after the test."""
    if "DISKSPACE_DRIVES" not in os.environ:
        pytest.skip("the fixture has no mounted volumes V and Y here")
    roots = {drive: path for drive, (_, path) in _VOLUMES.items()}
    for root in roots.values():
        _empty(root)
    yield roots
    for root in roots.values():
        _empty(root)


def write_days(root: Path, days, flag="Data(Server@py", size=4096, files=1):
    """One data directory with `files` files of `size` bytes in each day."""
    for day in days:
        folder = root / f"{flag}1" / day
        folder.mkdir(parents=True, exist_ok=True)
        for n in range(files):
            (folder / f"{n:03d}.rec").write_bytes(b"r" * size)
