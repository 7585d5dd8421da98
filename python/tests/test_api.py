"""The binding's API against the built library on real volumes."""
import os
import shutil
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import diskspace
from conftest import write_days

PACKAGE = Path(diskspace.__file__).resolve().parent


# ---- finding the library ------------------------------------------------------------

def loaded_library(env, package_parent):
    """Which libdiskspace file a fresh interpreter maps after its first call."""
    script = ("import diskspace; diskspace.is_directory('/');"
              "print(next(l.split()[-1] for l in open('/proc/self/maps') if 'libdiskspace' in l))")
    return subprocess.run([sys.executable, "-c", script], cwd=package_parent, env=env,
                          capture_output=True, text=True)


@pytest.fixture
def package_copy(tmp_path):
    """The package alone in a folder, without a library beside it."""
    shutil.copytree(PACKAGE, tmp_path / "diskspace", ignore=shutil.ignore_patterns("__pycache__"))
    return tmp_path


def test_library_lookup_order(package_copy, tmp_path):
    built = os.environ["DISKSPACE_LIBRARY"]
    env = {k: v for k, v in os.environ.items() if k not in ("DISKSPACE_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    # The loader's search path stands for the installed package's /usr/lib.
    loader_dir = tmp_path / "system-lib"
    loader_dir.mkdir()
    shutil.copy(built, loader_dir / "libdiskspace.so.1")
    run = loaded_library({**env, "LD_LIBRARY_PATH": str(loader_dir)}, package_copy)
    assert run.stdout.strip() == str(loader_dir / "libdiskspace.so.1"), run.stderr

    beside = package_copy / "diskspace" / "libdiskspace.so.1"
    shutil.copy(built, beside)
    run = loaded_library({**env, "LD_LIBRARY_PATH": str(loader_dir)}, package_copy)
    assert run.stdout.strip() == str(beside), "beside the package before the system's"

    run = loaded_library({**env, "DISKSPACE_LIBRARY": built}, package_copy)
    assert run.stdout.strip() == str(Path(built).resolve()), "the variable before all"


def test_a_library_that_cannot_be_loaded_is_a_clear_error(package_copy):
    env = {**os.environ, "DISKSPACE_LIBRARY": "/nonexistent/libdiskspace.so.1"}
    run = loaded_library(env, package_copy)
    assert run.returncode != 0
    assert "diskspace.errors.LibraryNotFound" in run.stderr and "DISKSPACE_LIBRARY" in run.stderr


# ---- drives -------------------------------------------------------------------------

def test_drives_stand_for_the_mapped_volumes(drives):
    for letter, root in drives.items():
        assert diskspace.drive_root(letter) == str(root)
        assert diskspace.drive_root(letter.lower()) == str(root)
        stat = os.statvfs(root)
        assert diskspace.total_mb(letter) == stat.f_blocks * stat.f_frsize >> 20
        assert abs(diskspace.free_mb(letter) - (stat.f_bavail * stat.f_frsize >> 20)) <= 1
    assert diskspace.drive_root("C") == "/"
    with pytest.raises(diskspace.UnknownDrive):
        diskspace.free_mb("Q")


# ---- the manager --------------------------------------------------------------------

def test_per_key_manager_binds_keys_to_the_emptier_drives(drives):
    with diskspace.Manager("per-key", 0, 0, "DE") as manager:
        assert manager.sequence == "DE"
        first, second, third = manager.new_key(), manager.new_key(), manager.new_key()
        assert second == first + 1 and third == second + 1
        assert [manager.current_disk(k) for k in (first, second, third)] == ["D", "E", "D"]
        manager.release_key(second)
        assert manager.current_disk(manager.new_key()) == "E", "E holds no key now"
        manager.sequence = "e"
        assert manager.sequence == "E"
        assert manager.current_disk(first) == "E"
        with pytest.raises(diskspace.UnknownDrive):
            manager.sequence = "DQ"
        assert manager.sequence == "E", "a refused sequence changes nothing"


def test_single_disk_manager_has_one_current_disk(drives):
    with diskspace.Manager(diskspace.Mode.SINGLE, 0, 0, "ED") as manager:
        assert manager.mode is diskspace.Mode.SINGLE
        assert {manager.current_disk(k) for k in (0, 1, manager.new_key())} == {"E"}
    # Thresholds above any free space: no drive is handed out.
    with diskspace.Manager("single", 2 ** 32 - 1, 2 ** 32 - 1, "D") as manager:
        assert manager.current_disk() is None


def test_calls_outside_the_block_raise_no_manager(drives):
    manager = diskspace.Manager("per-key", 0, 0, "D")
    calls = [manager.new_key, manager.current_disk, lambda: manager.sequence,
             lambda: manager.release_key(2801)]
    for call in calls:
        with pytest.raises(diskspace.NoManager):
            call()
    with manager:
        manager.new_key()
    for call in calls:
        with pytest.raises(diskspace.NoManager):
            call()
    manager.close()  # once more: nothing


def test_one_manager_at_a_time(drives):
    with diskspace.Manager("per-key", 0, 0, "D"):
        with pytest.raises(diskspace.ManagerError):
            with diskspace.Manager("single", 0, 0, "E"):
                pass
    with diskspace.Manager("single", 0, 0, "E") as manager:
        assert manager.current_disk() == "E", "the first one released the library"


def test_letters_that_are_no_fixed_drives_are_refused(drives):
    with pytest.raises(diskspace.UnknownDrive, match="Q"):
        with diskspace.Manager("per-key", 0, 0, "DQ"):
            pass
    with diskspace.Manager("per-key", 0, 0, "D") as manager:
        assert manager.sequence == "D", "the refused manager was released"


def test_host_threads_share_the_manager(drives):
    with diskspace.Manager("per-key", 0, 0, "DE") as manager:
        keys, lock = [], threading.Lock()

        def writer():
            key = manager.new_key()
            assert manager.current_disk(key) in ("D", "E")
            with lock:
                keys.append(key)

        threads = [threading.Thread(target=writer) for _ in range(16)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert len(set(keys)) == 16


# ---- file-system helpers ------------------------------------------------------------

def test_directories_are_made_inspected_and_removed(drives):
    root = drives["D"]
    nested = root / "Data(Server@py1" / "2026-01-01" / "cam"
    assert diskspace.make_dirs(str(nested)) is True
    assert diskspace.is_directory(nested) and diskspace.is_directory(os.fsencode(nested))
    assert diskspace.is_empty_folder(root / "Data(Server@py1")
    assert not diskspace.is_empty_folder(root / "Data(Server@py1", shallow=True)
    (nested / "a.rec").write_bytes(b"a")
    (nested / "b.rec").write_bytes(b"b")
    (root / "Data(Server@py1" / ".keep").mkdir()
    (root / "Data(Server@py1" / ".keep" / "k").write_bytes(b"k")
    assert not diskspace.is_empty_folder(root / "Data(Server@py1")

    reported = []
    assert diskspace.remove_tree(root / "Data(Server@py1", reported.append) == 2
    assert sorted(reported) == [f"{root}/Data(Server@py1/2026-01-01/cam/{n}" for n in
                                ("a.rec", "b.rec")], "this system's paths, which open() takes"
    assert sorted(r.library_path for r in reported) == [
        f"{root}/Data(Server@py1\\2026-01-01\\cam\\{n}" for n in ("a.rec", "b.rec")]
    assert not nested.exists()
    assert (root / "Data(Server@py1" / ".keep" / "k").exists(), "dot folders stay"
    assert diskspace.make_dirs("D:\\made\\by\\letter") and (root / "made" / "by" / "letter").is_dir()


def test_remove_tree_never_follows_a_link(drives, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.rec").write_bytes(b"k")
    tree = drives["D"] / "tree"
    tree.mkdir()
    (tree / "link").symlink_to(outside)
    diskspace.remove_tree(tree)
    assert not tree.exists() and (outside / "keep.rec").exists()


def test_remove_tree_raises_the_callbacks_error_after_removing_everything(drives):
    write_days(drives["D"], ["2026-01-01"], files=5)
    calls = []

    def failing(path):
        calls.append(path)
        raise KeyError(path)

    with pytest.raises(KeyError):
        diskspace.remove_tree(drives["D"] / "Data(Server@py1", failing)
    assert len(calls) == 5 and not (drives["D"] / "Data(Server@py1").exists()


def test_drives_are_listed_with_their_roots_sources_and_file_systems(drives):
    listed = {drive.letter: drive for drive in diskspace.drives()}
    assert listed["C"] == diskspace.Drive("C", "/", "system", listed["C"].fstype)
    for letter, root in drives.items():
        drive = listed[letter]
        assert (drive.root, drive.source, drive.fstype) == (str(root), "DISKSPACE_DRIVES", "tmpfs")
    assert list(listed) == sorted(listed), "in letter order"
    assert set(listed) == {"C", *drives}, "the map's letters and C, nothing else"


def test_disk_usage_gives_bytes_as_shutil_does(drives):
    for letter, root in drives.items():
        usage = diskspace.disk_usage(letter.lower())
        assert usage == shutil.disk_usage(root) and usage.total == usage.used + usage.free
        assert usage.total >> 20 == diskspace.total_mb(letter)
    with pytest.raises(diskspace.UnknownDrive):
        diskspace.disk_usage("Q")


def test_a_manager_tells_what_it_is(drives):
    manager = diskspace.Manager("per-key", 800, 200, "DE", root_flag="Data(Server@py")
    assert repr(manager) == ("<diskspace.Manager 'per-key', cleanup_mb=800, reserve_mb=200, "
                             "letters='DE', root_flag='Data(Server@py', not running>")
    with manager:
        assert repr(manager).endswith(", running>")
