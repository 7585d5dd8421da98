#!/usr/bin/env bash
# deb_test.sh install BUILD WORK   makes the Debian packages of BUILD with CPack, checks their
#                                  names, versions and dependencies, and installs them with
#                                  dpkg -i into the scratch root WORK/root
# deb_test.sh host WORK EXAMPLES CC  builds the example host against the packages installed
#                                  there, with CMake and with pkg-config, and runs it
# deb_test.sh remove WORK          purges them again and checks that they left nothing behind
#
# The scratch root's dpkg database knows exactly the system's packages that ours depend on,
# as this machine has them, so that dpkg checks every dependency (versions included) without
# being forced, and nothing is installed on the machine itself. Maintainer scripts run
# outside a chroot with DPKG_ROOT set, as dpkg runs them for a root of another system.
set -euo pipefail

die() { echo "deb_test.sh: $*" >&2; exit 1; }
dpkg_root() { dpkg --root="$root" --force-script-chrootless "$@"; }

ours=(libdiskspace1 libdiskspace-dev diskspace-tools python3-diskspace)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch

# The names in a Depends field: "libc6 (>= 2.34), python3:any" -> libc6 python3
depended_on() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*//; s/|.*//; s/:any//; s/ //g' | grep -v '^$'; }

check_packages() {  # deb folder, version
  local debs=$1 version=$2 name deb depends
  for name in "${ours[@]}"; do
    deb=$(ls "$debs/${name}_${version}_"*.deb 2>/dev/null) || die "no package $name $version"
    [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || die "$deb is not $name"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "$name $version: Depends: $depends"
    case $name in
      libdiskspace1) grep -q 'libc6 (>=' <<<"$depends" || die "$name: no libc6 from dpkg-shlibdeps"
                     dpkg-deb -I "$deb" shlibs | grep -qx "libdiskspace 1 libdiskspace1 (>= $version)" ||
                       die "$name: no shlibs entry for libdiskspace.so.1" ;;
      libdiskspace-dev) grep -qx "libdiskspace1 (= $version)" <<<"$depends" || die "$name: $depends" ;;
      diskspace-tools) grep -q "libdiskspace1 (= $version)" <<<"$depends" &&
                       grep -q 'libstdc++6 (>=' <<<"$depends" || die "$name: $depends" ;;
      python3-diskspace) grep -qx "python3:any, libdiskspace1 (>= ${version%-*})" <<<"$depends" &&
                         [ "$(dpkg-deb -f "$deb" Architecture)" = all ] || die "$name: $depends" ;;
    esac
    dpkg-deb -f "$deb" Description | grep -q ';' && die "$name: a list separator in its description"
  done
  # Maintainer scripts only where they are needed: the ldconfig trigger for the library,
  # systemd for the tools, byte-compiling for the binding; none for the development files.
  local deb
  for control in postinst prerm postrm preinst config; do
    for deb in "$debs/libdiskspace1_${version}_"*.deb "$debs/libdiskspace-dev_${version}_"*.deb; do
      ! dpkg-deb -I "$deb" "$control" >/dev/null 2>&1 || die "$deb has a $control script"
    done
  done
  dpkg-deb -I "$debs/libdiskspace1_${version}_"*.deb triggers | grep -qx 'activate-noawait ldconfig' ||
    die "libdiskspace1 does not activate the ldconfig trigger"
  lint "$debs"
}

