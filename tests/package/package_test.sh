#!/usr/bin/env bash
# package_test.sh BUILD WORK EXAMPLES CC [--toolchain FILE]
# Installs BUILD into WORK/prefix, builds the example host against it twice (CMake package
# config, then pkg-config) and runs both builds of it.
set -euo pipefail
build=$1 work=$2 examples=$3 cc=$4
toolchain=
if [ "${5:-}" = --toolchain ]; then toolchain=$6; fi

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

config_args=(-DCMAKE_PREFIX_PATH="$prefix")
[ -n "$toolchain" ] && config_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake -S "$examples" -B "$work/cmake-host" "${config_args[@]}" >/dev/null
cmake --build "$work/cmake-host" >/dev/null

# The library's directory: lib/, or lib/<triplet> on a multiarch system.
pc=$(find "$prefix" -name diskspace.pc) && [ -n "$pc" ] || { echo "no diskspace.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir diskspace)
read -r -a flags <<<"$(pkg-config --cflags --libs diskspace)"
mkdir -p "$work/pc-host"
if [ -n "$toolchain" ]; then
  "$cc" -std=c99 -Wall -Werror -static-libgcc -o "$work/pc-host/host.exe" "$examples/host.c" "${flags[@]}"
else
  "$cc" -std=c99 -Wall -Werror -o "$work/pc-host/host" "$examples/host.c" "${flags[@]}" \
    -Wl,-rpath,"$libdir"
fi

run() {  # dir program
  if [ -n "$toolchain" ]; then
    cp "$prefix/bin/diskspace.dll" "$1/"
    bash "$(dirname "$0")/../../scripts/wine-run.sh" "$1/$2.exe"
  else
    "$1/$2"
  fi
}
for host in cmake-host pc-host; do
  out=$(run "$work/$host" host)
  echo "$host: $out" | head -3
  grep -q '^fixed drives: ' <<<"$out" || { echo "$host did not run as expected"; exit 1; }
done
