"""Runs the commands of the README and of docs/ as they are written, as a new user would on a
fresh machine, and checks that each step did what the documents say.

    docs_test.py native|windows SOURCE WORK

The commands are the code blocks that follow a marker `<!-- docs-test: NAME -->` in the
documents, so a changed document is what is tested. They run, one block after another and
in the documents' order, in a copy of the repository (the files git knows, as a clone has
them) inside a private mount namespace, where `/usr`, `/etc`, `/var` and `/opt` are overlays
on scratch layers and `/run` an empty tmpfs: `cmake --install --prefix /opt/...` and
`apt install ./...deb` happen for real, and the machine sees none of it. We run as root, so
`sudo` is the command itself where it is not installed, and `sudoedit` runs the test's
editor, which points the example configuration's drives at two scratch folders. Lines that
need systemd as PID 1 (`systemctl`, `journalctl`) are printed as skipped. A block marked
`service-foreground` runs until it has logged its start, then gets SIGTERM, as the service's
stop does, and must stop cleanly.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

DOCUMENTS = ["README.md", "docs/service.md", "docs/tool.md"]
# The blocks each scenario runs, in this order; every one must be in the documents.
SCENARIOS = {
    "native": ["install-native", "debian", "service-setup", "service", "service-foreground",
               "status", "python-pip"],
    "windows": ["install-windows"],
}
MARKER = re.compile(r"^<!-- docs-test: ([a-z-]+) -->\n", re.M)
NEEDS_SYSTEMD = ("systemctl", "journalctl")


def blocks_of(text):
    """(name, [command lines]) for each marked block: fenced or indented by four blanks."""
    for marker in MARKER.finditer(text):
        rest = text[marker.end():]
        if rest.startswith("```"):
            body = rest.split("\n", 1)[1].split("```", 1)[0].splitlines()
        else:
            body = []
            for line in rest.splitlines():
                if not line.startswith("    "):
                    break
                body.append(line[4:])
        yield marker.group(1), [line for line in body if line.strip()]


def documented_blocks(source):
    found = {}
    for document in DOCUMENTS:
        for name, lines in blocks_of((source / document).read_text()):
            found.setdefault(name, []).append((document, lines))
    return found


def copy_repository(source, copy):
    """The files of a clone: those git tracks or would track, as they are now."""
    listing = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "-co",
                              "--exclude-standard"], capture_output=True)
    if listing.returncode != 0:
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns("build", ".git"))
        return
    for name in listing.stdout.decode().split("\0"):
        path = source / name
        if name and path.is_file() and not name.startswith("build/"):
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, copy / name, follow_symlinks=False)


def needs_systemd(line):
    words = shlex.split(line, comments=True)
    while words and words[0] == "sudo":
        words = words[1:]
    return bool(words) and words[0] in NEEDS_SYSTEMD


def script_of(name, document, lines):
    out = [f"echo '== {document}: {name}'"]
    for line in lines:
        if needs_systemd(line):
            out.append(f"echo {shlex.quote('skipped (needs systemd as PID 1): ' + line)}")
        elif name == "service-foreground":
            out.append(f"echo {shlex.quote('$ ' + line)}; foreground {shlex.quote(line)}")
        else:
            out.append(f"echo {shlex.quote('$ ' + line)}")
            out.append(line)
    return out


# Inside the namespace: the overlays, sudo and sudoedit where they are missing, and the run of
# a foreground service. $1 is the scratch folder.
PRELUDE = r"""
set -euo pipefail
work=$1
mount -t tmpfs -o size=2g layers "$work/layers"
for dir in usr etc var opt; do
  mkdir -p "$work/layers/$dir-upper" "$work/layers/$dir-work" "/$dir"
  mount -t overlay overlay \
    -o "lowerdir=/$dir,upperdir=$work/layers/$dir-upper,workdir=$work/layers/$dir-work" "/$dir"
