"""The recorder's judge on runs made up to be wrong in one way each: the check for that fault
fails, and only it; the run as made up passes."""
import copy
import datetime
import json
from pathlib import Path

import pytest

import judge

T0 = 1_800_000_000.0
FILE_BYTES = 2 << 20
HISTORY = ["2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04"]
LIVE = ["2026-04-11", "2026-04-12"]


def path(day, n):
    return f"Data(Server@1/{day}/{n:06d}.ts"


def utc(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


def good_run():
    """Four history days of 30 MB, two live days of 15 s; the three oldest days deleted, as
    the end figure of 100 MB free against a cleanup threshold of 80 MB needs."""
    files = {path(day, n): T0 - 100 for day in HISTORY for n in range(15)}
    live = {path(day, n): T0 + 15 * i + 2 * n for i, day in enumerate(LIVE) for n in range(7)}
    files.update(live)
    reports = [(T0 + 10 + i * 6 + n * 0.01, path(day, n))
               for i, day in enumerate(HISTORY[:3]) for n in range(15)]
    return {
        "facts": {"fs": "ext4", "host": "watch", "build": "native", "cleanupMB": 80,
                  "reserveMB": 40, "tickSeconds": 2, "startFreeMB": 110, "endFreeMB": 100,
                  "hostExit": 0, "hostCpuSeconds": 0.03, "hostSeconds": 30.0},
        "free": [(T0 + i * 0.25, 90 - (i % 40)) for i in range(121)],
        "files": files,
        "reports": reports,
        "days": [{"event": "day", "day": day, "start": T0 + 15 * i, "end": T0 + 15 * (i + 1)}
                 for i, day in enumerate(LIVE)],
        "segmenters": [{"event": "segmenter", "name": f"{i + 1:03d}", "day": day,
                        "root": "/v", "start": T0 + 15 * i, "end": T0 + 15 * (i + 1) + 0.2,
                        "exit": 0, "switched": False} for i, day in enumerate(LIVE)],
        "logs": {"001": "", "002": ""},
        "stop": True,
    }


def write(run, folder: Path) -> Path:
    reported = {p for _, p in run["reports"]}
    final = {p: [FILE_BYTES, FILE_BYTES] for p in run["files"] if p not in reported}
    final.update({p: [FILE_BYTES, FILE_BYTES] for p in run.get("also_final", [])})
    (folder / "run.json").write_text(json.dumps(run["facts"]))
    samples = [{"t": t, "freeMB": mb} for t, mb in run["free"]]
    samples += [{"t": t, "seen": p, "size": FILE_BYTES, "allocated": FILE_BYTES}
                for p, t in run["files"].items()]
    samples += [{"t": t + 0.1, "gone": p} for t, p in run["reports"]]
    samples += [{"t": T0 + 1, "gone": p} for p in run.get("vanished", [])]
    (folder / "samples.jsonl").write_text("".join(json.dumps(s) + "\n" for s in samples))
    (folder / "final.json").write_text(json.dumps(
        {"files": {p: s for p, s in final.items() if p not in run.get("vanished", [])}}))
    (folder / "writer.jsonl").write_text(
        "".join(json.dumps(e) + "\n" for e in run["days"] + run["segmenters"]))
    (folder / "ffmpeg").mkdir()
    for name, text in run["logs"].items():
        (folder / "ffmpeg" / f"{name}.log").write_text(text)
    for segmenter in run["segmenters"]:
        names = [p.rsplit("/", 1)[1] for p in run["files"] if f"/{segmenter['day']}/" in p]
        (folder / "ffmpeg" / f"{segmenter['name']}.csv").write_text(
            "".join(f"{n},0.0,2.0\n" for n in names))
    host = [{"event": "start", "time": utc(T0)}]
    host += [{"event": "deleted", "time": utc(t), "path": "D:\\" + p.replace("/", "\\")}
             for t, p in run["reports"]]
    if run["stop"]:
        host.append({"event": "stop", "time": utc(T0 + 33)})
    (folder / "host.out").write_text("".join(json.dumps(e) + "\n" for e in host))
    return folder


def no_space(run):
    run["logs"]["002"] = "[segment @ 0x1] av_interleaved_write_frame(): No space left on device\n"
    run["segmenters"][1]["exit"] = 1


def ffmpeg_fails_otherwise(run):
    run["logs"]["002"] = "Error opening output files: Invalid argument\n"
    run["segmenters"][1]["exit"] = 1


def recorder_without_a_drive(run):
    run["days"].append({"event": "pause", "start": T0 + 20, "end": T0 + 21.5})


def recording_day_deleted(run):
    run["reports"].append((T0 + 20, path(LIVE[1], 0)))


def newer_day_before_older(run):
    reports = run["reports"]
    reports[14], reports[15] = reports[15], reports[14]  # 2026-01-02's first before 01-01's last


def older_day_kept(run):
    del run["reports"][3]  # 2026-01-01/000006.ts stays while newer days go


def reported_twice(run):
    run["reports"].insert(5, run["reports"][4])


def reported_but_never_written(run):
    run["reports"].append((T0 + 29, "Data(Server@1/2026-01-03/999999.ts"))


def reported_but_still_there(run):
    run["also_final"] = [run["reports"][-1][1]]


def gone_without_report(run):
    run["vanished"] = [path(HISTORY[3], 0)]


def below_reserve_too_long(run):
    run["free"] += [(T0 + 31 + i * 0.25, 30) for i in range(11)] + [(T0 + 34, 90)]


def below_reserve_within_a_tick(run):  # no fault: at most one tick at the reserve
    run["free"] += [(T0 + 31 + i * 0.25, 40) for i in range(8)] + [(T0 + 33, 90)]


def a_day_too_many(run):
    run["reports"] += [(T0 + 29 + n * 0.01, path(HISTORY[3], n)) for n in range(15)]
    run["facts"]["endFreeMB"] = 130


def two_days_too_few(run):
    del run["reports"][30:]
    run["facts"]["endFreeMB"] = 40


def last_day_still_to_come(run):  # no fault: the last fall came after the last tick
    del run["reports"][30:]
    run["facts"]["endFreeMB"] = 75


def sizing_needs_no_purge(run):
    run["reports"] = []
    run["facts"]["endFreeMB"] = 200


def host_failed(run):
    run["facts"]["hostExit"] = 1


def host_hung(run):
    run["facts"]["hostExit"] = judge.HOST_HUNG


def host_never_stopped(run):
    run["stop"] = False


OK = ()
# name, the fault, the claims of the checks that must fail (each a part of the claim)
CASES = [
    ("as made up", lambda run: None, OK),
    ("ENOSPC in ffmpeg's log", no_space, ("the recorder never ran out of space",)),
    ("ffmpeg failed otherwise", ffmpeg_fails_otherwise, ("the recorder never ran out of space",)),
    ("no drive for the recorder", recorder_without_a_drive,
     ("the recorder never ran out of space",)),
    # The newest day goes while older ones are kept, and more went than needed.
    ("the recording day deleted", recording_day_deleted,
     ("the day being recorded", "days went oldest first", "as many days")),
    ("a newer day before an older", newer_day_before_older, ("days went oldest first",)),
    ("an older day kept", older_day_kept, ("days went oldest first",)),
    ("a report twice", reported_twice, ("reported exactly once",)),
    ("a report of nothing written", reported_but_never_written, ("reported exactly once",)),
    ("a report of a file still there", reported_but_still_there, ("reported exactly once",)),
    ("a file gone without a report", gone_without_report, ("reported exactly once",)),
    ("below the reserve for 3 s", below_reserve_too_long, ("the reserve",)),
    ("at the reserve for 2 s", below_reserve_within_a_tick, OK),
    ("a day more than needed", a_day_too_many, ("as many days",)),
    ("two days fewer than needed", two_days_too_few, ("as many days",)),
    ("the last needed day after the last tick", last_day_still_to_come, OK),
    ("a run that needs no purge", sizing_needs_no_purge, ("as many days",)),
    ("the host failed", host_failed, ("the host stopped cleanly",)),
    ("the host hung", host_hung, ("the host stopped cleanly",)),
    ("no stop event", host_never_stopped, ("the host stopped cleanly",)),
]


@pytest.mark.parametrize("name,mutate,failing", CASES, ids=[c[0] for c in CASES])
def test_judge_fails_exactly_the_check_of_the_fault(tmp_path, name, mutate, failing):
    run = copy.deepcopy(good_run())
    mutate(run)
    verdict = judge.judge(write(run, tmp_path))
    failed = [check.claim for check in verdict.checks if not check.ok]
    assert len(failed) == len(failing), verdict.report()
    for part, claim in zip(failing, failed):
        assert part in claim, verdict.report()


FIGURE_CASES = [
    # name, changes to the facts, the parts the figure line must hold
    ("watch natively", {},
     ["recorder figures: ext4 watch (native): ENOSPC 2, lowest free 51 MB (reserve 40 MB), "
      "days deleted 3 of 3 needed, 0.0 s below the reserve, watch CPU 0.10 % of a core: "
      "FAILED"]),
    ("the Python host", {"host": "python", "handsOutDrives": True},
     ["ext4 python (native): ENOSPC 2, no drive for 1.5 s, lowest", "python CPU 0.10 %"]),
    ("watch under Wine", {"build": "windows", "wineserverCpuSeconds": 0.6},
     ["ext4 watch (windows)", "watch CPU 0.10 % of a core (its Wine server 2.00 %)"]),
]


@pytest.mark.parametrize("name,facts,parts", FIGURE_CASES, ids=[c[0] for c in FIGURE_CASES])
def test_figures_name_what_the_closing_note_needs(tmp_path, name, facts, parts):
    run = good_run()
    run["facts"].update(facts)
    run["logs"]["002"] = "No space left on device\nNo space left on device\n"
    run["segmenters"][1]["exit"] = 1
    if run["facts"].get("handsOutDrives"):
        recorder_without_a_drive(run)
    line = judge.judge(write(run, tmp_path)).report().splitlines()[0]
    for part in parts:
        assert part in line, line
