#!/usr/bin/env bash
# Runs the UI Automation test in a Wine prefix of its own whose system32 holds the stand-in
# core, so that no other program of the build loads it:
#
#   run_under_wine.sh WINE_RUN TEST_EXE STAND_IN_DLL PREFIX [TEST_ARGUMENTS...]
#
# WINE_RUN is tools/windows/wine-run.sh, PREFIX the prefix's folder (made on the first run,
# about ten seconds, and kept). Needs an X display for Qt's Windows platform (xvfb-run).
set -euo pipefail
[[ $# -ge 4 ]] || { echo "usage: $0 WINE_RUN TEST_EXE STAND_IN_DLL PREFIX [ARGS...]" >&2; exit 2; }
wine_run=$1 test_exe=$2 stand_in=$3
export WINEPREFIX=$4
shift 4
[[ -n "${DISPLAY:-}" ]] || { echo "$0: no X display (run it under xvfb-run)" >&2; exit 2; }
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix's server and background programs start with their output on /dev/null: they
# would otherwise keep the test's output pipe open after it ends. The server goes at the end.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wine wineboot >/dev/null 2>&1

# Copied at every run: wineboot puts Wine's own core back when it updates the prefix.
cp "$stand_in" "$WINEPREFIX/drive_c/windows/system32/uiautomationcore.dll"
WINEDLLOVERRIDES="uiautomationcore=n" "$wine_run" "$test_exe" "$@"
