"""diskspace-watch@.service: the unit, its generator and its command line on a real volume."""
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from conftest import GENERATOR_PATH, exec_start, json_lines, unit_setting

DAYS = ["2026-01-01", "2026-01-02", "2026-01-03", "2026-01-04", "2026-01-05"]
TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")


def write_days(volume: Path, flag="Data(Server@svc"):
    for day in DAYS:
        folder = volume / f"{flag}1" / day
        folder.mkdir(parents=True)
        (folder / "f.rec").write_bytes(b"r" * 4096)
    other = volume / "Elsewhere@svc" / "2025-01-01"
    other.mkdir(parents=True)
    (other / "f.rec").write_bytes(b"x")


def service_config(volume: Path, **changes) -> str:
    # Below the cleanup threshold from the start: the per-key manager deletes one day per
    # tick of 2 s.
    settings = {"mode": "per-key", "cleanup": "4294967295", "reserve": "0",
                "root": "Data(Server@svc", "letters": "D", "drives": f"D={volume}"}
    settings.update(changes)
    return "".join(f"{key} = {value}\n" for key, value in settings.items() if value is not None)


def generate(system, out: Path):
    out.mkdir()
    run = system.run([GENERATOR_PATH, out, out, out])
    assert run.returncode == 0, run.stderr
    return run


def drop_in(out: Path, instance: str) -> str:
    path = out / f"diskspace-watch@{instance}.service.d" / "50-drive-roots.conf"
    return path.read_text() if path.exists() else None


# ---- the unit -----------------------------------------------------------------------

def test_unit_and_its_generated_drop_in_pass_systemd_analyze_verify(system, tmp_path):
    system.write_etc("diskspace/watch-rec.conf", service_config(
        Path("/srv/rec 1"), letters="DE", drives="D=/srv/rec 1;E=/srv/100%/x"))
    out = tmp_path / "generated"
    generate(system, out)
    system.write_etc("systemd/system/diskspace-watch@rec.service.d/50-drive-roots.conf",
                     drop_in(out, "rec"))
    run = system.run(["systemd-analyze", "verify", "diskspace-watch@rec.service"])
    assert run.returncode == 0, run.stdout + run.stderr
    assert "diskspace-watch" not in run.stdout + run.stderr, run.stdout + run.stderr


def test_unit_is_hardened_to_a_low_exposure(system):
    # The threshold is in tenths of systemd's exposure level: at most 2.0 of 10.
    run = system.run(["systemd-analyze", "security", "--offline=yes", "--threshold=20",
                      "/usr/lib/systemd/system/diskspace-watch@.service"])
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr
    assert "Overall exposure level" in run.stdout


# ---- the generator ------------------------------------------------------------------

GENERATOR_CASES = [
    # name, files under /etc, instance, the paths ReadWritePaths must hold (None: no drop-in),
    # what the generator warns of
    ("only the sequence's roots",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\n"
                                  "drives=D=/srv/a/;E=/srv/b"},
     "rec", ['"-/srv/a"'], []),
    ("the map file when the configuration has none",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D,E\n",
      "diskspace/drives": "# volumes\nD = /srv/a\ne=/srv/b\n"},
     "rec", ['"-/srv/a"', '"-/srv/b"'], []),
    ("a letter given twice stands for no root",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D E\n"
                                  "drives=D=/srv/a;D=/srv/b;E=/srv/c"},
     "rec", ['"-/srv/c"'], ["'D=/srv/a': the letter is given twice",
                             "'D=/srv/b': the letter is given twice"]),
    ("quotes, backslashes and specifiers stay literal",
     {"diskspace/watch-x.y-1.conf": 'mode=single\ncleanup=9\nreserve=1\nletters=D\n'
                                    'drives=D=/srv/a "b"\\%i'},
     "x.y-1", ['"-/srv/a \\"b\\"\\\\%%i"'], []),
    ("roots in their normal form",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\n"
                                  "drives=D=//srv/./x/../a//"},
     "rec", ['"-/srv/a"'], []),
    ("/ is no root, however it is written",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D E F\n"
                                  "drives=D=/;E=/srv/..;F=/srv/f"},
     "rec", ['"-/srv/f"'], ["'D=/': the root is already another letter's, or /",
                             "'E=/srv/..': the root is already another letter's, or /"]),
    ("pseudo file systems are no roots",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D E F G\n"
                                  "drives=D=/dev;E=/sys/fs/cgroup;F=/proc/self;G=/srv/g"},
     "rec", ['"-/srv/g"'], ["'D=/dev': the root is on a pseudo file system",
                             "'E=/sys/fs/cgroup': the root is on a pseudo file system",
                             "'F=/proc/self': the root is a symbolic link"]),
    ("a map file that others may write gives no roots",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\n",
      "diskspace/drives": ("D=/srv/victim\n", 0o666)},
     "rec", [], ["'/etc/diskspace/drives: /etc/diskspace/drives is writable by group or others':"
                 " the map file is not trusted"]),
    ("a FIFO in the map file's place gives no roots and blocks nothing",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\n",
      "diskspace/drives": "fifo"},
     "rec", [], ["the map file cannot be read"]),
    ("a configuration that does not parse gets no drop-in",
     {"diskspace/watch-rec.conf": "mode=single\ncleanup=9\nreserv=1\nletters=D\ndrives=D=/srv/a"},
     "rec", None, ["unknown key 'reserv'"]),
    ("a configuration that others may write gets no drop-in",
     {"diskspace/watch-rec.conf": ("mode=single\ncleanup=9\nreserve=1\nletters=D\n"
                                   "drives=D=/srv/victim", 0o666)},
     "rec", None, ["watch-rec.conf is not trusted"]),
    ("a FIFO in a configuration's place gets no drop-in and blocks nothing",
     {"diskspace/watch-rec.conf": "fifo"},
     "rec", None, ["watch-rec.conf is not a regular file"]),
    ("a file that names no instance is no configuration",
     {"diskspace/watch-a b.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\ndrives=D=/srv/a",
      "diskspace/watch-.conf": "mode=single\ncleanup=9\nreserve=1\nletters=D\ndrives=D=/srv/a"},
     "a b", None, []),
]


