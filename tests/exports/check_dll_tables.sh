#!/usr/bin/env bash
# The DLL's export table holds exactly the decorated names of the .def file that the build
# wrote from the library's export table (src/exports/export_table.h), and its import table
# names no DLL beyond kernel32 and the C runtime (whatever else it needs, it loads at run time).
set -eu
objdump=$1 dll=$2 def=$3

expected=$(grep -o '"_DISK_[A-Za-z]*@[0-9]*"' "$def" | tr -d '"' | sort)
if [ -z "$expected" ]; then
  echo "$def names no export"
  exit 1
fi
dump=$("$objdump" -p "$dll")
exported=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
if [ "$exported" != "$expected" ]; then
  echo "export table differs from $def:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") || true
  exit 1
fi

allowed='^(KERNEL32|msvcrt)\.dll$'
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
bad=$(printf '%s\n' "$imports" | grep -Eiv "$allowed" || true)
if [ -n "$bad" ]; then
  echo "imports beyond kernel32 and the C runtime: $bad"
  exit 1
fi
echo "exports: $(printf '%s\n' "$exported" | wc -l), imports: $(echo $imports)"
