"""End-to-end benchmark of the real Vantrel.exe under Wine. Measures and
prints; never fails on time.

    python3 bench.py BUILD_WINDOWS_DIR

  - command code written to the line until the host stand-in receives the
    click ("10", at least 50 times): median and 95th percentile;
  - a change on the host screen until its report is on the line;
  - one Timer_State tick and one Timer4 tick with 13 configured points
    against 13 bare GetPixel calls, measured in the same run (tick_probe);
    the tick with each way of reading the screen forced, side by side, and
    the way Vantrel's own measurement chooses;
  - the heartbeat "00" every 100 ms while the press panel swaps the
    overlays every second (BENCH_SWAP_SECONDS, default 60): the answer's
    99th percentile and maximum, and how long the overlays took to follow;
  - Vantrel's CPU time over 60 s idle (BENCH_IDLE_SECONDS), with the tests' 3
    watch points and with all 13, and its peak
    working set (VmHWM of the Wine process that runs Vantrel.exe);
  - a lost line's return until Vantrel's "Q" on it (BENCH_RETURNS times, 7):
    the line goes away for 2 to 4 s, at a random phase of the reopen's
    second, and a fresh socat pair comes back behind the COM link.
"""

import os
import random
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "..", "tests", "wine"),
                os.path.join(here, "..", "..", "tests", "e2e")]

import e2e_tests  # noqa: E402
import harness  # noqa: E402
import scenario as sc  # noqa: E402

COMMANDS = 60
SCREEN_CHANGES = 20

# All thirteen watch points on the host's still background, none matching a colour.
IDLE_13_POINTS = {}
for n, key in enumerate(["MOL1", "MOL2", "MOL3", "MOL4", "MOL5", "ZON1", "ZON2", "ZON3", "ZON4",
                         "ZON5", "COLAPPLY", "COLM", "FRA3V"]):
    IDLE_13_POINTS[key + "X"] = 40 + 30 * n
    IDLE_13_POINTS[key + "Y"] = 740
IDLE_13_POINTS["COLAPPLY"] = "00FFFF"
IDLE_13_POINTS["COLFRA3C"] = "FF00FF"


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def print_table(rows):
    """(measure, value) rows as a Markdown table, as the README takes them."""
    width = max(len(r[0]) for r in rows)
    vwidth = max(len(r[1]) for r in rows)
    print("\n| %-*s | %-*s |" % (width, "measure", vwidth, "value"))
    print("|%s|%s|" % ("-" * (width + 2), "-" * (vwidth + 2)))
    for label, value in rows:
        print("| %-*s | %-*s |" % (width, label, vwidth, value))


def ms(seconds):
    return "%.1f ms" % (seconds * 1000)