def write_files(system, files):
    """Each text under /etc; ("text", mode) gives it that mode, "fifo" makes a FIFO."""
    for relative, content in files.items():
        if content == "fifo":
            path = system.etc / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            os.mkfifo(path)
            continue
        text, mode = content if isinstance(content, tuple) else (content, None)
        system.write_etc(relative, text)
        if mode is not None:
            (system.etc / relative).chmod(mode)


@pytest.mark.parametrize("name,files,instance,writable,warnings", GENERATOR_CASES,
                         ids=[case[0] for case in GENERATOR_CASES])
def test_generator_lists_the_drive_roots_of_each_configuration(system, tmp_path, name, files,
                                                               instance, writable, warnings):
    write_files(system, files)
    out = tmp_path / "generated"
    run = generate(system, out)
    for warning in warnings:
        assert warning in run.stderr, run.stderr
    assert run.stderr.count("\n") == len(warnings), run.stderr
    text = drop_in(out, instance)
    if writable is None:
        assert text is None
        assert not list(out.iterdir())
        return
    rw = [line for line in text.splitlines() if line.startswith("ReadWritePaths=")]
    mounts = [line for line in text.splitlines() if line.startswith("RequiresMountsFor=")]
    if not writable:
        assert rw == [] and mounts == [], text
        return
    assert rw == ["ReadWritePaths=" + " ".join(writable)]
    assert mounts == ["RequiresMountsFor=" + " ".join(w.replace('"-', '"', 1) for w in writable)]


def test_generator_never_grants_a_root_that_is_a_link(system, tmp_path):
    # A link the sandbox would follow: to /etc, which the unit must never write.
    link = tmp_path / "rec-link"
    link.symlink_to("/etc")
    system.write_etc("diskspace/watch-rec.conf",
                     f"mode=single\ncleanup=9\nreserve=1\nletters=D\ndrives=D={link}\n")
    run = generate(system, tmp_path / "generated")
    assert "the root is a symbolic link" in run.stderr, run.stderr
    assert "ReadWritePaths" not in (drop_in(tmp_path / "generated", "rec") or "")


def test_generator_reports_a_configuration_it_cannot_use(system, tmp_path):
    system.write_etc("diskspace/watch-rec.conf", "mode=single\nletters=D\n")
    run = generate(system, tmp_path / "generated")
    assert "watch-rec.conf" in run.stderr and "'cleanup' is required" in run.stderr


# ---- the unit's command line on a real volume ---------------------------------------

def read_lines_until(process, predicate, limit_seconds=60):
    lines = []
    deadline = time.monotonic() + limit_seconds
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line)
        if predicate(json_lines(line)[0]):
            return lines
    raise AssertionError("no such event; got:\n" + "".join(lines))


