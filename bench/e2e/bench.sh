#!/usr/bin/env bash
# End-to-end benchmark of Vantrel.exe under Wine (measures, never fails on time).
#
#   bench/e2e/bench.sh [BUILD_WINDOWS_DIR]     (default: build/windows)
#
# Builds Vantrel.exe, the host stand-in and tick_probe.exe when missing.
# BENCH_IDLE_SECONDS shortens the 60 s idle measurement.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/windows}"
if [ ! -f "$build/app/Vantrel.exe" ] || [ ! -f "$build/tests/e2e/host_standin.exe" ] ||
   [ ! -f "$build/tests/e2e/tick_probe.exe" ]; then
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j2 --target Vantrel host_standin tick_probe
fi
exec python3 "$here/bench.py" "$build"
