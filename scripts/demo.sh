#!/usr/bin/env bash
# The main job: builds the library and the host tool, natively and for Windows, puts small
# real volumes in place and shows what the library sees of them. Natively the volumes are
# loop-mounted ext4 images, which the library finds as drives by itself; under Wine they are
# tmpfs volumes mapped as drive letters of a private prefix. Where this machine does not
# let us mount, they are plain directories, and the output says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs" --target diskspace_tool
cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake >/dev/null
cmake --build build/windows -j "$jobs" --target diskspace_tool

volumes=$PWD/build/demo-volumes
prefix=$PWD/build/demo-wine
cleanup() {
  bash scripts/volumes.sh teardown "$volumes/native" >/dev/null 2>&1 || true
  bash scripts/volumes.sh teardown "$volumes/wine" --wine "$prefix" >/dev/null 2>&1 || true
}
trap cleanup EXIT

describe() {  # listing
  while read -r _ kind mb path; do
    if [ "$kind" = dir ]; then
      echo "  $path is a plain directory (this machine does not let us mount)"
    else
      echo "  $kind volume of $mb MB at $path"
    fi
  done < "$1"
}

echo
echo "== native: two loop-mounted ext4 volumes"
bash scripts/volumes.sh setup "$volumes/native" X:ext4:64 Y:ext4:96 >/dev/null
describe "$volumes/native/volumes.txt"
build/native/bin/diskspace drives

echo
echo "== Windows DLL under Wine: two tmpfs volumes as drives D and E"
bash scripts/volumes.sh setup "$volumes/wine" --wine "$prefix" D:tmpfs:64 E:tmpfs:96 >/dev/null
describe "$volumes/wine/volumes.txt"
WINEPREFIX=$prefix bash scripts/wine-run.sh build/windows/bin/diskspace.exe drives
