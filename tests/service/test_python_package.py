"""The Python binding as a user installs it: the python3-diskspace package for Debian's own
Python, or `pip install ./python` into a venv of Debian's Python, offline; either way used
with the library of the installed libdiskspace1 package."""
import shutil
import subprocess
import sysconfig
from pathlib import Path

from conftest import json_lines

SOURCE = Path(__file__).resolve().parents[2] / "python"

USE = r"""
import json, os, diskspace
root = diskspace.drive_root("D")
made = diskspace.make_dirs(os.path.join(root, "Data(Server@pip1", "2026-01-01"))
library = next(l.split()[-1] for l in open("/proc/self/maps") if "libdiskspace" in l)
print(json.dumps({"module": diskspace.__file__, "library": library, "root": root,
                  "made": made, "version": diskspace.__version__}))
"""


def test_pip_installs_offline_and_the_binding_uses_the_packaged_library(system, volume,
                                                                        tmp_path):
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build",
                                                                  "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
    install = subprocess.run([venv / "bin" / "pip", "install", "--no-index", source],
                             capture_output=True, text=True)
    assert install.returncode == 0, install.stdout + install.stderr
    assert "DEPRECATION" not in install.stdout + install.stderr, install.stderr

    run = system.run(["env", "-u", "DISKSPACE_LIBRARY", f"DISKSPACE_DRIVES=D={volume}",
                      venv / "bin" / "python", "-c", USE], timeout=120)
    assert run.returncode == 0, run.stderr
    (used,) = json_lines(run.stdout)
    assert used["module"].startswith(str(venv)), "the installed module, not the source"
    check_use(used, volume)


def test_the_package_alone_lets_debians_python_import_the_binding(system, volume):
    run = system.run(["env", "-u", "DISKSPACE_LIBRARY", "-u", "PYTHONPATH",
                      f"DISKSPACE_DRIVES=D={volume}", "/usr/bin/python3", "-c", USE], timeout=120)
    assert run.returncode == 0, run.stderr
    (used,) = json_lines(run.stdout)
    assert used["module"] == "/usr/lib/python3/dist-packages/diskspace/__init__.py"
    check_use(used, volume)


def check_use(used, volume):
    """The packaged library in the multiarch directory, the drive map's root, the directories
    made there and the project's version."""
    multiarch = sysconfig.get_config_var("MULTIARCH")
    assert used["library"] == f"/usr/lib/{multiarch}/libdiskspace.so.1.0.0"
    assert used["root"] == str(volume) and used["made"] is True
    assert (volume / "Data(Server@pip1" / "2026-01-01").is_dir()
    assert used["version"] == (Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text() \
        .split("project(diskspace VERSION ", 1)[1].split()[0], "the project's version"
