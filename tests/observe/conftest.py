"""Real volumes for the operator's view: a small ext4 or btrfs image, loop-mounted in a
private mount namespace of the test's own, where the tool then runs with a drive map that
names the volume. Nothing is mounted where the machine sees it; the namespace, and with it
the mount, goes when the command in it ends."""
import json
import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(os.environ.get("DISKSPACE_TOOL", "/nonexistent"))
SOURCE = Path(os.environ.get("DISKSPACE_SOURCE", Path(__file__).resolve().parents[2]))
HELPER = Path(__file__).with_name("in_volume.py")

SIZES = {"ext4": 64, "btrfs": 128}  # MB; btrfs takes 110 at least

# $1 the kind, $2 the image, $3 the mount point, then the command.
_MOUNT = r"""
set -e
case $1 in
  ext4) mkfs.ext4 -q -F "$2" ;;
  btrfs) mkfs.btrfs -q -f "$2" >/dev/null ;;
esac
mkdir -p "$3"
mount -o loop "$2" "$3"
shift 3
exec "$@"
"""


class Volume:
    """A volume of `kind` that exists only for the commands run through it."""

    def __init__(self, kind: str, scratch: Path):
        self.kind = kind
        self.image = scratch / f"{kind}.img"
        self.mount = scratch / f"{kind}-volume"
        with open(self.image, "wb") as image:
            image.truncate(SIZES[kind] * 1024 * 1024)

    def command(self, argv):
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", _MOUNT, "mount",
                self.kind, str(self.image), str(self.mount), *[str(a) for a in argv]]

    def run(self, layout, commands, env=None, timeout=120):
        """Lays out `layout` ({relative path: bytes}, a path ending in '/' a directory) on the
        volume, then runs each of `commands` (argv lists; "@" stands for the mount point);
        returns their exit codes and outputs."""
        spec = json.dumps({"layout": layout, "commands": [[str(a) for a in c] for c in commands]})
        run = subprocess.run(self.command([sys.executable, HELPER, "run", self.mount, spec]),
                             capture_output=True, text=True, timeout=timeout,
                             env={**os.environ, **(env or {})})
        assert run.returncode == 0, run.stderr
        return json.loads(run.stdout)

    def start(self, layout, argv, env=None):
        """Lays out `layout`, then runs `argv` in place of the helper (a process to signal)."""
        spec = json.dumps({"layout": layout, "exec": [str(a) for a in argv]})
        return subprocess.Popen(self.command([sys.executable, HELPER, "exec", self.mount, spec]),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env={**os.environ, **(env or {})})


def _can_mount(kind: str) -> str:
    if os.geteuid() != 0:
        return "mounting needs root"
    tool = {"ext4": "mkfs.ext4", "btrfs": "mkfs.btrfs"}[kind]
    if shutil.which(tool) is None or shutil.which("unshare") is None:
        return f"{tool} or unshare is not installed"
    return ""


@pytest.fixture(params=["ext4", "btrfs"])
def volume(request, tmp_path):
    why = _can_mount(request.param)
    if why:
        pytest.skip(why)
    return Volume(request.param, tmp_path)


@pytest.fixture
def ext4(tmp_path):
    why = _can_mount("ext4")
    if why:
        pytest.skip(why)
    return Volume("ext4", tmp_path)


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def json_lines(text: str):
    return [json.loads(line) for line in text.splitlines() if line.strip()]
