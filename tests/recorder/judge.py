"""The verdict on one recorder run, from what the run left in its folder:

    run.json        the settings and the facts measured around the run: fs, host, build,
                    handsOutDrives, cleanupMB, reserveMB, tickSeconds, startFreeMB, endFreeMB
                    (after a syncfs once the host stopped), hostExit, hostCpuSeconds,
                    hostSeconds and, under Wine, wineserverCpuSeconds
    samples.jsonl   four times a second: {"t", "freeMB"}; and every file below the data
                    directories as it appears or grows, {"t", "seen", "size", "allocated"},
                    and goes, {"t", "gone"} (paths relative to the drive root)
    final.json      {"files": {path: [size, allocated]}}: what is left once the host stopped
    writer.jsonl    the recorder's days {"event": "day", "day", "start", "end"}, segmenters
                    {"event": "segmenter", "name", "day", "root", "start", "end", "exit",
                    "switched"} and pauses {"event": "pause", "start", "end"} while the
                    host gave it no drive
    ffmpeg/NN.log   each segmenter's messages; ffmpeg/NN.csv the segments it finished
    host.out        the host's JSON lines, as `diskspace watch --json` writes them: one
                    {"event": "deleted", "time", "path"} per file reported, a "stop" at the end;
                    host.err what it wrote to stderr

It holds the run to what a recorder needs from the library:

- the recorder never ran out of space: no "No space left on device" in ffmpeg's log, no
  other failure of ffmpeg, and no time without a drive from a host that hands them out;
- the day being recorded was never deleted;
- days went oldest first: no file was deleted while a file of an older day was still kept;
- every deleted file was reported exactly once, and every file that disappeared was reported;
- free space was never at or below the reserve for longer than one tick;
- as many days were deleted as the recording needed (one fewer when the last fall to the
  cleanup threshold came too late for a tick), never more;
- the host stopped cleanly.

    judge.py RUN_DIR...     prints each run's figures and verdict; exit 1 when one failed
"""
import datetime
import json
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List

NO_SPACE = "No space left on device"
HOST_HUNG = -1000  # run.json's hostExit when the host had to be killed
MB = 1 << 20
ROUNDING_MB = 1  # free megabytes are whole; allocation and directories are not


def read_lines(path: Path) -> List[dict]:
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line.strip()]


def epoch(utc: str) -> float:
    """2026-12-22T06:03:21.088Z as seconds since the epoch."""
    parsed = datetime.datetime.strptime(utc, "%Y-%m-%dT%H:%M:%S.%fZ")
    return parsed.replace(tzinfo=datetime.timezone.utc).timestamp()


def relative(library_path: str) -> str:
    """D:\\Data(Server@1\\2026-01-01\\a.ts as the drive-relative Data(Server@1/2026-01-01/a.ts."""
    return library_path.split(":", 1)[-1].replace("\\", "/").lstrip("/")


def day_of(path: str) -> str:
    parts = path.split("/")
    return parts[1] if len(parts) > 2 else ""


@dataclass
class StoredFile:
    day: str
    allocated: int = 0
    reports: int = 0


@dataclass
class Check:
    ok: bool
    claim: str
    detail: str


@dataclass
class Verdict:
    figures: str
    checks: List[Check] = field(default_factory=list)

    @property
    def passed(self) -> bool:
        return all(check.ok for check in self.checks)

    def report(self) -> str:
        lines = [f"recorder figures: {self.figures}: {'PASSED' if self.passed else 'FAILED'}"]
        lines += [f"  [{' ok ' if c.ok else 'FAIL'}] {c.claim}: {c.detail}" for c in self.checks]
        return "\n".join(lines)


