"""diskspace status on real volumes, loop-mounted ext4 and btrfs: the days held, their bytes,
the next purge and the retention against a fixture of known sizes, in text and JSON; and
--config, whose drive map differs from the one the process has without it."""
import json

import pytest

from conftest import TOOL

F = "Data(Server@st"
LAYOUT = {
    f"{F}1/2026-03-01/a.rec": 100_000,
    f"{F}1/2026-03-01/b.rec": 200_000,
    f"{F}1/2026-03-01/c.rec": 300_000,
    f"{F}1/2026-03-02/sub/a.rec": 250_000,
    f"{F}1/2026-03-02/sub/b.rec": 250_000,
    f"{F}1/2026-03-04/a.rec": 400_000,
    f"{F}1/2026-03-05/.index/x": 7_000,   # a day holding only a dot-directory holds nothing
    f"{F}1/2026-03-02/.index/y": 9_000,   # nor does a dot-directory count in a day
    f"{F}2/2026-03-02/a.rec": 50_000,
    f"{F}2/2026-03-03/": 0,               # a data directory with empty days
    f"{F}2/2026-03-06/empty/": 0,
    f"{F}2/archive-too-long-to-be-a-day-name-0123456789/a.rec": 5,
    "Elsewhere@st/2026-01-01/a.rec": 1_000,
    f"{F}1/2026-03-04x": 3,               # a file, not a day
}
HELD = [("2026-03-01", 3, 600_000), ("2026-03-02", 3, 550_000), ("2026-03-04", 1, 400_000)]
# (600000 + 550000 + 400000) / median(600000, 550000): the cleanup threshold is above any
# free space, so nothing is added for room.
PROJECTED = 1_550_000 / 575_000


def status(volume, *options, env=None):
    drives = {"DISKSPACE_DRIVES": f"D={volume.mount}"}
    commands = [[TOOL, "status", *options, "--json"], [TOOL, "status", *options]]
    outcome = volume.run(LAYOUT, commands, env={**drives, **(env or {})})
    json_run, text_run = outcome["results"]
    assert json_run["code"] == 0 and text_run["code"] == 0, json_run["err"] + text_run["err"]
    return json.loads(json_run["out"]), text_run["out"]


def test_status_counts_the_days_bytes_next_purge_and_retention(volume):
    report, text = status(volume, "--root", F, "--cleanup", "4294967295", "--reserve", "0",
                          "--expect-days", "5", "D")
    (drive,) = report["drives"]
    assert drive["letter"] == "D" and drive["root"] == str(volume.mount)
    assert drive["fileSystem"] == volume.kind and drive["source"] == "map (DISKSPACE_DRIVES)"
    assert drive["state"] == "below-cleanup"
    assert 0 < drive["freeBytes"] < drive["totalBytes"] <= 128 * 2**20
    assert drive["dataDirectories"] == [f"{F}1", f"{F}2"]
    days = drive["days"]
    assert [(d["name"], d["files"], d["bytes"]) for d in days["perDay"]] == HELD
    assert days["count"] == 3 and days["oldest"] == "2026-03-01" and days["newest"] == "2026-03-04"
    assert days["files"] == 7 and days["bytes"] == 1_550_000
    assert days["emptyDays"] == 3, "03-05 holds a dot-directory only, 03-03 and 03-06 nothing"
    assert days["runs"] == [{"first": "2026-03-01", "last": "2026-03-02", "days": 2},
                            {"first": "2026-03-04", "last": "2026-03-04", "days": 1}]
    assert days["last"] == {"name": "2026-03-04", "files": 1, "bytes": 400_000}
    assert days["median"] == {"files": 3, "bytes": 550_000}
    assert drive["nextPurge"] == {"name": "2026-03-01", "files": 3, "bytes": 600_000}
    retention = drive["retention"]
    assert retention["heldDays"] == 3 and retention["dailyBytes"] == 575_000
    assert retention["rateDays"] == 2
    assert retention["projectedDays"] == pytest.approx(PROJECTED, rel=1e-5)
    assert retention["expectedDays"] == 5 and retention["short"] is True

    assert f"D  {volume.mount}  (map (DISKSPACE_DRIVES), {volume.kind})" in text
    assert "days held  3 days, 2026-03-01 to 2026-03-04 (2026-03-01 to 2026-03-02, 2026-03-04)" in text
    assert "per day    last 2026-03-04: 1 file, 391 KiB; median 3 files, 537 KiB; " \
           "3 day directories holding nothing" in text
    assert "next purge 2026-03-01 (3 files, 586 KiB), due now" in text
    assert f"it keeps {PROJECTED:.1f} days" in text
    assert "! D keeps fewer days than the 5 expected" in text


def test_bytes_gives_exact_figures_and_room_adds_to_the_retention(ext4):
    report, text = status(ext4, "--root", F, "--cleanup", "0", "--reserve", "0", "--bytes", "D")
    (drive,) = report["drives"]
    assert drive["state"] == "room" and drive["retention"]["short"] is False
    room = drive["freeBytes"]  # over a cleanup threshold of 0
    assert drive["retention"]["projectedDays"] == pytest.approx((1_550_000 + room) / 575_000, rel=0.01)
    assert "next purge 2026-03-01 (3 files, 600000 B)\n" in text, "not due: the drive has room"
    assert f"free of {drive['totalBytes']} B" in text


def test_a_letter_that_is_no_drive_says_why(ext4):
    report, text = status(ext4, "--root", F, "D", "E")
    assert [d["letter"] for d in report["drives"]] == ["D", "E"]
    assert report["drives"][1] == {"letter": "E", "state": "not-a-drive",
                                   "reason": "the drive map in DISKSPACE_DRIVES does not give it"}
    assert "E  not a drive: the drive map in DISKSPACE_DRIVES does not give it" in text


def test_config_takes_its_own_map_and_says_how_it_differs(ext4, tmp_path):
    other = tmp_path / "other"
    other.mkdir()
    config = tmp_path / "watch-rec.conf"
    config.write_text(f"mode = single\ncleanup = 1\nreserve = 0\nroot = {F}\nletters = D\n"
                      f"drives = D={ext4.mount}\nexpect_days = 2\n")
    env = {"DISKSPACE_DRIVES": f"D={other}"}
    outcome = ext4.run(LAYOUT, [[TOOL, "status", "--config", config, "--json"],
                                [TOOL, "plan", "--config", config, "--json"],
                                [TOOL, "drives", "--config", config],
                                [TOOL, "status", "--config", config, "--cleanup", "5"]], env=env)
    status_run, plan_run, drives_run, refused = outcome["results"]
    assert status_run["code"] == 0, status_run["err"]
    report = json.loads(status_run["out"])
    difference = f"  D: {ext4.mount} under the configuration, {other} from DISKSPACE_DRIVES\n"
    assert report["mapDifferences"] == difference
    assert report["config"] == str(config) and report["mode"] == "single-disk"
    (drive,) = report["drives"]
    assert drive["root"] == str(ext4.mount) and drive["source"] == f"map ({config})"
    assert drive["current"] is True, "the single-disk manager writes on D"
    assert drive["days"]["count"] == 3 and drive["retention"]["short"] is False
    assert json.loads(plan_run["out"])["mapDifferences"] == difference
    assert difference in drives_run["out"] and f"D  " in drives_run["out"]
    assert refused["code"] == 2 and "--cleanup comes from --config" in refused["err"]
