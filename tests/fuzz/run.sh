#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its seed corpus. Exits non-zero on any finding; the input that caused it
# is kept under build/fuzz/artifacts/<target>/.
#
#   tests/fuzz/run.sh [target...]        settings_fuzz, dispatcher_fuzz, map_fuzz (default: all)
#   VANTREL_FUZZ_SECONDS=60              run time of each target
#   VANTREL_FUZZ_BUILD=build/fuzz        build folder
#
# Reproduce a finding: build/fuzz/tests/fuzz/<target> <artifact file>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${VANTREL_FUZZ_BUILD:-$root/build/fuzz}
seconds=${VANTREL_FUZZ_SECONDS:-60}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(settings_fuzz dispatcher_fuzz map_fuzz)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_FUZZ=ON >/dev/null
ninja -C "$build" -j "${JOBS:-2}" "${targets[@]}"

# The dispatcher target's simulated desktops work in folders here.
export VANTREL_FUZZ_WORKDIR=$build/work
rm -rf "$VANTREL_FUZZ_WORKDIR"

status=0
for target in "${targets[@]}"; do
  case "$target" in
    # The reader takes any length; the limit only bounds how far mutations grow.
    settings_fuzz) options=(-max_len=1048576) ;;
    dispatcher_fuzz) options=(-max_len=2048) ;;
    # Screenshots: room for a small PNG or BMP and for headers that lie.
    map_fuzz) options=(-max_len=65536) ;;
    *) echo "unknown target $target" >&2; exit 2 ;;
  esac
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  log=$build/$target.log
  rm -rf "$corpus"
  mkdir -p "$corpus" "$artifacts"
  cp "$here/corpus/$target"/* "$corpus"/

  echo "== $target for ${seconds} s"
  if "$build/tests/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
      >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$log" || true
  else
    status=1
    echo "FINDING in $target (log: $log):"
    grep -E -A40 '==ERROR|deadly signal|_fuzz: |runtime error|Timeout|out-of-memory' "$log" | head -80 || tail -60 "$log"
    ls -l "$artifacts"
  fi
done
exit $status