class Run:
    """The run's folder, read once."""

    def __init__(self, folder: Path):
        self.facts = json.loads((folder / "run.json").read_text())
        samples = read_lines(folder / "samples.jsonl")
        self.free = [(s["t"], s["freeMB"]) for s in samples if "freeMB" in s]
        self.final = json.loads((folder / "final.json").read_text())["files"]
        writer = read_lines(folder / "writer.jsonl")
        self.days = [e for e in writer if e["event"] == "day"]
        self.segmenters = [e for e in writer if e["event"] == "segmenter"]
        # While a host that hands out drives has none for the recorder, nothing is recorded.
        self.paused = sum(e["end"] - e["start"] for e in writer if e["event"] == "pause")
        self.logs = {p.stem: p.read_text(errors="replace") for p in (folder / "ffmpeg").glob("*.log")}
        self.host = read_lines(folder / "host.out")
        errors = folder / "host.err"
        self.host_errors = errors.read_text(errors="replace").strip() if errors.exists() else ""
        self.reports = [(epoch(e["time"]), relative(e["path"]))
                        for e in self.host if e.get("event") == "deleted"]
        self.files = self._stored_files(samples, folder)
        for _, path in self.reports:
            if path in self.files:
                self.files[path].reports += 1

    def _stored_files(self, samples, folder: Path) -> Dict[str, StoredFile]:
        files: Dict[str, StoredFile] = {}
        for sample in samples:
            if "seen" in sample:
                path = sample["seen"]
                files.setdefault(path, StoredFile(day_of(path))).allocated = sample["allocated"]
        # A segment finished and gone between two samples is still a file that was written.
        for segmenter in self.segmenters:
            listing = folder / "ffmpeg" / f"{segmenter['name']}.csv"
            if not listing.exists():
                continue
            for line in listing.read_text().splitlines():
                if line.strip():
                    path = f"Data(Server@1/{segmenter['day']}/{line.split(',')[0]}"
                    files.setdefault(path, StoredFile(segmenter["day"]))
        for path, (_, allocated) in self.final.items():
            files.setdefault(path, StoredFile(day_of(path))).allocated = allocated
        return files


def recording_intervals(run: Run) -> Dict[str, List[float]]:
    """Each day's time of recording: from its start, or its first segmenter's, to its end,
    or its last segmenter's."""
    spans = {day["day"]: [day["start"], day["end"]] for day in run.days}
    for segmenter in run.segmenters:
        span = spans.setdefault(segmenter["day"], [segmenter["start"], segmenter["end"]])
        span[0] = min(span[0], segmenter["start"])
        span[1] = max(span[1], segmenter["end"])
    return spans


def check_no_space(run: Run) -> Check:
    no_space = sum(log.count(NO_SPACE) for log in run.logs.values())
    failed = [s["name"] for s in run.segmenters if s["exit"] != 0 and not s["switched"]]
    others = [name for name in failed if NO_SPACE not in run.logs.get(name, "")]
    detail = (f"{no_space} times '{NO_SPACE}' in ffmpeg's log; {len(failed)} of "
              f"{len(run.segmenters)} segmenters failed")
    if others:
        detail += f", {len(others)} for another reason (ffmpeg/{others[0]}.log)"
    detail += f"; {run.paused:.1f} s without a drive to record on"
    return Check(no_space == 0 and not others and run.paused == 0,
                 "the recorder never ran out of space", detail)


def check_recording_day(run: Run) -> Check:
    spans = recording_intervals(run)
    hits = [(t, path) for t, path in run.reports
            if day_of(path) in spans and spans[day_of(path)][0] <= t <= spans[day_of(path)][1]]
    detail = f"{len(hits)} files of the day being recorded deleted"
    if hits:
        detail += f", the first {hits[0][1]}"
    return Check(not hits, "the day being recorded was never deleted", detail)


def check_oldest_first(run: Run) -> Check:
    first_report = {}
    for index, (_, path) in reversed(list(enumerate(run.reports))):
        first_report[day_of(path)] = index
    # Files reported after a newer day had begun to go, and files kept below a deleted day.
    late = {index for index, (_, path) in enumerate(run.reports)
            if any(first < index and day > day_of(path) for day, first in first_report.items())}
    newest = max(first_report, default="")
    kept = [path for path in run.final if day_of(path) < newest]
    return Check(not late and not kept, "days went oldest first",
                 f"{len(first_report)} days deleted in the order "
                 f"{', '.join(sorted(first_report, key=first_report.get)) or 'none'}; "
                 f"{len(late)} files deleted after a newer day's, {len(kept)} files kept below "
                 "a deleted day")


def check_reports(run: Run) -> Check:
    doubled = sum(f.reports - 1 for f in run.files.values() if f.reports > 1)
    unknown = sum(1 for _, path in run.reports if path not in run.files)
    present = sum(1 for _, path in run.reports if path in run.final)
    vanished = sum(1 for path, f in run.files.items() if f.reports == 0 and path not in run.final)
    once = sum(1 for f in run.files.values() if f.reports == 1)
    return Check(doubled == unknown == present == vanished == 0,
                 "every deleted file was reported exactly once",
                 f"{once} files deleted and reported once; {doubled} reports more than once, "
                 f"{unknown} of files never written, {present} of files still there, "
                 f"{vanished} files gone without a report")