done
mount -t tmpfs run /run
command -v sudo >/dev/null || sudo() { "$@"; }
command -v sudoedit >/dev/null || sudoedit() { local f; for f; do "$SUDO_EDITOR" "$f"; done; }
foreground() {  # command line: runs until its start event, then SIGTERM; must stop cleanly
  local log=$work/foreground.log pid
  bash -c "$1" >"$log" 2>&1 & pid=$!
  for _ in $(seq 300); do
    grep -q '"event":"start"' "$log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM $pid 2>/dev/null || true
  local status=0; wait $pid || status=$?
  cat "$log"
  [ $status = 0 ] && grep -q '"event":"stop"' "$log" ||
    { echo "docs_test: '$1' did not run and stop cleanly (exit code $status)"; return 1; }
}
cd "$work/repository"
"""

CHECKS = {
    "native": r"""
echo '== what the documents promise'
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for f in include/diskspace.h include/diskspace_data_layout.h lib/$triplet/libdiskspace.so.1 \
         lib/$triplet/pkgconfig/diskspace.pc lib/$triplet/cmake/diskspace/diskspaceConfig.cmake \
         share/man/man1/diskspace.1.gz share/man/man5/diskspace-watch.conf.5.gz \
         share/man/man8/diskspace-watch.8.gz share/bash-completion/completions/diskspace \
         lib/systemd/system/diskspace-watch@.service; do
  [ -e "/opt/diskspace/$f" ] || { echo "docs_test: cmake --install left out $f"; exit 1; }
done
/opt/diskspace/bin/diskspace --version
for p in libdiskspace1 libdiskspace-dev diskspace-tools python3-diskspace; do
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' $p | grep ' install ok installed$'
done
man -w diskspace diskspace-watch.conf diskspace-drives diskspace-watch diskspace-watch-generator
/usr/bin/diskspace --version
/usr/bin/python3 -c 'import diskspace; print("apt install: import diskspace works")'
~/venv/bin/python -c 'import diskspace; print("pip install: import diskspace works")'
echo 'docs_test: every documented step ran'
""",
    "windows": r"""
echo '== what the documents promise'
for f in bin/diskspace.dll bin/diskspace.exe lib/libdiskspace.dll.a lib/diskspace.lib \
         include/diskspace.h lib/pkgconfig/diskspace.pc; do
  [ -e "/opt/diskspace-win32/$f" ] || { echo "docs_test: cmake --install left out $f"; exit 1; }
done
ls build/win32/release/*.zip
echo 'docs_test: every documented step ran'
""",
}


def main():
    scenario, source, work = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3]).resolve()
    if os.geteuid() != 0:
        print("docs_test: overlay mounts in a namespace of its own need root; skipped")
        return 77
    found = documented_blocks(source)
    missing = [name for name in SCENARIOS[scenario] if name not in found]
    if missing:
        print(f"docs_test: the documents have no block marked {missing}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    for folder in ("repository", "layers", "home", "rec1", "rec2"):
        (work / folder).mkdir(parents=True)
    copy_repository(source, work / "repository")
    editor = work / "edit-config"
    editor.write_text("#!/bin/sh\n# The operator's edit: the drives are two scratch folders.\n"
                      f"sed -i 's|^drives = .*|drives = D={work}/rec1;E={work}/rec2|' \"$1\"\n")
    editor.chmod(0o755)

    script = [PRELUDE]
    for name in SCENARIOS[scenario]:
        for document, lines in found[name]:
            script += script_of(name, document, lines)
    script.append(CHECKS[scenario])
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("DISKSPACE_") and k not in ("PYTHONPATH", "VIRTUAL_ENV")}
    # A fresh user's shell: its own home; `nproc` (which the documents use for -j) gives this
    # suite's share of the machine.
    env.update(HOME=str(work / "home"), SUDO_EDITOR=str(editor), OMP_THREAD_LIMIT="6",
               DEBIAN_FRONTEND="noninteractive")
    run = subprocess.run(["unshare", "--mount", "--propagation", "private", "bash", "-c",
                          "\n".join(script), "docs", str(work)],
                         env=env, stdin=subprocess.DEVNULL, timeout=1500)
    if run.returncode == 0:
        shutil.rmtree(work, ignore_errors=True)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
