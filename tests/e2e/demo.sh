#!/usr/bin/env bash
# Demonstration of the main job under Wine.
#
#   tests/e2e/demo.sh [BUILD_WINDOWS_DIR]     (default: build/windows)
#
# Builds Vantrel.exe, the host stand-in and korvane-check.exe when they are
# missing (mingw-w64 toolchain), then runs tests/e2e/demo.py: Xvfb, a private Wine prefix,
# socat, the stand-ins and Vantrel.exe, all ended again when it stops.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/windows}"
if [ ! -f "$build/app/Vantrel.exe" ] || [ ! -f "$build/tests/e2e/host_standin.exe" ] ||
   [ ! -f "$build/tools/korvane-check/korvane-check.exe" ]; then
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j2 --target Vantrel host_standin korvane-check
fi
exec python3 "$here/demo.py" "$build"