def test_command_line_runs_the_manager_and_stops_cleanly_on_sigterm(system, volume):
    write_days(volume)
    system.write_etc("diskspace/watch-rec.conf", service_config(volume, log_files="yes"))
    process = system.start(exec_start("rec"))
    try:
        lines = read_lines_until(process, lambda event: event["event"] == "purged")
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=90)
    finally:
        process.kill()
    assert process.returncode == 0, err
    events = json_lines("".join(lines) + out)

    kinds = [e["event"] for e in events]
    assert kinds[0] == "start" and kinds[-1] == "stop"
    assert set(kinds) <= {"start", "status", "purged", "deleted", "stopping", "stop"}
    assert kinds.count("stopping") == 1 and kinds.index("stopping") < len(kinds) - 1
    assert all(TIME.match(e["time"]) for e in events), events
    start, stopping, stop = events[0], events[kinds.index("stopping")], events[-1]
    assert start == {**start, "mode": "per-key", "cleanupMB": 4294967295, "reserveMB": 0,
                     "rootFlag": "Data(Server@svc", "sequence": "D",
                     "drives": [{"letter": "D", "root": str(volume)}]}
    assert stopping["signal"] == "SIGTERM" and stopping["second"] is False
    assert stop["reason"] == "signal" and stop["stopSeconds"] < 60

    deleted = [e for e in events if e["event"] == "deleted"]
    purged = [e for e in events if e["event"] == "purged"]
    assert stop["deleted"] == len(deleted) >= 1
    assert len(deleted) < len(DAYS), "one day per tick, and the run was stopped after the first"
    assert [p["day"] for p in purged] == DAYS[:len(deleted)]
    assert all(p["files"] == 1 and p["bytes"] == 4096 and p["filesLeft"] == 0 for p in purged)
    for day, event in zip(DAYS, deleted):
        assert event["path"] == f"D:\\Data(Server@svc1\\{day}\\f.rec"
        assert event["file"] == f"{volume}/Data(Server@svc1/{day}/f.rec"
        assert not Path(event["file"]).exists()
    for day in DAYS[len(deleted):]:
        assert (volume / "Data(Server@svc1" / day / "f.rec").exists(), day
    assert (volume / "Elsewhere@svc" / "2025-01-01" / "f.rec").exists()

    for status in (e for e in events if e["event"] == "status"):
        assert [d["letter"] for d in status["drives"]] == ["D"]
        assert status["drives"][0]["state"] == "below-cleanup" and status["drives"][0]["totalMB"] > 0
        assert "currentDisk" not in status, "a per-key manager has no current disk"


def child_of(pid: int) -> int:
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
        if children:
            return int(children[0])
        time.sleep(0.05)
    raise AssertionError(f"{pid} started no child")


def test_a_second_signal_ends_the_wait_for_the_pass_at_a_file_boundary(system, volume):
    """Every unlink is slowed down, so the purge of a day of many files outlasts the first
    signal; the second ends the wait at the next file. What must never happen: a file gone
    that was not reported, or one reported that is still there, or anything gone beyond the
    oldest day."""
    if subprocess.run(["sh", "-c", "command -v strace"], capture_output=True).returncode != 0:
        pytest.skip("strace is not installed")
    big = volume / "Data(Server@svc1" / "2025-12-31"
    big.mkdir(parents=True)
    for n in range(400):
        (big / f"{n:04}.rec").write_bytes(b"r")
    write_days(volume)
    system.write_etc("diskspace/watch-rec.conf", service_config(volume, log_files="yes"))
    slow = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlinkat",
            "-e", "inject=unlinkat:delay_enter=20000"]
    process = system.start(slow + exec_start("rec"))
    try:
        lines = read_lines_until(process, lambda event: event["event"] == "deleted")
        tool = child_of(process.pid)  # strace, run in place of the shell, runs the tool
        os.kill(tool, signal.SIGTERM)
        lines += read_lines_until(process, lambda event: event["event"] == "stopping")
        os.kill(tool, signal.SIGTERM)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    events = json_lines("".join(lines) + out)
    kinds = [e["event"] for e in events]
    stoppings = [e for e in events if e["event"] == "stopping"]
    assert [s["second"] for s in stoppings] == [False, True], kinds
    assert stoppings[0]["purging"] == {"letter": "D", "day": "2025-12-31"}
    assert kinds[-1] == "stop" and events[-1]["reason"] == "second signal", kinds[-3:]
    assert process.returncode == 1, err

    reported = {e["file"] for e in events if e["event"] == "deleted"}
    assert 0 < len(reported) < 400, "the wait ended within the day"
    assert events[-1]["deleted"] == len(reported)
    for n in range(400):
        path = big / f"{n:04}.rec"
        assert path.exists() != (str(path) in reported), path
    for day in DAYS:
        assert (volume / "Data(Server@svc1" / day / "f.rec").exists(), day
    assert (volume / "Elsewhere@svc" / "2025-01-01" / "f.rec").exists()


