#!/usr/bin/env bash
# Ombrel's tests: the real Ombrel.exe under Wine against stand-ins for Vantrel.exe, and once
# against the real Vantrel.exe on a serial line.
#
#   tests/ombrel/run.sh BUILD_WINDOWS_DIR [CASE...]
#   tests/ombrel/run.sh --list
#
# BUILD_WINDOWS_DIR is a mingw-w64 build holding restart/Ombrel.exe, tests/ombrel/*.exe,
# tests/faults/fault_helper.exe, app/Vantrel.exe and tests/e2e/host_standin.exe. The script
# starts and ends what it needs itself (Xvfb, a private Wine prefix and its wineserver,
# socat); it needs wine64 (wine), xvfb, socat, xdotool and python3. Prints PASS or FAIL per
# case and "N passed, N failed"; exits non-zero when a case failed. OMBREL_WORK_DIR and
# OMBREL_KEEP=1 keep the working folders for a look.
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,14p' "$0"
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ "$1" != --list ] || exec python3 "$here/ombrel_tests.py" --list
for tool in Xvfb socat xdotool wineserver python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
exec python3 "$here/ombrel_tests.py" "$@"
