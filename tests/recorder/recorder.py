"""One run of the recorder suite: a real recorder on a small real volume, with a host of the
library keeping it from filling up, then the judge's verdict on what happened.

    recorder.py --fs ext4|xfs|btrfs|exfat --host watch|python --work DIR
                --tool PATH [--wine-prefix PREFIX] [--library PATH --binding DIR]
                [--seconds N] [--size MB] [--cleanup MB] [--reserve MB]

In a private mount namespace of its own (it enters one itself; it needs root, and exits with
77, skipped, without), it makes the volume with scripts/volumes.sh and maps it as drive D,
fills it with recorded days to a little above the cleanup threshold, and starts the host:

- watch: `diskspace watch --json --config FILE` as the service runs it (under Wine with
  --wine-prefix, the prefix's drive D a link to the volume), while ffmpeg records into D's
  data directory;
- python: python_host.py, which runs the manager through the binding and records where
  current_disk tells it.

Meanwhile it samples the volume four times a second: its free space, the files it holds, and
the host's CPU time. Everything goes into DIR (see judge.py for what each file holds); the
judge reads it and prints the run's figures.
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path

import judge
import segments

HERE = Path(__file__).resolve().parent
SKIPPED = 77
IN_NAMESPACE = "DISKSPACE_RECORDER_NAMESPACE"
SAMPLE_SECONDS = 0.25
HISTORY_FILE_MB = 2
HISTORY_DAY_FILES = 15  # a history day holds what 15 s of live recording do
BTRFS_COMMIT_SECONDS = 30  # btrfs's own default, as a recorder's volume has it
# Under Wine the Windows build cannot commit btrfs, which counts written data only once it is
# written back: its volume is mounted as the data layout's rules ask for then, written back
# at every commit, and committed as often as the reserve covers.
BTRFS_UNDER_WINE_OPTIONS = "commit=5,flushoncommit"
FIRST_LIVE_DAY = 100  # live days follow the history, whatever its length


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fs", required=True, choices=["ext4", "xfs", "btrfs", "exfat"])
    parser.add_argument("--host", required=True, choices=["watch", "python"])
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--tool", type=Path, help="diskspace, or diskspace.exe under Wine")
    parser.add_argument("--wine-prefix", type=Path)
    parser.add_argument("--library", type=Path, help="libdiskspace.so for the python host")
    parser.add_argument("--binding", type=Path, help="the folder holding the package diskspace")
    parser.add_argument("--volumes-script", type=Path,
                        default=HERE.parent.parent / "scripts" / "volumes.sh")
    parser.add_argument("--seconds", type=float, default=75)
    parser.add_argument("--size", type=int, default=300)
    parser.add_argument("--cleanup", type=int, default=80)
    parser.add_argument("--reserve", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    return parser.parse_args()


def enter_namespace() -> None:
    """Runs this script again in a private mount namespace: the volume's mount, and every
    mount the file systems' tools make, stay inside it and end with it."""
    if os.environ.get(IN_NAMESPACE) == "1":
        return
    if os.geteuid() != 0:
        print("recorder: skipped: mounting the volume needs root", file=sys.stderr)
        sys.exit(SKIPPED)
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    command = ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv]
    sys.exit(subprocess.run(command, env=env).returncode)


# ---- the volume -------------------------------------------------------------------------

_libc = ctypes.CDLL(None, use_errno=True)


