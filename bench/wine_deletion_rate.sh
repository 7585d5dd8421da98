#!/usr/bin/env bash
# Deletions per second of DISK_DestoryDirectory under Wine: the DLL of this working tree
# beside the DLLs of other revisions, each built in a folder of its own, and beside a bare
# Win32 walk (FindFirstFileA, DeleteFileA and RemoveDirectoryA by path, no guard at all),
# removing identical trees on one tmpfs drive of a private Wine prefix, all taking turns in
# every round. Each removal is timed inside its host process, so Wine's start-up is left
# out; prints every round, then the median per contestant and its ratio to the bare walk
# (the median of the ratios within each round).
#
#   bench/wine_deletion_rate.sh [--directories N] [--files N] [--rounds N] [REVISION...]
#
# A REVISION (a commit) is built from `git archive` under $root/rev-<commit>/, the working
# tree in $root/bench-windows; $root is build/ (or $DISKSPACE_BUILD_ROOT). The trees lie on
# drive T, a tmpfs mounted for the run (a plain directory when mounting is not allowed,
# which the volume listing then says).
set -euo pipefail
cd "$(dirname "$0")/.."

directories=20 files=100 rounds=7
revisions=()
while [ $# -gt 0 ]; do
  case $1 in
    --directories) directories=$2; shift ;;
    --files) files=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    -*) echo "usage: bench/wine_deletion_rate.sh [--directories N] [--files N] [--rounds N]" \
          "[REVISION...]" >&2
        exit 2 ;;
    *) revisions+=("$1") ;;
  esac
  shift
done

bash scripts/setup.sh
root=${DISKSPACE_BUILD_ROOT:-build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
jobs=$(nproc)

# Builds the DLL of the sources in $1 into $2, and beside it the host that times a removal.
build() {
  local source=$1 folder=$2
  cmake -S "$source" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKSPACE_BUILD_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-i686.cmake" >/dev/null
  cmake --build "$folder" -j "$jobs" --target diskspace diskspace_import_library >/dev/null
  i686-w64-mingw32-gcc -O2 -Iinclude bench/tool_rmtree_direct.c -L"$folder/lib" -ldiskspace \
    -static-libgcc -o "$folder/bin/deletion_rate_host.exe"
}

# Each contestant: a name, the host program and its mode of removal.
names=(bare-walk working-tree) hosts=() modes=(bare remove)
build "$PWD" "$root/bench-windows"
hosts+=("$root/bench-windows/bin/deletion_rate_host.exe" "$root/bench-windows/bin/deletion_rate_host.exe")
for revision in "${revisions[@]}"; do
  commit=$(git rev-parse --short "$revision^{commit}")
  folder=$root/rev-$commit
  rm -rf "$folder/src"
  mkdir -p "$folder/src"
  git archive "$commit" | tar -x -C "$folder/src"
  build "$folder/src" "$folder/build"
  names+=("$commit") hosts+=("$folder/build/bin/deletion_rate_host.exe") modes+=(remove)
done

prefix=$root/deletion-rate-wine
volumes=$root/deletion-rate-volumes
trap 'bash scripts/volumes.sh teardown "$volumes" --wine "$prefix" >/dev/null 2>&1 || true' EXIT
bash scripts/volumes.sh setup "$volumes" --wine "$prefix" T:tmpfs:512 >&2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

total=$((directories * files))
echo "DISK_DestoryDirectory under Wine: $total files in $directories directories, $rounds rounds"
declare -A rates ratios
for ((round = 1; round <= rounds; ++round)); do
  line="  round $round:"
  declare -A this_round=()
  for ((k = 0; k < ${#hosts[@]}; ++k)); do
    i=$(((k + round) % ${#hosts[@]}))  # each contestant goes first in turn
    tree="T:\\tree-$round-$i"
    wine "${hosts[$i]}" make "$tree" "$directories" "$files" 4096
    out=$(wine "${hosts[$i]}" "${modes[$i]}" "$tree")
    deleted=$(awk '{print $1}' <<<"$out") seconds=$(awk '{print $5}' <<<"$out")
    if [ "$deleted" != "$total" ]; then
      echo "wine_deletion_rate: ${names[$i]} deleted $deleted of $total files" >&2
      exit 1
    fi
    rate=$(echo "$total / $seconds" | bc -l)
    rates[$i]+="$rate "
    this_round[$i]=$rate
    line+=$(printf ' %s %.0f/s' "${names[$i]}" "$rate")
  done
  for ((i = 1; i < ${#hosts[@]}; ++i)); do
    ratios[$i]+="$(echo "${this_round[$i]} / ${this_round[0]}" | bc -l) "
  done
  echo "$line"
done
median() {
  tr ' ' '\n' | grep . | sort -g |
    awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'
}
for ((i = 0; i < ${#hosts[@]}; ++i)); do
  printf 'median %s: %.0f files deleted per second' "${names[$i]}" "$(median <<<"${rates[$i]}")"
  [ "$i" -gt 0 ] && printf ', %.2f x the bare walk' "$(median <<<"${ratios[$i]}")"
  printf '\n'
done
