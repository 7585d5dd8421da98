#!/usr/bin/env bash
# Runs the host that was built as Visual C++ builds one: it imports diskspace.dll and
# KERNEL32.dll and nothing else (no C runtime), and every check it makes under Wine holds.
#   run_msvc_host.sh OBJDUMP HOST.exe
set -euo pipefail
objdump=$1 host=$2
imports=$("$objdump" -p "$host" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll diskspace.dll " ]; then
  echo "the host imports: $imports(expected KERNEL32.dll and diskspace.dll only)" >&2
  exit 1
fi
exec bash "$(dirname "$0")/../../scripts/wine-run.sh" "$host"
