#!/usr/bin/env bash
# Fault injection with the real Vantrel.exe under Wine, one table.
#
#   tests/faults/run.sh BUILD_WINDOWS_DIR [ROW...]
#   tests/faults/run.sh --list
#
# BUILD_WINDOWS_DIR is a mingw-w64 build holding app/Vantrel.exe, tests/e2e/host_standin.exe
# and tests/faults/fault_helper.exe. The script starts and ends what it needs itself (Xvfb, a
# private Wine prefix and its wineserver, socat); it needs wine64 (wine), xvfb, socat,
# xdotool, chattr (e2fsprogs) and python3. Prints PASS or FAIL per row and "N passed, N
# failed"; exits non-zero when a row failed. FAULTS_WORK_DIR and FAULTS_KEEP=1 keep the
# working folders for a look.
set -euo pipefail
if [ $# -lt 1 ]; then
    sed -n '2,13p' "$0"
    exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ "$1" != --list ] || exec python3 "$here/faults.py" --list
for tool in Xvfb socat xdotool wineserver chattr python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
# The held-port row holds the pty exclusively, which root passes by with CAP_SYS_ADMIN:
# run everything without it (Wine's server opens the port on Vantrel's behalf).
if [ "$(id -u)" = 0 ] && grep -q '^CapBnd:' /proc/self/status; then
    command -v setpriv >/dev/null || { echo "run.sh: setpriv is not installed" >&2; exit 2; }
    exec setpriv --bounding-set -sys_admin python3 "$here/faults.py" "$@"
fi
exec python3 "$here/faults.py" "$@"