def proc_times(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick  # utime + stime


def proc_status(pid, key):
    for line in open("/proc/%d/status" % pid):
        if line.startswith(key + ":"):
            return line.split(":", 1)[1].strip()
    return "?"


def command_latency(s):
    line, host = s.controller, s.host
    latencies = []
    for _ in range(COMMANDS):
        host.command("clearclicks")
        sent = line.send("10")
        downs = harness.wait_until(lambda: [d for d in host.downs() if (d[0], d[1]) == sc.STR],
                                   3, interval=0.002, what="the click of code 10")
        latencies.append(downs[0][2] - sent)
        time.sleep(0.05)
    return latencies


def report_latency(s):
    line, host = s.controller, s.host
    latencies = []
    colours = [(sc.COLI, "[Z1:IDL]"), (sc.COLR, "[Z1:RUN]")]
    for i in range(SCREEN_CHANGES):
        colour, report = colours[i % 2]
        offset = len(line.text())
        host.paint("ZON1", *sc.panel_rect(sc.ZON1), colour)
        changed = time.time()
        arrived = line.wait_for(report, 3, after=offset)
        latencies.append(arrived - changed)
        # Past the report's 300 ms pause, then a random part of the 500 ms
        # tick, so that the changes fall at every phase of Timer_State.
        time.sleep(0.35 + random.uniform(0, 0.5))
    return latencies


def return_to_q(s, runs):
    """Seconds from the start of the returning line (socat started) to the "Q" on it."""
    latencies = []
    for _ in range(runs):
        s.end_line()
        time.sleep(random.uniform(2.0, 4.0))
        back = time.time()
        line = s.start_line()
        # A "Q" that came before the controller's end was open is read at once.
        arrived = line.wait_for("Q", 5)
        latencies.append(arrived - back)
        offset = len(line.text())
        line.send("00")
        line.wait_for("[000]", 3, after=offset)
    return latencies


def tick_costs(env, s, probe):
    result = subprocess.run([harness.WINE, probe, "300"], cwd=s.dir, env=env.env(),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=120)
    values = {}
    for text in result.stdout.split():
        if "=" in text:
            key, value = text.split("=", 1)
            if key == "chosen_way":
                values["capture_chosen"] = value == "capture"
            else:
                values[key] = float(value)
    return values


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    idle_seconds = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
    env = harness.Environment(argv[1])
    probe = os.path.join(env.build_dir, "tests", "e2e", "tick_probe.exe")
    rows = []
    try:
        env.start()
        with env.session("bench-latency") as s:
            s.start_line()
            s.start_host()
            sc.paint_host(s.host)
            env.move(*sc.REST)
            s.start_vantrel(sc.settings())
            s.controller.wait_for("Q", 30)
            time.sleep(1.5)
            c = command_latency(s)
            rows.append(("command code to host click, median (n=%d)" % len(c),
                         ms(statistics.median(c))))
            rows.append(("command code to host click, 95th percentile", ms(percentile(c, 95))))
            r = report_latency(s)
            rows.append(("screen change to report on the line, median (n=%d)" % len(r),
                         ms(statistics.median(r))))
            rows.append(("screen change to report on the line, 95th percentile",
                         ms(percentile(r, 95))))
            q = return_to_q(s, int(os.environ.get("BENCH_RETURNS", "7")))
            rows.append(("lost line's return to \"Q\", median (n=%d; min, max)" % len(q),
                         "%s (%s, %s)" % (ms(statistics.median(q)), ms(min(q)), ms(max(q)))))
            s.close()

        with env.session("bench-ticks") as s:
            s.start_host()
            sc.paint_host(s.host)
            t = tick_costs(env, s, probe)
            if "measured_capture_us" in t:
                rows.append(("way Vantrel chooses here (its own measurement)", "%s" % (
                    "capture" if t.get("capture_chosen") else "point by point")))
                rows.append(("its measurement: 10 GetPixel / one capture of their area",
                             "%.1f / %.1f us" % (t["measured_point_by_point_us"],
                                                 t["measured_capture_us"])))
            for key, label in (("timer_state_tick", "Timer_State tick, 13 points configured"),
                               ("timer_state_tick_point_by_point",
                                "Timer_State tick, point by point forced"),
                               ("timer_state_tick_capture", "Timer_State tick, capture forced"),
                               ("timer4_tick", "Timer4 tick, 13 points configured"),
                               ("getpixel13_with_dc", "13 bare GetPixel with GetWindowDC/ReleaseDC"),
                               ("getpixel13", "13 bare GetPixel")):
                if key + "_median_us" in t:
                    rows.append(("%s, median / p95" % label, "%.1f / %.1f us" % (
                        t[key + "_median_us"], t[key + "_p95_us"])))
                else:
                    rows.append((label, "not measured (tick_probe.exe gave nothing)"))

        swap_seconds = float(os.environ.get("BENCH_SWAP_SECONDS", "60"))
        sent, replies, follow = e2e_tests.press_panel_swaps(env, swap_seconds)
        answers = [r - t for t, r in zip(sent, replies)]
        rows.append(("heartbeat answer while overlays swap, p99 / max (n=%d, %d answered)" % (
            len(sent), len(replies)), "%s / %s" % (ms(percentile(answers, 99)), ms(max(answers)))))
        followed = [f[2] for f in follow if f[2] is not None]
        if followed:
            rows.append(("overlays follow the press panel, median / max (n=%d of %d)" % (
                len(followed), len(follow)), "%s / %s" % (ms(statistics.median(followed)),
                                                          ms(max(followed)))))

        for points, overrides in ((3, {}), (13, IDLE_13_POINTS)):
            with env.session("bench-idle-%d" % points) as s:
                s.start_line()
                s.start_host()
                sc.paint_host(s.host)
                s.start_vantrel(sc.settings(**overrides))
                s.controller.wait_for("Q", 30)
                time.sleep(2)
                pid = s.vantrel.pid
                if "Vantrel.exe" not in open("/proc/%d/cmdline" % pid).read():
                    raise harness.HarnessError("pid %d is not Vantrel.exe" % pid)
                before = proc_times(pid)
                time.sleep(idle_seconds)
                after = proc_times(pid)
                rows.append(("CPU time over %.0f s idle, %d watch points" % (idle_seconds, points),
                             "%.2f s (%.2f %%)" % (after - before,
                                                   100.0 * (after - before) / idle_seconds)))
                if points == 3:
                    rows.append(("peak working set (VmHWM of the Wine process)",
                                 proc_status(pid, "VmHWM")))
    finally:
        env.stop()

    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
