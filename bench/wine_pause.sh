#!/usr/bin/env bash
# How long the 1 ms pauses of a removal last under Wine: bench/pause_figures.cpp, built for
# Windows in $root/bench-pause-windows and run in a private Wine prefix beside it; $root is
# build/ (or $DISKSPACE_BUILD_ROOT). Natively, scripts/bench.sh pause_figures.
#
#   bench/wine_pause.sh [PAUSES]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
root=${DISKSPACE_BUILD_ROOT:-build}
mkdir -p "$root"
root=$(cd "$root" && pwd)
folder=$root/bench-pause-windows
cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKSPACE_BUILD_TESTS=OFF \
  -DDISKSPACE_BUILD_BENCHMARKS=ON -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" >/dev/null
cmake --build "$folder" -j "$(nproc)" --target pause_figures >/dev/null

export WINEPREFIX=$folder/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
echo "Platform::Pause(1) under $(wine --version)"
wine "$folder/bin/pause_figures.exe" "$@"
