#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, and nothing that is there
# already: compilers, CMake, GoogleTest and Google Benchmark sources, clang with libFuzzer,
# lld (the MSVC-style import library), the mingw-w64 cross compiler (posix threads), 32-bit
# Wine, the tools that make the test volumes (ext4, xfs, btrfs; exFAT, NTFS and FAT with
# their FUSE servers), what the Debian packages, the service and the Python binding are made
# and tested with (dpkg-dev, lintian, systemd-analyze, strace, Debian's Python with pytest,
# mypy, setuptools, pip and venv), what the operator's view is checked with (Prometheus with
# promtool, node_exporter, librsvg's rsvg-convert), the recorder suite's writer (ffmpeg), and
# what the manual pages are built and checked with (scdoc, mandoc, man-db). Safe to run again.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libbenchmark-dev
  clang lld
  g++-mingw-w64-i686-posix
  wine wine32:i386
  e2fsprogs xfsprogs btrfs-progs util-linux mount
  fuse3 exfat-fuse exfatprogs ntfs-3g fusefat dosfstools
  dpkg-dev file systemd strace lintian
  python3 python3-pytest python3-setuptools python3-wheel python3-pip python3-venv
  python3-mypy
  prometheus prometheus-node-exporter librsvg2-bin
  ffmpeg
  scdoc mandoc man-db
)
# `setup.sh bench`, as scripts/bench.sh calls it: the tree removal benchmark's peers as well
# (Rust's compiler, for its remove_dir_all; any rustc on the PATH will do).
if [ "${1:-}" = bench ] && ! command -v rustc >/dev/null; then
  packages+=(rustc)
fi

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

updated=no
install_missing() {  # package...
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $updated = no ]; then
    as_root apt-get update -qq
    updated=yes
  fi
  as_root apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_missing "${packages[@]}"
# libFuzzer's and the sanitizers' runtime is packaged per clang release: the one of the
# clang installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install_missing "libclang-rt-${clang_major}-dev"
