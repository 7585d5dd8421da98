"""Errors with an OS meaning are the OSErrors that Python itself raises, with their errno, as
shutil.rmtree and os.makedirs raise them; nothing that the call did not remove changes."""
import errno
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import diskspace

NOBODY = 65534
SOURCE = Path(diskspace.__file__).resolve().parents[1]


def test_remove_tree_of_what_is_no_directory(drives):
    root = drives["D"]
    (root / "day").mkdir()
    (root / "day" / "f.rec").write_bytes(b"f")
    (root / "file.rec").write_bytes(b"x")
    (root / "file-link").symlink_to(root / "file.rec")
    cases = [
        # path, exception, errno
        (root / "missing", FileNotFoundError, errno.ENOENT),
        ("D:\\missing\\deeper", FileNotFoundError, errno.ENOENT),
        (root / "file.rec", NotADirectoryError, errno.ENOTDIR),
        ("D:/file.rec", NotADirectoryError, errno.ENOTDIR),
        (root / "file-link", NotADirectoryError, errno.ENOTDIR),
    ]
    for path, error, code in cases:
        with pytest.raises(error) as raised:
            diskspace.remove_tree(path)
        assert raised.value.errno == code and raised.value.filename == os.fspath(path), path
    assert (root / "file.rec").read_bytes() == b"x" and (root / "file-link").is_symlink()
    assert (root / "day" / "f.rec").exists()
    with pytest.raises(diskspace.PathRefused) as refused:
        diskspace.remove_tree("D:\\")
    assert isinstance(refused.value, ValueError) and not isinstance(refused.value, OSError)


def test_make_dirs_through_a_file(drives):
    root = drives["D"]
    (root / "file.rec").write_bytes(b"x")
    with pytest.raises(NotADirectoryError) as raised:
        diskspace.make_dirs(root / "file.rec" / "sub")
    assert raised.value.errno == errno.ENOTDIR and raised.value.filename == str(root / "file.rec")
    with pytest.raises(FileExistsError):
        diskspace.make_dirs("D:\\file.rec")
    assert (root / "file.rec").read_bytes() == b"x"


AS_NOBODY = r"""
import errno, json, sys
sys.path.insert(0, sys.argv[1])
import diskspace
outcomes = {}
for name, call in [("remove", lambda: diskspace.remove_tree(sys.argv[2])),
                   ("make", lambda: diskspace.make_dirs(sys.argv[3]))]:
    try:
        call()
        outcomes[name] = None
    except OSError as error:
        outcomes[name] = [type(error).__name__, error.errno, error.filename]
print(json.dumps(outcomes))
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run a child as another user")
def test_permission_errors_as_an_unprivileged_user(drives):
    root = drives["D"]
    locked = root / "locked"  # root's, and not writable by anyone else
    (locked / "tree").mkdir(parents=True)
    (locked / "tree" / "f.rec").write_bytes(b"f")
    for directory in (locked, locked / "tree"):
        directory.chmod(0o755)
    root.chmod(0o755)
    run = subprocess.run([sys.executable, "-c", AS_NOBODY, str(SOURCE), str(locked / "tree"),
                          str(locked / "new" / "sub")],
                         user=NOBODY, capture_output=True, text=True, timeout=60,
                         env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
    assert run.returncode == 0, run.stderr
    outcomes = json.loads(run.stdout)
    assert outcomes["remove"] == ["PermissionError", errno.EACCES, str(locked / "tree")]
    assert outcomes["make"] == ["PermissionError", errno.EACCES, str(locked)]
    assert (locked / "tree" / "f.rec").exists() and not (locked / "new").exists()
