#!/usr/bin/env bash
# A shift of chaos: the real Vantrel.exe, VantrelWatch.exe and Ombrel.exe under Wine against
# the host stand-in and a checking controller, everything a station meets mixed at random.
#
#   tests/chaos/run.sh [--minutes N] [--seed S] [--build BUILD_WINDOWS_DIR]
#
# N minutes of chaos (3 unless given) from seed S (a new one unless given, printed first);
# BUILD_WINDOWS_DIR is build/windows unless given. Prints a summary table, and on a fault the
# event log around it and the command that runs the schedule again; exits non-zero on a fault.
# CHAOS_WORK_DIR and CHAOS_KEEP=1 keep the working folder (logs, health.txt, korvane.ini).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in Xvfb socat xdotool wineserver python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done
exec python3 "$here/chaos.py" "$@"
