#!/usr/bin/env bash
# Ombrel's tests: the real Ombrel.exe under Wine on a private virtual display, against
# stand-ins for Vantrel.exe (ombrel_standin.exe copied under the names a case needs).
#
#   tests/ombrel/run.sh WINDOWS_BUILD_DIR
#
# The build dir is the mingw-w64 tree holding restart/Ombrel.exe and tests/ombrel/*.exe.
# Prints one PASS or FAIL line per case and a closing "N passed, N failed" line; exits
# non-zero on any failure. Uses its own WINEPREFIX and Xvfb, and ends everything it started.
# The last case runs the real Vantrel.exe (targets Vantrel and host_standin) through the
# end-to-end harness of tests/e2e, with restart_e2e.py.
set -euo pipefail

usage() { echo "usage: $0 WINDOWS_BUILD_DIR" >&2; exit 2; }
[ $# -eq 1 ] || usage
[ -d "$1" ] || { echo "run.sh: no such build dir: $1" >&2; exit 2; }
build=$(cd "$1" && pwd)

ombrel=$build/restart/Ombrel.exe
standin=$build/tests/ombrel/ombrel_standin.exe
lister=$build/tests/ombrel/ombrel_lister.exe
rules=$build/tests/ombrel/ombrel_rules_test.exe
for f in "$ombrel" "$standin" "$lister" "$rules"; do
  [ -f "$f" ] || { echo "run.sh: $f is missing; build the targets Ombrel ombrel_standin ombrel_lister ombrel_rules_test first" >&2; exit 2; }
done
for tool in wine wineboot wineserver Xvfb xdotool timeout python3 socat; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 2; }
done

root=$(mktemp -d /tmp/ombrel-test.XXXXXX)
export WINEPREFIX=$root/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEPATH
xvfb_pid=""
watcher_pid=""
launched_unix_pids=()

cleanup() {
  set +e
  [ -n "$watcher_pid" ] && kill "$watcher_pid" 2>/dev/null && wait "$watcher_pid" 2>/dev/null
  if [ -d "$WINEPREFIX" ]; then
    timeout 30 wineserver -k >/dev/null 2>&1
    timeout 30 wineserver -w >/dev/null 2>&1
  fi
  for pid in "${launched_unix_pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when time runs out.
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# --- the virtual display and the Wine server ----------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_ready() { [ -s "$root/display" ]; }
wait_for 20 display_ready || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$root/display")"

# One server for the whole run; its first start launches services that keep its output.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 || { echo "run.sh: wineserver did not start" >&2; exit 1; }
timeout 180 wineboot -i </dev/null >/dev/null 2>&1 || { echo "run.sh: wineboot failed" >&2; exit 1; }
timeout 60 wine "$lister" </dev/null >/dev/null 2>&1 || { echo "run.sh: Wine cannot run $lister" >&2; exit 1; }

# --- looking at processes, records and windows --------------------------------------------
# snapshot: every running process as "pid<TAB>image name" in $root/ps.txt.
snapshot() {
  timeout 60 wine "$lister" </dev/null >"$root/ps.raw" 2>/dev/null || { echo "run.sh: process listing failed" >&2; exit 1; }
  tr -d '\r' <"$root/ps.raw" >"$root/ps.txt"
}
# Pids of running processes named Vantrel.exe in any letter case, as of the last snapshot.
vantrel_pids() { awk -F'\t' 'tolower($2) == "vantrel.exe" { print $1 }' "$root/ps.txt"; }
is_running() { awk -F'\t' -v pid="$1" '$1 == pid { found = 1 } END { exit !found }' "$root/ps.txt"; }
# Pids of the stand-ins that have started from DIR (each leaves standin-PID.txt there).
records_in() { local f; for f in "$1"/standin-*.txt; do [ -e "$f" ] && basename "$f" .txt | sed 's/^standin-//'; done; true; }
record_field() { tr -d '\r' <"$1/standin-$2.txt" | sed -n "s/^$3=//p"; }

visible_windows() { xdotool search --onlyvisible --maxdepth 1 --name --class --classname '.*' 2>/dev/null || true; }
watch_windows_start() {
  visible_windows | sort -u >"$root/windows.before"
  rm -f "$root/windows.stop" "$root/windows.seen"
  ( while [ ! -e "$root/windows.stop" ]; do visible_windows; echo polled; done >"$root/windows.seen" ) &
  watcher_pid=$!
  watcher_polled() { grep -q polled "$root/windows.seen" 2>/dev/null; }
  wait_for 10 watcher_polled || { echo "run.sh: window watcher did not start" >&2; exit 1; }
}
# Sets NEW_WINDOWS: visible top-level windows that appeared since watch_windows_start.
watch_windows_stop() {
  touch "$root/windows.stop"
  wait "$watcher_pid" || true
  watcher_pid=""
  visible_windows >>"$root/windows.seen"
  NEW_WINDOWS=$(grep -v polled "$root/windows.seen" | sort -u | comm -13 "$root/windows.before" - | tr '\n' ' ')
}

# launch DIR NAME [ARG]: starts DIR/NAME from DIR and waits for its record; sets LAUNCHED to its pid.
launch() {
  local dir=$1 name=$2; shift 2
  local before; before=$(records_in "$dir" | sort)
  ( cd "$dir" && exec wine "$dir/$name" "$@" ) </dev/null >/dev/null 2>&1 &
  launched_unix_pids+=($!)
  new_record() { [ -n "$(records_in "$dir" | sort | comm -13 <(echo "$before") -)" ]; }
  wait_for 30 new_record || { echo "run.sh: $dir/$name did not start" >&2; exit 1; }
  LAUNCHED=$(records_in "$dir" | sort | comm -13 <(echo "$before") - | head -n1)
}

# The folder on PATH that holds a planted Vantrel.exe, for every run of Ombrel.
planted=$root/planted
mkdir -p "$planted"
cp "$standin" "$planted/Vantrel.exe"

# run_ombrel EXE WORKDIR: runs Ombrel from WORKDIR with the planted folder on PATH, watching
# the screen; sets OMBREL_RC and NEW_WINDOWS.
run_ombrel() {
  local exe=$1 work=$2
  watch_windows_start
  OMBREL_RC=0
  ( cd "$work" && WINEPATH=$(winpath "$planted") exec timeout 60 wine "$exe" ) </dev/null >/dev/null 2>&1 || OMBREL_RC=$?
  watch_windows_stop
}

# --- verdicts ------------------------------------------------------------------------------
passed=0
failed=0
problems=()
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1; shift
  "$@" || problems+=("$what")
}
finish_case() {
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS: $1"; passed=$((passed + 1))
  else
    echo "FAIL: $1"; printf '      %s\n' "${problems[@]}"; failed=$((failed + 1))
  fi
  problems=()
}
equals() { [ "$1" = "$2" ]; }
not() { ! "$@"; }
is_one_of() { local x=$1 y; shift; for y in "$@"; do [ "$x" != "$y" ] || return 0; done; return 1; }
not_in() { ! is_one_of "$@"; }
no_records() { [ -z "$(records_in "$1")" ]; }

