#!/usr/bin/env bash
# completion_test.sh COMPLETION TOOL  sources the bash completion of diskspace in a
# non-interactive bash and checks what it offers: commands, options, option values, the
# drive letters of a drive map (TOOL is the built tool, named diskspace on PATH) and the
# configuration files.
set -uo pipefail
completion=$1 tool=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/d" "$scratch/e" "$scratch/conf"
ln -s "$tool" "$scratch/bin/diskspace"
touch "$scratch/conf/watch-rec.conf"
export PATH=$scratch/bin:$PATH DISKSPACE_DRIVES="D=$scratch/d;E=$scratch/e"
# shellcheck source=/dev/null
source "$completion"

failures=0
offered() {  # words...: completes the last word; prints COMPREPLY sorted
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _diskspace
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # name, expected, words...
  local name=$1 expected=$2; shift 2
  local got
  got=$(offered "$@")
  if [ "$got" = "$expected" ]; then
    echo "ok: $name"
  else
    echo "FAILED: $name: offered '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

expect "commands" "drives" diskspace dr
expect "every command and the top options" \
  "--help --version drives empty isdir mkdir plan report rmtree status watch" diskspace ""
expect "options of rmtree" "--help --json --library --verbose" diskspace rmtree --
expect "options of watch that begin so" "--metrics-file --mode" diskspace watch --m
expect "a mode" "per-key single" diskspace watch --mode ""
expect "the letters of the drive map" "D E" diskspace plan ""
expect "letters in lower case" "D" diskspace status d
expect "a letter given is not offered again" "E" diskspace watch --mode single D ""
expect "a configuration file" "$scratch/conf/watch-rec.conf" diskspace status --config "$scratch/conf/w"
expect "no value is made up for a threshold" "" diskspace plan --cleanup ""
expect "directories for rmtree" "$scratch/conf" diskspace rmtree "$scratch/co"
expect "nothing after an unknown command" "" diskspace remove ""
[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all completions as expected"