def test_the_metrics_file_is_written_where_the_generator_lets_the_service_write(system, volume,
                                                                                tmp_path):
    metrics = tmp_path / "node-exporter"
    metrics.mkdir()
    write_days(volume)
    system.write_etc("diskspace/watch-rec.conf", service_config(
        volume, metrics_file=f"{metrics}/diskspace-rec.prom", status_interval="1"))
    out = tmp_path / "generated"
    generate(system, out)
    text = drop_in(out, "rec")
    assert f'ReadWritePaths="-{metrics}"' in text.splitlines(), text
    assert f"RequiresMountsFor=\"{volume}\"" in text.splitlines(), "no mount waits for metrics"
    run = system.run(exec_start("rec") + ["--seconds", "3"])
    assert run.returncode == 0, run.stderr
    prom = (metrics / "diskspace-rec.prom").read_text()
    assert f'diskspace_drive_free_bytes{{letter="D",root="{volume}"}}' in prom
    assert 'diskspace_start_time_seconds{config="/etc/diskspace/watch-rec.conf"}' in prom
    assert [p.name for p in metrics.iterdir()] == ["diskspace-rec.prom"], "no temporary file stays"
    assert oct((metrics / "diskspace-rec.prom").stat().st_mode & 0o777) == "0o644"


def test_single_disk_status_names_the_current_disk(system, volume):
    system.write_etc("diskspace/watch-rec.conf", service_config(volume, mode="single",
                                                                cleanup="0"))
    run = system.run(exec_start("rec") + ["--seconds", "3"])
    assert run.returncode == 0, run.stderr
    events = json_lines(run.stdout)
    assert events[-1]["event"] == "stop" and events[-1]["reason"] == "time"
    statuses = [e for e in events if e["event"] == "status"]
    assert statuses and all(s["currentDisk"] == "D" for s in statuses)


def test_a_root_the_sandbox_keeps_read_only_is_refused_without_restarts(system, volume):
    write_days(volume)
    system.write_etc("diskspace/watch-rec.conf", service_config(volume))
    run = system.run(exec_start("rec"), read_only=[volume])
    assert str(run.returncode) in unit_setting("RestartPreventExitStatus")
    assert "not writable" in run.stderr and "daemon-reload" in run.stderr
    assert run.stdout == ""
    assert (volume / "Data(Server@svc1" / DAYS[0] / "f.rec").exists()


# The lines of service_config: mode 1, cleanup 2, reserve 3, root 4, letters 5, drives 6,
# then what a case adds.
CONF = "/etc/diskspace/watch-rec.conf"
BAD_CONFIGS = [
    ("no such file", None, "cannot read"),
    ("a key missing", {"reserve": None}, "'reserve' is required"),
    ("an unknown mode", {"mode": "both"}, f"{CONF}:1: mode is single or per-key, not 'both'"),
    ("a size with an unknown unit", {"cleanup": "2X"}, f"{CONF}:2: cleanup needs megabytes"),
    ("a size in units of 1000 or 1024", {"reserve": "2GB"}, f"{CONF}:3: reserve: '2GB' is ambiguous"),
    ("a letter the map does not give", {"letters": "DE"},
     f"{CONF}:5: letters: E is no drive: the drive map in {CONF}:6 does not give it"),
    ("no drive map at all", {"drives": None}, "no drive map"),
    ("a root flag that widens the match", {"root": "Data*"}, f"{CONF}:4: root must not hold"),
    ("a status interval of no seconds", {"status_interval": "0"},
     f"{CONF}:7: status_interval needs a number"),
    ("log_files neither yes nor no", {"log_files": "1"}, f"{CONF}:7: log_files is yes or no"),
    ("a relative metrics file", {"metrics_file": "m.prom"},
     f"{CONF}:7: metrics_file must be an absolute"),
    ("a metrics file in /", {"metrics_file": "/m.prom"}, "must not lie in the root directory"),
]


@pytest.mark.parametrize("name,changes,message", BAD_CONFIGS, ids=[c[0] for c in BAD_CONFIGS])
def test_a_bad_configuration_stops_the_service_without_restarts(system, volume, name, changes,
                                                                message):
    write_days(volume)
    if changes is not None:
        system.write_etc("diskspace/watch-rec.conf", service_config(volume, **changes))
    run = system.run(exec_start("rec"))
    assert str(run.returncode) in unit_setting("RestartPreventExitStatus"), run.stderr
    assert message in run.stderr and run.stderr.count("\n") == 1, run.stderr
    assert CONF in run.stderr
    assert len(list((volume / "Data(Server@svc1").iterdir())) == len(DAYS)