# Ombrel's run was clean: no visible window, the planted copy never started.
expect_quiet_run() {
  expect "Ombrel showed a window (new visible windows: $NEW_WINDOWS)" equals "$NEW_WINDOWS" ""
  expect "the Vantrel.exe planted on PATH was started" no_records "$planted"
}
# After a restart: exactly one Vantrel.exe runs, it is new, and it started from FOLDER,
# with FOLDER... as its working directory WORK and a normal window.
expect_one_new_vantrel() {  # expect_one_new_vantrel FOLDER WORK OLD_PIDS...
  local folder=$1 work=$2; shift 2
  local now; now=$(vantrel_pids | tr '\n' ' ')
  expect "exactly one Vantrel.exe runs after the restart (running: $now)" equals "$(vantrel_pids | wc -l)" 1
  NEW_PID=$(vantrel_pids | head -n1)
  [ -n "$NEW_PID" ] || return 0
  expect "the running Vantrel.exe $NEW_PID is one of the old ones ($*)" not_in "$NEW_PID" "$@"
  has_record() { [ -e "$folder/standin-$NEW_PID.txt" ]; }
  if wait_for 30 has_record; then
    expect "new Vantrel's image is not $folder/Vantrel.exe" equals "$(record_field "$folder" "$NEW_PID" image)" "$(winpath "$folder/Vantrel.exe")"
    expect "new Vantrel's working directory is not $work" equals "$(record_field "$folder" "$NEW_PID" cwd)" "$(winpath "$work")"
    expect "new Vantrel was not asked to show its window normally" equals "$(record_field "$folder" "$NEW_PID" show)" 1
  else
    problems+=("the new Vantrel $NEW_PID did not start from $folder")
  fi
}
expect_nothing_started() {  # expect_nothing_started ALLOWED_PIDS...
  local pid
  for pid in $(vantrel_pids); do
    expect "Vantrel.exe $pid runs although nothing was to be started" is_one_of "$pid" "$@"
  done
}

