"""VantrelWatch under Wine: the real watchdog, Ombrel.exe and Vantrel.exe.

    python3 watchdog_tests.py BUILD_WINDOWS_DIR [CASE...]
    python3 watchdog_tests.py --list

Uses the Wine harness of tests/wine (Xvfb, a private Wine prefix, one wineserver, COM3
behind a socat pty pair, the host stand-in), the layout of tests/e2e, the process lister of
tests/ombrel and the health.txt reader of tests/faults. The five-minute case runs in an
environment of its own (its own display, prefix and server), since Ombrel ends every
Vantrel.exe of a server and one watchdog runs per server: beside the others where the cores
allow, after them on a small machine. Prints PASS or FAIL per case,
then "N passed, N failed"; exits non-zero when one failed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), os.path.join(here, "..", "e2e")]

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from cases import CaseFailed, case, cases_of, check, run_cases  # noqa: E402
import scenario as sc  # noqa: E402

CASE_TIMEOUT = 240          # seconds for one case of the main environment
HEALTHY_SECONDS = 300       # the healthy Vantrel is watched this long
EXIT_CODES = {"bad settings": 1, "no Ombrel": 2, "session 0": 3, "already running": 4}

LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([a-z-]+): (.*)")
ZON2 = (50, 610)            # a second zone point, clear of every overlay
NEEDS = (harness.VANTREL, harness.HOST_STANDIN, os.path.join("watchdog", "VantrelWatch.exe"),
         os.path.join("restart", "Ombrel.exe"), os.path.join("tests", "watchdog", "watch_probe.exe"),
         os.path.join("tests", "ombrel", "ombrel_lister.exe"),
         os.path.join("tests", "ombrel", "ombrel_standin.exe"),
         os.path.join("tests", "faults", "fault_helper.exe"))


def log(msg):
    harness.log(msg)


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def ini(**keys):
    return "[VantrelWatch]\r\n" + "".join("%s = %s\r\n" % kv for kv in keys.items())


class Tools:
    """The programs of one environment and the folders they are installed in."""

    def __init__(self, env):
        self.env = env
        b = env.build_dir
        self.watch = os.path.join(b, "watchdog", "VantrelWatch.exe")
        self.ombrel = os.path.join(b, "restart", "Ombrel.exe")
        self.probe = os.path.join(b, "tests", "watchdog", "watch_probe.exe")
        self.lister = os.path.join(b, "tests", "ombrel", "ombrel_lister.exe")
        self.standin = os.path.join(b, "tests", "ombrel", "ombrel_standin.exe")
        self.reader = os.path.join(b, "tests", "faults", "fault_helper.exe")
        self.elsewhere = os.path.join(env.root, "elsewhere")  # the watchdog's own working directory
        os.makedirs(self.elsewhere, exist_ok=True)
        self.started = []    # Popen of every watchdog we started

    def missing(self):
        return [p for p in (self.watch, self.ombrel, self.probe, self.lister, self.standin, self.reader,
                            self.env.vantrel_exe) if not os.path.exists(p)]

    def install(self, folder, vantrel=False, ombrel=True, settings=None):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.watch, os.path.join(folder, "VantrelWatch.exe"))
        if ombrel:
            shutil.copy(self.ombrel, os.path.join(folder, "Ombrel.exe"))
        if vantrel:
            shutil.copy(self.env.vantrel_exe, os.path.join(folder, "Vantrel.exe"))
        if settings is not None:
            with open(os.path.join(folder, "VantrelWatch.ini"), "wb") as f:
                f.write(settings.encode() if isinstance(settings, str) else settings)
        return folder

    def start_watch(self, folder, *args, extra_env=None):
        env = self.env.env()
        env.update(extra_env or {})
        proc = subprocess.Popen([harness.WINE, os.path.join(folder, "VantrelWatch.exe")] + list(args),
                                cwd=self.elsewhere, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.started.append(proc)
        return proc

    def wine(self, args, cwd, timeout=60, stdout=subprocess.DEVNULL):
        # Output to a file or nowhere: a started program must never inherit our pipe.
        return subprocess.run([harness.WINE] + args, cwd=cwd, env=self.env.env(), stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def wine_output(self, args, cwd):
        out = os.path.join(cwd, "wine-output.txt")
        with open(out, "w") as f:
            self.wine(args, cwd, stdout=f)
        with open(out, encoding="utf-8", errors="replace") as f:
            return f.read().replace("\r\n", "\n")

    def processes(self, name):
        rows = [line.partition("\t") for line in self.wine_output([self.lister], self.elsewhere).splitlines()]
        return sorted(int(pid) for pid, _, image in rows if image.lower() == name.lower())

    def boxes(self):
        """Open message boxes titled VantrelWatch: (hwnd, pid, text)."""
        result = []
        for line in self.wine_output([self.probe, "boxes"], self.elsewhere).splitlines():
            m = re.fullmatch(r"box (\d+) (\d+) (.*)", line)
            if m:
                text = re.sub(r"\\(.)", lambda g: "\n" if g.group(1) == "n" else g.group(1), m.group(3))
                result.append((int(m.group(1)), int(m.group(2)), text))
        return result

    def dismiss(self, hwnd):
        """Presses Return on the box, as an installer would; its OK button when that fails."""
        for wid in self.env.xdotool("search", "--name", "^VantrelWatch$").split():
            self.env.xdotool("key", "--window", wid, "Return")
        try:
            wait_until(lambda: all(h != hwnd for h, _, _ in self.boxes()), 5, interval=0.2,
                       what="the box to close")
        except HarnessError:
            log("Return did not close the box; pressing its OK button")
            self.wine([self.probe, "dismiss", str(hwnd)], self.elsewhere)

    def end_vantrels(self):
        for pid in self.processes("Vantrel.exe"):
            self.wine(["taskkill", "/f", "/pid", str(pid)], self.elsewhere, timeout=30)

    def stop_all(self):
        for proc in self.started:
            harness.stop_process(proc, "VantrelWatch", grace=2)
        self.started.clear()

    # The suite's environment: its cases are given the tools.
    def start(self):
        self.env.start()

    def stop(self):
        self.stop_all()
        self.env.stop()


def tools_in(build, work_variable):
    return Tools(harness.Environment(build, work_dir=os.environ.get(work_variable),
                                     keep=bool(os.environ.get("WATCH_KEEP")), needs=NEEDS))


class WatchLog:
    """watchdog.log and watchdog.old.log of a folder, followed as they grow and rotate."""

    def __init__(self, folder):
        self.paths = [os.path.join(folder, "watchdog.old.log"), os.path.join(folder, "watchdog.log")]
        self.lines = []         # (time first seen, line) in the order they were seen
        self.seen = set()
        self.sizes = []         # (old, current) sizes at every poll
        self.bad = []

    def poll(self):
        sizes = []
        for path in self.paths:
            try:
                data = open(path, "rb").read()
            except OSError:
                sizes.append(0)
                continue
            sizes.append(len(data))
            text = data.decode("utf-8", errors="replace")
            for line in text.split("\r\n")[:-1]:
                if line in self.seen:
                    continue
                if not LINE.fullmatch(line):
                    self.bad.append(line)
                self.seen.add(line)
                self.lines.append((time.time(), line))
            if text and not text.endswith("\r\n"):
                pass    # a line being written; read again at the next poll
        self.sizes.append(tuple(sizes))
        return self.lines

    def events(self, kind=None):
        self.poll()
        result = []
        for t, line in self.lines:
            m = LINE.fullmatch(line)
            if m and (kind is None or m.group(2) == kind):
                result.append((t, m.group(2), m.group(3)))
        return result

    def wait(self, kind, count=1, timeout=30, pattern=None):
        def enough():
            found = [e for e in self.events(kind) if pattern is None or re.search(pattern, e[2])]
            return found if len(found) >= count else None
        return wait_until(enough, timeout, interval=0.1,
                          what="%d %r line(s) in watchdog.log (log: %s)" % (count, kind, self.text()))

    def text(self):
        return " | ".join(line for _, line in self.lines[-12:])


def proc_cpu(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def health_mark(path):
    try:
        return os.stat(path).st_mtime_ns, open(path, "rb").read()
    except OSError:
        return None


# --- cases ----------------------------------------------------------------------------------


@case(limit=CASE_TIMEOUT)
def whole_loop(tools):
    """Vantrel, the host and the line run, and the watchdog watches with the settings of the
    package (no Folder: its own folder). Vantrel hangs (its process is stopped, as a hung
    program stands still) and health.txt stops changing; after the limit the watchdog runs
    Ombrel, which ends the hung Vantrel; the new Vantrel sends "Q" and reports the colours the
    host shows now. A lost line no longer needs the watchdog: Vantrel reopens it itself."""
    env = tools.env
    s = env.session("whole-loop")
    stopped = False
    try:
        line = s.start_line()
        host = s.start_host()
        sc.paint_host(host)
        host.paint("ZON2", *sc.panel_rect(ZON2), sc.NEUTRAL)
        env.move(*sc.REST)
        tools.install(s.dir, vantrel=True, settings=ini(Limit=25, Grace=15, Interval=1))
        s.start_vantrel(sc.settings(ZON2X=ZON2[0], ZON2Y=ZON2[1]),
                        program=[os.path.join(s.dir, "Vantrel.exe")])
        sc.wait_window(s, sc.MAIN, timeout=30)
        line.wait_for("Q", 30)
        old_pids = tools.processes("Vantrel.exe")
        check(len(old_pids) == 1, "one Vantrel.exe before the hang, running %s" % old_pids)
        watch = tools.start_watch(s.dir)
        wlog = WatchLog(s.dir)
        wlog.wait("start", timeout=30)
        wlog.wait("rewritten", timeout=20, pattern="after the start")

        host.paint("ZON2", *sc.panel_rect(ZON2), sc.COLI)
        line.wait_for("[Z2:IDL]", 5)
        check(line.text() == "Q[Z2:IDL]", "line before the hang %r" % line.text())

        hung = time.time()
        os.kill(s.vantrel.pid, signal.SIGSTOP)
        stopped = True
        frozen = health_mark(s.health_path())
        check(frozen is not None, "no health.txt when Vantrel hung")
        # Meanwhile the host moves on.
        host.paint("ZON1", *sc.panel_rect(sc.ZON1), sc.COLI)
        host.paint("ZON2", *sc.panel_rect(ZON2), sc.COLR)
        offset = len(line.text())

        def stale_seen():
            # In this order: the stale line is written before Ombrel ends that Vantrel.
            running = s.vantrel_running()
            mark = health_mark(s.health_path())
            stale = wlog.events("stale")
            check(mark == frozen, "health.txt changed while Vantrel hung")
            check(stale or running, "the hung Vantrel ended before Ombrel ran")
            return stale
        stale = wait_until(stale_seen, 25 + 10 + 10, interval=0.2, what="the watchdog to find health.txt stale")
        print("    stale %.1f s after the hang: %s" % (stale[0][0] - hung, stale[0][2]))
        m = re.search(r"not rewritten for (\d+) s", stale[0][2])
        check(m and int(m.group(1)) >= 25, "stale line %r" % stale[0][2])
        ombrel = wlog.wait("ombrel", timeout=60)
        check(re.search(r"exit code 0 .*: restarted$", ombrel[0][2]), "Ombrel: %r" % ombrel[0][2])
        sc.wait_exit(s, timeout=10)
        stopped = False

        q = line.wait_for("Q", 30, after=offset)
        print("    hang to the new \"Q\": %.1f s (limit 25 s, looked at every 1 s)" % (q - hung))
        line.wait_for("[Z2:RUN]", 5, after=offset)
        time.sleep(1.0)
        check(line.text()[offset:] == "Q[Z1:IDL][Z2:RUN]",
              "the new Vantrel sent %r, not \"Q[Z1:IDL][Z2:RUN]\"" % line.text()[offset:])
        new_pids = tools.processes("Vantrel.exe")
        check(len(new_pids) == 1 and new_pids != old_pids,
              "one new Vantrel.exe: before %s, after %s" % (old_pids, new_pids))
        rewritten = wlog.wait("rewritten", timeout=20, pattern="after the restart")
        print("    %s" % rewritten[0][2])
        check(health_mark(s.health_path()) != frozen, "health.txt not rewritten after the restart")
        check(watch.poll() is None, "the watchdog ended (exit code %s)" % watch.poll())
        kinds = [k for _, k, _ in wlog.events()]
        check(kinds == ["start", "rewritten", "stale", "ombrel", "rewritten"], "log events %s" % kinds)
        check(not wlog.bad, "lines that are not log lines: %s" % wlog.bad)
    finally:
        if stopped and s.vantrel_running():
            os.kill(s.vantrel.pid, signal.SIGCONT)
        tools.stop_all()
        tools.end_vantrels()
        s.close()


@case(limit=CASE_TIMEOUT)
def cannot_start_backoff(tools):
    """Vantrel.exe in neither folder: Ombrel exits 2 each time; from the third restart in a row
    on the watchdog backs off, doubling, up to its most. The log is in Vantrel's folder
    (Folder), rotates at 1 KB and keeps each file within it. No Ombrel.exe or Vantrel.exe
    from the working directory or PATH ever runs."""
    env = tools.env
    root = os.path.join(env.root, "cannot-start")
    tool = os.path.join(root, "tool")
    work = os.path.join(root, "work")
    planted = os.path.join(root, "planted")
    for folder in (work, planted):
        os.makedirs(folder)
    for folder, name in ((planted, "Ombrel.exe"), (planted, "Vantrel.exe"), (work, "Ombrel.exe")):
        shutil.copy(tools.standin, os.path.join(folder, name))
    grace, backoff, most = 15, 2, 4
    tools.install(tool, settings=ini(Folder=winpath(work), Grace=grace, Interval=1, Backoff=backoff,
                                     BackoffMax=most, LogKB=1))
    wlog = WatchLog(work)
    try:
        started = time.time()
        watch = tools.start_watch(tool, extra_env={"WINEPATH": winpath(planted)})
        wlog.wait("start", timeout=30)
        cpu0, t0 = proc_cpu(watch.pid), time.time()
        runs = wlog.wait("ombrel", count=6, timeout=200)
        cpu = proc_cpu(watch.pid) - cpu0
        wall = time.time() - t0
        print("    watchdog CPU %.2f s over %.0f s with six restarts" % (cpu, wall))
        check(cpu < 0.5 * wall, "the watchdog used %.1f s of CPU in %.0f s" % (cpu, wall))
        check(watch.poll() is None, "the watchdog ended (exit code %s)" % watch.poll())

        for _, _, text in runs:
            check(re.search(r"exit code 2 .*: Vantrel.exe not found or could not be started$", text),
                  "Ombrel: %r" % text)
        stale = wlog.events("stale")
        # Judged at the first look past the grace time: one interval later at most, and a
        # busy machine may make that look a second or two late.
        first = re.fullmatch(r"health.txt missing (\d+) s after the start; running Ombrel", stale[0][2])
        check(first and grace <= int(first.group(1)) <= grace + 3, "first stale line %r" % stale[0][2])
        for _, _, text in stale[1:6]:
            check(re.fullmatch(r"health.txt missing \d+ s after the restart; running Ombrel", text),
                  "stale line %r" % text)
        # Each restart comes no sooner than the grace plus the back-off after the one before.
        expected = [0, 0, backoff, 2 * backoff, most]
        gaps = [b[0] - a[0] for a, b in zip(runs, runs[1:])]
        print("    restarts %.1f s after the start, then %s s apart"
              % (runs[0][0] - started, ", ".join("%.1f" % g for g in gaps)))
        for n, (gap, extra) in enumerate(zip(gaps, expected), start=1):
            check(grace + extra - 0.5 <= gap <= grace + extra + 10,
                  "restart %d to %d: %.1f s apart, not %d s and a little" % (n, n + 1, gap, grace + extra))
        backoffs = [text for _, _, text in wlog.events("back-off")]
        want = ["restart %d in a row without 10 minutes of rewrites; next judgement in %d s (grace %d s + "
                "back-off %d s)" % (n, grace + b, grace, b) for n, b in ((3, backoff), (4, 2 * backoff), (5, most))]
        check(backoffs[:3] == want, "back-off lines %s" % backoffs)

        check(os.path.exists(wlog.paths[0]), "watchdog.log never rotated (sizes %s)" % wlog.sizes[-1:])
        over = [sizes for sizes in wlog.sizes if max(sizes) > 1024]
        check(not over, "a log file grew beyond 1 KB: (old, current) sizes %s" % over[:5])
        check(not wlog.bad, "lines that are not log lines: %s" % wlog.bad)
        check(not os.path.exists(os.path.join(tool, "watchdog.log")), "a log in the watchdog's own folder")
        ran = [n for folder in (planted, work) for n in os.listdir(folder) if n.startswith("standin-")]
        check(not ran, "a planted program ran: %s" % ran)
        check(not tools.boxes(), "a box is open: %s" % tools.boxes())
    finally:
        tools.stop_all()
        tools.end_vantrels()


@case(limit=CASE_TIMEOUT)
def second_instance(tools):
    """One watchdog runs; a second one, from the same folder or another with other settings,
    exits at once with exit code 4 and says so in the log; once the first has ended a new
    one runs."""
    env = tools.env
    root = os.path.join(env.root, "second")
    first = tools.install(os.path.join(root, "first"), settings=ini(Grace=60))
    other = tools.install(os.path.join(root, "other"), settings=ini(Grace=30, Interval=2))
    try:
        watch = tools.start_watch(first)
        WatchLog(first).wait("start", timeout=30)
        for folder in (first, other):
            t0 = time.time()
            second = tools.start_watch(folder)
            try:
                code = second.wait(timeout=30)
            except subprocess.TimeoutExpired:
                raise CaseFailed("a second watchdog from %s still runs after 30 s" % folder)
            print("    a second watchdog from %s/ ended after %.1f s with exit code %d"
                  % (os.path.basename(folder), time.time() - t0, code))
            check(code == EXIT_CODES["already running"], "exit code %d, not 4" % code)
            refused = WatchLog(folder).wait("refused", timeout=5)
            check(re.fullmatch(r"another VantrelWatch runs; this one \(pid \d+\) ends with exit code 4",
                               refused[-1][2]), "log line %r" % refused[-1][2])
        check(watch.poll() is None, "the first watchdog ended (exit code %s)" % watch.poll())
        check(not tools.boxes(), "a box is open: %s" % tools.boxes())
        check(len(tools.processes("VantrelWatch.exe")) == 1,
              "watchdogs running: %s" % tools.processes("VantrelWatch.exe"))
        harness.stop_process(watch, "VantrelWatch")
        again = tools.start_watch(other)
        WatchLog(other).wait("start", timeout=30)
        time.sleep(1.0)
        check(again.poll() is None, "no watchdog runs once the first has ended (exit code %s)" % again.poll())
    finally:
        tools.stop_all()


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


BAD_SETTINGS = [
    # name, VantrelWatch.ini (None: none), arguments, exit code, what the box says
    ("faults", ini(Limit=10, Grace=20) + "Colour = red\r\nInterval = x\r\nlimit = 30\r\n", [], "bad settings", [
        "VantrelWatch does not start: its settings have faults.",
        "\\VantrelWatch.ini",
        'line 2: "Limit = 10": Limit is a whole number of seconds from 25 to 3600',
        'line 4: "Colour = red": no such key; the keys are Folder, Limit, Grace, Interval, Backoff, '
        'BackoffMax, LogKB',
        'line 5: "Interval = x": Interval is a whole number of seconds from 1 to 15',
        'line 6: "limit = 30": Limit is set twice (first on line 2)']),
    ("outside", "Limit = 40\r\n[VantrelWatch]\r\n", [], "bad settings", [
        'line 1: "Limit = 40": outside the [VantrelWatch] section; put a line "[VantrelWatch]" above it']),
    ("unicode", utf16("[VantrelWatch]\r\nGrace = 5\r\n"), [], "bad settings", [
        'line 2: "Grace = 5": Grace is a whole number of seconds from 15 to 3600']),
    ("ansi-folder", "[VantrelWatch]\r\nFolder = C:\\St\xf6rung\r\n".encode("cp1252"), [], "bad settings", [
        "Vantrel's folder C:\\St\u00f6rung cannot be used: "]),
    ("arguments", None, ["/limit", "20"], "bad settings", [
        "VantrelWatch takes no command-line arguments; its settings are in "]),
    ("ini-is-a-folder", "folder", [], "bad settings", ["cannot read the file: "]),
    ("no-ombrel", ini(Limit=40), [], "no Ombrel", [
        "VantrelWatch does not start: Ombrel.exe is not beside it.", "\\Ombrel.exe"]),
]


@case(limit=CASE_TIMEOUT)
def bad_settings(tools):
    """Each fault of the settings gets its message box; the watchdog ends once it is dismissed,
    with its exit code, and does nothing else: no log, no Ombrel."""
    env = tools.env
    problems = []
    for name, settings, args, code_name, texts in BAD_SETTINGS:
        folder = os.path.join(env.root, "bad-" + name)
        tools.install(folder, ombrel=code_name != "no Ombrel",
                      settings=None if settings in (None, "folder") else settings)
        if settings == "folder":
            os.makedirs(os.path.join(folder, "VantrelWatch.ini"))
        proc = tools.start_watch(folder, *args)
        try:
            boxes = wait_until(lambda: [b for b in tools.boxes() if b[1]], 30, interval=0.3,
                               what="the message box of %s" % name)
            hwnd, _, text = boxes[0]
            missing = [t for t in texts if t not in text]
            if missing:
                problems.append("%s: the box lacks %s; it says %r" % (name, missing, text))
            if proc.poll() is not None:
                problems.append("%s: the watchdog ended before the box was dismissed" % name)
            tools.dismiss(hwnd)
            code = proc.wait(timeout=10)
            if code != EXIT_CODES[code_name]:
                problems.append("%s: exit code %d, not %d" % (name, code, EXIT_CODES[code_name]))
            left = [n for n in os.listdir(folder) if n.startswith("watchdog")]
            if left:
                problems.append("%s: it wrote %s" % (name, left))
            print("    %s: exit code %d; box: %s" % (name, code, " / ".join(l for l in text.splitlines() if l)))
        except (HarnessError, subprocess.TimeoutExpired) as e:
            problems.append("%s: %s" % (name, e))
        finally:
            harness.stop_process(proc, "VantrelWatch")
    check(not problems, "; ".join(problems))


# Its reader and the wineserver that serves each open keep two cores busy beside Vantrel: on a
# small machine it runs once the others are done.
@case(limit=HEALTHY_SECONDS + 240, cores=3,
      environment=lambda build: tools_in(build, "WATCH_LONG_WORK_DIR"))
def healthy_five_minutes(tools):
    """A healthy Vantrel on the line, watched with the defaults (no VantrelWatch.ini) for five
    minutes while a reader in Wine polls health.txt every millisecond: never restarted."""
    env = tools.env
    s = env.session("healthy")
    reader = None
    try:
        s.start_line()
        host = s.start_host()
        sc.paint_host(host)
        env.move(*sc.REST)
        tools.install(s.dir, vantrel=True)
        s.start_vantrel(sc.settings(), program=[os.path.join(s.dir, "Vantrel.exe")])
        s.controller.wait_for("Q", 30)
        before = tools.processes("Vantrel.exe")
        watch = tools.start_watch(s.dir)
        wlog = WatchLog(s.dir)
        wlog.wait("start", timeout=30)
        reader = subprocess.Popen(
            [harness.WINE, tools.reader, "watch", "health.txt", str(HEALTHY_SECONDS), "reader-report.txt"],
            cwd=s.dir, env=env.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        changes = []
        last = health_mark(s.health_path())
        until = time.time() + HEALTHY_SECONDS
        while time.time() < until:
            mark = health_mark(s.health_path())
            if mark != last and mark is not None:
                changes.append(time.time())
                last = mark
            check(s.vantrel_running(), "Vantrel ended after %.0f s" % (HEALTHY_SECONDS - (until - time.time())))
            check(watch.poll() is None, "the watchdog ended (exit code %s)" % watch.poll())
            time.sleep(0.1)
        reader.wait(timeout=60)
        gaps = [b - a for a, b in zip(changes, changes[1:])]
        report = open(os.path.join(s.dir, "reader-report.txt")).read().split()
        print("    %d rewrites in %d s, the longest gap %.1f s; the reader: %s"
              % (len(changes), HEALTHY_SECONDS, max(gaps or [0]), " ".join(report)))
        after = tools.processes("Vantrel.exe")
        check(after == before, "Vantrel.exe before %s, after %s" % (before, after))
        kinds = [k for _, k, _ in wlog.events()]
        check(kinds == ["start", "rewritten"], "log events %s: %s" % (kinds, wlog.text()))
        check(len(changes) >= HEALTHY_SECONDS // 10 - 5, "only %d rewrites" % len(changes))
        check(not s.host.boxes(), "a box is open: %s" % s.host.boxes())
    finally:
        harness.stop_process(reader, "health reader")
        tools.stop_all()
        tools.end_vantrels()
        s.close()


def main(argv):
    return run_cases(cases_of(__name__), lambda build: tools_in(build, "WATCH_WORK_DIR"), argv[1:],
                     __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
