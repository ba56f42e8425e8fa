#!/usr/bin/env bash
# Builds the native tree (core, simulated desktop, unit tests, korvane-check)
# and the Windows tree (Vantrel.exe, Ombrel.exe, korvane-check.exe, test helpers).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
