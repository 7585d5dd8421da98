#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's private prefix: ctest's emulator for the
# cross build. WINEPREFIX comes from the test's environment; it is never ~/.wine.
set -eu
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the build folder}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
