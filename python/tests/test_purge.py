"""Purges on the library's worker threads with Python callbacks, on a real volume."""
import gc
import sys
import threading
import time

import pytest

import diskspace
from conftest import write_days

DAYS = ["2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"]
MB = 1 << 20


def low_drive(root):
    """Four days of 3 MB on the 16 MB volume: about 4 MB stay free, and deleting the oldest
    day gives 7 MB, above a cleanup threshold of 6 MB."""
    write_days(root, DAYS, size=MB, files=3)
    return 6


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def day_files(root, day):
    """The day's files as the callback receives them: this system's paths."""
    return sorted(str(root / "Data(Server@py1" / day / f"{n:03d}.rec") for n in range(3))


def library_files(day):
    """The same files in the library's own form, the callback's library_path."""
    return sorted(f"D:\\Data(Server@py1\\{day}\\{n:03d}.rec" for n in range(3))


@pytest.mark.parametrize("mode", ["per-key", "single"])
def test_a_purge_reports_every_file_on_a_worker_thread(drives, mode):
    root = drives["D"]
    cleanup = low_drive(root)
    reports, threads = [], set()

    def on_delete(path):
        threads.add((threading.get_ident(), threading.current_thread() is threading.main_thread()))
        reports.append(path)

    with diskspace.Manager(mode, cleanup, 1, "D", root_flag="Data(Server@py",
                           on_delete=on_delete) as manager:
        assert wait_for(lambda: len(reports) >= 3), reports
        assert wait_for(lambda: diskspace.free_mb("D") > cleanup)
        assert manager.current_disk(manager.new_key()) == "D"
    assert sorted(reports) == day_files(root, DAYS[0]), "the oldest day, each file once"
    assert sorted(r.library_path for r in reports) == library_files(DAYS[0])
    assert all(isinstance(r, diskspace.DeletedFile) for r in reports)
    assert len(threads) == 1 and threading.get_ident() not in {t for t, _ in threads}
    assert not any(main for _, main in threads)
    for day in DAYS[1:]:
        assert len(list((root / "Data(Server@py1" / day).iterdir())) == 3, day


def test_an_exception_in_the_callback_is_reported_once_and_the_worker_goes_on(drives,
                                                                             monkeypatch):
    root = drives["D"]
    cleanup = low_drive(root)
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    calls = []

    def on_delete(path):
        calls.append(path)
        raise RuntimeError(f"recorder index rejects {path}")

    with diskspace.Manager("per-key", cleanup, 1, "D", root_flag="Data(Server@py",
                           on_delete=on_delete) as manager:
        assert wait_for(lambda: len(calls) == 3 and diskspace.free_mb("D") > cleanup), calls
        # Low again: the next tick of the same worker deletes the next day.
        (root / "filler").write_bytes(b"f" * (3 * MB))
        assert wait_for(lambda: len(calls) == 6), calls
        assert manager.callback_errors == 6
        assert isinstance(manager.first_callback_error, RuntimeError)
    assert sorted(calls) == day_files(root, DAYS[0]) + day_files(root, DAYS[1])
    assert len(reported) == 1 and reported[0].exc_value is manager.first_callback_error


def test_calls_that_would_wait_for_their_own_pass_raise_in_the_callback(drives, monkeypatch):
    root = drives["D"]
    cleanup = low_drive(root)
    reported, errors, calls = [], [], []
    monkeypatch.setattr(sys, "unraisablehook", reported.append)
    manager = diskspace.Manager("per-key", cleanup, 1, "D", root_flag="Data(Server@py",
                                on_delete=lambda path: on_delete(path))

    def on_delete(path):
        calls.append(path)
        for call in (manager.new_key, manager.current_disk, manager.close,
                     lambda: setattr(manager, "sequence", "D")):
            try:
                call()
            except diskspace.ManagerError as error:
                errors.append(error)
        assert manager.sequence == "D", "a query that takes no key lock is fine"

    with manager:
        assert wait_for(lambda: len(calls) == 3), calls
        assert manager.current_disk(manager.new_key()) == "D", "still running"
    assert len(errors) == 12 and reported == []


def test_a_released_managers_callback_is_never_called_again(drives):
    root = drives["D"]
    earlier = []
    with diskspace.Manager("per-key", 0, 0, "D", on_delete=earlier.append):
        pass
    gc.collect()
    # The library keeps a registered callback across DISK_Done: the next manager, without
    # one of its own, must neither call the old one nor a freed ctypes object.
    cleanup = low_drive(root)
    with diskspace.Manager("per-key", cleanup, 1, "D", root_flag="Data(Server@py"):
        first_day = root / "Data(Server@py1" / DAYS[0]
        assert wait_for(lambda: not any(first_day.glob("*.rec")))
    assert earlier == []
