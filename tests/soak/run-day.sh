#!/usr/bin/env bash
# A whole simulated day (86,400 s of virtual time) in a Release build.
#   tests/soak/run-day.sh [--seed S]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/soak-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j "${JOBS:-2}" vantrel_soak
"$build/tests/soak/vantrel_soak" --seconds 86400 "$@"
