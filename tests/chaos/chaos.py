"""A shift of chaos: the real Vantrel.exe, VantrelWatch.exe and Ombrel.exe under Wine against
the host stand-in and a checking controller, with what a station meets in a shift mixed at
random times and lengths, from one seed.

    python3 chaos.py [--minutes N] [--seed S] [--build DIR]

Prints the seed first, then a summary table; on a fault, the event log around it and the
command that runs the same schedule again. Exits 0 when no fault was found, 1 when one was,
2 for a wrong call or a build that lacks a program.
"""

import argparse
import copy
import fcntl
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import traceback

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), os.path.join(here, "..", "e2e"),
                os.path.join(here, "..", "faults")]

import harness  # noqa: E402
from harness import HarnessError  # noqa: E402
import scenario as sc  # noqa: E402
import station as st  # noqa: E402
from cases import usable_cores  # noqa: E402

OMBREL = os.path.join("restart", "Ombrel.exe")
WATCHDOG = os.path.join("watchdog", "VantrelWatch.exe")
FAULT_HELPER = os.path.join("tests", "faults", "fault_helper.exe")
FAULTY = os.path.join("tests", "faults", "vantrel_faulty.exe")   # Vantrel with a staged driver
DRIVER_MODES = ["read-never-ends", "ignores-cancel", "open-blocks", "write-stalls"]
PROBE = os.path.join("tests", "chaos", "chaos_probe.exe")
NEEDS = (harness.VANTREL, harness.HOST_STANDIN, OMBREL, WATCHDOG, FAULT_HELPER, PROBE)

RETURN_TO_Q = 3.0           # a line back is greeted with "Q" within this
HEARTBEAT_DEADLINE = st.LONGEST_HOLD + 1.5   # a "00" with nothing before it is answered within
ACK_WAIT = st.LONGEST_HOLD + 1.0             # the pacing rule's wait for "[000]" before a new "00"
CODE_TO_ZERO = 0.06         # the pacing rule's wait after a code before its "00"
REPORT_WINDOW = 3.5         # what one change of the screen causes has come by then
AFTER_Q = 4.0               # the first passes after a "Q" are over by then
BOX_CLOSES = 3.0            # a start-up box about the port closes this soon after the line is back
FIRST_REWRITE = 13.0        # Vantrel's first health.txt, a tick after its start, with Wine's slack
RESTART_MARGIN = 20.0       # the watchdog's limit, its look and Ombrel's start of a new Vantrel
BACKOFF_SKIP = 60           # no hang or kill while the watchdog's back-off is longer than this
WARM_UP = 45.0              # memory and handles are judged from then on
JUDGED_LIFE = 120.0         # for an instance that lived at least this long
HANDLE_GROWTH = 64          # more than this many new handles after warm-up is a leak
RSS_GROWTH_KB = 16 * 1024
TOKEN = re.compile(r"Q|\[[^\]]*\]")
REPORT = re.compile(r"\[(M[1-5]|Z[1-5]):(ALM|IDL|RUN)\]")
RELAYS = {"[101]", "[202]", "[303]", "[M1:SS]", "[M2:SS]", "[M3:SS]"}
WINE_FRESH = 0.25           # Wine's cursor is its server's for 100 ms after a change; with slack
MOVES_FRMMAIN = {"10", "20", "60", "70", "21", "22", "23", "24", "25"}   # to the top, first
HEALTH = re.compile(rb"(\d{1,4})\r\n")
DISK_FLOOR_MB = 1024        # below this much free room the run stops: Wine stalls on a full disk


def valid_health(content):
    m = HEALTH.fullmatch(content)
    return bool(m) and not m.group(1).startswith(b"0") and 1 <= int(m.group(1)) <= 1000


def is_splice(content, before, after):
    if len(after) < len(before):
        return content == after + before[len(after):]
    if len(after) > len(before):
        return content == before + after[len(before):]
    return False


def pct(values, p):
    if not values:
        return None
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def ms(value):
    return "-" if value is None else "%.0f ms" % (value * 1000)


class Stopped(Exception):
    pass


# --- the record of the run ---------------------------------------------------------------


class Record:
    """Every event, token and fault of the run, with its time."""

    def __init__(self):
        self.lock = threading.RLock()
        self.t0 = time.time()
        self.log = []           # (time, kind, text)
        self.faults = []        # (time, kind, text)
        self.events = {}        # kind -> count
        self.unknown = {}       # what could not be checked -> count
        self.counts = {}        # named figures
        self.file = None

    def keep(self, path):
        """The event log also goes to `path` as it grows, for a look during a long run. Two runs
        of one seed in one folder would write over each other's log: the second is refused."""
        f = open(path, "a", buffering=1)
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            f.close()
            raise HarnessError("%s is being written by another run of this seed; give this one "
                               "a folder of its own with E2E_ARTIFACTS" % path)
        f.truncate(0)
        self.file = f

    def add(self, t, kind, text):
        self.log.append((t, kind, text))
        if self.file:
            try:
                self.file.write("%s %-9s %s\n" % (self.stamp(t), kind, text))
            except OSError as e:
                # The log in memory goes on; the summary still prints it around each fault.
                self.file = None
                self.log.append((t, "FAULT", "the event log's file: %s" % e))

    def note(self, kind, text=""):
        with self.lock:
            self.add(time.time(), kind, text)

    def event(self, kind, text=""):
        with self.lock:
            self.events[kind] = self.events.get(kind, 0) + 1
            self.add(time.time(), "event", "%s %s" % (kind, text))

    def fault(self, kind, text):
        with self.lock:
            t = time.time()
            self.faults.append((t, kind, text))
            self.add(t, "FAULT", "%s: %s" % (kind, text))
            if sum(1 for f in self.faults if f[1] == kind) > 20:
                return
        harness.log("FAULT %s: %s" % (kind, text))

    def unchecked(self, what):
        with self.lock:
            self.unknown[what] = self.unknown.get(what, 0) + 1

    def count(self, name, n=1):
        with self.lock:
            self.counts[name] = self.counts.get(name, 0) + n

    def around(self, t, before=20.0, after=10.0):
        with self.lock:
            return [e for e in self.log if t - before <= e[0] <= t + after]

    def stamp(self, t):
        return "%8.2f" % (t - self.t0)


# --- the watcher's rules, as the controller knows them -------------------------------------


class Readings:
    """One state of the state watcher's readings: the colour each point was last read with,
    whether reports run, and the resume point's last reading."""

    ORDER = ["M1", "M2", "M3", "M4", "M5", "Z1", "Z2", "Z3", "Z4", "Z5"]

    def __init__(self, resume=""):
        self.running = True
        self.view = {n: "" for n in self.ORDER}
        self.resume_view = resume

    def scan(self, colours):
        reports = []
        while self.running:
            changed, ended = False, False
            for name in self.ORDER:
                c = colours[name]
                if c == self.view[name]:
                    continue
                self.view[name] = c
                changed = True
                state = st.STATE_COLOURS.get(c)
                zone = name[0] == "Z"
                if state == "ALM":
                    reports.append("[%s:ALM]" % name)
                    if name != "Z1":
                        self.running = False
                    ended = True
                    break
                if state and zone and name in ("Z1", "Z2"):
                    reports.append("[%s:%s]" % (name, state))
            if not changed:
                break
            if not ended:
                break
        return reports


class WatcherModel:
    """What the state watcher must report, from the protocol's rules: points read in their
    order on each pass, a report on a change to an alarm, idle or run colour, a pass ended
    by an alarm, the reports stopped by every alarm but zone 1's until the resume colour
    shows anew, code 70 or a reopen. `sure` is False while something happened whose effect
    on Vantrel's readings is not known; a "Q" makes it sure again.

    `cases` holds every state of the readings that the reports so far allow. After a "Q" every
    reading starts afresh, the resume point's too, and which of the two watchers looks first is
    Wine's timing: when the resume point shows its colour and the first pass stops the reports,
    they run again if the screen-condition tick came second and stay stopped if it came first.
    Both give the same reports when nothing else has changed, so both cases are kept until a
    later report tells them apart.

    Each step gives outcomes, [(reports, case)], one for every way the reports may come;
    `settle` keeps the cases whose reports Vantrel sent."""

    ORDER = Readings.ORDER

    def __init__(self):
        self.sure = False
        self.cases = [Readings()]

    def _each(self, step):
        outcomes = []
        for case in self.cases:
            case = copy.deepcopy(case)
            outcomes.append((step(case), case))
        return outcomes

    def greeted(self, colours):
        """The first passes after a "Q"."""
        case = Readings(colours["RESUME"])
        first = case.scan(colours)
        outcomes = [(first, case)]
        if not case.running and colours["RESUME"] == st.COLM:
            again = copy.deepcopy(case)
            again.running = True
            outcomes.append((first + again.scan(colours), again))
        return outcomes

    def painted(self, name, colours):
        def step(case):
            if name == "RESUME":
                anew = colours["RESUME"] == st.COLM and case.resume_view != st.COLM
                case.resume_view = colours["RESUME"]
                if anew:
                    case.running = True
            return case.scan(colours) if case.running else []
        return self._each(step)

    def restarted(self, colours):
        def step(case):
            case.running = True
            return case.scan(colours)
        return self._each(step)

    def forgot_zone_one(self, colours):
        def step(case):
            case.view["Z1"] = ""
            return case.scan(colours) if case.running else []
        return self._each(step)

    def settle(self, outcomes, got):
        """Keeps the cases that give the reports Vantrel sent; False, and not sure, if none does."""
        kept = [case for reports, case in outcomes if reports == got]
        self.sure = bool(kept)
        if kept:
            self.cases = kept
        return bool(kept)

    @staticmethod
    def expected_text(outcomes):
        texts = []
        for reports, _ in outcomes:
            if str(reports) not in texts:
                texts.append(str(reports))
        return " or ".join(texts)


# --- the run --------------------------------------------------------------------------------