def below_reserve(run: Run):
    """The lowest free megabytes sampled, and the longest time at or below the reserve."""
    reserve = run.facts["reserveMB"]
    longest, since = 0.0, None
    for t, free in run.free:
        if free <= reserve and since is None:
            since = t
        elif free > reserve and since is not None:
            longest, since = max(longest, t - since), None
    if since is not None:
        longest = max(longest, run.free[-1][0] - since)
    lowest = min((free for _, free in run.free), default=0)
    return lowest, longest


def check_reserve(run: Run, lowest: int, longest: float) -> Check:
    tick = run.facts["tickSeconds"]
    return Check(longest <= tick, f"free space never at or below the reserve for more than "
                 f"one tick ({tick} s)",
                 f"lowest {lowest} MB against a reserve of {run.facts['reserveMB']} MB, at or "
                 f"below it for {longest:.2f} s at most")


def days_needed(run: Run):
    """(days deleted, days needed): the fewest oldest days whose room, added to what the
    volume would have kept without any deletion, leaves it above the cleanup threshold."""
    sizes: Dict[str, float] = {}
    for f in run.files.values():
        sizes[f.day] = sizes.get(f.day, 0) + f.allocated / MB
    deleted = sorted({day_of(path) for _, path in run.reports})
    untouched = run.facts["endFreeMB"] - sum(sizes.get(day, 0) for day in deleted)
    needed, room = 0, untouched
    for day in sorted(sizes):
        if room > run.facts["cleanupMB"] + ROUNDING_MB:
            break
        room += sizes[day]
        needed += 1
    return len(deleted), needed


def check_days(run: Run, deleted: int, needed: int) -> Check:
    ok = needed - 1 <= deleted <= needed and needed >= 2
    detail = f"{deleted} days deleted, {needed} needed"
    if needed < 2:
        detail += ": the run needed too few deletions to tell anything (its sizing is wrong)"
    elif deleted > needed:
        detail += f": {deleted - needed} too many"
    return Check(ok, "as many days deleted as the recording needed", detail)


def check_host(run: Run) -> Check:
    code = run.facts["hostExit"]
    stopped = any(e.get("event") == "stop" for e in run.host)
    what = "had to be killed" if code == HOST_HUNG else f"exit code {code}"
    detail = f"{what}, {'a' if stopped else 'no'} stop event"
    if code != 0 and run.host_errors:
        detail += f"; its last error: {run.host_errors.splitlines()[-1]}"
    return Check(code == 0 and stopped, "the host stopped cleanly", detail)


def cpu_figure(facts: dict) -> str:
    """The host's CPU time as a share of one core over its run (and its Wine server's)."""
    seconds = facts.get("hostSeconds") or 0

    def share(cpu_seconds: float) -> float:
        return 100 * cpu_seconds / seconds if seconds > 0 else 0

    figure = f"{facts['host']} CPU {share(facts.get('hostCpuSeconds', 0)):.2f} % of a core"
    if "wineserverCpuSeconds" in facts:
        figure += f" (its Wine server {share(facts['wineserverCpuSeconds']):.2f} %)"
    return figure


def judge(folder: Path) -> Verdict:
    run = Run(Path(folder))
    facts = run.facts
    lowest, longest = below_reserve(run)
    deleted, needed = days_needed(run)
    no_space = sum(log.count(NO_SPACE) for log in run.logs.values())
    without_drive = f"no drive for {run.paused:.1f} s, " if facts.get("handsOutDrives") else ""
    figures = (f"{facts['fs']} {facts['host']} ({facts['build']}): ENOSPC {no_space}, "
               f"{without_drive}"
               f"lowest free {lowest} MB (reserve {facts['reserveMB']} MB), "
               f"days deleted {deleted} of {needed} needed, "
               f"{longest:.1f} s below the reserve, {cpu_figure(facts)}")
    verdict = Verdict(figures)
    verdict.checks = [
        check_no_space(run),
        check_recording_day(run),
        check_oldest_first(run),
        check_reports(run),
        check_reserve(run, lowest, longest),
        check_days(run, deleted, needed),
        check_host(run),
    ]
    return verdict


def main(folders: List[str]) -> int:
    failed = 0
    for folder in folders:
        if not (Path(folder) / "run.json").exists():
            print(f"{folder}: no finished run here")
            failed += 1
            continue
        verdict = judge(Path(folder))
        print(verdict.report())
        failed += not verdict.passed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
