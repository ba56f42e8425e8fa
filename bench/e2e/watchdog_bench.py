"""Benchmark of VantrelWatch under Wine with its default settings. Measures and prints; never
fails on time.

    python3 watchdog_bench.py BUILD_WINDOWS_DIR

  - the watchdog's CPU time over 60 s (WATCH_BENCH_CPU_SECONDS) while Vantrel.exe cannot
    start (no Vantrel.exe; grace 15 s, so that the minute holds restarts and a back-off), and
    while it watches a healthy Vantrel; its peak working set;
  - recovery from a hung Vantrel, WATCH_BENCH_RUNS times (3), each with a watchdog started
    afresh and past its grace time: Vantrel's process is stopped (SIGSTOP), as a hung program
    stands still; from the hang until the new Vantrel's "Q", split into the hang to the
    watchdog's stale line, Ombrel's run, and Ombrel's end to "Q". (A lost serial line needs no
    watchdog: Vantrel opens it again itself.)
"""

import os
import random
import signal
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "wine"))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "watchdog"))

import harness  # noqa: E402
import scenario as sc  # noqa: E402
import watchdog_tests as wt  # noqa: E402
from bench import print_table  # noqa: E402


def s_text(seconds):
    return "%.1f s" % seconds


def vm_hwm(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return line.split(":", 1)[1].strip()
    return "?"


def cpu_text(cpu, seconds):
    tick = 1.0 / os.sysconf("SC_CLK_TCK")
    if cpu < tick:
        return "under %.2f s, the clock's tick" % tick
    return "%.2f s (%.2f %%)" % (cpu, 100.0 * cpu / seconds)


def cpu_over(proc, seconds):
    before = wt.proc_cpu(proc.pid)
    time.sleep(seconds)
    return wt.proc_cpu(proc.pid) - before


def cannot_start(tools, seconds, rows):
    folder = tools.install(os.path.join(tools.env.root, "bench-cannot-start"), settings=wt.ini(Grace=15))
    wlog = wt.WatchLog(folder)
    try:
        watch = tools.start_watch(folder)
        wlog.wait("start", timeout=30)
        cpu = cpu_over(watch, seconds)
        restarts = len(wlog.events("ombrel"))
        backoffs = len(wlog.events("back-off"))
        rows.append(("watchdog CPU over %.0f s, Vantrel.exe missing (%d restarts, %d back-off)"
                     % (seconds, restarts, backoffs), cpu_text(cpu, seconds)))
        rows.append(("watchdog peak working set (VmHWM), Vantrel.exe missing", vm_hwm(watch.pid)))
    finally:
        tools.stop_all()


def vantrel_unix_pid(env):
    """The Linux process of the one Vantrel.exe of this Wine prefix (Ombrel's new one is no
    child of ours), or None."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            cmdline = open("/proc/%s/cmdline" % pid, "rb").read()
            environ = open("/proc/%s/environ" % pid, "rb").read()
        except OSError:
            continue
        program = cmdline.split(b"\0")[0].lower()
        if program.endswith(b"vantrel.exe") and \
                b"WINEPREFIX=" + env.prefix.encode() + b"\0" in b"\0" + environ:
            found.append(int(pid))
    return found[0] if len(found) == 1 else None


def recovery(tools, runs, seconds, rows):
    """Each run with a watchdog of its own, so that each recovery is a first restart: restarts
    every few minutes would be in a row and back off."""
    env = tools.env
    s = env.session("bench-recovery")
    lines = []
    try:
        lines.append(s.start_line())
        host = s.start_host()
        sc.paint_host(host)
        env.move(*sc.REST)
        tools.install(s.dir, vantrel=True)
        s.start_vantrel(sc.settings(), program=[os.path.join(s.dir, "Vantrel.exe")])
        lines[-1].wait_for("Q", 30)
        wlog = wt.WatchLog(s.dir)
        results = []
        failures = []
        for run in range(runs):
            watch = tools.start_watch(s.dir)
            started = wlog.wait("start", count=run + 1, timeout=30)[-1][0]
            if run == 0:
                cpu = cpu_over(watch, seconds)
                rows.append(("watchdog CPU over %.0f s, watching a healthy Vantrel" % seconds,
                             cpu_text(cpu, seconds)))
            # Past the grace time (60 s), at any phase of the ten-second rewrite.
            time.sleep(max(0.0, started + 62 - time.time()) + random.uniform(0, 10))
            stale_before = len(wlog.events("stale"))
            ombrel_before = len(wlog.events("ombrel"))
            stopped = vantrel_unix_pid(env)
            if stopped is None:
                failures.append("run %d: no one Vantrel.exe to hang" % (run + 1))
                tools.stop_all()
                continue
            hung = time.time()
            os.kill(stopped, signal.SIGSTOP)
            offset = len(lines[-1].text())
            try:
                stale = wlog.wait("stale", count=stale_before + 1, timeout=120)[-1][0]
                ombrel = wlog.wait("ombrel", count=ombrel_before + 1, timeout=150)[-1][0]
                q = lines[-1].wait_for("Q", 60, after=offset)
                results.append((stale - hung, ombrel - stale, q - ombrel, q - hung))
                print("    run %d: hang to new Q %.1f s" % (run + 1, q - hung), flush=True)
            except harness.HarnessError as e:
                failures.append("run %d: %s; log %s" % (run + 1, e, wlog.text()))
                print("    " + failures[-1], flush=True)
            if os.path.exists("/proc/%d" % stopped):
                os.kill(stopped, signal.SIGCONT)
            tools.stop_all()
        for i, label in enumerate(("hang to the watchdog's stale line (limit 35 s, a look every 5 s)",
                                   "Ombrel's run, stale line to its exit code line",
                                   "Ombrel's end to the new Vantrel's \"Q\"",
                                   "hang to the new Vantrel's \"Q\"")):
            values = [r[i] for r in results]
            if values:
                rows.append(("%s, median (n=%d; min, max)" % (label, len(values)), "%s (%s, %s)" % (
                    s_text(statistics.median(values)), s_text(min(values)), s_text(max(values)))))
        if failures:
            rows.append(("recoveries without a new \"Q\"", "%d of %d" % (len(failures), runs)))
    finally:
        tools.stop_all()
        tools.end_vantrels()
        for line in lines[:-1]:
            line.close()
        s.close()


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    runs = int(os.environ.get("WATCH_BENCH_RUNS", "3"))
    seconds = float(os.environ.get("WATCH_BENCH_CPU_SECONDS", "60"))
    env = harness.Environment(argv[1], work_dir=os.environ.get("WATCH_BENCH_WORK_DIR"),
                              keep=bool(os.environ.get("WATCH_BENCH_KEEP")))
    tools = wt.Tools(env)
    if tools.missing():
        print("missing %s: build it first" % " ".join(tools.missing()))
        return 2
    rows = []
    try:
        env.start()
        cannot_start(tools, seconds, rows)
        recovery(tools, runs, seconds, rows)
    finally:
        tools.stop_all()
        env.stop()
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
