#!/usr/bin/env bash
# man_lint.sh PAGE...  checks each built manual page with mandoc -Tlint and fails on any
# message of warning level or above, except the empty paragraph macros that scdoc writes
# after every heading (mandoc skips them; they change nothing in the page). Then renders each
# with man, as a reader opens it.
set -euo pipefail
[ $# -gt 0 ] || { echo "man_lint.sh: no pages" >&2; exit 1; }
status=0
for page in "$@"; do
  found=$(mandoc -Tlint -Wwarning "$page" 2>&1 |
          grep -v -e 'WARNING: skipping paragraph macro: PP empty' \
                  -e 'WARNING: skipping paragraph macro: PP after SH' || true)
  if [ -n "$found" ]; then
    echo "$found"
    status=1
  fi
  text=$(MANWIDTH=80 man -l "$page" 2>&1) || { echo "$page: man -l failed: $text"; status=1; }
  grep -q '^NAME' <<<"$text" || { echo "$page: no NAME section rendered"; status=1; }
  echo "$page: $(wc -l <<<"$text") lines"
done
exit $status
