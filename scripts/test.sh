#!/usr/bin/env bash
# Builds everything and runs every test: unit tests on the simulated desktop,
# then the real programs under Wine. Fails when any test fails or none ran.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/build.sh

echo "== Windows programs are 64-bit Windows executables"
for exe in build/windows/app/Vantrel.exe build/windows/restart/Ombrel.exe \
           build/windows/watchdog/VantrelWatch.exe \
           build/windows/tools/korvane-check/korvane-check.exe; do
  format=$(x86_64-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
  echo "$exe: $format"
  [ "$format" = "pei-x86-64" ] || { echo "$exe is not a PE32+ x86-64 program"; exit 1; }
done

echo "== unit tests (simulated desktop)"
ctest --preset native --no-tests=error -j "${JOBS:-$(nproc)}"

echo "== station map page in headless Chromium"
bash tests/map/run.sh browser build/native

echo "== fuzzing (settings reader, command dispatcher, station map screenshots), ${VANTREL_FUZZ_SECONDS:-60} s each"
bash tests/fuzz/run.sh

echo "== release package"
zip="$(bash scripts/package.sh)"
bash tests/package/check.sh "$zip" build/native build/windows

echo "== end-to-end tests (Vantrel.exe under Wine)"
bash tests/e2e/run.sh build/windows

echo "== station map of the live screen (korvane-check.exe under Wine)"
bash tests/map/run.sh wine build/windows

echo "== restart tool tests (Ombrel.exe under Wine)"
bash tests/ombrel/run.sh build/windows

echo "== fault injection (Vantrel.exe under Wine)"
bash tests/faults/run.sh build/windows

echo "== watchdog tests (VantrelWatch.exe under Wine)"
bash tests/watchdog/run.sh build/windows

echo "== a station in Prometheus (alert rules with promtool; the node exporter and Prometheus on Vantrel's files)"
bash tests/monitoring/run.sh build/windows

# A new seed each run, printed first; a longer shift on demand: tests/chaos/run.sh --minutes 60.
echo "== a shift of chaos (the real programs under Wine, everything at once), ${VANTREL_CHAOS_MINUTES:-3} min"
bash tests/chaos/run.sh --minutes "${VANTREL_CHAOS_MINUTES:-3}"

# The README's figures come from these; here they only have to run.
echo "== benchmarks, a short smoke run (no time is judged)"
build/native/bench/core/vantrel_bench_core --benchmark_min_time=0.01
BENCH_IDLE_SECONDS=5 BENCH_SWAP_SECONDS=5 bash bench/e2e/bench.sh build/windows
WATCH_BENCH_RUNS=1 WATCH_BENCH_CPU_SECONDS=5 bash bench/e2e/watchdog_bench.sh build/windows
echo "== all tests passed"
