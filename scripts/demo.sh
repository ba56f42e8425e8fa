#!/usr/bin/env bash
# The main job: builds what is missing, then runs Vantrel.exe under Wine with
# the host and controller stand-ins and prints the serial traffic.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${JOBS:-$(nproc)}"
exec bash tests/e2e/demo.sh build/windows
