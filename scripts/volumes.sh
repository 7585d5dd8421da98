#!/usr/bin/env bash
# Sets up and tears down small real volumes for the tests and the demonstration.
#
#   volumes.sh setup DIR [--wine PREFIX] VOLUME...  VOLUME is LETTER:KIND:MB,
#                                                   KIND tmpfs|ext4|xfs|btrfs|exfat|ntfs|fat
#   volumes.sh teardown DIR [--wine PREFIX]
#
# Each volume is mounted at DIR/<letter>: tmpfs; a loop-mounted image of ext4, xfs or btrfs
# (xfs needs 300 MB at least, btrfs 110 MB); or an image on a loop device served through FUSE,
# as this kernel has no driver of its own for them: exFAT by exfat-fuse, NTFS by ntfs-3g (both
# "fuseblk", which discovery takes for a local disk) and FAT by fusefat ("fuse.fusefat").
# Where this machine does not let us mount, the volume is a plain directory instead and is
# listed as kind "dir". DIR/volumes.txt lists "LETTER KIND MB PATH" per volume for the tests.
# With --wine, the letters are also mapped as drives of that Wine prefix, created if needed.
# Teardown unmounts every volume below DIR, which ends the FUSE servers, and frees the loop
# devices.
set -u

die() { echo "volumes.sh: $*" >&2; exit 1; }

unmount_below() {
  local dir=$1
  [ -d "$dir" ] || return 0
  # Deepest first, so that nested mounts go before their parents.
  awk -v d="$(cd "$dir" && pwd -P)/" 'index($2, d) == 1 {print $2}' /proc/self/mounts |
    sort -r | while read -r point; do umount "$point" 2>/dev/null || umount -l "$point"; done
}

make_file_system() {  # kind image
  case $1 in
    ext4) mkfs.ext4 -q -F -m 0 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" ;;
    exfat) mkfs.exfat "$2" ;;
    ntfs) mkntfs -q -F -f "$2" ;;
    fat) mkfs.fat "$2" ;;
  esac >/dev/null 2>&1
}

# Serves the file system on `image` through FUSE at `path`, from a loop device that goes by
# itself once the FUSE server lets go of it (exfat-fuse wants a block device).
mount_fuse() {  # kind image path
  local device status
  device=$(losetup -f --show "$2" 2>/dev/null) || return 1
  case $1 in
    exfat) mount.exfat-fuse "$device" "$3" ;;
    ntfs) ntfs-3g "$device" "$3" ;;
    fat) fusefat -o rw+ "$device" "$3" ;;
  esac >/dev/null 2>&1
  status=$?
  losetup -d "$device" 2>/dev/null  # while mounted: detached once the server closes it
  return $status
}

# btrfs shows what was written, and returns what was deleted, only at its next commit; the
# soak tests run for less than its default interval of 30 s, so their volumes commit every
# 5 s. The native build flushes the volume itself, whatever the interval; the Windows build,
# which cannot under Wine, waits for the commit.
mount_options() {  # kind
  [ "$1" = btrfs ] && echo ",commit=5"
}

mount_volume() {  # kind size path -> prints the kind it got
  local kind=$1 size=$2 path=$3
  mkdir -p "$path"
  if [ "$(id -u)" = 0 ]; then
    case $kind in
      tmpfs)
        mount -t tmpfs -o "size=${size}m" tmpfs "$path" 2>/dev/null && { echo tmpfs; return; } ;;
      ext4|xfs|btrfs)
        local image="$path.img"
        rm -f "$image"
        truncate -s "${size}M" "$image" && make_file_system "$kind" "$image" &&
          mount -o "loop$(mount_options "$kind")" "$image" "$path" 2>/dev/null &&
          { echo "$kind"; return; } ;;
      exfat|ntfs|fat)
        local image="$path.img"
        rm -f "$image"
        [ -e /dev/fuse ] && truncate -s "${size}M" "$image" && make_file_system "$kind" "$image" &&
          mount_fuse "$kind" "$image" "$path" && { echo "$kind"; return; } ;;
    esac
  fi
  echo dir
}

start_wine_prefix() {
  local prefix=$1
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || die "wineboot failed for $prefix"
  fi
  wineserver -k 2>/dev/null || true
}

setup() {
  local dir=$1; shift
  local prefix=
  if [ "${1:-}" = --wine ]; then prefix=$2; shift 2; fi
  teardown "$dir" ${prefix:+--wine "$prefix"}
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd -P)
  [ -n "$prefix" ] && start_wine_prefix "$prefix"
  : > "$dir/volumes.txt"
  local volume letter kind size path got mb
  for volume in "$@"; do
    IFS=: read -r letter kind size <<<"$volume"
    path="$dir/$(echo "$letter" | tr 'A-Z' 'a-z')"
    got=$(mount_volume "$kind" "$size" "$path")
    mb=$size; [ "$got" = dir ] && mb=0
    echo "$letter $got $mb $path" >> "$dir/volumes.txt"
    if [ -n "$prefix" ]; then
      ln -sfn "$path" "$prefix/dosdevices/$(echo "$letter" | tr 'A-Z' 'a-z'):"
    fi
  done
  # Wine reads its drive links when its server starts; one server for all the tests saves
  # each of them the start-up, and teardown ends it.
  if [ -n "$prefix" ]; then
    wineserver -k 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    # Wine's own services start with the first program; start them here, detached from
    # every test's output, or ctest would wait for them to close it.
    wine wineboot </dev/null >/dev/null 2>&1 || true
  fi
  cat "$dir/volumes.txt"
}

teardown() {
  local dir=$1; shift
  local prefix=
  if [ "${1:-}" = --wine ]; then prefix=$2; shift 2; fi
  if [ -n "$prefix" ] && [ -d "$prefix/dosdevices" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    if [ -f "$dir/volumes.txt" ]; then
      while read -r letter _; do
        rm -f "$prefix/dosdevices/$(echo "$letter" | tr 'A-Z' 'a-z'):"
      done < "$dir/volumes.txt"
    fi
  fi
  unmount_below "$dir"
  rm -rf "$dir"
}

case "${1:-}" in
  setup) shift; [ $# -ge 1 ] || die "setup needs DIR"; setup "$@" ;;
  teardown) shift; [ $# -ge 1 ] || die "teardown needs DIR"; teardown "$@" ;;
  *) die "usage: volumes.sh setup|teardown DIR [--wine PREFIX] [LETTER:KIND:MB ...]" ;;
esac
