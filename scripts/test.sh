#!/usr/bin/env bash
# Builds everything and runs every suite: natively, under AddressSanitizer with
# UndefinedBehaviorSanitizer, under ThreadSanitizer, the 32-bit Windows DLL with its suites
# under Wine, and the fuzz targets for a short fixed time. Installs what it needs first.
# Build folders go under build/ (or under $DISKSPACE_BUILD_ROOT when set).
#
#   scripts/test.sh            everything
#   scripts/test.sh native     one configuration: native asan tsan windows fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
root=${DISKSPACE_BUILD_ROOT:-build}
configs=("$@")
[ ${#configs[@]} -eq 0 ] && configs=(native asan tsan windows fuzz)

configure() {  # name cmake-args...
  local name=$1; shift
  cmake -S . -B "$root/$name" -DDISKSPACE_WERROR=ON "$@" >/dev/null
}

run_config() {
  local name=$1
  case $name in
    native) configure native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKSPACE_BUILD_BENCHMARKS=ON ;;
    asan) configure asan -DCMAKE_BUILD_TYPE=Debug -DDISKSPACE_SANITIZE=address,undefined ;;
    tsan) configure tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDISKSPACE_SANITIZE=thread ;;
    windows) configure windows -DCMAKE_BUILD_TYPE=RelWithDebInfo \
               -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" ;;
    fuzz) configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
            -DCMAKE_CXX_COMPILER=clang++ -DDISKSPACE_BUILD_TESTS=OFF -DDISKSPACE_BUILD_FUZZERS=ON ;;
    *) echo "unknown configuration: $name" >&2; return 2 ;;
  esac
  echo "== $name: build" >&2
  cmake --build "$root/$name" -j "$jobs"
  echo "== $name: test" >&2
  (cd "$root/$name" && ctest --output-on-failure -j "$jobs")
}

for config in "${configs[@]}"; do
  run_config "$config"
done
echo "== all suites passed: ${configs[*]}" >&2
