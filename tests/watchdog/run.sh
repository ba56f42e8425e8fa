#!/usr/bin/env bash
# VantrelWatch's tests: the real watchdog, Ombrel.exe and Vantrel.exe under Wine.
#
#   tests/watchdog/run.sh BUILD_WINDOWS_DIR [CASE...]
#   tests/watchdog/run.sh --list
#
# BUILD_WINDOWS_DIR is a mingw-w64 build holding watchdog/VantrelWatch.exe, restart/Ombrel.exe,
# app/Vantrel.exe, tests/watchdog/watch_probe.exe, tests/e2e/host_standin.exe,
# tests/ombrel/ombrel_lister.exe, tests/ombrel/ombrel_standin.exe and
# tests/faults/fault_helper.exe. The script starts and ends what it needs itself (two Xvfb
# displays, two private Wine prefixes and their wineservers, socat); it needs wine64 (wine),
# xvfb, socat, xdotool and python3. Prints PASS or FAIL per case and "N passed, N failed";
# exits non-zero when a case failed. WATCH_WORK_DIR, WATCH_LONG_WORK_DIR and WATCH_KEEP=1 keep
# the working folders.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
    sed -n '2,14p' "$0"
    exit 2
fi
if [ "$1" = --list ]; then
    exec python3 "$here/watchdog_tests.py" --list
fi
for tool in Xvfb socat xdotool wineserver python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
exec python3 "$here/watchdog_tests.py" "$@"
