"""The service as the Debian packages install it, run here without systemd as PID 1.

The packages are installed into a scratch root (the deb_install test). Each run happens in a
private mount namespace of its own that shows the scratch root's /usr over the system's and
an /etc with this test's configurations over the system's, so that the unit's own command
line, its generator and systemd-analyze find everything where the packages put it, and the
machine itself sees nothing of it.
"""
import json
import os
import shlex
import subprocess
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(os.environ.get("DISKSPACE_PACKAGE_ROOT", "/nonexistent"))
UNIT_PATH = "/usr/lib/systemd/system/diskspace-watch@.service"
GENERATOR_PATH = "/usr/lib/systemd/system-generators/diskspace-watch-generator"

# $1 the scratch root's /usr, $2 and $3 the upper and work folders of /etc, then "--", the
# folders to show read-only, "--" and the command.
_ENTER = r"""
set -e
mount -t overlay overlay -o "lowerdir=$1:/usr" /usr
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$2,workdir=$3" /etc
shift 4
while [ "$1" != -- ]; do mount --bind "$1" "$1"; mount -o remount,bind,ro "$1"; shift; done
shift
exec "$@"
"""


class PackagedSystem:
    """This machine with the packages installed and /etc/diskspace written by the test."""

    def __init__(self, scratch: Path):
        self.etc = scratch / "etc-upper"
        self._work = scratch / "etc-work"
        (self.etc / "diskspace").mkdir(parents=True)
        self._work.mkdir()

    def write_etc(self, relative: str, text: str) -> None:
        path = self.etc / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)

    def command(self, argv, read_only=()):
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", _ENTER, "enter",
                str(PACKAGE_ROOT / "usr"), str(self.etc), str(self._work), "--",
                *[str(p) for p in read_only], "--", *[str(a) for a in argv]]

    def run(self, argv, read_only=(), timeout=60):
        return subprocess.run(self.command(argv, read_only), capture_output=True, text=True,
                              timeout=timeout)

    def start(self, argv, read_only=()):
        return subprocess.Popen(self.command(argv, read_only), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)


def unit_text() -> str:
    return (PACKAGE_ROOT / UNIT_PATH.lstrip("/")).read_text()


def unit_setting(name: str):
    """Every value of `name=` in the [Service] section of the installed unit."""
    return [line.split("=", 1)[1] for line in unit_text().splitlines()
            if line.startswith(name + "=")]


def exec_start(instance: str):
    """The unit's command line for an instance, as systemd would run it."""
    (line,) = unit_setting("ExecStart")
    return shlex.split(line.replace("%i", instance))


@pytest.fixture
def system(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("overlay mounts in a namespace of its own need root")
    if not (PACKAGE_ROOT / UNIT_PATH.lstrip("/")).exists():
        pytest.skip("the packages are not installed in a scratch root (deb_install)")
    return PackagedSystem(tmp_path)


def _listed_volumes():
    listing = os.environ.get("DISKSPACE_TEST_VOLUMES", "")
    volumes = {}
    if listing and Path(listing).exists():
        for line in Path(listing).read_text().splitlines():
            letter, kind, _mb, path = line.split(" ", 3)
            volumes[letter] = (kind, Path(path))
    return volumes


@pytest.fixture
def volume():
    """The fixture's small real volume V, emptied before and after the test."""
    kind, path = _listed_volumes().get("V", ("missing", None))
    if kind in ("missing", "dir"):
        pytest.skip("the fixture has no mounted volume V here")
    _empty(path)
    yield path
    _empty(path)


def _empty(path: Path) -> None:
    for entry in path.iterdir():
        subprocess.run(["rm", "-rf", "--one-file-system", str(entry)], check=True)


def json_lines(text: str):
    return [json.loads(line) for line in text.splitlines() if line.strip()]
