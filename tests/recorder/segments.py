"""The recorder's writer: Debian's ffmpeg encodes a live test stream in real time and cuts it
into 2-s MPEG-TS segments, <root>/<data directory>/<day>/<HHMMSS>.ts, one simulated day
after another on a wall-clock schedule.

Where it writes comes from a function asked before each day and every second: the drive
root to write on, or None while the host has no drive for it. When the answer changes, the
segment of the moment is finished and the rest of the day goes to the new place; while
there is none, the recorder pauses. A segmenter that fails (no space, say) is started again
after a second, as a recording server would.

Every segmenter, day and pause is a JSON line of writer.jsonl; each segmenter's stderr and
its list of finished segments go to ffmpeg/NN.log and ffmpeg/NN.csv.
"""
import datetime
import json
import os
import random
import signal
import subprocess
import time
from pathlib import Path
from typing import Callable, List, Optional

DATA_DIRECTORY = "Data(Server@1"
SEGMENT_SECONDS = 2
BITRATE = "16M"  # mpeg2video, constant: 2 MB/s
POLL_SECONDS = 1.0

# A noisy test picture, so that the bitrate is spent on real picture data and not padding.
SOURCE = "testsrc2=size=704x576:rate=25,noise=alls=20:allf=t"


def day_name(index: int) -> str:
    """Day `index` of the simulated calendar: 0 is 2026-01-01."""
    return (datetime.date(2026, 1, 1) + datetime.timedelta(days=index)).isoformat()


def day_lengths(seed: int, count: int, shortest: int = 10, longest: int = 20) -> List[int]:
    """How many wall-clock seconds each simulated day lasts."""
    rng = random.Random(seed)
    return [rng.randint(shortest, longest) for _ in range(count)]


def ffmpeg_command(day_dir: Path, seconds: float, segment_list: Path) -> List[str]:
    return [
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "warning",
        "-re", "-f", "lavfi", "-i", SOURCE, "-t", f"{seconds:.2f}",
        "-c:v", "mpeg2video", "-g", "25", "-b:v", BITRATE, "-minrate", BITRATE,
        "-maxrate", BITRATE, "-bufsize", "4M",
        "-f", "segment", "-segment_time", str(SEGMENT_SECONDS), "-segment_format", "mpegts",
        "-reset_timestamps", "1", "-strftime", "1",
        "-segment_list", str(segment_list), "-segment_list_type", "csv",
        str(day_dir / "%H%M%S.ts"),
    ]


class Recorder:
    """Records days `first_day`, `first_day` + 1, ... for `seconds` of wall time."""

    def __init__(self, out: Path, drive: Callable[[], Optional[str]], first_day: int,
                 seed: int, make_dirs: Callable[[str], None] = None):
        self._out = out
        self._drive = drive
        self._first_day = first_day
        self._seed = seed
        self._make_dirs = make_dirs or (lambda path: os.makedirs(path, exist_ok=True))
        self._log = open(out / "writer.jsonl", "a", buffering=1)
        (out / "ffmpeg").mkdir(exist_ok=True)
        self._segmenters = 0

    def record(self, seconds: float) -> None:
        start = time.time()
        end = start + seconds
        day_start = start
        for offset, length in enumerate(day_lengths(self._seed, 1000)):
            if day_start >= end:
                break
            day_end = min(day_start + length, end)
            self._record_day(day_name(self._first_day + offset), day_start, day_end)
            day_start = day_end
        self._log.close()

    def _note(self, **event) -> None:
        self._log.write(json.dumps(event) + "\n")

    def _record_day(self, day: str, start: float, end: float) -> None:
        self._note(event="day", day=day, start=start, end=end)
        while time.time() < end - 0.5:
            root = self._drive()
            if root is None:
                self._pause_until_drive(end)
                continue
            self._segment(day, root, end)

    def _pause_until_drive(self, end: float) -> None:
        paused = time.time()
        while time.time() < end and self._drive() is None:
            time.sleep(POLL_SECONDS)
        self._note(event="pause", start=paused, end=time.time())

    @staticmethod
    def _ended(ffmpeg: subprocess.Popen) -> bool:
        try:
            ffmpeg.wait(timeout=POLL_SECONDS)
            return True
        except subprocess.TimeoutExpired:
            return False

    def _segment(self, day: str, root: str, end: float) -> None:
        """One segmenter until the day ends, the drive changes or ffmpeg fails."""
        self._segmenters += 1
        name = f"{self._segmenters:03d}"
        day_dir = Path(root) / DATA_DIRECTORY / day
        segment_list = self._out / "ffmpeg" / f"{name}.csv"
        log_path = self._out / "ffmpeg" / f"{name}.log"
        started = time.time()
        try:
            self._make_dirs(str(day_dir))
        except OSError as error:  # a full volume may refuse the day's directory too
            log_path.write_text(f"{day_dir}: {error.strerror}\n")
            self._note(event="segmenter", name=name, day=day, root=root, start=started,
                       end=time.time(), exit=-1, switched=False)
            time.sleep(1)
            return
        with open(log_path, "w") as log:
            ffmpeg = subprocess.Popen(ffmpeg_command(day_dir, end - started, segment_list),
                                      stdin=subprocess.DEVNULL, stdout=log, stderr=log)
            switched = False
            while not self._ended(ffmpeg):
                if self._drive() != root:
                    switched = True
                    ffmpeg.send_signal(signal.SIGINT)  # finishes the segment of the moment
                    ffmpeg.wait()
        self._note(event="segmenter", name=name, day=day, root=root, start=started,
                   end=time.time(), exit=ffmpeg.returncode, switched=switched)
        if ffmpeg.returncode != 0 and not switched:
            time.sleep(1)  # and never two segments of one name in the same second
