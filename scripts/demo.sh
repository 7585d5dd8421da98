#!/usr/bin/env bash
# The main job: builds the library and the recorder simulation (diskspace-soak, which loads
# the library as a host does), natively and for Windows, puts small real volumes in place
# and runs the simulation on them, in single-disk mode and then in per-key mode, each
# ending with its verdict.
#
# Natively the volumes are loop-mounted ext4 images, which the library finds as drives by
# itself; mounting them needs root, and without it they are plain directories that a drive
# map (DISKSPACE_DRIVES) names as drives X and Y. Under Wine they are tmpfs volumes mapped
# as drives D and E of a private prefix; where this machine does not let us mount, they are
# plain directories mapped as drives. Plain directories share one file system's free space,
# and the simulation scales its thresholds to it. Either way the output says so.
#
# After the native run, the operator's view of what it left: `diskspace status` on its
# volumes, then `diskspace watch --json` purging them back above a raised cleanup threshold
# with its metrics file, and `diskspace report` drawing that watch: the picture goes to
# demo-report.svg in the build root.
#
# Build folders go under build/ (or under $DISKSPACE_BUILD_ROOT when set). The exit code
# is 0 when every verdict holds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
root=${DISKSPACE_BUILD_ROOT:-build}
echo "== building the library and the simulation (native and Windows) in $root/" >&2
cmake -S . -B "$root/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/native" -j "$jobs" --target diskspace_soak diskspace_tool >/dev/null
cmake -S . -B "$root/windows" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" >/dev/null
cmake --build "$root/windows" -j "$jobs" --target diskspace_soak >/dev/null

case $root in /*) ;; *) root=$PWD/$root ;; esac  # the volumes' paths must be absolute
volumes=$root/demo-volumes
prefix=$root/demo-wine
cleanup() {
  bash scripts/volumes.sh teardown "$volumes/native" >/dev/null 2>&1 || true
  bash scripts/volumes.sh teardown "$volumes/wine" --wine "$prefix" >/dev/null 2>&1 || true
}
trap cleanup EXIT

verdicts=()
run_demo() {  # name command...
  local name=$1; shift
  set +e
  "$@"
  local status=$?
  set -e
  case $status in
    0) verdicts+=("$name: PASSED") ;;
    3) verdicts+=("$name: could not run here") ;;
    *) verdicts+=("$name: FAILED (exit code $status)") ;;
  esac
}

# The drive map that names every volume of a listing as the drive of its listed letter.
drive_map_of() {  # listing
  local letter kind mb path map=
  while read -r letter kind mb path; do
    map+="${map:+;}$letter=$path"
  done < "$1"
  echo "$map"
}

echo
echo "== native build: two loop-mounted ext4 volumes of 64 MB"
bash scripts/volumes.sh setup "$volumes/native" X:ext4:64 Y:ext4:64 >/dev/null
if grep -q ' dir ' "$volumes/native/volumes.txt"; then
  map=$(drive_map_of "$volumes/native/volumes.txt")
  echo "   this machine does not let us mount (mounting needs root): X and Y are plain"
  echo "   directories that a drive map names as drives, DISKSPACE_DRIVES='$map';"
  echo "   they share their file system's free space, and the simulation scales its"
  echo "   thresholds to it"
  run_demo native env DISKSPACE_DRIVES="$map" \
    "$root/native/bin/diskspace-soak" --volumes "$volumes/native/volumes.txt"
else
  run_demo native "$root/native/bin/diskspace-soak" --volumes "$volumes/native/volumes.txt"
fi

# The operator's view: what the native run left, a watch that purges it back above a cleanup
# threshold raised by 20 MB, its metrics and its picture.
operator_view() {
  local map tool flag=Data\(Server@demo- cleanup
  map=$(drive_map_of "$volumes/native/volumes.txt")
  tool=$root/native/bin/diskspace
  cleanup=$(DISKSPACE_DRIVES="$map" "$tool" status --json --root "$flag" X Y | python3 -c '
import json, sys
drives = json.load(sys.stdin)["drives"]
print(max(d.get("freeBytes", 0) for d in drives) // 2**20 + 20)')
  DISKSPACE_DRIVES="$map" "$tool" status --root "$flag" --cleanup "$cleanup" --reserve 4 \
    --expect-days 5 X Y
  echo "   watch, per-key manager, cleanup threshold $cleanup MB, for 14 s:"
  DISKSPACE_DRIVES="$map" "$tool" watch --json --mode per-key --cleanup "$cleanup" --reserve 4 \
    --root "$flag" --status-interval 2 --expect-days 5 --seconds 14 \
    --metrics-file "$root/demo-metrics.prom" X Y > "$root/demo-watch.log"
  grep '"event":"purged"' "$root/demo-watch.log" | sed 's/^/   /' | cut -c1-150
  "$tool" report --svg "$root/demo-report.svg" --title "diskspace watch: the demo's ext4 volumes" \
    "$root/demo-watch.log"
  echo "   the picture: $root/demo-report.svg; the metrics: $root/demo-metrics.prom"
}

echo
echo "== the operator's view of the native run"
run_demo "operator's view" operator_view

echo
echo "== Windows DLL under Wine: two tmpfs volumes of 64 MB as drives D and E"
bash scripts/volumes.sh setup "$volumes/wine" --wine "$prefix" D:tmpfs:64 E:tmpfs:64 >/dev/null
if grep -q ' dir ' "$volumes/wine/volumes.txt"; then
  echo "   this machine does not let us mount: D and E are plain directories mapped as drives,"
  echo "   and the simulation scales its thresholds to their free space"
fi
run_demo wine env WINEPREFIX="$prefix" bash scripts/wine-run.sh \
  "$root/windows/bin/diskspace-soak.exe" --volumes "Z:$volumes/wine/volumes.txt"

echo
echo "== verdicts"
status=0
for verdict in "${verdicts[@]}"; do
  echo "   $verdict"
  case $verdict in *FAILED*) status=1 ;; esac
done
exit $status
