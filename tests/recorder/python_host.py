"""A recording host on the Python binding: it runs the manager in its own process, asks
current_disk before each day and every second, and records there with ffmpeg (segments.py).

    python_host.py OUT --mode single|per-key --cleanup MB --reserve MB --letters D
                   --seconds N --first-day N --seed N

Its events go to stdout as JSON lines in the shape of `diskspace watch --json` (start, one
`deleted` per reported file, stop), with times in UTC; the writer's to OUT/writer.jsonl.
The drive map (DISKSPACE_DRIVES) and the library (DISKSPACE_LIBRARY) come from the
environment.
"""
import argparse
import datetime
import json
import sys
import threading
from pathlib import Path

import diskspace

import segments


def utc_now() -> str:
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


class EventLog:
    """JSON lines on stdout, from the host's thread and the library's worker thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self.deleted = 0

    def write(self, event: str, **fields) -> None:
        with self._lock:
            print(json.dumps({"event": event, "time": utc_now(), **fields}), flush=True)

    def on_delete(self, deleted: diskspace.DeletedFile) -> None:
        # As watch logs a file: the library's form of its path, and where it is for the host.
        self.deleted += 1
        self.write("deleted", path=deleted.library_path, file=str(deleted))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("out", type=Path)
    parser.add_argument("--mode", required=True)
    parser.add_argument("--cleanup", type=int, required=True)
    parser.add_argument("--reserve", type=int, required=True)
    parser.add_argument("--letters", required=True)
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--first-day", type=int, required=True)
    parser.add_argument("--seed", type=int, required=True)
    args = parser.parse_args()

    log = EventLog()
    with diskspace.Manager(args.mode, cleanup_mb=args.cleanup, reserve_mb=args.reserve,
                           letters=args.letters, on_delete=log.on_delete) as manager:
        key = manager.new_key()
        log.write("start", mode=args.mode, cleanupMB=args.cleanup, reserveMB=args.reserve,
                  sequence=manager.sequence)

        def drive():
            letter = manager.current_disk(key)
            return diskspace.drive_root(letter) if letter else None

        recorder = segments.Recorder(args.out, drive, args.first_day, args.seed,
                                     make_dirs=diskspace.make_dirs)
        recorder.record(args.seconds)
        manager.release_key(key)
    log.write("stop", deleted=log.deleted, callbackErrors=manager.callback_errors)
    return 0


if __name__ == "__main__":
    sys.exit(main())