def make_untrusted(system, volume, tmp_path, case):
    conf = system.etc / "diskspace" / "watch-rec.conf"
    if case == "fifo":
        os.mkfifo(conf)
        return
    drives = None if case.startswith("map") else f"D={volume}"
    system.write_etc("diskspace/watch-rec.conf", service_config(volume, drives=drives))
    if case == "world-writable":
        conf.chmod(0o666)
    elif case == "foreign-owned":
        os.chown(conf, 1234, 0)
    elif case == "in a world-writable folder":
        conf.parent.chmod(0o777)
    elif case == "symlinked":
        target = tmp_path / "elsewhere.conf"
        target.write_text(conf.read_text())
        target.chmod(0o666)
        conf.unlink()
        conf.symlink_to(target)
    elif case == "map world-writable":
        system.write_etc("diskspace/drives", f"D={volume}\n")
        (system.etc / "diskspace" / "drives").chmod(0o666)
    elif case == "map fifo":
        os.mkfifo(system.etc / "diskspace" / "drives")


UNTRUSTED = [
    ("world-writable", "/etc/diskspace/watch-rec.conf is writable by group or others"),
    ("foreign-owned", "/etc/diskspace/watch-rec.conf belongs to uid 1234, not to root"),
    ("in a world-writable folder", "the folder /etc/diskspace is writable by group or others"),
    ("symlinked", "elsewhere.conf is writable by group or others"),
    ("fifo", "/etc/diskspace/watch-rec.conf is not a regular file"),
    ("map world-writable", "drive map /etc/diskspace/drives: /etc/diskspace/drives is writable "
                           "by group or others (the map file is not trusted"),
    ("map fifo", "drive map /etc/diskspace/drives (the map file cannot be read"),
]


@pytest.mark.parametrize("case,message", UNTRUSTED, ids=[c[0] for c in UNTRUSTED])
def test_a_configuration_someone_else_could_write_is_refused_and_nothing_deleted(
        system, volume, tmp_path, case, message):
    write_days(volume)
    make_untrusted(system, volume, tmp_path, case)
    run = system.run(exec_start("rec"), timeout=60)
    assert run.returncode == 2, run.stderr
    assert str(run.returncode) in unit_setting("RestartPreventExitStatus")
    assert message in run.stderr and run.stderr.count("\n") == 1, run.stderr
    assert "/etc/diskspace/watch-rec.conf" in run.stderr
    assert run.stdout == ""
    assert len(list((volume / "Data(Server@svc1").iterdir())) == len(DAYS)


# ---- the system call filter ---------------------------------------------------------

def allowed_system_calls(system) -> set:
    """What the unit's SystemCallFilter= lines let through, groups expanded."""
    def expand(name, seen):
        if name in seen:
            return set()
        seen.add(name)
        if not name.startswith("@"):
            return {name}
        listing = system.run(["systemd-analyze", "syscall-filter", name]).stdout.splitlines()[1:]
        calls = set()
        for word in (line.strip() for line in listing):
            if word and not word.startswith("#"):
                calls |= expand(word, seen)
        return calls

    allowed = set()
    for value in unit_setting("SystemCallFilter"):
        deny = value.startswith("~")
        names = set().union(*(expand(n, set()) for n in value.lstrip("~").split()))
        allowed = allowed - names if deny else allowed | names
    return allowed


def test_every_system_call_of_a_purge_is_one_the_unit_allows(system, volume, tmp_path):
    if subprocess.run(["sh", "-c", "command -v strace"], capture_output=True).returncode != 0:
        pytest.skip("strace is not installed")
    write_days(volume)
    (volume / "Data(Server@svc1" / DAYS[0] / "f.rec").chmod(0o444)
    (volume / "Data(Server@svc1" / DAYS[0]).chmod(0o555)
    system.write_etc("diskspace/watch-rec.conf", service_config(volume))
    trace = tmp_path / "trace"
    run = system.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=all",
                      *exec_start("rec"), "--seconds", "3"])
    assert run.returncode == 0, run.stderr
    assert '"event":"purged"' in run.stdout, "the traced run purged"
    calls = set()
    for line in trace.read_text().splitlines():
        match = re.match(r"^\d+\s+([a-z0-9_]+)\(", line)
        if match:
            calls.add(match.group(1))
    # The tool is started by strace's own execve, before the unit's filter would apply.
    calls.discard("execve")
    outside = calls - allowed_system_calls(system)
    assert not outside, f"system calls the unit's filter refuses: {sorted(outside)}"
