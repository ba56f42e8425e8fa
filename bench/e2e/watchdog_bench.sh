#!/usr/bin/env bash
# Benchmark of VantrelWatch.exe under Wine (measures, never fails on time): recovery from a
# hung Vantrel with the default settings, and the watchdog's CPU time and memory.
#
#   bench/e2e/watchdog_bench.sh [BUILD_WINDOWS_DIR]     (default: build/windows)
#
# Builds what it needs when missing. WATCH_BENCH_RUNS (3) sets the number of recoveries,
# WATCH_BENCH_CPU_SECONDS (60) the CPU measurements' length. Takes about eight minutes.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/windows}"
targets="Vantrel Ombrel VantrelWatch host_standin watch_probe ombrel_lister ombrel_standin fault_helper"
if [ ! -f "$build/app/Vantrel.exe" ] || [ ! -f "$build/watchdog/VantrelWatch.exe" ] ||
   [ ! -f "$build/tests/watchdog/watch_probe.exe" ] || [ ! -f "$build/tests/e2e/host_standin.exe" ]; then
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release
    # shellcheck disable=SC2086
    cmake --build "$build" -j2 --target $targets
fi
PYTHONDONTWRITEBYTECODE=1 exec python3 "$here/watchdog_bench.py" "$build"
