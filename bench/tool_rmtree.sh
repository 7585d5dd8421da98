#!/usr/bin/env bash
# How much `diskspace rmtree` costs over calling DISK_DestoryDirectory directly: both remove
# identical trees, one after the other, several rounds; prints every time, the medians and
# their ratio (the tool's goal: within 5 %). Each side is a whole process, timed from the
# outside: the tool loads the library at run time, the direct host links it.
#
#   bench/tool_rmtree.sh [--wine] [--directories N] [--files N] [--rounds N]
#
# Natively the trees lie in /dev/shm (or $TMPDIR); with --wine the Windows build runs under
# a Wine prefix of its own and the trees lie in its C: drive. Builds go under build/ (or
# $DISKSPACE_BUILD_ROOT).
set -euo pipefail
cd "$(dirname "$0")/.."

wine=0 directories= files=100 rounds=9
while [ $# -gt 0 ]; do
  case $1 in
    --wine) wine=1 ;;
    --directories) directories=$2; shift ;;
    --files) files=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    *) echo "usage: bench/tool_rmtree.sh [--wine] [--directories N] [--files N] [--rounds N]" >&2; exit 2 ;;
  esac
  shift
done
# Wine deletes some 2000 files a second, natively tens of thousands: trees of a second or so.
[ -n "$directories" ] || directories=$([ $wine = 1 ] && echo 20 || echo 500)

root=${DISKSPACE_BUILD_ROOT:-build}
jobs=$(nproc)
if [ $wine = 1 ]; then
  build=$root/windows
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake >/dev/null
  cmake --build "$build" -j "$jobs" --target diskspace_tool diskspace_import_library >/dev/null
  direct=$build/bin/tool_rmtree_direct.exe
  i686-w64-mingw32-gcc -O2 -Iinclude bench/tool_rmtree_direct.c -L"$build/lib" -ldiskspace \
    -static-libgcc -o "$direct"
  tool=$build/bin/diskspace.exe
  export WINEPREFIX=$(realpath -m "$root")/bench-wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  trap 'wineserver -k 2>/dev/null || true' EXIT
  run() { wine "$@"; }
  host_base=$WINEPREFIX/drive_c/diskspace-bench
  base='C:\diskspace-bench'
  sep='\'
else
  build=$root/native
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" --target diskspace_tool >/dev/null
  direct=$build/bin/tool_rmtree_direct
  cc -O2 -Iinclude bench/tool_rmtree_direct.c -L"$build/lib" -ldiskspace \
    -Wl,-rpath,"$PWD/$build/lib" -o "$direct"
  tool=$build/bin/diskspace
  run() { "$@"; }
  scratch=${TMPDIR:-/dev/shm}
  [ -w "$scratch" ] || scratch=/tmp
  host_base=$scratch/diskspace-bench-$$
  base=$host_base
  sep=/
  trap 'rm -rf "$host_base"' EXIT
fi
mkdir -p "$host_base"

now() { date +%s.%N; }
# Makes the tree, then times one removal command; prints the seconds.
timed_removal() {  # name command...
  local name=$1; shift
  local tree="$base$sep$name"
  run "$direct" make "$tree" "$directories" "$files" 4096 || exit 1
  local start end
  start=$(now)
  run "$@" "$tree" >/dev/null
  end=$(now)
  [ ! -e "$host_base/$name" ] || { echo "tool_rmtree: $tree was not removed" >&2; exit 1; }
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

echo "rmtree of $((directories * files)) files in $directories directories, $rounds rounds" \
     "($([ $wine = 1 ] && echo "Windows build under Wine" || echo native))"
tool_times=() direct_times=()
for ((i = 1; i <= rounds; ++i)); do
  # Alternate which goes first, so that neither always meets a warmer cache.
  if ((i % 2)); then
    t=$(timed_removal tool "$tool" rmtree) && d=$(timed_removal direct "$direct" remove)
  else
    d=$(timed_removal direct "$direct" remove) && t=$(timed_removal tool "$tool" rmtree)
  fi
  tool_times+=("$t") direct_times+=("$d")
  printf '  round %d: diskspace rmtree %.3f s, DISK_DestoryDirectory %.3f s\n' "$i" "$t" "$d"
done
tm=$(printf '%s\n' "${tool_times[@]}" | median)
dm=$(printf '%s\n' "${direct_times[@]}" | median)
printf 'median: diskspace rmtree %.3f s, direct %.3f s; ratio %.3f (%+.1f %%)\n' \
  "$tm" "$dm" "$(echo "$tm / $dm" | bc -l)" "$(echo "($tm / $dm - 1) * 100" | bc -l)"
