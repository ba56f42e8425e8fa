#!/usr/bin/env bash
# Runs every end-to-end test of the real Vantrel.exe under Wine.
#
#   tests/e2e/run.sh BUILD_WINDOWS_DIR [CASE...]
#   tests/e2e/run.sh --list
#
# BUILD_WINDOWS_DIR is a mingw-w64 build that holds app/Vantrel.exe and
# tests/e2e/host_standin.exe; the cases of the reference controller run
# examples/controller from the native build beside it (build/native), or
# from VANTREL_CONTROLLER. The script starts and ends what it needs
# itself (Xvfb, a private Wine prefix and its wineserver, socat); it needs
# the packages wine64 (wine), xvfb, socat, xdotool, imagemagick and python3.
# Prints PASS or FAIL per case and "N passed, N failed"; exits non-zero when a
# case failed.
# E2E_ARTIFACTS names the folder for screenshots (default BUILD/e2e-artifacts),
# E2E_WORK_DIR and E2E_KEEP=1 keep the working folders for a look afterwards.
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,17p' "$0"
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ "$1" != --list ] || exec python3 "$here/e2e_tests.py" --list
for tool in Xvfb socat xdotool import wineserver python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
exec python3 "$here/e2e_tests.py" "$@"