# end_case DIR: ends every stand-in that started from a folder under DIR.
end_case() {
  local f pid
  snapshot
  for f in $(find "$1" -name 'standin-*.txt'); do
    pid=$(basename "$f" .txt); pid=${pid#standin-}
    if is_running "$pid"; then timeout 30 wine taskkill /f /pid "$pid" </dev/null >/dev/null 2>&1 || true; fi
  done
}

case_dir() {  # case_dir NAME: fresh folders work/, tool/ and others/ for one case
  CASE=$root/cases/$1
  mkdir -p "$CASE/work" "$CASE/tool" "$CASE/others"
  cp "$ombrel" "$CASE/tool/Ombrel.exe"
}

# --- cases ---------------------------------------------------------------------------------
rules_rc=0
timeout 60 wine "$rules" </dev/null >"$root/rules.txt" 2>&1 || rules_rc=$?
expect "decision table exited with $rules_rc: $(tr -d '\r' <"$root/rules.txt" | grep '^FAIL' | tr '\n' ' ')" equals "$rules_rc" 0
finish_case "decision table (which names match, which folder, which exit code)"

# The window check below is only worth something if it sees a window that is shown briefly.
case_dir window-watch
cp "$standin" "$CASE/others/Shower.exe"
watch_windows_start
launch "$CASE/others" Shower.exe show
sleep 0.5
watch_windows_stop
expect "a stand-in's window shown for 300 ms was not seen" test -n "$NEW_WINDOWS"
finish_case "the window check sees a window that shows for 300 ms"
end_case "$CASE"

case_dir none-running
cp "$standin" "$CASE/work/Vantrel.exe"
snapshot
expect "a Vantrel.exe runs before the case" equals "$(vantrel_pids | wc -l)" 0
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 0" equals "$OMBREL_RC" 0
expect_one_new_vantrel "$CASE/work" "$CASE/work"
expect_quiet_run
finish_case "no Vantrel running: Ombrel starts one, exit code 0, no window"
end_case "$CASE"

case_dir two-running
cp "$standin" "$CASE/work/Vantrel.exe"
mkdir -p "$CASE/others/b" && cp "$standin" "$CASE/others/b/Vantrel.exe"
launch "$CASE/work" Vantrel.exe; old1=$LAUNCHED
launch "$CASE/others/b" Vantrel.exe; old2=$LAUNCHED
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 0" equals "$OMBREL_RC" 0
expect "old Vantrel $old1 still runs" not is_running "$old1"
expect "old Vantrel $old2 still runs" not is_running "$old2"
expect_one_new_vantrel "$CASE/work" "$CASE/work" "$old1" "$old2"
expect_quiet_run
finish_case "two Vantrel running: both end, exactly one new one runs, with a new pid"
end_case "$CASE"

case_dir names
cp "$standin" "$CASE/work/Vantrel.exe"
mkdir -p "$CASE/others/m1" "$CASE/others/m2" "$CASE/others/n"
cp "$standin" "$CASE/others/m1/vantrel.EXE"
cp "$standin" "$CASE/others/m2/VANTREL.EXE"
launch "$CASE/others/m1" vantrel.EXE; match1=$LAUNCHED
launch "$CASE/others/m2" VANTREL.EXE; match2=$LAUNCHED
others=()
for name in Vantrelx.exe XVantrel.exe Vantrel.exe.exe Ombrel.exe; do
  cp "$standin" "$CASE/others/n/$name"
  launch "$CASE/others/n" "$name"; others+=("$LAUNCHED:$name")
done
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 0" equals "$OMBREL_RC" 0
expect "vantrel.EXE ($match1) still runs" not is_running "$match1"
expect "VANTREL.EXE ($match2) still runs" not is_running "$match2"
for other in "${others[@]}"; do
  expect "${other#*:} (${other%%:*}) was ended" is_running "${other%%:*}"
done
expect_one_new_vantrel "$CASE/work" "$CASE/work" "$match1" "$match2"
expect_quiet_run
finish_case "\"vantrel.EXE\" and \"VANTREL.EXE\" are ended; Vantrelx.exe, XVantrel.exe, Vantrel.exe.exe, another Ombrel.exe are not"
end_case "$CASE"

# Ombrel run under the name Vantrel.exe must pass over its own process.
case_dir self
cp "$standin" "$CASE/work/Vantrel.exe"
mkdir -p "$CASE/others/old" && cp "$standin" "$CASE/others/old/Vantrel.exe"
cp "$ombrel" "$CASE/tool/Vantrel.exe"
launch "$CASE/others/old" Vantrel.exe; old=$LAUNCHED
run_ombrel "$CASE/tool/Vantrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 0 (did Ombrel end itself?)" equals "$OMBREL_RC" 0
expect "old Vantrel $old still runs" not is_running "$old"
expect_one_new_vantrel "$CASE/work" "$CASE/work" "$old"
expect_quiet_run
finish_case "Ombrel never ends its own process, even when it bears the name Vantrel.exe"
end_case "$CASE"

# Where Vantrel.exe is started from; a Vantrel.exe on PATH is planted for every run.
case_dir path-control
( cd "$CASE/work" && WINEPATH=$(winpath "$planted") exec timeout 60 wine "$lister" which Vantrel.exe ) </dev/null >"$root/which.txt" 2>/dev/null || true
expect "a search by bare name does not find the planted Vantrel.exe (got: $(tr -d '\r' <"$root/which.txt"))" \
  equals "$(tr -d '\r' <"$root/which.txt")" "$(winpath "$planted/Vantrel.exe")"
finish_case "the planted Vantrel.exe is what a PATH search would find"

for layout in work-and-tool tool-only folder-named-vantrel; do
  case_dir "start-$layout"
  cp "$standin" "$CASE/tool/Vantrel.exe"
  case $layout in
    work-and-tool) cp "$standin" "$CASE/work/Vantrel.exe"; expected=$CASE/work ;;
    tool-only) expected=$CASE/tool ;;
    folder-named-vantrel) mkdir "$CASE/work/Vantrel.exe"; expected=$CASE/tool ;;
  esac
  run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
  snapshot
  expect "exit code $OMBREL_RC, not 0" equals "$OMBREL_RC" 0
  expect_one_new_vantrel "$expected" "$CASE/work"
  [ "$expected" = "$CASE/work" ] || expect "a Vantrel.exe started from the working directory" no_records "$CASE/work"
  [ "$expected" = "$CASE/tool" ] || expect "a Vantrel.exe started from Ombrel's folder" no_records "$CASE/tool"
  expect_quiet_run
  finish_case "start from ${expected#$CASE/} when $layout (never from PATH)"
  end_case "$CASE"