class Chaos:
    def __init__(self, env, seed, minutes, rec):
        self.env, self.seed, self.minutes, self.rec = env, seed, minutes, rec
        self.rng = random.Random(seed)
        self.cores = usable_cores()
        self.stop = threading.Event()
        self.lock = threading.RLock()
        self.host_lock = threading.RLock()
        self.session = None
        self.colours = {name: st.NEUTRAL for name, _ in st.WATCH}
        self.paints = []            # (time, name, colour)
        self.model = WatcherModel()
        self.windows_open = []      # [start, end, label]: times in which reports are expected
        # The line.
        self.line_up = False
        self.generation = 0
        self.line_changes = []      # times the line went or came back
        self.returns = []           # [time back, generation, time of its "Q" or None]
        self.q_times = []
        self.stream = ""            # what arrived since the last token
        self.tokens = []            # (time, token)
        self.chunk_index = 0
        self.acks = []              # times of "[000]"
        self.zero_times = []
        self.acks_since_q = 0
        # The controller.
        self.queue = []             # (code, style, done event or None)
        self.hold_codes = 0
        self.paused_until = 0.0
        self.heartbeat_latency = []
        self.codes = {"sent": 0, "acted": 0, "unknown": 0, "garbage": 0}
        self.in_flight = None
        # The pacing rule: no code while a "00" is unanswered, and after a "00" sent again, none
        # until one longest hold after it (1226062: a code sent after an unanswered heartbeat
        # waited with it while Vantrel was stopped, and was read after the "00" and dropped).
        self.unanswered_zero = None  # when the last "00" that got no answer was sent
        self.codes_after = 0.0
        # The host's clicks.
        self.expect_clicks = []     # dicts: point, start, end, required, what, got
        self.seen_downs = 0
        self.relays = []            # dicts: text, start, end, required, what, got
        self.operator_at = sc.REST
        self.operator_moved = 0.0
        self.clicking = None        # the last click code: [sent at, its "[000]" at or None]
        self.mover_until = 0.0
        self.mover_active = False
        self.wine_late = None   # (when, point): Wine's cursor took a click point late
        self.selected_press = None
        # Vantrel.
        self.pid = None
        self.instances = []         # dicts: pid, start, cause, samples, end, q
        self.expect_end = None      # why the run ends the running Vantrel now
        self.pending_cause = "start"
        self.paused_spans = []      # (start, end) in which Vantrel was stopped by the run
        self.started_line_down = False
        self.restarts = {}
        self.health_reads = 0
        self.health_spliced = 0
        self.health_first = None
        self.delete_only_holds = []  # [start, end]: a reader holds health.txt sharing deletion only
        self.read_only_holds = []    # [start, end]: a reader holds health.txt sharing reading only
        self.watchdog = None
        self.threads = []
        self.features = {}
        self.leave_out = set()
        self.driver = set()         # the staged driver's misbehaviours, where it is staged
        self.rng_ctl = random.Random(seed + 1)
        self.line_busy = threading.Lock()
        self.running_background = set()
        self.restarts_asked = []
        self.return_latency = []
        self.host_restarted = 0.0
        self.hung_pid = None
        self.stalls = []            # [start, end] of the staged driver's stalled writes
        self.watchdog_log_at = 0
        self.watchdog_stale_at = []  # when the watchdog found health.txt stale and ran Ombrel
        self.next_judgement = None   # when the watchdog judges next, with its back-off
        self.watchdog_backoff = None  # its last restart's back-off, until it says it is steady
        self.port_box_at = None      # when a start-up box about the port was last seen waiting
        self.operator_clicks = []   # (time, point, what lay on top)
        self.ended_hung = set()     # pids stopped for a hang once a new Vantrel was started
        self.disturbances = []      # times korvane.ini or the host changed what Vantrel reads

    # --- helpers ----------------------------------------------------------------------

    def now(self):
        return time.time()

    def sleep(self, seconds):
        if self.stop.wait(max(0.0, seconds)):
            raise Stopped()

    def host_call(self, fn, *args):
        with self.host_lock:
            host = self.session.host
            if host is None:
                raise HarnessError("the host stand-in is being restarted")
            return getattr(host, fn)(*args)

    def stalled(self, start, end):
        """The staged driver's writes stalled in that time, or a moment before it: what
        Vantrel wrote then may be lost with the line it loses."""
        return any((b is None or b >= start - 2.5) and a <= end for a, b in self.stalls)

    def quiet_since(self, t):
        """Nothing disturbed the station's screen, line or Vantrel since t."""
        with self.lock:
            if self.stalled(t, self.now()):
                return False
            if any(c >= t for c in self.line_changes) or any(q >= t for q in self.q_times):
                return False
            if any(end is None or end >= t for _, end in self.paused_spans):
                return False
            if not self.line_up or self.pid is None or self.expect_end:
                return False
            return self.model.sure

    # --- the line ---------------------------------------------------------------------

    def start_line(self):
        with self.lock:
            self.session.start_line()
            self.chunk_index = 0
            self.stream = ""
            self.generation += 1
            self.line_up = True
            t = self.now()
            self.line_changes.append(t)
            self.returns.append([t, self.generation, None])
            self.rec.note("line", "back (line %d)" % self.generation)

    def end_line(self):
        with self.lock:
            self.pump()
            self.line_up = False
            self.generation += 1
            self.line_changes.append(self.now())
            self.model.sure = False
            self.rec.note("line", "gone")
        self.session.end_line()

    def pump(self):
        """Reads what came on the line into tokens and checks each."""
        with self.lock:
            line = self.session.controller if self.line_up else None
            if line is None:
                return
            chunks = line.chunks()
            for t, data in chunks[self.chunk_index:]:
                self.stream += data.decode("latin-1")
                while self.stream:
                    m = TOKEN.match(self.stream)
                    if m:
                        self.stream = self.stream[m.end():]
                        self.token(t, m.group(0))
                        continue
                    if self.stream.startswith("[") and "]" not in self.stream:
                        break
                    self.rec.fault("framing", "a byte outside brackets on the line: %r"
                                   % self.stream[:20])
                    self.stream = self.stream[1:]
            self.chunk_index = len(chunks)

    def token(self, t, text):
        self.tokens.append((t, text))
        self.rec.note("line", "<- %s" % text)
        if text == "Q":
            self.greeted(t)
        elif text == "[000]":
            self.acks.append(t)
            self.acks_since_q += 1
            # A "00" sent just before the "Q" came may still be answered after it.
            q = self.q_times[-1] if self.q_times else 0.0
            asked = sum(1 for z in self.zero_times if z >= q - 1.0)
            if self.acks_since_q > asked:
                self.rec.fault("heartbeat", "%d \"[000]\" for %d \"00\" since the last \"Q\""
                               % (self.acks_since_q, asked))
        elif REPORT.fullmatch(text):
            self.report(t, text)
        elif text in RELAYS:
            self.relay(t, text)
        else:
            self.rec.fault("unknown text", "Vantrel sent %r" % text)

    # --- "Q" and the first readings ---------------------------------------------------------

    def greeted(self, t):
        self.q_times.append(t)
        self.acks_since_q = 0
        for r in self.returns:
            if r[1] == self.generation and r[2] is None:
                r[2] = t
        inst = self.instances[-1] if self.instances else None
        if inst is not None and inst.get("q") is None:
            inst["q"] = t
        # What the first passes must report, once the screen stays as it is for them.
        self.model.sure = False
        self.windows_open.append([t, t + AFTER_Q, "after Q"])
        self.later(AFTER_Q + 0.3, self.check_after_q, t)

    def check_after_q(self, t_q):
        with self.lock:
            self.pump()
            # A paint later than the first passes is still one they did not see.
            if any(p[0] >= t_q - 1.0 for p in self.paints):
                self.rec.unchecked("first reports after a \"Q\": the screen changed meanwhile")
                return
            # The host's window gone and back, or korvane.ini rewritten, is read as new colours.
            if any(d >= t_q - 1.0 for d in self.disturbances):
                self.rec.unchecked("first reports after a \"Q\": the host restarted or korvane.ini "
                                   "was rewritten meanwhile")
                return
            # A "70" or "99" acted on meanwhile changes what the first passes report.
            if any(w[2].startswith("code") and w[0] <= t_q + AFTER_Q and w[1] >= t_q
                   for w in self.windows_open):
                self.rec.unchecked("first reports after a \"Q\": a \"70\" or \"99\" came meanwhile")
                return
            if any(c > t_q for c in self.line_changes) or any(q > t_q for q in self.q_times):
                self.rec.unchecked("first reports after a \"Q\": the line went again meanwhile")
                return
            if any(end is None or end >= t_q for _, end in self.paused_spans) or self.expect_end:
                self.rec.unchecked("first reports after a \"Q\": Vantrel was stopped meanwhile")
                return
            outcomes = self.model.greeted(dict(self.colours))
            got = [x for tt, x in self.tokens if t_q <= tt <= t_q + AFTER_Q and REPORT.fullmatch(x)]
            self.rec.count("first passes checked")
            if self.model.settle(outcomes, got):
                return
            self.rec.fault("reports after Q", "the screen %s must give %s after the \"Q\" at "
                           "%s, Vantrel sent %s" % (self.screen_text(), WatcherModel.expected_text(
                               outcomes), self.rec.stamp(t_q), got))

    def screen_text(self):
        return " ".join("%s=%s" % (n, self.colours[n]) for n in WatcherModel.ORDER + ["RESUME"]
                        if self.colours[n] != st.NEUTRAL) or "all neutral"

    # --- reports ------------------------------------------------------------------------

    def report(self, t, text):
        self.rec.count("reports checked")
        m = REPORT.fullmatch(text)
        name, state = m.group(1), m.group(2)
        if name in ("Z3", "Z4", "Z5") and state != "ALM":
            self.rec.fault("report", "%s is no report of Vantrel's" % text)
            return
        colour = {v: k for k, v in st.STATE_COLOURS.items()}[state]
        # A report is one the screen allows: its point showed that colour a moment before.
        since = t - REPORT_WINDOW - self.paused_during(t - REPORT_WINDOW, t)
        shown = self.colour_between(name, since, t)
        if colour not in shown:
            self.rec.fault("report", "%s at %s, but %s showed only %s since %s" % (
                text, self.rec.stamp(t), name, sorted(shown), self.rec.stamp(since)))
        # No report twice without a cause: a change of its point, a "Q", a "99" for zone 1.
        prior = [(tt, x) for tt, x in self.tokens[:-1] if x == "Q" or x.startswith("[%s:" % name)]
        if prior and prior[-1][1] == text:
            tp = prior[-1][0]
            changed = any(p[1] == name and p[0] >= tp - REPORT_WINDOW and p[2] != colour
                          for p in self.paints)
            forgot = name == "Z1" and any(w[2] == "code 99" and tp - REPORT_WINDOW <= w[0] <= t
                                          for w in self.windows_open)
            disturbed = any(tp - REPORT_WINDOW <= d <= t for d in self.disturbances)
            if not (changed or forgot or disturbed):
                self.rec.fault("report", "%s twice (at %s and %s) without a change of %s"
                               % (text, self.rec.stamp(tp), self.rec.stamp(t), name))
        if self.model.sure and not any(w[0] <= t <= w[1] for w in self.windows_open):
            self.rec.fault("report", "%s at %s with nothing that causes it" % (text, self.rec.stamp(t)))

    def colour_between(self, name, since, until):
        colour = st.NEUTRAL
        shown = set()
        for t, n, c in self.paints:
            if n != name:
                continue
            if t <= since:
                colour = c
            elif t <= until:
                shown.add(c)
        shown.add(colour)
        return shown

    def paused_during(self, start, end):
        total = 0.0
        for a, b in self.paused_spans:
            b = b if b is not None else end
            total += max(0.0, min(b, end) - max(a, start))
        return total

    # --- the relay texts --------------------------------------------------------------------

    def relay(self, t, text):
        # A relay comes within a moment of its click: of two clicks that may have caused it, the
        # later one did, and the earlier one's missing relay is judged on its own (seed 1225071:
        # the earlier click met a "Q", or came before the return's "Q", and was dropped).
        candidates = [e for e in self.relays
                      if e["text"] == text and not e["got"] and e["start"] <= t <= e["end"]]
        if candidates:
            max(candidates, key=lambda e: e["start"])["got"] = t
            self.rec.count("relay texts checked")
            return
        self.rec.fault("relay", "%s at %s without an operator's click to cause it"
                       % (text, self.rec.stamp(t)))

    # --- timers of the run ----------------------------------------------------------------

    def later(self, seconds, fn, *args):
        def run():
            if self.stop.wait(seconds):
                return
            try:
                fn(*args)
            except Stopped:
                pass
            except Exception:
                self.rec.fault("chaos run", traceback.format_exc().strip().splitlines()[-1])
                self.rec.note("traceback", traceback.format_exc())
        th = threading.Thread(target=run, daemon=True)
        th.start()

    def thread(self, fn, name):
        def run():
            try:
                fn()
            except Stopped:
                pass
            except Exception:
                self.rec.fault("chaos run", "%s: %s" % (name, traceback.format_exc().strip()
                                                         .splitlines()[-1]))
                self.rec.note("traceback", traceback.format_exc())
        th = threading.Thread(target=run, daemon=True, name=name)
        th.start()
        self.threads.append(th)
        return th

    # --- the checking controller ---------------------------------------------------------

    def send(self, data):
        with self.lock:
            if not self.line_up:
                return None
            try:
                t = self.session.controller.send(data)
            except OSError:
                return None
            self.rec.note("line", "-> %r" % (data if isinstance(data, str) else data[:16]))
            return t

    def wait_ack(self, after, generation, timeout):
        """The first "[000]" after `after`; None when none came, "Q" when a "Q" came first,
        "gone" when the line went."""
        deadline = after + timeout
        while True:
            with self.lock:
                self.pump()
                if self.generation != generation:
                    return "gone"
                for t in self.acks:
                    if t >= after:
                        return t
                if any(q >= after for q in self.q_times):
                    return "Q"
            if self.now() >= deadline:
                return None
            self.sleep(0.005)

    def zero_answered(self, t, got, again):
        """What the "00" sent at `t` got, for the pacing rule (a "Q" or a lost line drops what
        waited, and the wait after a "Q" covers the rest)."""
        with self.lock:
            if got is None:
                self.unanswered_zero = t
                return
            self.unanswered_zero = None
            if again and isinstance(got, float):
                self.codes_after = max(self.codes_after, t + st.LONGEST_HOLD)

    def zero(self):
        with self.lock:
            t = self.send("00")
            if t is not None:
                self.zero_times.append(t)
            return t, self.generation

    def controller_can_send(self):
        return (self.line_up and self.pid is not None and not self.expect_end
                and self.now() >= self.paused_until)

    def controller_loop(self):
        next_beat = self.now()
        while not self.stop.is_set():
            with self.lock:
                self.pump()
            if not self.controller_can_send():
                self.sleep(0.02)
                continue
            now = self.now()
            if now >= next_beat or self.unanswered_zero is not None:
                self.heartbeat()
                next_beat = self.now() + self.rng_ctl.uniform(0.3, 1.6)
                continue
            item = None
            with self.lock:
                recent_q = self.q_times and now - self.q_times[-1] < AFTER_Q + 0.5
                if self.queue and not self.hold_codes and not recent_q and now >= self.codes_after:
                    item = self.queue.pop(0)
            if item:
                self.send_code(*item)
                continue
            self.sleep(0.01)

    def heartbeat(self):
        again = self.unanswered_zero is not None
        t, generation = self.zero()
        if t is None:
            return
        got = self.wait_ack(t, generation, HEARTBEAT_DEADLINE)
        self.zero_answered(t, got, again)
        if isinstance(got, float):
            # A stop of the run's own making is no answer time of Vantrel's.
            if self.paused_during(t, got) == 0.0:
                self.heartbeat_latency.append(got - t)
            return
        with self.lock:
            # Until the "Q" of the line's last return Vantrel may not have the line yet.
            greeted = bool(self.q_times) and self.q_times[-1] > max(self.line_changes or [0.0])
        if got is None and self.quiet_vantrel(t) and self.line_up and self.generation == generation \
                and not self.stalled(t, self.now()) and greeted:
            self.rec.fault("heartbeat", "\"00\" sent at %s with nothing before it: no \"[000]\" "
                           "within %.1f s" % (self.rec.stamp(t), HEARTBEAT_DEADLINE))

    def quiet_vantrel(self, since):
        """Vantrel ran all along since `since`: the run did not stop, end or restart it."""
        with self.lock:
            return (self.pid is not None and not self.expect_end
                    and self.paused_during(since, self.now()) == 0.0
                    and not any(end is None for _, end in self.paused_spans))

    def send_code(self, code, style, done):
        """A code by the pacing rule: the code, then "00" until its "[000]"."""
        operator_at, moved = self.operator_at, self.operator_moved
        with self.lock:
            if style == "split":
                t0 = self.send(code[0])
                time.sleep(0.016)
                self.send(code[1])
            else:
                t0 = self.send(code)
            if t0 is None:
                self.queue.insert(0, (code, style, done))
                return
            self.in_flight = (code, t0)
            if code in st.CLICKS and style != "garbage":
                self.clicking = [t0, None]   # sent, and when its clicks were known to be over
            if code in ("99", "70"):
                # What they make Vantrel report may come before the "[000]" of the "00" after them.
                reading = [t0, t0 + 3 * ACK_WAIT + REPORT_WINDOW, "code %s" % code]
                self.windows_open.append(reading)
            what = "code %s sent at %s" % (code, self.rec.stamp(t0))
            clicks = [self.expect_click(p, t0, t0 + 8.0, False, what)
                      for p in (st.CLICKS.get(code, []) if style != "garbage" else [])]
        if style == "garbage":
            self.codes["garbage"] += 1
        else:
            self.codes["sent"] += 1
        # Sooner, a code's second half whose first was dropped would join the "00" and be read
        # as another code (3997037690: "3", then "3" and "00" read as "30").
        time.sleep(CODE_TO_ZERO)
        fate, acked = "unknown", None
        for attempt in range(3):
            t, gen = self.zero()
            if t is None:
                break
            got = self.wait_ack(t, gen, ACK_WAIT)
            self.zero_answered(t, got, attempt > 0)
            if isinstance(got, float):
                fate, acked = "acted", got
                break
            if got in ("Q", "gone"):
                break
        with self.lock:
            self.in_flight = None
            # A "Q" after the code and before its "[000]": the reopen may have dropped the code
            # with what came before it, and that "[000]" answers a "00" sent after it (1225081).
            if fate == "acted" and any(t0 < q <= acked for q in self.q_times):
                fate, acked = "unknown", None
        label = code if style != "garbage" else "garbage of %d bytes" % len(code)
        self.rec.note("code", "%s (%s): %s" % (label, style, fate))
        if style == "garbage":
            if done:
                done.set()
            return
        if fate == "acted":
            self.codes["acted"] += 1
            with self.lock:
                if self.clicking and self.clicking[0] == t0:
                    self.clicking[1] = acked
        else:
            self.codes["unknown"] += 1
        with self.lock:
            for e in clicks:
                e["fate"] = fate
                if fate == "acted":
                    e["required"], e["end"] = True, acked + 1.0
        if code in ("99", "70"):
            self.reading_code(code, fate, t0, acked, reading)
        if fate == "acted":
            self.after_code(code, t0, acked, operator_at, moved)
        if done:
            done.fate, done.acked, done.sent = fate, acked, t0
            done.set()

    def reading_code(self, code, fate, sent, acked, reading):
        """What a "99" or a "70" makes Vantrel report, whether the run waited for it or sent it
        among the click codes ("70" clicks too, and restarts the reports all the same)."""
        with self.lock:
            if fate != "acted":
                self.model.sure = False
                return
            reading[1] = acked + REPORT_WINDOW
            if self.quiet_since(sent - 1.0):
                colours = dict(self.colours)
                expected = (self.model.forgot_zone_one(colours) if code == "99"
                            else self.model.restarted(colours))
            else:
                self.model.sure = False
                expected = None
        self.later(REPORT_WINDOW + 0.2, self.expect_reports, sent, acked + REPORT_WINDOW,
                   expected, "code %s" % code, reading)

    def after_code(self, code, t0, acked, operator_at, moved):
        if code in st.CLICKS:
            # The cursor is back where the operator left it.
            if (self.operator_moved == moved and self.mover_until < t0 and not self.mover_active
                    and self.host_generation_stable(t0)):
                try:
                    at = self.host_call("cursor")
                except HarnessError:
                    return
                if at == operator_at:
                    self.rec.count("cursor checks")
                    return
                pointer = self.x_pointer()
                if (pointer == operator_at and at in map(tuple, st.CLICKS[code])
                        and self.operator_moved == moved and not self.mover_active):
                    # Wine keeps the cursor twice: its server's, and the X pointer the operator
                    # sees. Vantrel's warp to the click point makes X tell the window under that
                    # point (the host's) that the pointer entered there; the host's Wine turns
                    # that into a mouse move whenever it next reads its X events, and the server
                    # takes it as the cursor, even after Vantrel's warp back. The X pointer is
                    # where the operator left it, so the put back was made; Wine's cursor says
                    # the click point until the next move (seeds 2462764496, 3403992622).
                    self.rec.unchecked("cursor put back: Wine's cursor took the click point from "
                                       "the host's late crossing event, the X pointer is where "
                                       "the operator left it")
                    self.rec.note("cursor", "after code %s Wine's cursor %s, the X pointer %s: the "
                                  "host's late crossing event" % (code, at, pointer))
                    self.wine_late = (self.now(), at)
                    return
                if (self.wine_late and at == pointer == self.wine_late[1]
                        and t0 - self.wine_late[0] < WINE_FRESH
                        and self.operator_moved == moved and not self.mover_active):
                    # A code that came while Wine still gave that stale cursor (for 100 ms after
                    # a change its server's, not the X pointer's) read it as the operator's and
                    # put the pointer back there: the pointer is now there, for Vantrel as for
                    # the operator, and later codes put it back there.
                    self.rec.unchecked("cursor put back: the code came while Wine's cursor still "
                                       "held the last code's click point from the host's late "
                                       "crossing event")
                    self.rec.note("cursor", "after code %s the cursor %s, where Wine's stale cursor "
                                  "was %.2f s before it" % (code, at, t0 - self.wine_late[0]))
                    self.operator_at = at
                    return
                self.rec.count("cursor checks")
                self.rec.fault("cursor", "after code %s the cursor is at %s (the X pointer at %s), "
                               "the operator left it at %s" % (code, at, pointer, operator_at))
        elif code in st.WINDOW_CODES or code in st.SUPPRESS_CODES:
            self.check_window_code(code, acked)

    def x_pointer(self):
        """The pointer as the X server has it, or None when xdotool cannot tell."""
        try:
            fields = dict(f.split(":", 1) for f in self.env.xdotool("getmouselocation").split())
            return int(fields["x"]), int(fields["y"])
        except (ValueError, KeyError, subprocess.SubprocessError):
            return None

    def host_generation_stable(self, since):
        return self.session.host is not None and self.host_restarted < since

    def check_window_code(self, code, acked):
        """What codes 40 to 53 and 11 to 15 show or hide, unless an alarm or the screen
        changed it again since."""
        shown = {"40": {"frmMain": True, "frmTwo": True}, "41": {"frmMain": True},
                 "42": {"frmTwo": True}, "43": {"frmThree": True},
                 "50": {"frmMain": False, "frmTwo": False}, "51": {"frmMain": False},
                 "52": {"frmTwo": False}, "53": {"frmThree": False}}.get(code, {"frmThree": False})
        try:
            windows = self.visible_windows()
        except HarnessError:
            return
        t = self.now()
        with self.lock:
            reports = [x for tt, x in self.tokens if tt >= acked - 0.5 and REPORT.fullmatch(x)]
            fra3 = any(p[1] == "FRA3" and p[0] >= acked - 1.5 for p in self.paints)
            q = any(qq >= acked - 1.5 for qq in self.q_times)
        for name, visible in shown.items():
            if q:
                continue
            if name == "frmMain" and not visible and any(r.endswith(":ALM]") for r in reports):
                continue
            if name == "frmTwo" and any(r.startswith("[Z") for r in reports):
                continue
            if name == "frmThree" and (fra3 or any(r.endswith(":ALM]") for r in reports)):
                continue
            self.rec.count("window codes checked")
            if (name in windows) != visible:
                self.rec.fault("window code", "%s %s after code %s (its \"[000]\" at %s, looked at %s)"
                               % (name, "hidden" if visible else "shown", code,
                                  self.rec.stamp(acked), self.rec.stamp(t)))

    def visible_windows(self):
        """{name: rect} of Vantrel's visible windows, and in order from the top: list."""
        result = {}
        for w in self.host_call("windows"):
            if not w["visible"]:
                continue
            name = "frmPopup" if w["title"] == "Connection Error" else st.overlay_name(w["rect"])
            result[name or "unknown %s" % (w["rect"],)] = w["rect"]
        return result

    def stacked_windows(self):
        order = []
        for w in self.host_call("windows"):
            if w["visible"]:
                name = "frmPopup" if w["title"] == "Connection Error" else st.overlay_name(w["rect"])
                order.append((name or "unknown", w["rect"]))
        return order

    # --- the host's clicks ---------------------------------------------------------------

    def expect_click(self, point, start, end, required, what):
        e = {"point": tuple(point), "start": start, "end": end, "required": required,
             "what": what, "got": None, "fate": None}
        with self.lock:
            self.expect_clicks.append(e)
        return e

    def click_loop(self):
        while not self.stop.is_set():
            self.sleep(0.4)
            self.collect_clicks()

    def collect_clicks(self):
        try:
            downs = self.host_call("downs")
        except (HarnessError, OSError):
            return
        with self.lock:
            new = downs[self.seen_downs:]
            self.seen_downs = len(downs)
            for x, y, t in new:
                self.match_click((x, y), t)
            now = self.now()
            for e in self.expect_clicks:
                if e["required"] and e["got"] is None and now > e["end"] + 1.5:
                    e["got"] = "missing"
                    self.rec.fault("click", "no click at %s for %s (expected by %s)" % (
                        e["point"], e["what"], self.rec.stamp(e["end"])))
            self.expect_clicks = [e for e in self.expect_clicks if e["got"] is None
                                  and now < e["end"] + 60]

    def match_click(self, point, t):
        self.rec.note("host", "click at %s" % (point,))
        self.rec.count("host clicks checked")
        # A click that must come takes it first (the oldest: the host logs late), then a code in
        # flight; an earlier code with the same points whose fate a "Q" left unknown comes last.
        candidates = [e for e in self.expect_clicks if e["point"] == point and e["got"] is None
                      and e["start"] - 0.05 <= t <= e["end"] + 1.0]
        if candidates:
            def rank(e):
                return (0 if e["required"] else 1 if e["fate"] is None else 2, e["start"])
            min(candidates, key=rank)["got"] = t
            return
        operator = [e for e in self.operator_clicks if e[1] == point and e[0] - 0.5 <= t <= e[0] + 3]
        if operator:
            self.rec.fault("click", "the operator's click at %s on %s at %s reached the host"
                           % (point, operator[-1][2], self.rec.stamp(operator[-1][0])))
            return
        self.rec.fault("click", "the host was clicked at %s at %s, where nothing was to click it"
                       % (point, self.rec.stamp(t)))

    # --- Vantrel's processes, boxes and the health file -----------------------------------

    def vantrel_pids(self):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                program = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")[0]
                if not program.lower().endswith(b"vantrel.exe"):
                    continue
                if self.env.prefix.encode() not in open("/proc/%s/environ" % entry, "rb").read():
                    continue
                state = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            # A process stopped for a hang that Ombrel has ended is gone to Windows; Wine
            # cannot end a stopped process, so it stays until the run ends it.
            if state != "Z" and int(entry) not in self.ended_hung:
                found.append(int(entry))
        return sorted(found)

    def monitor_loop(self):
        last_boxes = 0.0
        while not self.stop.is_set():
            self.sleep(0.25)
            pids = self.vantrel_pids()
            with self.lock:
                if self.hung_pid in pids and len(pids) > 1:
                    self.ended_hung.add(self.hung_pid)
                    pids.remove(self.hung_pid)
                if len(pids) > 1:
                    self.rec.fault("processes", "%d Vantrel.exe run at once: %s" % (len(pids), pids))
                current = pids[-1] if pids else None
                if current != self.pid:
                    if self.pid is not None:
                        self.ended(self.pid)
                    if current is not None:
                        self.began(current)
            if self.now() - last_boxes >= 1.0:
                last_boxes = self.now()
                self.look_at_boxes()
                self.follow_watchdog_log()

    def ended(self, pid):
        t = self.now()
        inst = self.instances[-1]
        inst["end"] = t
        self.pid = None
        if self.clicking and self.clicking[1] is None and t - self.clicking[0] < ACK_WAIT * 3:
            # Ended within a code's clicks, it left the cursor at a click point with nothing to
            # put it back; the operator then puts the hand back (1226063). The new Vantrel's "Q"
            # may have settled the code's fate before the end is seen.
            self.operator_moved = t
            self.later(0.0, self.hand_back, self.operator_at)
        # The next Vantrel writes over vantrel.prom; each one's counts (its reopens among them)
        # are kept beside it for a look afterwards, named by the start they are of: the file is
        # the last Vantrel's that wrote it, which a hung or short-lived one may not be.
        try:
            with open(os.path.join(self.session.dir, "vantrel.prom")) as f:
                counts = f.read()
            started = re.search(r"^vantrel_start_time_seconds (\S+)$", counts, re.M)
            if started:
                with open(os.path.join(self.session.dir, "vantrel-started-%s.prom"
                                       % started.group(1)), "w") as f:
                    f.write(counts)
        except OSError:
            pass
        # The watchdog writes its verdict before it runs Ombrel, so it is in the log by now.
        self.follow_watchdog_log()
        verdicts = [missing for at, missing in self.watchdog_stale_at if abs(at - t) <= 5.0]
        by_watchdog = bool(verdicts)
        box_waited = self.port_box_at is not None and self.port_box_at >= inst["start"]
        # A Vantrel that Ombrel started anew may meet the watchdog's verdict before its own first
        # rewrite, a tick after its start: within the watchdog's grace (health.txt missing), or,
        # after the operator's Ombrel, which the watchdog knows nothing of, on the old Vantrel's
        # last rewrite (stale when a reader held it against rewrites just before).
        too_young = by_watchdog and t - inst["start"] < FIRST_REWRITE
        # Its first rewrite refused by a reader sharing reading only, the next comes a tick later,
        # past the watchdog's limit on the old Vantrel's last one (1226066).
        first_held = (by_watchdog and t - inst["start"] < FIRST_REWRITE + 10.0
                      and any(a <= inst["start"] + FIRST_REWRITE and (b is None or b >= inst["start"])
                              for a, b in self.read_only_holds))
        too_young = too_young or first_held
        if self.expect_end:
            self.rec.note("vantrel", "pid %d ended (%s)" % (pid, self.expect_end))
        elif by_watchdog and (box_waited or too_young):
            # A box about a missing adapter holds every handler, health.txt too: past the
            # watchdog's limit it restarts Vantrel, as it should.
            why = ("while its start-up box about the port waited" if box_waited else
                   "its first rewrite refused by a reader, %.1f s after its start" % (t - inst["start"])
                   if first_held else
                   "health.txt not yet written %.1f s after its start" % (t - inst["start"]))
            self.rec.note("vantrel", "pid %d ended (the watchdog, %s)" % (pid, why))
            self.pending_cause = "the watchdog, " + ("while a start-up box waited" if box_waited
                                                     else "before the first rewrite")
            self.model.sure = False
        else:
            self.rec.fault("vantrel ended", "Vantrel.exe (pid %d) ended by itself at %s"
                           % (pid, self.rec.stamp(t)))
            self.pending_cause = "the watchdog, after Vantrel ended by itself"
            self.model.sure = False

    def began(self, pid):
        t = self.now()
        cause = self.pending_cause if self.instances else "start"
        # Its "Q" may have come before its process was seen.
        since = max([t - 5.0] + [(i["q"] or i["start"]) + 0.001 for i in self.instances])
        q = next((qt for qt in self.q_times if qt >= since), None)
        self.instances.append({"pid": pid, "start": t, "cause": cause, "samples": [], "end": None,
                               "q": q, "line_down": not self.line_up})
        if self.instances[:-1]:
            self.restarts[cause] = self.restarts.get(cause, 0) + 1
        for stale in self.ended_hung:
            try:
                os.kill(stale, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.pid = pid
        self.expect_end = None
        self.selected_press = None
        self.started_line_down = not self.line_up
        self.model.sure = False
        self.rec.note("vantrel", "pid %d began (%s)" % (pid, cause))

    def follow_watchdog_log(self):
        """The watchdog's own lines go into the event log as they come."""
        try:
            with open(os.path.join(self.session.dir, "watchdog.log"), "rb") as f:
                if os.fstat(f.fileno()).st_size < self.watchdog_log_at:
                    self.watchdog_log_at = 0    # rotated
                f.seek(self.watchdog_log_at)
                data = f.read()
        except OSError:
            return
        end = data.rfind(b"\r\n")
        if end < 0:
            return
        self.watchdog_log_at += end + 2
        for line in data[:end].decode("utf-8", "replace").split("\r\n"):
            self.rec.note("watchdog", line)
            if " stale: " in line and "running Ombrel" in line:
                self.watchdog_stale_at.append((self.now(), "health.txt missing" in line))
            judged = re.search(r" back-off: .*next judgement in (\d+) s.*back-off (\d+) s", line)
            if judged:
                self.next_judgement = self.now() + int(judged.group(1))
                self.watchdog_backoff = int(judged.group(2))
            if " steady: " in line:
                self.watchdog_backoff = None

    def look_at_boxes(self):
        try:
            boxes = self.host_call("boxes")
        except (HarnessError, OSError):
            return
        for hwnd, text in boxes:
            port_box = text.startswith("Cannot open serial port COM%d: " % harness.COM_PORT)
            with self.lock:
                allowed = port_box and self.started_line_down and (
                    not self.line_up or self.now() - self.returns[-1][0] < BOX_CLOSES)
            if allowed:
                with self.lock:
                    self.port_box_at = self.now()
                continue
            self.rec.fault("box", "a message box waits: %r" % text)
            self.session.dismiss_box(hwnd)

    def health_loop(self):
        path = self.session.health_path()
        interval = 0.002 if self.cores >= 4 else 0.01
        last, pending = None, []
        while not self.stop.is_set():
            time.sleep(interval)
            try:
                with open(path, "rb") as f:
                    content = f.read()
                    ino = os.fstat(f.fileno()).st_ino
            except FileNotFoundError:
                if self.health_first is None:
                    continue
                now = self.now()
                with self.lock:
                    held = any(a <= now <= (b or now) + 1.0 for a, b in self.delete_only_holds)
                if held:
                    # Such a reader keeps writes out, so Vantrel replaces the file; Wine's
                    # ReplaceFile moves the old one aside before it moves the new one in, and
                    # Wine 8 has no rename that replaces an open file in one step.
                    self.rec.unchecked("health.txt by path while a reader held it sharing "
                                       "deletion only: Wine's replace leaves the name free a moment")
                else:
                    self.rec.fault("health.txt", "health.txt missing at %s" % self.rec.stamp(now))
                self.sleep(1.0)
                continue
            except OSError as e:
                self.rec.fault("health.txt", "health.txt could not be read: %s" % e)
                continue
            self.health_reads += 1
            if self.health_first is None:
                self.health_first = self.now()
            if not valid_health(content):
                pending.append((ino, content))
                if len(pending) > 50:
                    self.rec.fault("health.txt", "health.txt holds %r" % content)
                    pending = []
                continue
            for i, c in pending:
                if last and i == ino == last[0] and is_splice(c, last[1], content):
                    self.health_spliced += 1
                else:
                    self.rec.fault("health.txt", "health.txt held %r (between %r and %r)"
                                   % (c, last and last[1], content))
            pending = []
            last = (ino, content)

    def disk_room(self):
        """False, with a fault that names the folder, when a disk the run writes to is nearly
        full: Wine's programs then stall without an error, and the run would wait on them."""
        for folder in (self.session.dir, os.path.dirname(self.rec.file.name) if self.rec.file else None):
            if not folder:
                continue
            st_ = os.statvfs(folder)
            free_mb = st_.f_bavail * st_.f_frsize // (1024 * 1024)
            if free_mb < DISK_FLOOR_MB:
                self.rec.fault("disk", "%d MB free on the disk of %s, under %d MB: the run stops "
                               "here; free some room (kept working folders: CHAOS_KEEP)"
                               % (free_mb, folder, DISK_FLOOR_MB))
                return False
        return True

    def sample_loop(self):
        probe = self.env.program(PROBE)
        out = os.path.join(self.session.dir, "probe.txt")
        while not self.stop.is_set():
            if not self.disk_room():
                self.stop.set()
                return
            pid = self.pid
            if pid is not None and self.now() - self.instances[-1]["start"] > 5:
                try:
                    rss = int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % pid).read()).group(1))
                except (OSError, AttributeError):
                    rss = None
                with open(out, "w") as f:
                    self.env.wine_quiet([probe, "stats", "Vantrel.exe"], 60, cwd=self.session.dir,
                                        stdout=f)
                handles = None
                for line in open(out).read().splitlines():
                    m = re.match(r"process \d+ handles (-?\d+)", line)
                    if m and int(m.group(1)) >= 0:
                        handles = int(m.group(1))
                with self.lock:
                    if self.pid == pid and rss is not None:
                        inst = self.instances[-1]
                        inst["samples"].append((self.now() - inst["start"], rss, handles))
                        self.rec.note("sample", "pid %d: %d KB resident, %s handles"
                                      % (pid, rss, handles))
            self.sleep(15.0)

    def judge_memory(self):
        judged = 0
        # The staged driver frees each call it has ended, so the first Vantrel is judged too.
        for inst in self.instances:
            life = (inst["end"] or self.now()) - inst["start"]
            later = [s for s in inst["samples"] if s[0] >= WARM_UP]
            if life < JUDGED_LIFE or len(later) < 2:
                continue
            judged += 1
            first, last = later[0], later[-1]
            if last[1] - first[1] > RSS_GROWTH_KB:
                self.rec.fault("memory", "pid %d: resident memory %d KB after warm-up, %d KB at "
                               "%.0f s" % (inst["pid"], first[1], last[1], last[0]))
            if first[2] is not None and last[2] is not None and last[2] - first[2] > HANDLE_GROWTH:
                self.rec.fault("handles", "pid %d: %d handles after warm-up, %d at %.0f s"
                               % (inst["pid"], first[2], last[2], last[0]))
        if not judged:
            self.rec.unchecked("memory and handles flat after warm-up: no Vantrel lived %.0f s"
                               % JUDGED_LIFE)

    # --- expectations with excuses ----------------------------------------------------------

    def excused(self, start, end):
        """Why an operator's click may not have had its effect: the line, a "Q", or Vantrel
        changed in the moment around it."""
        with self.lock:
            if any(start - 1.5 <= c <= end for c in self.line_changes):
                return "the line changed"
            # Until its "Q" after the line's return Vantrel's line is lost (a driver can keep a
            # cancelled port for seconds), and a relay on a lost line is dropped by design.
            changes = [c for c in self.line_changes if c <= start]
            greeted = [q for q in self.q_times if q <= start]
            if changes and (not greeted or max(greeted) < max(changes)):
                return "the line's return was not greeted yet"
            if self.stalled(start, end):
                return "the staged driver stalled the writes"
            if any(start - 1.5 <= q <= end for q in self.q_times):
                return "a \"Q\" came"
            if self.paused_during(start - 1.0, end) > 0 or any(e is None for _, e in self.paused_spans):
                return "Vantrel was stopped"
            if any(start - 3.0 <= i["start"] <= end or (i["end"] and start - 1 <= i["end"] <= end)
                   for i in self.instances):
                return "Vantrel was restarted"
            if not self.line_up:
                return "the line is away"
        return None

    def relay_check_loop(self):
        while not self.stop.is_set():
            self.sleep(0.5)
            with self.lock:
                self.pump()
                now = self.now()
                for e in self.relays:
                    if e["got"] is None and now > e["end"] + 0.5:
                        e["got"] = "missing"
                        why = self.excused(e["start"], e["end"])
                        if why:
                            self.rec.unchecked("an operator's click relayed: %s" % why)
                        else:
                            self.rec.fault("relay", "no %s for %s" % (e["text"], e["what"]))
                self.relays = [e for e in self.relays if e["got"] is None or now < e["end"] + 60]

    # --- the operator -------------------------------------------------------------------

    def click(self, point, what):
        self.env.xdotool("mousemove", *point)
        time.sleep(0.05)
        self.env.xdotool("click", "1")
        t = self.now()
        self.operator_at, self.operator_moved = tuple(point), t
        self.rec.note("operator", "click at %s (%s)" % (point, what))
        return t

    def settle(self):
        """No screen change, "Q" or code that changes the windows in flight just now."""
        deadline = self.now() + 10
        while self.now() < deadline:
            with self.lock:
                recent = (any(self.now() - p[0] < 1.5 for p in self.paints[-3:]) or
                          any(self.now() - q < 1.5 for q in self.q_times[-2:]) or
                          (self.in_flight and self.in_flight[0] not in st.CLICKS) or
                          any(c not in st.CLICKS for c, _, _ in self.queue[:1]))
            if not recent:
                return True
            self.sleep(0.1)
        return False

    def operator_click(self, on_overlay=True, then_code=None):
        if self.mover_active or not self.settle():
            return
        with self.lock:
            self.hold_codes += 1
        try:
            while self.in_flight is not None:
                self.sleep(0.02)
            order = self.stacked_windows()
            if on_overlay:
                named = [(n, r) for n, r in order if n != "unknown"]
                if then_code:
                    named = [(n, r) for n, r in named if n == "frmMain"]
                if not named:
                    return
                name, rect = self.rng.choice(named)
                x, y, w, h = rect
                point = (self.rng.randint(x + 6, x + w - 7), self.rng.randint(y + 6, y + h - 7))
                if then_code in MOVES_FRMMAIN:
                    point = self.left_over_the_host(point, rect)
            else:
                ax, ay, aw, ah = self.rng.choice(st.HOST_AREAS)
                point = (self.rng.randint(ax, ax + aw - 1), self.rng.randint(ay, ay + ah - 1))
            top = next((n for n, r in order if st.inside(r, point)), None)
            self.rec.event("operator click", "on %s" % (top or "the host"))
            self.expect_operator(point, top)
        finally:
            with self.lock:
                self.hold_codes -= 1
        if then_code:
            self.sleep(0.05)
            with self.lock:
                self.queue.insert(0, (then_code, "whole", None))
            self.rec.event("operator click then code", then_code)

    @staticmethod
    def left_over_the_host(point, rect):
        """A point on frmMain that the code's move of it to the top would leave under it is,
        three times in four, folded into the band the move leaves over the host: the shape of
        the misplaced clicks, where the host's window reports the pointer there as a move
        between the cursor's move and the press. No draw of its own, so that a seed's schedule
        stays what it was."""
        x, y, w, h = rect
        px, py = point
        low, high = max(y + 6, h), y + h - 7
        if low > high or py >= low or (px + py) % 4 == 0:
            return point
        return px, low + (py - (y + 6)) % (high - low + 1)

    def expect_operator(self, point, top):
        """The operator's click at `point`, where `top` (None: the host) is on top: what it
        must cause, known before it is made."""
        t = self.now()
        what = "the operator's click at %s on %s at %s" % (point, top or "the host", self.rec.stamp(t))
        text = None
        if top in st.RELAY_TEXT:
            text = st.RELAY_TEXT[top]
        elif top == "frmCustom" and self.selected_press:
            text = "[M%d:SS]" % self.selected_press
        if top is None or top in st.PASS_THROUGH:
            self.expect_click(point, t, t + 2.5, True, what)
            self.later(2.6, self.excuse_click, t, what)
        if text and self.line_up:
            with self.lock:
                self.relays.append({"text": text, "start": t, "end": t + 2.5, "got": None,
                                    "what": what})
        self.operator_clicks.append((t, tuple(point), top or "the host"))
        self.click(point, top or "the host")
        if top and top.startswith("frmPress"):
            self.selected_press = int(top[-1])

    def excuse_click(self, t, what):
        """An operator's click that a moment of chaos may have changed is not required."""
        why = self.excused(t, t + 2.5)
        if not why:
            return
        with self.lock:
            for e in self.expect_clicks:
                if e["what"] == what and e["got"] is None:
                    e["required"] = False
                    self.rec.unchecked("an operator's click reached the host: %s" % why)

    def mover(self, seconds):
        self.rec.event("mouse mover", "%.1f s" % seconds)
        rng = random.Random(self.rng.random())
        self.mover_active = True
        self.mover_until = self.now() + seconds + 0.5
        try:
            until = self.now() + seconds
            # Clicks while the hand moves, whatever else the schedule holds: a sequence, whose
            # every click is a chance for a move to come between the cursor's move and the press.
            code = rng.choice(["21", "22", "25", "60"])
            self.rec.event("code", "%s whole, while the mouse moves" % code)
            with self.lock:
                self.queue.append((code, "whole", None))
            # One xdotool with a chain of moves every 2 ms, as a hand on a mouse reports
            # hundreds of times a second: a process for each move would come a few dozen times.
            chain = []
            for _ in range(int(seconds / 0.002)):
                chain += ["mousemove", str(rng.randrange(harness.SCREEN_W)),
                          str(rng.randrange(harness.SCREEN_H)), "sleep", "0.002"]
            hand = subprocess.Popen(["xdotool"] + chain, env=self.env.env(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                while (self.now() < until and hand.poll() is None
                       and not self.stop.is_set()):
                    time.sleep(0.05)
            finally:
                harness.stop_process(hand, "the mouse mover")
            rest = (rng.randint(20, 280), rng.randint(600, 740))
            self.operator_at, self.operator_moved = self.hand_at(rest), self.now()
        finally:
            self.mover_until = self.now() + 0.5
            self.mover_active = False

    def hand_back(self, point):
        self.operator_at, self.operator_moved = self.hand_at(point), self.now()
        self.rec.note("operator", "the hand back at %s after Vantrel ended within a code's clicks"
                      % (self.operator_at,))

    def hand_at(self, point):
        """The hand comes to rest at `point`, and where it rests is returned. The X server may
        still run moves the ended mover had sent after this one (it serves its clients in
        turn), so the pointer is looked at until it stays (seed 1225063: left at a mover's
        point)."""
        point = tuple(point)
        self.env.xdotool("mousemove", *point)
        stayed, pointer = 0, None
        for _ in range(40):
            time.sleep(0.05)
            pointer = self.x_pointer()
            if pointer == point:
                stayed += 1
                if stayed == 2:
                    return point
            else:
                stayed = 0
                self.env.xdotool("mousemove", *point)
        self.rec.note("operator", "the hand rests at %s, not at %s" % (pointer, point))
        return pointer or point

    # --- the host's screen -------------------------------------------------------------

    def paint(self, name, colour):
        x, y = st.POINTS[name]
        self.host_call("paint", name, *sc.panel_rect((x, y)), colour)

    def paint_event(self):
        name = self.rng.choice([n for n, _ in st.WATCH] + ["M1", "M2", "Z1", "Z2", "RESUME"])
        if name == "RESUME":
            colour = self.rng.choice([st.COLM, st.NEUTRAL])
        elif name == "PANEL":
            colour = self.rng.choice([st.COLAPPLY, st.NEUTRAL])
        elif name == "FRA3":
            colour = self.rng.choice([st.COLFRA3C, st.NEUTRAL])
        else:
            colour = self.rng.choice([st.COLA, st.COLI, st.COLR, st.NEUTRAL, st.NEUTRAL])
        if colour == self.colours[name]:
            return
        with self.lock:
            recent_q = self.q_times[-1] if self.q_times else 0
        self.sleep(recent_q + AFTER_Q + 0.4 - self.now())
        self.rec.event("host colour", "%s %s" % (name, colour))
        with self.lock:
            sure = self.quiet_since(self.now() - 1.0)
        self.paint(name, colour)
        t = self.now()
        with self.lock:
            self.colours[name] = colour
            self.paints.append((t, name, colour))
            expected = self.model.painted(name, dict(self.colours)) if sure else None
            if not sure:
                self.model.sure = False
            window = [t - 0.05, t + REPORT_WINDOW, "paint"]
            self.windows_open.append(window)
        self.sleep(REPORT_WINDOW + 0.2)
        self.expect_reports(t, t + REPORT_WINDOW, expected, "%s painted %s" % (name, colour),
                            window)

    def expect_reports(self, t, end, expected, what, window):
        with self.lock:
            self.pump()
            if expected is None:
                self.rec.unchecked("reports a change of the screen must give: not known then")
                return
            # Another change read in the same time (a code "70" or "99" among the paced codes
            # while a point was painted): each was foretold from the readings before the other,
            # and the reports of the two cannot be told apart.
            if any(w is not window and w[2] != "after Q" and w[0] <= end and w[1] >= t
                   for w in self.windows_open):
                self.model.sure = False
                self.rec.unchecked("reports a change of the screen must give: another change "
                                   "read meanwhile")
                return
            if not self.quiet_since(t - 0.5):
                self.model.sure = False
                self.rec.unchecked("reports a change of the screen must give: disturbed meanwhile")
                return
            got = [x for tt, x in self.tokens if t - 0.05 <= tt <= end and REPORT.fullmatch(x)]
            self.rec.count("changes checked")
            if not self.model.settle(expected, got):
                self.rec.fault("reports", "after %s at %s (screen: %s) Vantrel must send %s, it "
                               "sent %s" % (what, self.rec.stamp(t), self.screen_text(),
                                            WatcherModel.expected_text(expected), got))

    # --- codes ------------------------------------------------------------------------

    def code_event(self):
        kind = self.rng.random()
        if kind < 0.55:
            code = self.rng.choice(sorted(st.CLICKS))
        elif kind < 0.85:
            code = self.rng.choice(st.WINDOW_CODES)
        else:
            code = self.rng.choice(st.SUPPRESS_CODES)
        style = "split" if self.rng.random() < 0.3 else "whole"
        self.rec.event("code", "%s %s" % (code, style))
        with self.lock:
            self.queue.append((code, style, None))

    def garbage_event(self):
        size = self.rng.choice([1, 2, 3, 7, 40, 300, 1500])
        alphabet = bytes(b for b in range(256) if not 0x30 <= b <= 0x39)
        data = bytes(self.rng.choice(alphabet) for _ in range(size))
        self.rec.event("garbage", "%d bytes" % size)
        with self.lock:
            self.queue.append((data, "garbage", None))

    def blocking_code(self, code):
        """99 or 70, sent and waited for (reading_code judges what it makes Vantrel report)."""
        done = threading.Event()
        done.fate, done.acked = None, None
        self.rec.event("code", "%s whole" % code)
        with self.lock:
            self.queue.append((code, "whole", done))
        deadline = self.now() + 60
        while not done.wait(0.2):
            if self.stop.is_set() or self.now() > deadline:
                with self.lock:
                    self.queue = [q for q in self.queue if q[2] is not done]
                    self.model.sure = False
                return
        if done.fate != "acted":
            return
        self.sleep(REPORT_WINDOW + 0.2)
        if code == "70":
            self.check_presses_shown(done.acked)

    def check_presses_shown(self, t):
        with self.lock:
            if any(p[1] == "PANEL" and p[0] >= t - 2 for p in self.paints) or \
                    any(q >= t - 2 for q in self.q_times):
                return
        try:
            shown = self.visible_windows()
        except HarnessError:
            return
        # An operator's click on a press overlay since hides it again.
        clicked = self.operator_moved > t
        missing = [n for n in ("frmPress1", "frmPress2", "frmPress3") if n not in shown]
        self.rec.count("window codes checked")
        if missing and not clicked:
            self.rec.fault("window code", "after code 70 %s hidden" % ", ".join(missing))

    # --- the line's faults ---------------------------------------------------------------

    def line_fault(self, kind):
        if not self.line_busy.acquire(blocking=False):
            return
        try:
            if kind == "drop":
                r = self.rng.random()
                d = (self.rng.uniform(0.1, 2.0) if r < 0.6 else self.rng.uniform(2.0, 15.0)
                     if r < 0.9 else self.rng.uniform(15.0, 60.0))
                self.rec.event("line drop", "%.1f s" % d)
                self.end_line()
                self.sleep(d)
                self.line_back()
            elif kind == "device off":
                d = self.rng.uniform(3.0, 15.0)
                self.rec.event("driver: device off", "%.1f s, every opening 4 s" % d)
                flag = os.path.join(self.session.dir, "device-off")
                open(flag, "w").close()
                try:
                    self.end_line()
                    self.sleep(d)
                finally:
                    os.unlink(flag)
                self.line_back()
            else:
                n = self.rng.randint(3, 6)
                self.rec.event("adapter flaps", "%d times" % n)
                for i in range(n):
                    self.end_line()
                    self.sleep(self.rng.uniform(0.1, 1.5))
                    self.line_back()
                    if i < n - 1:
                        self.sleep(self.rng.uniform(0.2, 2.5))
        finally:
            self.line_busy.release()

    def line_back(self):
        self.start_line()
        t = self.now()
        wait = RETURN_TO_Q
        if self.staged("ignores-cancel"):
            # The driver keeps the cancelled read, and the port, 10 s after the loss.
            lost = self.line_changes[-2] if len(self.line_changes) >= 2 else t
            wait = max(t, lost + 10.0) - t + RETURN_TO_Q
        self.later(wait + 0.1, self.check_return, t, self.generation)

    def check_return(self, t, generation):
        with self.lock:
            self.pump()
            r = next((r for r in self.returns if r[1] == generation), None)
            if r and r[2] is not None:
                self.rec.count("returns greeted")
                self.return_latency.append(max(0.0, r[2] - t))
                return
            if self.generation != generation:
                self.rec.unchecked("\"Q\" after the line's return: the line went again first")
                return
            if not self.quiet_vantrel(t - 1.0):
                self.rec.unchecked("\"Q\" after the line's return: Vantrel stopped or restarting")
                return
        self.rec.fault("line", "no \"Q\" within %.0f s of the line's return at %s"
                       % (RETURN_TO_Q, self.rec.stamp(t)))

    # --- the station: korvane.ini, health.txt readers, Vantrel itself ---------------------

    def windows_in_place(self, what):
        try:
            shown = self.visible_windows()
        except HarnessError:
            return
        places = {n: tuple(r) for n, r in st.OVERLAYS}
        wrong = {n: r for n, r in shown.items() if places.get(n) != tuple(r)}
        self.rec.count("window places checked")
        if wrong:
            self.rec.fault("settings", "%s: windows out of place: %s" % (what, wrong))

    def settings_event(self):
        kind = self.rng.choice(["whole", "half", "fault"])
        self.rec.event("korvane.ini rewritten", kind)
        whole = st.settings()
        with self.lock:
            self.hold_codes += 1
        try:
            while self.in_flight is not None:
                self.sleep(0.02)
            if kind == "half":
                text = whole.replace("\n", "\r\n")
                cut = self.rng.randint(len(text) // 4, len(text) * 3 // 4)
                with open(os.path.join(self.session.dir, "korvane.ini"), "w", newline="") as f:
                    f.write(text[:cut])
                with self.lock:
                    self.model.sure = False
                    self.disturbances.append(self.now())
                self.sleep(self.rng.uniform(0.3, 1.5))
                self.session.write_settings(whole)
                with self.lock:
                    self.disturbances.append(self.now())
                self.sleep(2.5)
                with self.lock:
                    self.disturbances.append(self.now())
            elif kind == "fault":
                self.session.write_settings(st.settings_with_fault())
                self.sleep(self.rng.uniform(1.5, 3.0))
                self.windows_in_place("a reload of a korvane.ini with a fault")
                self.session.write_settings(whole)
                self.sleep(1.5)
            else:
                self.session.write_settings(whole)
                self.sleep(1.5)
            self.windows_in_place("korvane.ini rewritten (%s)" % kind)
        finally:
            with self.lock:
                self.hold_codes -= 1

    def holder_event(self):
        share = self.rng.choice(["r", "rw", "rd", "rwd"] + (["watch"] if self.cores >= 4 else []))
        seconds = self.rng.randint(2, 8) if share == "r" else self.rng.randint(3, 15)
        self.rec.event("health.txt held", "%s for %d s" % (share, seconds))
        self.thread(lambda: self.hold(share, seconds), "holder")

    def hold(self, share, seconds):
        report = "hold-report-%d.txt" % self.rng.randint(0, 1 << 30)
        args = (["watch", "health.txt", str(seconds), report] if share == "watch"
                else ["hold", "health.txt", str(seconds), share, report])
        span = [self.now(), None]
        # The run's first Vantrel writes health.txt a tick after its start; a reader may come first.
        written = os.path.exists(self.session.health_path())
        if share in ("rd", "r"):
            with self.lock:
                (self.delete_only_holds if share == "rd" else self.read_only_holds).append(span)
        try:
            self.env.wine_quiet([self.env.program(FAULT_HELPER)] + args, seconds + 60,
                                cwd=self.session.dir)
        finally:
            span[1] = self.now()
        path = os.path.join(self.session.dir, report)
        if not os.path.exists(path):
            self.rec.unchecked("health.txt through a reader's handle: the reader left no report")
            return
        lines = open(path).read().splitlines()
        bad = [line for line in lines if line.startswith("bad=")]
        failed = [line for line in lines if line.startswith("failed=")
                  and not line.endswith("error 32")]
        if not written and failed and all(line.endswith(" error 2") for line in failed):
            self.rec.unchecked("health.txt through a reader's handle: the reader came before "
                               "the first Vantrel's first rewrite")
            failed = []
        self.rec.count("health.txt holds checked")
        if bad or failed:
            self.rec.fault("health.txt", "a reader holding health.txt (%s) saw %s %s"
                           % (share, bad, failed))
        for p in (path, path + ".open"):
            if os.path.exists(p):
                os.unlink(p)

    def pause_event(self):
        pid = self.pid
        d = self.rng.uniform(0.5, 6.0)
        try:
            written = os.stat(self.session.health_path()).st_mtime
        except OSError:
            return
        # A pause that the watchdog would take for a hang is the hang event's, not this one's.
        if pid is None or self.now() - written + d > st.WATCH_LIMIT - 8 or \
                written < self.instances[-1]["start"]:
            return
        self.rec.event("Vantrel paused", "%.1f s" % d)
        span = [self.now(), None]
        with self.lock:
            self.paused_spans.append(span)
        try:
            os.kill(pid, signal.SIGSTOP)
            self.sleep(d)
        finally:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
            span[1] = self.now()

    def restart_event(self, kind):
        """Vantrel hung or killed, for the watchdog; or Ombrel run by the operator, maybe with
        the adapter missing."""
        pid = self.pid
        backoff = self.watchdog_backoff
        if kind in ("hung", "killed") and backoff is not None and backoff > BACKOFF_SKIP:
            # Restarts less than 10 minutes of rewrites apart double the watchdog's back-off, and
            # the shift would wait out each one with no Vantrel at all (1226120: 30 minutes); it
            # goes on without this one until the watchdog says it is steady again.
            self.rec.note("restart", "%s left out: the watchdog's back-off is %d s" % (kind, backoff))
            self.rec.count("restarts left out for the watchdog's back-off")
            self.restarts_asked.append(kind + ", left out")  # the shift's one sure restart is had
            return
        if pid is None or not self.line_busy.acquire(blocking=False):
            return
        try:
            self.rec.event("restart", kind)
            self.restarts_asked.append(kind)
            try:
                written = os.stat(self.session.health_path()).st_mtime
            except OSError:
                written = self.now()
            span = [self.now(), None]
            with self.lock:
                self.model.sure = False
                self.hold_codes += 1
            holding = True
            try:
                if kind in ("hung", "killed"):
                    with self.lock:
                        self.expect_end = kind
                        self.pending_cause = "the watchdog, after Vantrel %s" % kind
                        self.paused_spans.append(span)
                    if kind == "hung":
                        self.hung_pid = pid
                    os.kill(pid, signal.SIGSTOP if kind == "hung" else signal.SIGKILL)
                    # The watchdog judges from the last rewrite, at most a tick before.
                    deadline = max(written, span[0] - 10.0) + st.WATCH_LIMIT + RESTART_MARGIN
                else:
                    missing = kind == "adapter missing at start-up"
                    if missing and self.line_up:
                        self.end_line()
                    with self.lock:
                        self.expect_end = "Ombrel run by the operator"
                        self.pending_cause = "Ombrel, run by the operator" + (
                            " with the adapter missing" if missing else "")
                        self.paused_spans.append(span)
                    code = self.env.wine_quiet([os.path.join(self.session.dir, "Ombrel.exe")], 60,
                                               cwd=self.session.dir)
                    if code != 0:
                        self.rec.fault("ombrel", "Ombrel.exe ended with exit code %d" % code)
                    deadline = self.now() + 15
                while self.pid == pid or self.pid is None:
                    # After restarts in a row the watchdog backs off: it judges again only then.
                    if kind in ("hung", "killed") and self.next_judgement is not None:
                        deadline = max(deadline, self.next_judgement + RESTART_MARGIN)
                    if self.now() > deadline:
                        self.rec.fault("restart", "no new Vantrel.exe %.0f s after it was %s"
                                       % (self.now() - span[0], kind))
                        return
                    self.sleep(0.2)
                span[1] = self.now()
                with self.lock:
                    self.hold_codes -= 1
                holding = False
                if kind == "adapter missing at start-up":
                    self.adapter_missing()
                if self.line_up:
                    inst = self.instances[-1]
                    end = self.now() + 15
                    while inst["q"] is None:
                        if self.now() > end:
                            self.rec.fault("restart", "the new Vantrel.exe (%s) sent no \"Q\" "
                                           "within 15 s" % inst["cause"])
                            break
                        self.sleep(0.1)
            finally:
                if span[1] is None:
                    span[1] = self.now()
                if holding:
                    with self.lock:
                        self.hold_codes -= 1
        finally:
            self.line_busy.release()

    def adapter_missing(self):
        """The new Vantrel shows its box about the port; the adapter is plugged in later, and
        the box closes by itself."""
        end = self.now() + 20
        box = None
        while box is None and self.now() < end:
            try:
                box = next((b for b in self.host_call("boxes")
                            if b[1].startswith("Cannot open serial port COM%d: " % harness.COM_PORT)),
                           None)
            except HarnessError:
                pass
            self.sleep(0.2)
        if box is None:
            self.rec.fault("start-up", "no box about the missing adapter within 20 s of the start")
        self.sleep(self.rng.uniform(0.5, 5.0))
        self.line_back()
        back = self.now()
        while box is not None:
            boxes = self.host_call("boxes")
            if not any(h == box[0] for h, _ in boxes):
                self.rec.count("start-up boxes closed by themselves")
                break
            if self.now() > back + BOX_CLOSES:
                self.rec.fault("start-up", "the box about the missing adapter still waits %.0f s "
                               "after the adapter came" % BOX_CLOSES)
                break
            self.sleep(0.1)

    def host_restart_event(self):
        topmost = self.rng.random() < 0.5
        self.rec.event("host restarted", "topmost" if topmost else "normal")
        with self.lock:
            self.hold_codes += 1
        try:
            while self.in_flight is not None:
                self.sleep(0.02)
            self.sleep(0.5)
            self.collect_clicks()
            with self.host_lock:
                self.session.stop_host()
                with self.lock:
                    self.model.sure = False
                    self.disturbances.append(self.now())
                    self.host_restarted = self.now()
                self.start_host(topmost)
                self.seen_downs = 0
            with self.lock:
                self.disturbances.append(self.now())
                self.host_restarted = self.now()
        finally:
            with self.lock:
                self.hold_codes -= 1
        # Within 2 s the overlays catch the operator's clicks again.
        self.sleep(2.0)
        try:
            shown = self.visible_windows()
        except HarnessError:
            return
        if "frmMain" in shown and not self.mover_active:
            self.operator_click_at_main("the host's restart")

    def operator_click_at_main(self, after):
        x, y, w, h = st.MAIN
        point = (self.rng.randint(x + 6, x + w - 7), self.rng.randint(y + 6, y + h - 7))
        self.rec.event("operator click", "on frmMain after %s" % after)
        self.expect_operator(point, "frmMain")

    def start_host(self, topmost=False):
        self.session.start_host(*(["topmost"] if topmost else []))
        for name, _ in st.WATCH:
            self.paint(name, self.colours[name])

    # --- the shift ------------------------------------------------------------------------

    def detect_features(self):
        self.features["misbehaving driver"] = os.path.exists(self.env.program(FAULTY))

    def staged(self, mode):
        """The staged driver's `mode` is on for the Vantrel that runs now: the first one."""
        return mode in self.driver and len(self.instances) == 1 and self.pid is not None

    def driver_event(self):
        """The staged driver's writes that never complete for a while, or its device off (an
        opening that takes 4 s to fail) while the line is away."""
        if self.staged("write-stalls") and (not self.staged("open-blocks") or self.rng.random() < 0.5):
            if not self.line_busy.acquire(blocking=False):
                return
            try:
                d = self.rng.uniform(1.0, 8.0)
                self.rec.event("driver: writes stall", "%.1f s" % d)
                flag = os.path.join(self.session.dir, "stall-writes")
                span = [self.now(), None]
                with self.lock:
                    self.line_changes.append(span[0])
                    self.stalls.append(span)
                    self.model.sure = False
                open(flag, "w").close()
                try:
                    self.sleep(d)
                finally:
                    os.unlink(flag)
                t = self.now()
                with self.lock:
                    span[1] = t
                    self.line_changes.append(t)
                    mark = len(self.q_times)
                if d >= 4.0:
                    # A driver that keeps a cancelled read keeps the port 10 s after the loss,
                    # which comes at the first write after the stall began and 2 s later.
                    lets_go = span[0] + 2.0 + 1.6 + 10.0 if self.staged("ignores-cancel") else t
                    self.sleep(max(t, lets_go) - t + RETURN_TO_Q + 0.2)
                    with self.lock:
                        greeted = len(self.q_times) > mark
                    if not greeted and self.quiet_vantrel(t - d):
                        self.rec.fault("driver", "no \"Q\" within %.0f s of the end of %.1f s of "
                                       "writes that never completed (or of the driver's letting "
                                       "go of the port)" % (RETURN_TO_Q, d))
                    elif greeted:
                        self.return_latency.append(max(0.0, self.q_times[mark] - t))
            finally:
                self.line_busy.release()
        elif self.staged("open-blocks"):
            self.background(self.line_fault, "device off")

    def setup(self):
        assert set(self.events()) == set(EVENT_KINDS), "EVENT_KINDS lacks a kind"
        s = self.session = self.env.session("chaos")
        for program in (harness.VANTREL, OMBREL, WATCHDOG):
            shutil.copy(self.env.program(program), s.dir)
        args = []
        if self.features["misbehaving driver"] and "driver" not in self.leave_out:
            # Vantrel with the staged driver, under Vantrel's own name so that Ombrel ends and
            # starts it; a Vantrel that Ombrel starts has no misbehaviour named, and the
            # system's calls.
            shutil.copy(self.env.program(FAULTY), os.path.join(s.dir, "Vantrel.exe"))
            self.driver = set(self.rng.sample(DRIVER_MODES, self.rng.randint(1, len(DRIVER_MODES))))
            if "ignores-cancel" in self.driver:
                self.driver.add("read-never-ends")
            if "read-never-ends" in self.driver:
                self.driver.add("modem-status")
            args = sorted(self.driver)
            self.rec.note("driver", "staged: %s" % " ".join(args))
        with open(os.path.join(s.dir, "VantrelWatch.ini"), "w", newline="") as f:
            f.write(st.VANTREL_WATCH_INI)
        self.start_line()
        self.start_host()
        self.env.move(*sc.REST)
        self.operator_at = sc.REST
        s.start_vantrel(st.settings(), program=[os.path.join(s.dir, "Vantrel.exe")] + args)
        self.watchdog = subprocess.Popen(
            [harness.WINE, os.path.join(s.dir, "VantrelWatch.exe")], cwd=s.dir, env=self.env.env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        for fn, name in ((self.monitor_loop, "monitor"), (self.controller_loop, "controller"),
                         (self.click_loop, "clicks"), (self.relay_check_loop, "relays"),
                         (self.health_loop, "health"), (self.sample_loop, "samples")):
            self.thread(fn, name)
        harness.wait_until(lambda: self.stop.is_set() or (self.instances and self.instances[-1]["q"]),
                           60, what="Vantrel's first \"Q\"")
        self.sleep(AFTER_Q + 0.5)

    def schedule(self):
        seconds = self.minutes * 60.0
        start = self.now()
        end = start + seconds
        restarted = False
        events = [(w, fn) for name, (w, fn) in self.events().items() if name not in self.leave_out]
        total = sum(w for w, _ in events)
        while self.now() < end:
            kinds = [k for k in ("hang", "kill") if k not in self.leave_out]
            if not restarted and kinds and seconds >= 150 and self.now() > start + 0.35 * seconds:
                self.restart_event({"hang": "hung", "kill": "killed"}[self.rng.choice(kinds)])
            restarted = restarted or any(k.startswith(("hung", "killed")) for k in self.restarts_asked)
            r = self.rng.uniform(0, total)
            for w, fn in events:
                r -= w
                if r <= 0:
                    fn()
                    break
            self.sleep(self.rng.uniform(0.2, 1.5))

    def events(self):
        """What the shift is made of, by name: how often it comes (a weight), and what it does."""
        click_codes = ["10", "20", "60", "21", "22", "25", "31"]
        return {
            "colour": (6.0, self.paint_event),
            "code": (5.0, self.code_event),
            "code-99": (1.0, lambda: self.blocking_code("99")),
            "code-70": (1.0, lambda: self.blocking_code("70")),
            "garbage": (1.0, self.garbage_event),
            "click-overlay": (3.0, lambda: self.operator_click(True)),
            "click-host": (1.5, lambda: self.operator_click(False)),
            "click-then-code": (1.5, lambda: self.operator_click(
                True, then_code=self.rng.choice(click_codes))),
            "mouse-mover": (1.0, lambda: self.background(self.mover, self.rng.uniform(2.0, 10.0))),
            "line-drop": (1.5, lambda: self.background(self.line_fault, "drop")),
            "line-flap": (0.6, lambda: self.background(self.line_fault, "flap")),
            "controller-restart": (0.7, self.controller_restart),
            "settings": (1.0, self.settings_event),
            "health-hold": (1.0, self.holder_event),
            "pause": (0.5, self.pause_event),
            "hang": (0.15, lambda: self.restart_event("hung")),
            "kill": (0.15, lambda: self.restart_event("killed")),
            "ombrel": (0.3, lambda: self.restart_event("Ombrel")),
            "adapter-missing": (0.3, lambda: self.restart_event("adapter missing at start-up")),
            "host-restart": (0.3, self.host_restart_event),
            "driver": (1.0 if self.driver else 0.0, self.driver_event),
        }

    def background(self, fn, arg):
        name = fn.__name__
        if name in self.running_background:
            return
        self.running_background.add(name)

        def run():
            try:
                fn(arg)
            finally:
                self.running_background.discard(name)
        self.thread(run, name)

    def controller_restart(self):
        d = self.rng.uniform(1.0, 6.0)
        self.rec.event("controller restarts", "silent %.1f s" % d)
        self.paused_until = self.now() + d
        self.sleep(d)
        since = self.now() - d
        with self.lock:
            # A reopen hides the popup and starts the heartbeat's count again.
            reopened = any(c >= since - 1.0 for c in self.line_changes + self.q_times)
        if d >= 4.8 and self.quiet_vantrel(since) and self.line_up and not reopened:
            try:
                shown = self.visible_windows()
            except HarnessError:
                shown = None
            if shown is not None:
                self.rec.count("popup checks")
                if "frmPopup" not in shown:
                    self.rec.fault("popup", "no connection-error popup after %.1f s without \"00\"" % d)
        self.blocking_code("99")

    def finish(self):
        """The end of the shift: what is still due is checked, then everything ends."""
        with self.lock:
            self.hold_codes += 1
        try:
            self.sleep(6.0)
        except Stopped:
            pass
        self.collect_clicks()
        with self.lock:
            self.pump()
            self.expect_end = "the end of the run"
        self.stop.set()
        for th in self.threads:
            th.join(timeout=10)
        self.judge_memory()

    def close(self):
        self.stop.set()
        harness.stop_process(self.watchdog, "VantrelWatch")
        for pid in self.vantrel_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.session:
            self.session.close()

    # --- the summary ---------------------------------------------------------------------

    def summary(self, seconds):
        rec = self.rec
        rows = []

        def row(what, value):
            rows.append((what, value))
        row("seed", str(self.seed))
        row("time", "%.1f min of chaos (%d cores)" % (seconds / 60.0, self.cores))
        if self.leave_out:
            row("left out", ", ".join(sorted(self.leave_out)))
        if self.driver:
            row("staged driver", " ".join(sorted(self.driver)) + " (the first Vantrel only)")
        row("events by kind", ", ".join("%s %d" % kv for kv in sorted(rec.events.items())) or "none")
        faults = {}
        for _, kind, _ in rec.faults:
            faults[kind] = faults.get(kind, 0) + 1
        row("faults by kind", ", ".join("%s %d" % kv for kv in sorted(faults.items())) or "none")
        back = self.return_latency
        row("line's return to \"Q\"", "%d returns, p50 %s, worst %s" % (
            len(back), ms(pct(back, 50)), ms(max(back) if back else None)))
        hb = self.heartbeat_latency
        row("heartbeat answers", "%d, p50 %s, worst %s" % (len(hb), ms(pct(hb, 50)),
                                                          ms(max(hb) if hb else None)))
        row("codes acted of sent", "%d of %d (%d not known: a \"Q\" or the line came first), "
            "%d garbage bursts" % (self.codes["acted"], self.codes["sent"], self.codes["unknown"],
                                   self.codes["garbage"]))
        c = rec.counts
        row("reports checked", "%d reports; %d changes and %d first passes after \"Q\" checked in "
            "full" % (c.get("reports checked", 0), c.get("changes checked", 0),
                      c.get("first passes checked", 0)))
        row("clicks checked", "%d host clicks, %d relay texts, %d cursor places, %d window codes, "
            "%d window places" % (c.get("host clicks checked", 0), c.get("relay texts checked", 0),
                                  c.get("cursor checks", 0), c.get("window codes checked", 0),
                                  c.get("window places checked", 0)))
        row("health.txt", "%d reads by path (%d spliced by a rewrite in place), %d holds checked"
            % (self.health_reads, self.health_spliced, c.get("health.txt holds checked", 0)))
        left_out = c.get("restarts left out for the watchdog's back-off", 0)
        row("restarts by cause", (", ".join("%s %d" % kv for kv in sorted(self.restarts.items()))
                                  or "none")
            + ("; %d hangs or kills left out while the watchdog's back-off was over %d s"
               % (left_out, BACKOFF_SKIP) if left_out else ""))
        first = next((i for i in self.instances if i["samples"]), None)
        last = next((i for i in reversed(self.instances) if i["samples"]), None)

        def sample(inst, k):
            if inst is None:
                return "-"
            t, rss, handles = inst["samples"][k]
            return "%.1f MB, %s handles (pid %d at %.0f s)" % (
                rss / 1024.0, handles if handles is not None else "?", inst["pid"], t)
        row("memory and handles at start", sample(first, 0))
        row("memory and handles at end", sample(last, -1))
        width = max(len(w) for w, _ in rows)
        lines = ["%-*s  %s" % (width, w, v) for w, v in rows]
        not_known = dict(rec.unknown)
        if not self.features.get("misbehaving driver"):
            not_known["a misbehaving serial driver: not in this build, not staged"] = 1
        not_known["GDI and USER object counts: Wine gives none"] = 1
        lines.append("not checked, with why (times):")
        for what, n in sorted(not_known.items()):
            lines.append("    %s (%d)" % (what, n))
        return "\n".join(lines)

    def fault_report(self):
        rec = self.rec
        out = []
        for t, kind, text in rec.faults[:5]:
            out.append("FAULT at %s, %s: %s" % (rec.stamp(t), kind, text))
            out.append("  the event log around it:")
            for tt, k, x in rec.around(t):
                if k == "traceback":
                    continue
                out.append("  %s %-9s %s" % (rec.stamp(tt), k, x))
        if len(rec.faults) > 5:
            out.append("... and %d more faults" % (len(rec.faults) - 5))
        for t, k, x in rec.log:
            if k == "traceback":
                out.append(x)
        return "\n".join(out)


EVENT_KINDS = ["colour", "code", "code-99", "code-70", "garbage", "click-overlay", "click-host",
               "click-then-code", "mouse-mover", "line-drop", "line-flap", "controller-restart",
               "settings", "health-hold", "pause", "hang", "kill", "ombrel", "adapter-missing",
               "host-restart", "driver"]


def main(argv):
    parser = argparse.ArgumentParser(prog="tests/chaos/run.sh", description=__doc__.split("\n\n")[0])
    parser.add_argument("--minutes", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--build", default="build/windows")
    parser.add_argument("--leave-out", default="", metavar="KIND,...",
                        help="kinds of event to leave out of the shift (--list-events)")
    parser.add_argument("--list-events", action="store_true")
    args = parser.parse_args(argv)
    kinds = EVENT_KINDS
    if args.list_events:
        print("\n".join(kinds))
        return 0
    leave_out = set(k for k in args.leave_out.split(",") if k)
    if leave_out - set(kinds):
        print("no such kind of event: %s (kinds: %s)" % (" ".join(sorted(leave_out - set(kinds))),
                                                        " ".join(kinds)))
        return 2
    seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "big")
    replay = "bash tests/chaos/run.sh --minutes %g --seed %d%s" % (
        args.minutes, seed, " --leave-out " + ",".join(sorted(leave_out)) if leave_out else "")
    print("chaos seed %d (%g minutes); the same schedule again: %s" % (seed, args.minutes, replay),
          flush=True)
    try:
        env = harness.Environment(args.build, work_dir=os.environ.get("CHAOS_WORK_DIR"),
                                  keep=bool(os.environ.get("CHAOS_KEEP")), needs=NEEDS)
    except HarnessError as e:
        print(e)
        return 2
    rec = Record()
    events = env.artifact("chaos-%d.events.txt" % seed)
    try:
        rec.keep(events)
    except HarnessError as e:
        print(e)
        env.stop()
        return 2
    print("the event log as it grows: %s" % events, flush=True)
    chaos = Chaos(env, seed, args.minutes, rec)
    chaos.leave_out = leave_out
    chaos.detect_features()
    signal.signal(signal.SIGTERM, lambda *a: chaos.stop.set())
    seconds = 0.0
    try:
        env.start()
        t0 = time.time()
        try:
            chaos.setup()
            t0 = time.time()
            chaos.schedule()
        except Stopped:
            pass
        seconds = time.time() - t0
        chaos.finish()
    except (HarnessError, OSError, subprocess.TimeoutExpired) as e:
        rec.fault("chaos run", "the run could not go on: %s" % e)
    except KeyboardInterrupt:
        rec.fault("chaos run", "interrupted")
    finally:
        chaos.close()
        env.stop()
    print(chaos.summary(seconds))
    print("the whole event log: %s" % events)
    if rec.faults:
        print(chaos.fault_report())
        print("%d faults; the same schedule again (Wine's timing differs from run to run): %s"
              % (len(rec.faults), replay))
        return 1
    print("no fault in %.1f minutes (seed %d)" % (seconds / 60.0, seed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
