#!/usr/bin/env bash
# The station map's tests beyond the unit tests (korvane-check --map):
#
#   tests/map/run.sh browser BUILD_NATIVE_DIR [CASE...]   the page in headless Chromium
#   tests/map/run.sh wine BUILD_WINDOWS_DIR [CASE...]     korvane-check.exe --map on the live screen under Wine
#
# MAP_ARTIFACTS names a folder for the browser's screenshot of the page.
# Needs chromium and imagemagick (browser); wine64, xvfb, socat, xdotool,
# imagemagick (wine). Prints PASS or FAIL per case and "N passed, N failed";
# exits non-zero when a case failed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 2 ]; then
    sed -n '2,11p' "$0"
    exit 2
fi
case "$1" in
    browser) exec python3 "$here/browser.py" "${@:2}" ;;
    wine) exec python3 "$here/wine_map.py" "${@:2}" ;;
    *) echo "run.sh: unknown suite $1 (browser or wine)" >&2; exit 2 ;;
esac
