#!/usr/bin/env bash
# The shared library exports exactly the names of the export table, those of every build
# and those of Linux alone. The DLL's .def file is written from the table, so a function
# declared for export but left out of the table would be missing from the DLL: here it
# shows as a name too many.
set -eu
nm=$1 library=$2 table=$3

expected=$(grep -o 'X(DISK_[A-Za-z]*,' "$table" | sed 's/^X(//; s/,$//' | sort)
exported=$("$nm" -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ -z "$expected" ] || [ "$exported" != "$expected" ]; then
  echo "the exported names differ from $table (< table, > library):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") || true
  exit 1
fi
echo "exports: $(printf '%s\n' "$exported" | wc -l), as the export table has them"