# lintian finds no error in the packages. The warnings that stay, each for its reason:
#   initial-upload-closes-no-bugs  the first changelog entry closes no Debian bug: the
#                                  packages are not uploaded to Debian's archive
lint() {  # deb folder
  command -v lintian >/dev/null || die "no lintian (scripts/setup.sh installs it)"
  local out unexpected
  out=$(lintian --allow-root "$1"/*.deb 2>&1) || true
  echo "$out" | sed 's/^/lintian: /'
  unexpected=$(grep -E '^[EW]: ' <<<"$out" | grep -v -e ' initial-upload-closes-no-bugs ' || true)
  [ -z "$unexpected" ] || die "lintian: $unexpected"
}

# A dpkg database in the scratch root that holds the system's own entries of the packages
# that ours depend on, each with an empty file list: it lends them, and nothing else.
seed_database() {  # debs...
  local db=$root/var/lib/dpkg name entry arch
  mkdir -p "$db/info" "$db/updates" "$db/triggers"
  : >"$db/status"; : >"$db/available"
  arch=$(dpkg --print-architecture)
  for name in $(for deb in "$@"; do depended_on "$deb"; done | sort -u); do
    [[ " ${ours[*]} " == *" $name "* ]] && continue
    entry=$(dpkg-query -s "$name:$arch" 2>/dev/null || dpkg-query -s "$name") ||
      die "this machine lacks $name, which the packages depend on"
    printf '%s\n\n' "$entry" >>"$db/status"
    : >"$db/info/$(dpkg-query -W -f='${binary:Package}' "$name:$arch" 2>/dev/null || echo "$name").list"
  done
}

install() {
  local build=$1
  work=$2; root=$work/root
  rm -rf "$work"; mkdir -p "$work/deb"
  local version
  version=$(cmake -L -N "$build" 2>/dev/null | sed -n 's/^DISKSPACE_DEB_RELEASE:STRING=//p')
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")-$version
  cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; die "cpack failed"; }
  check_packages "$work/deb" "$version"
  local debs=("$work/deb/"*.deb)
  seed_database "${debs[@]}"
  dpkg_root -i "${debs[@]}" >"$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log"; die "dpkg -i failed"; }
  for name in "${ours[@]}"; do
    dpkg-query --root="$root" -W -f='${Status}' "$name" | grep -qx 'install ok installed' ||
      die "$name is not installed"
  done
  for file in $libdir/libdiskspace.so.1 /usr/include/diskspace.h /usr/include/diskspace_data_layout.h \
              $libdir/pkgconfig/diskspace.pc \
              $libdir/cmake/diskspace/diskspaceConfig.cmake /usr/bin/diskspace \
              /usr/lib/systemd/system/diskspace-watch@.service \
              /usr/lib/systemd/system-generators/diskspace-watch-generator \
              /usr/lib/python3/dist-packages/diskspace/__init__.py \
              /usr/share/man/man1/diskspace.1.gz /usr/share/man/man5/diskspace-watch.conf.5.gz \
              /usr/share/man/man5/diskspace-drives.5.gz /usr/share/man/man8/diskspace-watch.8.gz \
              /usr/share/man/man8/diskspace-watch-generator.8.gz \
              /usr/share/bash-completion/completions/diskspace; do
    [ -e "$root$file" ] || die "$file is not installed"
  done
  for name in "${ours[@]}"; do
    for file in copyright changelog.Debian.gz; do
      [ -f "$root/usr/share/doc/$name/$file" ] || die "$name has no $file"
    done
  done
  [ -d "$root/etc/diskspace" ] && dpkg-query --root="$root" -S /etc/diskspace | grep -q '^diskspace-tools:' ||
    die "diskspace-tools does not own /etc/diskspace"
  local outside
  outside=$(for name in "${ours[@]}"; do dpkg-query --root="$root" -L "$name"; done |
            grep -v -e '^/usr$' -e '^/usr/' -e '^/\.$' -e '^/etc$' -e '^/etc/diskspace$' || true)
  [ -z "$outside" ] || die "files outside /usr and /etc/diskspace: $outside"
  local unit=$root/usr/lib/systemd/system/diskspace-watch@.service
  grep -qx 'ExecStart=/usr/bin/diskspace watch --json --config /etc/diskspace/watch-%i.conf' "$unit" ||
    die "the unit does not run /usr/bin/diskspace"
  [ -f "$root$(sed -n 's|^Documentation=file:||p' "$unit")" ] || die "the unit's documentation is missing"
  [ -f "$root/usr/share/doc/diskspace-tools/examples/watch-rec.conf" ] || die "no example configuration"
  # The installed tool loads the installed library, and sees its exports.
  "$root/usr/bin/diskspace" drives >/dev/null || die "the installed tool does not run"
  echo "installed into $root: ${ours[*]} $version"
}

host() {
  work=$1; root=$work/root
  local examples=$2 cc=$3 out
  rm -rf "$work/cmake-host" "$work/pc-host"
  cmake -S "$examples" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_BUILD_RPATH="$root$libdir" >/dev/null
  cmake --build "$work/cmake-host" >/dev/null
  mkdir -p "$work/pc-host"
  # The package's directories are the system's own, which pkg-config leaves out: a host needs
  # -ldiskspace alone. Here the system is the scratch root, so its directories are added.
  local pc
  pc=$(PKG_CONFIG_PATH=$root$libdir/pkgconfig PKG_CONFIG_LIBDIR=/nonexistent \
       pkg-config --cflags --libs diskspace)
  [ "$(echo $pc)" = -ldiskspace ] || die "pkg-config --cflags --libs diskspace: $pc"
  "$cc" -std=c99 -Wall -Werror -o "$work/pc-host/host" "$examples/host.c" -I"$root/usr/include" \
    -L"$root$libdir" $pc -Wl,-rpath,"$root$libdir"
  for h in cmake-host pc-host; do
    ldd "$work/$h/host" | grep -q "$root$libdir/libdiskspace.so.1" ||
      die "$h does not load the installed library"
    out=$("$work/$h/host")
    echo "$h: $(head -1 <<<"$out")"
    grep -q '^fixed drives: ' <<<"$out" || die "$h did not run as expected"
  done
}

remove() {
  work=$1; root=$work/root
  [ -d "$root/var/lib/dpkg" ] || die "nothing installed in $root"
  dpkg_root -P "${ours[@]}" >"$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log"; die "dpkg -P failed"; }
  local left
  left=$(cd "$root" && find . -mindepth 1 -path ./var -prune -o -print)
  [ -z "$left" ] || die "the packages left behind: $left"
  for name in "${ours[@]}"; do
    ! dpkg-query --root="$root" -W -f='${Status}' "$name" 2>/dev/null | grep -q installed ||
      die "$name is still installed"
  done
  echo "purged from $root: ${ours[*]}; nothing left behind"
  rm -rf "$work"
}

[ "$(id -u)" = 0 ] || { echo "deb_test.sh: dpkg -i into a scratch root needs root; skipped"; exit 77; }
case "${1:-}" in
  install) shift; install "$@" ;;
  host) shift; host "$@" ;;
  remove) shift; remove "$@" ;;
  *) die "usage: deb_test.sh install BUILD WORK | host WORK EXAMPLES CC | remove WORK" ;;
esac