def sync_volume(root: Path) -> None:
    """syncfs of the volume: btrfs shows what was written and deleted only at its commit."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        _libc.syncfs(fd)
    finally:
        os.close(fd)


def free_mb(root: Path) -> int:
    """What the library calls free megabytes: the bytes free to this user, >> 20."""
    stat = os.statvfs(root)
    return (stat.f_bavail * stat.f_frsize) >> 20


class Volume:
    def __init__(self, args):
        self.script = args.volumes_script
        self.dir = args.work / "volume"
        self.wine = ["--wine", str(args.wine_prefix)] if args.wine_prefix else []
        self.kind = args.fs
        self.size = args.size
        self.root = None

    def __enter__(self) -> "Volume":
        run = subprocess.run(["bash", str(self.script), "setup", str(self.dir), *self.wine,
                              f"D:{self.kind}:{self.size}"], capture_output=True, text=True)
        lines = [line.split(" ", 3) for line in run.stdout.splitlines() if line.startswith("D ")]
        if run.returncode != 0 or not lines or lines[0][1] != self.kind:
            self.__exit__()
            raise RuntimeError(f"no {self.kind} volume of {self.size} MB could be made here: "
                               f"{run.stdout}{run.stderr}")
        self.root = Path(lines[0][3])
        if self.kind == "btrfs":
            options = BTRFS_UNDER_WINE_OPTIONS if self.wine else f"commit={BTRFS_COMMIT_SECONDS}"
            subprocess.run(["mount", "-o", f"remount,{options}", str(self.root)], check=True)
        return self

    def __exit__(self, *exception) -> None:
        subprocess.run(["bash", str(self.script), "teardown", str(self.dir), *self.wine],
                       capture_output=True)


def write_history(root: Path, cleanup_mb: int) -> int:
    """Whole recorded days, oldest first, until the volume is one to two history days
    above the cleanup threshold; returns how many days."""
    chunk = os.urandom(HISTORY_FILE_MB << 20)
    day_mb = HISTORY_FILE_MB * HISTORY_DAY_FILES
    days = 0
    while free_mb(root) - day_mb >= cleanup_mb + day_mb:
        folder = root / segments.DATA_DIRECTORY / segments.day_name(days)
        folder.mkdir(parents=True)
        for n in range(HISTORY_DAY_FILES):
            (folder / f"{n * segments.SEGMENT_SECONDS:06d}.ts").write_bytes(chunk)
        sync_volume(root)
        days += 1
        if days >= FIRST_LIVE_DAY:
            raise RuntimeError("the volume does not fill up")
    return days


# ---- sampling ---------------------------------------------------------------------------

def stored_files(root: Path):
    """{relative path: (size, allocated bytes)} of every file below the data directories."""
    files = {}
    stack = []
    try:
        with os.scandir(root) as top:
            stack = [Path(e.path) for e in top
                     if e.name.startswith("Data(Server@") and e.is_dir(follow_symlinks=False)]
    except OSError:
        return files
    while stack:
        folder = stack.pop()
        try:
            with os.scandir(folder) as entries:
                for entry in entries:
                    try:
                        if entry.is_dir(follow_symlinks=False):
                            stack.append(Path(entry.path))
                        elif entry.is_file(follow_symlinks=False):
                            stat = entry.stat(follow_symlinks=False)
                            key = Path(entry.path).relative_to(root).as_posix()
                            files[key] = (stat.st_size, stat.st_blocks * 512)
                    except OSError:
                        pass  # deleted while listed
        except OSError:
            pass
    return files


def cpu_seconds(pid: int) -> float:
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Sampler(threading.Thread):
    """Free space, the files stored (as they appear, grow and go) and the host's CPU time,
    into samples.jsonl."""

    def __init__(self, root: Path, out: Path):
        super().__init__(daemon=True)
        self._root = root
        self._log = open(out / "samples.jsonl", "w", buffering=1)
        self._finish = threading.Event()
        self._known = {}
        self.host_pid = None
        self.host_cpu = 0.0
        self.host_since = None
        self.host_until = None

    def run(self) -> None:
        while not self._finish.is_set():
            self.sample()
            self._finish.wait(SAMPLE_SECONDS)

    def sample(self) -> None:
        now = time.time()
        self._write(t=now, freeMB=free_mb(self._root))
        files = stored_files(self._root)
        for path, (size, allocated) in files.items():
            if self._known.get(path) != (size, allocated):
                self._write(t=now, seen=path, size=size, allocated=allocated)
        for path in self._known.keys() - files.keys():
            self._write(t=now, gone=path)
        self._known = files
        self._sample_host(now)

    def _sample_host(self, now: float) -> None:
        if self.host_pid is None:
            return
        try:
            self.host_cpu = cpu_seconds(self.host_pid)
            self.host_until = now
        except (OSError, IndexError, ValueError):
            pass  # it has ended: the last reading stands

    def _write(self, **sample) -> None:
        self._log.write(json.dumps(sample) + "\n")

    def stop(self) -> None:
        self._finish.set()
        self.join()
        self.sample()
        self._log.close()


# ---- the hosts --------------------------------------------------------------------------

def watch_config(args, root: Path) -> Path:
    # Every file deleted is logged, for the judge to match each one with its report.
    lines = ["mode = per-key", f"cleanup = {args.cleanup}", f"reserve = {args.reserve}",
             "letters = D", "log_files = yes"]
    if not args.wine_prefix:
        lines.append(f"drives = D={root}")  # under Wine the prefix maps D
    config = args.work / "watch.conf"
    config.write_text("\n".join(lines) + "\n")
    return config


def wineserver_pid(prefix: Path):
    """The Wine server of the run's prefix, which does much of a Windows program's work."""
    wanted = f"WINEPREFIX={prefix}".encode()
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and (proc / "comm").read_text().startswith("wineserver") \
                    and wanted in (proc / "environ").read_bytes().split(b"\0"):
                return int(proc.name)
        except OSError:
            pass
    return None


def wine_environment(prefix: Path) -> dict:
    return dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all",
                WINEDLLOVERRIDES="mscoree,mshtml=")


def start_watch(args, root: Path, out, err):
    # It stops by itself a moment after the recorder, so that its last tick is seen.
    seconds = str(int(args.seconds) + 3)
    config = watch_config(args, root)
    if args.wine_prefix:
        command = ["wine", str(args.tool), "watch", "--json", "--config", f"Z:{config}",
                   "--seconds", seconds]
        env = wine_environment(args.wine_prefix)
    else:
        command = [str(args.tool), "watch", "--json", "--config", str(config),
                   "--seconds", seconds]
        env = dict(os.environ)
        env.pop("DISKSPACE_DRIVES", None)
    return subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)


def start_python_host(args, root: Path, out, err):
    env = dict(os.environ, DISKSPACE_DRIVES=f"D={root}", DISKSPACE_LIBRARY=str(args.library),
               PYTHONPATH=os.pathsep.join([str(args.binding), str(HERE)]),
               PYTHONDONTWRITEBYTECODE="1")
    command = [sys.executable, str(HERE / "python_host.py"), str(args.work), "--mode", "single",
               "--cleanup", str(args.cleanup), "--reserve", str(args.reserve), "--letters", "D",
               "--seconds", str(args.seconds), "--first-day", str(FIRST_LIVE_DAY),
               "--seed", str(args.seed)]
    return subprocess.Popen(command, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)


def wait_for(process, seconds: float) -> int:
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return judge.HOST_HUNG


def record(args, volume: Volume) -> dict:
    root = volume.root
    history_days = write_history(root, args.cleanup)
    sync_volume(root)
    facts = {"fs": args.fs, "host": args.host,
             "build": "windows" if args.wine_prefix else "native",
             "handsOutDrives": args.host == "python",
             "cleanupMB": args.cleanup, "reserveMB": args.reserve,
             "tickSeconds": 2, "seconds": args.seconds, "volumeMB": args.size,
             "historyDays": history_days, "startFreeMB": free_mb(root)}
    sampler = Sampler(root, args.work)
    sampler.sample()
    sampler.start()
    server = wineserver_pid(args.wine_prefix) if args.wine_prefix else None
    server_cpu = cpu_seconds(server) if server else 0.0
    with open(args.work / "host.out", "w") as out, open(args.work / "host.err", "w") as err:
        if args.host == "watch":
            host = start_watch(args, root, out, err)
            sampler.host_pid, sampler.host_since = host.pid, time.time()
            try:
                segments.Recorder(args.work, lambda: str(root), FIRST_LIVE_DAY,
                                  args.seed).record(args.seconds)
            except BaseException:
                host.kill()  # the volume goes with the run: nothing may hold it
                host.wait()
                raise
        else:
            host = start_python_host(args, root, out, err)
            sampler.host_pid, sampler.host_since = host.pid, time.time()
        facts["hostExit"] = wait_for(host, args.seconds + 120)
    sampler.stop()
    if server:
        facts["wineserverCpuSeconds"] = cpu_seconds(server) - server_cpu
    sync_volume(root)
    facts["endFreeMB"] = free_mb(root)
    facts["hostCpuSeconds"] = sampler.host_cpu
    facts["hostSeconds"] = (sampler.host_until or time.time()) - sampler.host_since
    (args.work / "final.json").write_text(json.dumps(
        {"files": {path: list(sizes) for path, sizes in stored_files(root).items()}}))
    return facts


def main() -> int:
    args = parse_args()
    enter_namespace()
    for name in ("work", "tool", "wine_prefix", "library", "binding", "volumes_script"):
        if getattr(args, name) is not None:
            setattr(args, name, getattr(args, name).resolve())
    subprocess.run(["rm", "-rf", "--one-file-system", str(args.work)], check=True)
    args.work.mkdir(parents=True)
    with Volume(args) as volume:
        facts = record(args, volume)
    (args.work / "run.json").write_text(json.dumps(facts, indent=1) + "\n")
    verdict = judge.judge(args.work)
    print(verdict.report())
    return 0 if verdict.passed else 1


if __name__ == "__main__":
    sys.exit(main())
