#!/usr/bin/env bash
# Builds the native benchmarks and runs them one after another, each printing its own
# figures. Their trees go to a tmpfs mounted for the run (a plain temporary directory when
# mounting is not allowed, which is said, since the figures then depend on the disk).
# The build folder is bench/ under build/ (or under $DISKSPACE_BUILD_ROOT when set).
#
#   scripts/bench.sh                 every benchmark
#   scripts/bench.sh NAME...         only these (names from the list below)
#   scripts/bench.sh NAME -- ARGS    extra arguments for the benchmark programs
set -euo pipefail
cd "$(dirname "$0")/.."

# Every mount of the run (the tmpfs, the loop volumes) goes in a mount namespace of its own,
# so that none of them reaches the machine's mounts, and all of them go with the run.
if [ "$(id -u)" = 0 ] && [ -z "${DISKSPACE_BENCH_NAMESPACE:-}" ] && command -v unshare >/dev/null &&
   unshare -m --propagation private true 2>/dev/null; then
  DISKSPACE_BENCH_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$@"
fi

# Every benchmark program, in the order they run. A new one is added here and in
# bench/CMakeLists.txt.
all_benchmarks=(
  tree_removal_bench
  scan_bench
  manager_bench
  path_bench
  manager_figures
  flush_figures
  status_figures
  pause_figures
)

selected=()
extra=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; extra=("$@"); break; fi
  selected+=("$1"); shift
done
[ ${#selected[@]} -eq 0 ] && selected=("${all_benchmarks[@]}")
for name in "${selected[@]}"; do
  printf '%s\n' "${all_benchmarks[@]}" | grep -qx "$name" || { echo "bench.sh: unknown benchmark $name" >&2; exit 2; }
done

bash scripts/setup.sh bench
build=${DISKSPACE_BUILD_ROOT:-build}/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKSPACE_BUILD_TESTS=OFF \
  -DDISKSPACE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${selected[@]}" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/diskspace-bench.XXXXXX")
mounted=no
volumes=()
cleanup() {
  for volume in ${volumes[@]+"${volumes[@]}"}; do umount "$volume" 2>/dev/null; done
  rm -rf "$build/flush-volumes" "$build/scan-volume" "$build/scan-volume.img" "$build/tree-volumes"
  [ "$mounted" = yes ] && umount "$scratch" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=3g,nr_inodes=2m tmpfs "$scratch" 2>/dev/null; then
  mounted=yes
  echo "bench.sh: trees on a tmpfs at $scratch" >&2
else
  echo "bench.sh: could not mount a tmpfs; trees in the plain directory $scratch instead" >&2
fi

# flush_figures writes next to a flush on real file systems: loop volumes of ext4 and btrfs
# whose images lie on the disk, not on the tmpfs.
flush_volumes=
if printf '%s\n' "${selected[@]}" | grep -qx flush_figures && [ "$(id -u)" = 0 ]; then
  mkdir -p "$build/flush-volumes"
  for kind in ext4 btrfs; do
    image=$build/flush-volumes/$kind.img point=$build/flush-volumes/$kind
    mkdir -p "$point"
    rm -f "$image" && truncate -s 256M "$image"
    case $kind in
      ext4) mkfs.ext4 -q -F -m 0 "$image" ;;
      btrfs) mkfs.btrfs -q -f "$image" ;;
    esac >/dev/null 2>&1
    if mount -o loop "$image" "$point" 2>/dev/null; then
      volumes+=("$point")
      flush_volumes+=${flush_volumes:+,}$kind=$point
    fi
  done
fi

# scan_bench measures an ext4 volume beside the tmpfs: a loop volume on the disk with 1 KB
# blocks and inodes enough for its largest tree (80,000 days, each with a file or a
# sub-directory).
scan_ext4=
if printf '%s\n' "${selected[@]}" | grep -qx scan_bench && [ "$(id -u)" = 0 ]; then
  image=$build/scan-volume.img point=$build/scan-volume
  mkdir -p "$point"
  rm -f "$image" && truncate -s 512M "$image"
  if mkfs.ext4 -q -F -m 0 -b 1024 -N 262144 "$image" >/dev/null 2>&1 &&
     mount -o loop "$image" "$point" 2>/dev/null; then
    volumes+=("$point")
    scan_ext4=$point
  fi
fi

# tree_removal_bench compares removers on ext4 as well: a loop volume whose image lies on the
# disk, with inodes for its trees.
tree_ext4=
if printf '%s\n' "${selected[@]}" | grep -qx tree_removal_bench && [ "$(id -u)" = 0 ]; then
  mkdir -p "$build/tree-volumes/ext4"
  image=$build/tree-volumes/ext4.img
  rm -f "$image" && truncate -s 2G "$image"
  if mkfs.ext4 -q -F -N 400000 "$image" >/dev/null 2>&1 &&
     mount -o loop "$image" "$build/tree-volumes/ext4" 2>/dev/null; then
    volumes+=("$build/tree-volumes/ext4")
    tree_ext4=$build/tree-volumes/ext4
  fi
fi

for name in "${selected[@]}"; do
  echo "== $name"
  DISKSPACE_BENCH_DIR=$scratch DISKSPACE_FLUSH_VOLUMES=$flush_volumes DISKSPACE_SCAN_EXT4=$scan_ext4 \
    DISKSPACE_BENCH_EXT4=$tree_ext4 \
    "$build/bin/$name" ${extra[@]+"${extra[@]}"}
done