done

case_dir missing
mkdir -p "$CASE/others/old" && cp "$standin" "$CASE/others/old/Vantrel.exe"
launch "$CASE/others/old" Vantrel.exe; old=$LAUNCHED
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 2" equals "$OMBREL_RC" 2
expect "old Vantrel $old still runs" not is_running "$old"
expect_nothing_started
expect_quiet_run
finish_case "Vantrel.exe in neither folder: exit code 2, the old one ended, nothing started (not the one on PATH)"
end_case "$CASE"

case_dir not-a-program
printf 'not a program\r\n' >"$CASE/work/Vantrel.exe"
cp "$standin" "$CASE/tool/Vantrel.exe"
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 2" equals "$OMBREL_RC" 2
expect_nothing_started
expect "the Vantrel.exe in Ombrel's folder was started instead" no_records "$CASE/tool"
expect_quiet_run
finish_case "Vantrel.exe in the working directory cannot be started: exit code 2, nothing started"
end_case "$CASE"

case_dir cannot-end
cp "$standin" "$CASE/work/Vantrel.exe"
mkdir -p "$CASE/others/guarded" "$CASE/others/plain"
cp "$standin" "$CASE/others/guarded/Vantrel.exe"
cp "$standin" "$CASE/others/plain/Vantrel.exe"
launch "$CASE/others/guarded" Vantrel.exe guard; guarded=$LAUNCHED; guarded_unix=${launched_unix_pids[-1]}
launch "$CASE/others/plain" Vantrel.exe; plain=$LAUNCHED
run_ombrel "$CASE/tool/Ombrel.exe" "$CASE/work"
snapshot
expect "exit code $OMBREL_RC, not 1" equals "$OMBREL_RC" 1
expect "the guarded Vantrel $guarded is gone: the case proves nothing" is_running "$guarded"
expect "the other old Vantrel $plain still runs" not is_running "$plain"
expect_nothing_started "$guarded"
expect "a Vantrel.exe started from the working directory" no_records "$CASE/work"
expect_quiet_run
finish_case "an instance that cannot be opened: exit code 1, the others ended, nothing started"
kill -9 "$guarded_unix" 2>/dev/null || true
{ wait "$guarded_unix"; } 2>/dev/null || true
end_case "$CASE"

# With the real Vantrel.exe and the end-to-end harness (its own display, prefix and serial line).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_missing=""
for f in "$build/app/Vantrel.exe" "$build/tests/e2e/host_standin.exe" "$here/../e2e/harness.py"; do
  [ -f "$f" ] || e2e_missing+=" $f"
done
if [ -n "$e2e_missing" ]; then
  echo "FAIL: after a restart the new Vantrel opens the COM port on its first try"
  echo "      missing:$e2e_missing (build the targets Vantrel and host_standin)"
  failed=$((failed + 1))
elif timeout -s TERM -k 30 300 python3 "$here/restart_e2e.py" "$build" 2>"$root/restart_e2e.log"; then
  passed=$((passed + 1))
else
  sed 's/^/      /' "$root/restart_e2e.log" | tail -n 20
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
