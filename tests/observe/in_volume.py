"""Run inside the mount namespace of a test volume: lays out the files of a test, then runs
its commands (printing their outcomes as JSON) or becomes its one long-running command."""
import json
import os
import subprocess
import sys
from pathlib import Path


def lay_out(mount: Path, layout: dict) -> None:
    for relative, size in layout.items():
        path = mount / relative
        if relative.endswith("/"):
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(b"r" * size)
    os.sync()


def expanded(argv, mount: Path):
    return [str(mount) if a == "@" else a.replace("@/", f"{mount}/") for a in argv]


def main() -> None:
    mode, mount, spec = sys.argv[1], Path(sys.argv[2]), json.loads(sys.argv[3])
    lay_out(mount, spec["layout"])
    if mode == "exec":
        argv = expanded(spec["exec"], mount)
        os.execvp(argv[0], argv)
    results = []
    for argv in spec["commands"]:
        run = subprocess.run(expanded(argv, mount), capture_output=True, text=True, timeout=120)
        results.append({"code": run.returncode, "out": run.stdout, "err": run.stderr})
    print(json.dumps({"mount": str(mount), "results": results}))


main()
