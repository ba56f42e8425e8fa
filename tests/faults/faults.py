"""Fault injection: the real Vantrel.exe under Wine, one table.

    python3 faults.py BUILD_WINDOWS_DIR [ROW...]
    python3 faults.py --list

Uses the Wine harness of tests/wine (Xvfb, a private Wine prefix, one
wineserver, COM3 behind a socat pty pair, the host stand-in as probe) and the
layout of tests/e2e. Prints PASS or FAIL for every row, then "N passed, N
failed"; exits non-zero when one failed.
"""

import fcntl
import os
import random
import re
import select
import struct
import subprocess
import sys
import termios
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), os.path.join(here, "..", "e2e")]

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from cases import CaseFailed, case, cases_of, check, run_cases  # noqa: E402
import scenario as sc  # noqa: E402

ROW_LIMIT = 100         # seconds for one row; the health rows run side by side
FAULT_HELPER = os.path.join("tests", "faults", "fault_helper.exe")

HEALTH = re.compile(rb"(\d{1,4})\r\n")
TICK = 10.0             # TimerWatchdog's interval


def row(what):
    return case(what=what, limit=ROW_LIMIT)


def valid_health(content):
    m = HEALTH.fullmatch(content)
    return bool(m) and not m.group(1).startswith(b"0") and 1 <= int(m.group(1)) <= 1000


def is_splice(content, before, after):
    """What a read that meets a rewrite in place with a new length may get: the new number and
    the rest of the old (between the write and the new end), or the old number and the rest of
    the new (between two reads)."""
    if len(after) < len(before):
        return content == after + before[len(after):]
    if len(after) > len(before):
        return content == before + after[len(before):]
    return False


def sort_sightings(sightings):
    """(file, content) as one reader read them, in order: the contents that are not one number,
    as {content: times} splices of the valid contents read just before and after them in the
    same file, and bad ones."""
    spliced, bad, pending, last = {}, {}, [], None
    for file, content in sightings:
        if not valid_health(content):
            pending.append((file, content))
            continue
        for f, c in pending:
            kind = spliced if last and f == file == last[0] and is_splice(c, last[1], content) else bad
            kind[c] = kind.get(c, 0) + 1
        pending, last = [], (file, content)
    for _, c in pending:
        bad[c] = bad.get(c, 0) + 1
    return spliced, bad


def no_boxes(session, what):
    boxes = session.host.boxes()
    check(not boxes, "%s: a message box is open: %s" % (what, boxes))


def send_all(controller, data):
    """Writes all of data to the controller's end, however little the pty takes at once."""
    done = 0
    deadline = time.time() + 20
    while done < len(data):
        if time.time() > deadline:
            raise HarnessError("the line took only %d of %d bytes" % (done, len(data)))
        select.select([], [controller.fd], [], 0.5)
        try:
            done += os.write(controller.fd, data[done:])
        except BlockingIOError:
            pass


def unread(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def wait_program_end(session):
    """Vantrel ends at once, with the exit code 0 it always had."""
    sc.wait_exit(session)
    code = session.vantrel.returncode
    check(code == 0, "Vantrel ended with exit code %s, not 0" % code)


def start_vantrel_alone(env, name, **overrides):
    """A session without line and host: Vantrel with its port closed, for the health file."""
    s = env.session(name)
    s.start_vantrel(sc.settings(AUTOCONN="0", **overrides))
    return s


def first_health(session, timeout=TICK + 5):
    path = session.health_path()

    def written():
        try:
            st = os.stat(path)
            return (time.time(), st.st_ino, open(path, "rb").read())
        except OSError:
            return None
    return wait_until(written, timeout, interval=0.01, what="health.txt")


def next_health(session, after_ino, timeout=TICK + 3):
    """Waits for health.txt to be a new file (rename over it gives a new inode)."""
    path = session.health_path()

    def written():
        try:
            st = os.stat(path)
            if os.path.isfile(path) and st.st_ino != after_ino:
                return (time.time(), st.st_ino, open(path, "rb").read())
        except OSError:
            pass
        return None
    return wait_until(written, timeout, interval=0.01, what="health.txt rewritten")


def leftovers(session):
    return [n for n in os.listdir(session.dir) if n.startswith("health") and n != "health.txt"]


def no_leftovers(session, what):
    """Nothing stays beside health.txt; a tick that is writing now may still hold its temporary
    file for the moment of its flush."""
    try:
        wait_until(lambda: not leftovers(session), 3, interval=0.05, what="the tick to end")
    except HarnessError:
        raise CaseFailed("%s: left beside health.txt: %s" % (what, leftovers(session)))


# --- the serial line --------------------------------------------------------------------


POPUP = sc.POPUP_AT + sc.POPUP_SIZE
RETURN_TO_Q = 3.0       # seconds from the line's return to its "Q", at most


def popup_shown(session):
    w = sc.window_at(session, POPUP)
    return bool(w and w["visible"])


def line_back(session, what):
    """A fresh line behind the COM link; returns it and the time it came back."""
    line = session.start_line()
    back = time.time()  # the link is there; a "Q" before it is read at once
    got = line.wait_for("Q", RETURN_TO_Q)
    print("    \"Q\" %.2f s after the line came back (%s)" % (max(0.0, got - back), what))
    return line, back


@row("socat ended while Vantrel runs; an operator's click on frmMain during the 3 s loss: no "
     "box, nothing ends, the popup shows; once the line is back \"Q\" within 3 s, \"00\" answered")
def click_while_line_lost(env):
    with sc.start(env, "click-while-line-lost") as s:
        s.controller.wait_for("Q", 5)
        s.end_line()
        lost = time.time()
        time.sleep(0.5)
        env.click(*sc.centre(sc.MAIN))
        wait_until(lambda: popup_shown(s), 3, interval=0.1, what="the popup while the line is lost")
        while time.time() < lost + 3:
            no_boxes(s, "after a click while the line is lost")
            check(s.vantrel_running(), "Vantrel ended after a click while the line is lost")
            time.sleep(0.2)
        line, _ = line_back(s, "a click while lost")
        check(line.text() == "Q", "the click's \"[101]\" went out after the return: %r" % line.text())
        offset = len(line.text())
        line.send("00")
        line.wait_for("[000]", 3, after=offset)
        no_boxes(s, "after the line came back")
        check(s.vantrel_running(), "Vantrel ended")


@row("taskkill without /F, a close request: Vantrel's windows stay and it goes on answering; "
     "taskkill /F then ends it")
def close_request(env):
    with sc.start(env, "close-request", FRA="2") as s:
        time.sleep(1.2)
        shown = sorted(w["rect"] for w in s.host.windows() if w["visible"])
        env.wine_quiet(["taskkill", "/IM", "Vantrel.exe"], 30, cwd=s.dir)
        time.sleep(1.0)
        check(s.vantrel_running(), "Vantrel ended on a close request")
        after = sorted(w["rect"] for w in s.host.windows() if w["visible"])
        check(after == shown, "windows before %s, after the close request %s" % (shown, after))
        offset = len(s.controller.text())
        s.controller.send("00")
        s.controller.wait_for("[000]", 3, after=offset)
        env.wine_quiet(["taskkill", "/F", "/IM", "Vantrel.exe"], 30, cwd=s.dir)
        sc.wait_exit(s)


@row("the line lost for 5 s, quietly: the popup meanwhile, no box, health.txt rewritten "
     "during the loss and after; once it is back \"Q\" within 3 s and \"00\" answered")
def line_back_quiet(env):
    with sc.start(env, "line-back-quiet") as s:
        s.controller.wait_for("Q", 5)
        _, ino, _ = first_health(s)
        rewritten = time.time()
        time.sleep(7.0)  # the next rewrite falls into the loss
        s.end_line()
        lost = time.time()
        wait_until(lambda: popup_shown(s), 3, interval=0.1, what="the popup while the line is lost")
        t, ino, _ = next_health(s, ino)
        check(t < lost + 5, "health.txt was not rewritten while the line was lost")
        check(t - rewritten <= TICK + 2, "health.txt rewritten %.1f s after the last" % (t - rewritten))
        rewritten = t
        no_boxes(s, "while the line is lost")
        time.sleep(max(0.0, lost + 5 - time.time()))
        line, _ = line_back(s, "quiet loss")
        offset = len(line.text())
        line.send("00")
        line.wait_for("[000]", 3, after=offset)
        wait_until(lambda: not popup_shown(s), 3, interval=0.1, what="the popup to hide")
        t, _, _ = next_health(s, ino)
        check(t - rewritten <= TICK + 2, "health.txt rewritten %.1f s after the last" % (t - rewritten))
        no_boxes(s, "after the line came back")
        check(s.vantrel_running(), "Vantrel ended")


@row("an alarm while the line is lost: no box; once the line is back \"Q\", then the alarm's "
     "report \"[M2:ALM]\"")
def line_back_alarm(env):
    with sc.start(env, "line-back-alarm") as s:
        s.controller.wait_for("Q", 5)
        time.sleep(1.2)  # the first ticks read the neutral panels
        s.end_line()
        time.sleep(1.0)
        s.host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        time.sleep(2.0)
        check(s.vantrel_running(), "Vantrel ended when the alarm met the lost line")
        no_boxes(s, "an alarm while the line is lost")
        check(popup_shown(s), "frmPopup hidden while the line is lost")
        line, back = line_back(s, "alarm")
        line.wait_for("[M2:ALM]", 3)
        check(line.text().startswith("Q[M2:ALM]"), "line after the return %r" % line.text())
        print("    \"[M2:ALM]\" %.2f s after the line came back" % (line.chunks()[-1][0] - back))
        time.sleep(0.5)
        no_boxes(s, "after the report")
        check(s.vantrel_running(), "Vantrel ended")


@row("start-up before the device is there: \"Cannot open serial port COM3: ...\"; the device "
     "appears: the box closes by itself, \"Q\", start-up goes on and \"00\" is answered")
def device_after_start_up(env):
    with env.session("device-after-start-up") as s:
        if os.path.islink(env.com_link):
            os.unlink(env.com_link)
        s.start_host()
        sc.paint_host(s.host)
        env.move(*sc.REST)
        s.start_vantrel(sc.settings())
        hwnd, text = s.wait_box(30)
        prefix = "Cannot open serial port COM%d: " % harness.COM_PORT
        check(text.startswith(prefix), "box text %r" % text)
        time.sleep(1.5)
        check(s.host.boxes(), "the box closed before the device appeared")
        line, back = line_back(s, "the start-up box")
        wait_until(lambda: not s.host.boxes(), 3, interval=0.05, what="the box to close by itself")
        sc.wait_window(s, sc.MAIN, timeout=10)
        sc.wait_window(s, sc.PRESS[0], timeout=10)
        offset = len(line.text())
        line.send("00")
        line.wait_for("[000]", 3, after=offset)
        check(not popup_shown(s), "frmPopup shown with the port open")
        check(s.vantrel_running(), "Vantrel ended")


# --- misbehaving drivers ------------------------------------------------------------------
#
# tests/faults/vantrel_faulty.exe is Vantrel with a staged driver in place of the system's serial
# calls (its file says what each misbehaviour does); every row runs it on the ordinary line.

VANTREL_FAULTY = os.path.join("tests", "faults", "vantrel_faulty.exe")
HEARTBEAT_WITHIN = 0.050    # seconds from "00" to its "[000]" whenever the line is up
LOST_WITHIN = 3.0           # seconds from the fault to the lost line (frmPopup shown)
DRIVER_LOSS = 12.0          # seconds the faulty device stays away, past a health tick
PANEL = (60, 300)           # the press panel the overlays follow, at Timer4's ticks


def heartbeats(line, what, n=5):
    """n heartbeats 0.2 s apart, each answered within HEARTBEAT_WITHIN."""
    latencies = []
    for _ in range(n):
        offset = len(line.text())
        asked = line.send("00")
        latencies.append(line.wait_for("[000]", 3, after=offset) - asked)
        time.sleep(0.2)
    print("    %s: %d heartbeats answered, the slowest in %.1f ms"
          % (what, n, max(latencies) * 1000))
    check(max(latencies) <= HEARTBEAT_WITHIN, "%s: a heartbeat answered after %.0f ms"
          % (what, max(latencies) * 1000))


class HealthWatch:
    """Notes each rewrite of health.txt (a new file or new content), polling every 50 ms."""

    def __init__(self, session):
        self.path = session.health_path()
        self.times = []
        self._stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        last = None
        while not self._stop:
            try:
                st = os.stat(self.path)
                state = (st.st_ino, st.st_mtime_ns)
                if state != last:
                    if last is not None:
                        self.times.append(time.time())
                    last = state
            except OSError:
                pass
            time.sleep(0.05)

    def stop(self):
        self._stop = True
        self.thread.join(timeout=2)

    def check(self, since, lost, back):
        """Rewritten at least once while the line was lost, and never more than a tick and
        two seconds after the one before, from `since` on."""
        times = [t for t in self.times if t >= since]
        check(any(lost <= t <= back for t in times), "health.txt not rewritten while the line "
              "was lost (rewrites %s)" % ["%.1f" % (t - since) for t in times])
        gaps = [b - a for a, b in zip([since] + times, times + [time.time()])]
        check(max(gaps) <= TICK + 2, "health.txt stood still for %.1f s" % max(gaps))


def overlays_follow(s, applied):
    """Paints the press panel; the overlays follow at Timer4's next tick: the user-interface
    thread runs."""
    s.host.paint("PANEL", *sc.panel_rect(PANEL), "00FFFF" if applied else sc.NEUTRAL)

    def followed():
        custom = sc.window_at(s, sc.CUSTOM)
        presses = [sc.window_at(s, r) for r in sc.PRESS]
        return (custom and custom["visible"] == applied and
                all(p and p["visible"] != applied for p in presses))
    wait_until(followed, 2.5, interval=0.05, what="the overlays to follow the press panel")


def driver_events(s):
    """(time, event) of driver.log, the time on this clock."""
    try:
        lines = open(os.path.join(s.dir, "driver.log")).read().splitlines()
    except OSError:
        return []
    return [(float(t), e) for t, e in (line.split(" ", 1) for line in lines)]


def driver_log(s):
    return [e for _, e in driver_events(s)]


def driver_row(env, name, misbehaviours, fault, heal, device_back_at=None):
    """Vantrel with the staged driver. fault(s) makes the device misbehave; heal(s) makes it
    behave again and returns the line and the time it did. Heartbeats are answered before and
    after; the line counts as lost within LOST_WITHIN of the fault; while lost, no box, the
    overlays follow the press panel and health.txt keeps changing; "Q" within RETURN_TO_Q of
    the healing. With device_back_at the line comes back that long after the fault, while
    the driver may still misbehave."""
    with env.session(name) as s:
        s.start_line()
        s.start_host()
        sc.paint_host(s.host)
        env.move(*sc.REST)
        s.start_vantrel(sc.settings(COLAPPLY="00FFFF", COLAPPLYX=PANEL[0], COLAPPLYY=PANEL[1]),
                        program=[env.program(VANTREL_FAULTY)] + misbehaviours)
        sc.wait_window(s, sc.MAIN, timeout=30)
        s.controller.wait_for("Q", 5)
        first_health(s)
        health = HealthWatch(s)
        try:
            since = time.time()
            heartbeats(s.controller, "before the fault")
            faulted_line = s.controller
            after = len(faulted_line.text())
            faulted = fault(s)
            wait_until(lambda: popup_shown(s), LOST_WITHIN, interval=0.05,
                       what="the line to count as lost (frmPopup)")
            lost = time.time()
            print("    the line counted as lost %.2f s after the fault" % (lost - faulted))
            applied = False
            while time.time() < faulted + DRIVER_LOSS:
                if device_back_at is not None and s.socat is None and \
                        time.time() >= faulted + device_back_at:
                    s.start_line()
                applied = not applied
                overlays_follow(s, applied)
                no_boxes(s, "while the line is lost")
                check(s.vantrel_running(), "Vantrel ended while the line was lost")
                time.sleep(1.0)
            line, healed = heal(s)
            # On the line of the fault only a "Q" after the fault is the return's.
            got = line.wait_for("Q", RETURN_TO_Q, after=after if line is faulted_line else 0)
            print("    \"Q\" %.2f s after the device behaved again" % max(0.0, got - healed))
            heartbeats(line, "after the return")
            health.check(since, lost, healed)
            no_boxes(s, "after the return")
            check(s.vantrel_running(), "Vantrel ended")
            return s
        finally:
            health.stop()


def end_line_now(s):
    s.end_line()
    return time.time()


def line_back_after_the_loss(s):
    line = s.start_line()
    return line, time.time()


@row("staged driver: a read that never ends when the device goes, found by the line check "
     "(GetCommModemStatus failing): lost within 3 s, Vantrel runs on; \"Q\" once it is back")
def driver_read_never_ends(env):
    s = driver_row(env, "driver-read-never-ends", ["read-never-ends", "modem-status"],
                   end_line_now, line_back_after_the_loss)
    log = driver_log(s)
    check("line check failed" in log, "the line check did not find the loss: %s" % log[-8:])


@row("staged driver: a cancelled read kept for 10 s after the device went; the device back "
     "3 s after the loss: openings fail cleanly while the driver keeps the old port, then "
     "\"Q\" within 3 s of its letting go")
def driver_ignores_cancel(env):
    def heal(s):
        let_go = wait_until(lambda: [t for t, e in driver_events(s) if e == "let go"], 15,
                            interval=0.05, what="the driver to let go of the cancelled read")
        return s.controller, let_go[0]
    s = driver_row(env, "driver-ignores-cancel",
                   ["read-never-ends", "modem-status", "ignores-cancel"], end_line_now, heal,
                   device_back_at=3.0)
    log = driver_log(s)
    held = log[log.index("cancel ignored"):log.index("let go")]
    refused = held.count("open refused: the old port is held")
    print("    %d openings refused while the driver kept the old port" % refused)
    check(refused >= 2 and "open ok" not in held, "while the port was kept: %s" % held)


@row("staged driver: the device goes and each opening takes 4 s to fail, as a Bluetooth port's "
     "with its device off: Vantrel runs on meanwhile; \"Q\" within 3 s of the device's return")
def driver_open_blocks(env):
    def fault(s):
        open(os.path.join(s.dir, "device-off"), "w").close()
        return end_line_now(s)

    def heal(s):
        line = s.start_line()
        os.unlink(os.path.join(s.dir, "device-off"))
        return line, time.time()
    s = driver_row(env, "driver-open-blocks", ["open-blocks"], fault, heal)
    slow = [e for e in driver_log(s) if re.fullmatch(r"open failed after (\d+) ms", e) and
            int(e.split()[3]) >= 4000]
    check(len(slow) >= 2, "fewer than two openings took 4 s: %s" % driver_log(s)[-8:])


@row("staged driver: writes the device never takes (the heartbeat's reply): the line counts "
     "as lost within 3 s and is reopened; once it takes them again \"Q\" within 3 s")
def driver_write_never_completes(env):
    def fault(s):
        open(os.path.join(s.dir, "stall-writes"), "w").close()
        return s.controller.send("00")

    def heal(s):
        os.unlink(os.path.join(s.dir, "stall-writes"))
        return s.controller, time.time()
    s = driver_row(env, "driver-write-never-completes", ["write-stalls"], fault, heal)
    check("write stalled" in driver_log(s), "no write was stalled: %s" % driver_log(s)[-8:])


class PortHolder:
    """Another process holding the pty behind COM3 exclusively (TIOCEXCL). Wine opens a
    serial device with open(2) and checks no share modes on devices, so a Windows program
    cannot hold the port against another one under Wine; this is the hold that Wine passes
    on to Vantrel's CreateFile. It binds root only without CAP_SYS_ADMIN (run.sh sees to it)."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        fcntl.ioctl(self.fd, termios.TIOCEXCL)
        try:
            probe = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return
        os.close(probe)
        self.release()
        raise HarnessError("the exclusive hold on %s does not bind this process (root with "
                           "CAP_SYS_ADMIN?): run the table through tests/faults/run.sh" % path)

    def release(self):
        if self.fd is not None:
            # The hold stays on the tty while socat keeps the other end open: lift it first.
            fcntl.ioctl(self.fd, termios.TIOCNXCL)
            os.close(self.fd)
            self.fd = None


@row("COM3 held by another process at start-up: \"Cannot open serial port COM3: "
     "REASON\"; once dismissed Vantrel runs with the port closed (windows, health.txt, nothing "
     "on the line, the popup); once the holder lets go the port opens: \"Q\", \"00\" answered")
def port_held(env):
    with env.session("port-held") as s:
        line = s.start_line()
        s.start_host()
        holder = PortHolder(env.com_link)
        try:
            s.start_vantrel(sc.settings())
            hwnd, text = s.wait_box(20)
            print("    box: %s" % text)
            prefix = "Cannot open serial port COM%d: " % harness.COM_PORT
            check(text.startswith(prefix) and len(text) > len(prefix), "box text %r" % text)
            dismissed = time.time()
            s.dismiss_box(hwnd)
            for rect in [sc.MAIN] + sc.PRESS + [sc.CUSTOM]:
                sc.wait_window(s, rect, timeout=10)
            wait_until(lambda: os.path.exists(s.health_path()), TICK + 3,
                       what="health.txt after the box")
            print("    health.txt %.1f s after the box was dismissed" % (time.time() - dismissed))
            check(valid_health(open(s.health_path(), "rb").read()), "health.txt holds %r"
                  % open(s.health_path(), "rb").read())
            check(s.vantrel_running(), "Vantrel ended")
            no_boxes(s, "running with the port closed")
            check(line.text() == "", "bytes on the line of a port not open: %r" % line.text())
            check(popup_shown(s), "frmPopup hidden while the port is held")
        finally:
            holder.release()
        released = time.time()
        got = line.wait_for("Q", RETURN_TO_Q)
        print("    \"Q\" %.2f s after the holder let go" % (got - released))
        line.send("00")
        line.wait_for("[000]", 3)
        no_boxes(s, "after the port opened")


@row("random bytes on the line at once, 10,000 of them and exactly the reader's "
     "buffer size (1,024): Vantrel keeps running, no box, and answers \"00\" with \"[000]\" "
     "after each")
def random_burst(env):
    seed = 20240611
    with sc.start(env, "random-burst") as s:
        line = s.controller
        line.wait_for("Q", 5)
        # Vantrel's end of the pty, to see how much of the burst it has not read yet.
        probe = os.open(env.com_link, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            # A burst that fills the reader's buffer exactly must still end its
            # read, or the next command joins it and is lost.
            for size in (10000, 1024, 2048):
                data = random.Random(seed + size).randbytes(size)
                sent = time.time()
                send_all(line, data)
                wait_until(lambda: unread(probe) == 0, 10, what="Vantrel to read the whole burst")
                print("    %d bytes (seed %d) read by Vantrel within %.2f s"
                      % (len(data), seed + size, time.time() - sent))
                time.sleep(2.0)  # whatever the noise set off is over by now
                check(unread(probe) == 0, "%d bytes of the burst still unread" % unread(probe))
                check(s.vantrel_running(), "Vantrel ended after the burst")
                no_boxes(s, "after the burst")
                offset = len(line.text())
                asked = line.send("00")
                got = line.wait_for("[000]", 3, after=offset)
                print("    \"00\" after %d bytes answered %.0f ms after it was sent"
                      % (size, (got - asked) * 1000))
        finally:
            os.close(probe)
        check(s.vantrel_running(), "Vantrel ended")


# --- the settings file ------------------------------------------------------------------


@row("korvane.ini deleted during live reload: frmMain stays, no box, the "
     "settings read before still act (code 10 clicks at STRX, STRY); restored with new values: "
     "they apply at the next reload")
def settings_gone(env):
    with sc.start(env, "settings-gone", CONF="102") as s:
        path = os.path.join(s.dir, "korvane.ini")
        os.unlink(path)
        until = time.time() + 3.5
        while time.time() < until:
            check(s.vantrel_running(), "Vantrel ended without korvane.ini")
            main = sc.window_at(s, sc.MAIN)
            check(main is not None and main["visible"],
                  "frmMain changed without korvane.ini: %s" % [w["rect"] for w in s.host.windows()])
            no_boxes(s, "without korvane.ini")
            time.sleep(0.2)
        # The settings read before are still in use: code 10 clicks at STRX, STRY.
        env.move(*sc.REST)
        s.host.command("clearclicks")
        s.controller.send("10")
        wait_until(lambda: s.host.downs(), 3, what="the click of code 10")
        time.sleep(0.3)
        clicks = [(x, y) for x, y, _ in s.host.downs()]
        check(clicks == [sc.STR], "code 10 without korvane.ini clicked %s, not at %s"
              % (clicks, sc.STR))
        sc.wait_window(s, sc.MAIN, timeout=2)  # put back by Timer1
        moved = (sc.MAIN[0] - 120, sc.MAIN[1] + 40) + sc.MAIN[2:]
        s.write_settings(sc.settings(CONF="102", PL=sc.twips(moved[0]), PT=sc.twips(moved[1])))
        sc.wait_window(s, moved, timeout=3)
        # Live reload goes on after the gap.
        s.write_settings(sc.settings(CONF="102"))
        sc.wait_window(s, sc.MAIN, timeout=3)
        no_boxes(s, "after korvane.ini came back")


# --- the health file --------------------------------------------------------------------


def chattr(flag, path):
    result = subprocess.run(["chattr", flag, path], capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        raise HarnessError("chattr %s %s: %s (needs root and an ext4-like file system)"
                           % (flag, path, result.stderr.strip()))


def health_unwritable(env, name, block, unblock):
    """One tick with health.txt made unwritable by block(session), then unblock(session):
    Vantrel runs on and leaves nothing beside health.txt. A message box would hold every
    later tick, so the write at the next tick also shows that none was opened."""
    s = start_vantrel_alone(env, name)
    blocked = False
    try:
        t1, ino, content = first_health(s)
        block(s)
        blocked = True
        # Past the next tick by half an interval: that tick surely ran into the fault.
        while time.time() < t1 + 1.5 * TICK:
            check(s.vantrel_running(), "Vantrel ended while health.txt was unwritable")
            time.sleep(0.2)
        check(not leftovers(s), "left beside health.txt: %s" % leftovers(s))
        unblock(s)
        blocked = False
        return s, ino, content
    except BaseException:
        if blocked:
            unblock(s)
        s.close()
        raise


def expect_resumed(s, ino, what):
    try:
        _, new_ino, content = next_health(s, ino)
        check(valid_health(content), "%s: health.txt holds %r" % (what, content))
        check(not leftovers(s), "%s: left beside health.txt: %s" % (what, leftovers(s)))
        check(s.vantrel_running(), "%s: Vantrel ended" % what)
    finally:
        s.close()


def health_is_directory(env):
    def block(s):
        os.unlink(s.health_path())
        os.mkdir(s.health_path())

    def unblock(s):
        if os.path.isdir(s.health_path()):
            os.rmdir(s.health_path())
    s, ino, _ = health_unwritable(env, "health-directory", block, unblock)
    expect_resumed(s, ino, "after the directory went")


def health_is_read_only(env):
    # The read-only attribute alone (no write permission) did not stop Wine's MoveFileEx
    # from replacing the file here, as it stops Windows'; immutable stops it.
    def block(s):
        os.chmod(s.health_path(), 0o444)
        chattr("+i", s.health_path())

    def unblock(s):
        chattr("-i", s.health_path())
        os.chmod(s.health_path(), 0o644)
    s, ino, content = health_unwritable(env, "health-read-only", block, unblock)
    check(os.stat(s.health_path()).st_ino == ino and open(s.health_path(), "rb").read() == content,
          "the read-only health.txt was replaced")
    expect_resumed(s, ino, "once writable again")


def health_folder_read_only(env):
    def block(s):
        chattr("+i", s.dir)

    def unblock(s):
        chattr("-i", s.dir)
    s, ino, content = health_unwritable(env, "health-folder-read-only", block, unblock)
    check(os.stat(s.health_path()).st_ino == ino and open(s.health_path(), "rb").read() == content,
          "health.txt was replaced in a read-only folder")
    expect_resumed(s, ino, "once the folder is writable again")


READ_MINUTE = 60
ERROR_SHARING_VIOLATION = 32


def health_reader(env):
    """Two readers poll health.txt every millisecond for a minute: one in Wine (fopen, as a
    station's watcher would), one on the Linux file."""
    s = start_vantrel_alone(env, "health-reader")
    try:
        first_health(s)
        report = os.path.join(s.dir, "watch-report.txt")
        watcher = env.start_wine([env.program(FAULT_HELPER), "watch", "health.txt",
                                  str(READ_MINUTE), "watch-report.txt"], s.dir)
        path = s.health_path()
        reads = missing = 0
        sightings = []
        versions = set()  # (inode, write time): a new file, or one rewritten in place
        until = time.time() + READ_MINUTE
        try:
            while time.time() < until:
                try:
                    with open(path, "rb") as f:
                        content = f.read()
                        st = os.fstat(f.fileno())
                        versions.add((st.st_ino, st.st_mtime_ns))
                    reads += 1
                    sightings.append((st.st_ino, content))
                except OSError:
                    missing += 1
                time.sleep(0.001)
            watcher.wait(timeout=30)
        finally:
            harness.stop_process(watcher, "health watcher")
        # A rename that finds the Wine reader holding the file open is refused; that rewrite
        # goes into the open file instead, and a read at that very moment may meet it.
        in_place = len(versions) - len({ino for ino, _ in versions})
        spliced, bad = sort_sightings(sightings)
        print("    Linux reader: %d reads, %d rewrites (%d in place) in %d s, %d missing, "
              "spliced %s, bad %s"
              % (reads, len(versions) - 1, in_place, READ_MINUTE, missing, spliced, bad))
        check(not bad and not missing, "the Linux reader saw %s, missing %d times" % (bad, missing))
        check(len(versions) - 1 >= 2, "only %d rewrites in a minute" % (len(versions) - 1))
        check(reads >= 5000, "the Linux reader read only %d times" % reads)
        check(os.path.exists(report), "the Wine reader left no report")
        lines = open(report).read().splitlines()
        fields = dict(line.split("=", 1) for line in lines if line.count("=") == 1)
        bad_lines = [line for line in lines if line.startswith("bad=")]
        failed = {}
        for line in lines:
            m = re.fullmatch(r"failed=(\d+) error (\d+)", line)
            if m:
                failed[int(m.group(2))] = int(m.group(1))
        # A reader that does not share delete access cannot open the file for the moment
        # in which the writer holds the renamed file; it never sees a wrong file.
        busy = failed.pop(ERROR_SHARING_VIOLATION, 0)
        print("    Wine reader: %s reads, %s changes, %d opens refused while the file was "
              "being replaced, other failures %s, %s spliced, bad %s"
              % (fields.get("reads"), fields.get("changes"), busy, failed, fields.get("spliced"),
                 bad_lines))
        check(not bad_lines and not failed,
              "the Wine reader saw %s, failed %s" % (bad_lines, failed))
        check(int(fields.get("reads", 0)) >= 5000, "the Wine reader read only %s times"
              % fields.get("reads"))
        check(int(fields.get("changes", 0)) >= 2, "the Wine reader saw only %s changes"
              % fields.get("changes"))
        check(s.vantrel_running(), "Vantrel ended")
        no_leftovers(s, "after a minute of readers")
    finally:
        s.close()


# Each waits for Vantrel's 10 s ticks: they run side by side, as many as the cores allow.
for name, what, function in [
        ("health_directory", "health.txt a directory for one tick: no crash, no box, nothing "
         "left beside it; written again once it is gone", health_is_directory),
        ("health_read_only", "health.txt read-only for one tick: no crash, no box, the old "
         "content kept; written again once writable", health_is_read_only),
        ("health_folder_read_only", "the working folder read-only for one tick: no crash, no "
         "box; written again once writable", health_folder_read_only),
        ("health_reader", "readers in Wine and on Linux polling health.txt every ms over a "
         "minute of rewrites never see it missing, empty or partial", health_reader)]:
    # The readers poll every millisecond: two cores, theirs and the wineserver's.
    case(name=name, what=what, limit=ROW_LIMIT, together="health_unwritable",
         cores=2 if name == "health_reader" else 1)(function)


HOLD = 30               # seconds a watcher holds health.txt open


def observe_health(path, until):
    """Reads health.txt by path every 50 ms until `until`: the (inode, write time, content)
    states in the order seen, and the reads that found no file."""
    states, missing = [], 0
    while time.time() < until:
        try:
            with open(path, "rb") as f:
                content = f.read()
                st = os.fstat(f.fileno())
            state = (st.st_ino, st.st_mtime_ns, content)
            if not states or states[-1] != state:
                states.append(state)
        except OSError:
            missing += 1
        time.sleep(0.05)
    return states, missing


def health_held(env, share):
    """A watcher in Wine holds health.txt open for HOLD s, sharing what `share` names."""
    s = start_vantrel_alone(env, "health-held-" + share)
    holder = None
    try:
        first_health(s)
        time.sleep(1.0)  # a moment after a tick, so the hold spans three more
        report = os.path.join(s.dir, "hold-report.txt")
        holder = env.start_wine([env.program(FAULT_HELPER), "hold", "health.txt", str(HOLD),
                                 share, "hold-report.txt"], s.dir)
        wait_until(lambda: os.path.exists(report + ".open") or os.path.exists(report), 30,
                   what="the watcher to open health.txt")
        if not os.path.exists(report + ".open"):
            raise CaseFailed("the watcher could not open health.txt: %s"
                             % open(report).read().strip())
        held = time.time()
        states, missing = observe_health(s.health_path(), held + HOLD - 0.5)
        spliced, bad = sort_sightings([(ino, content) for ino, _, content in states])
        no_leftovers(s, "while held")
        holder.wait(timeout=30)
        lines = open(report).read().splitlines()
        fields = dict(line.split("=", 1) for line in lines if line.count("=") == 1)
        bad_lines = [line for line in lines if line.startswith("bad=")]
        inodes = len({ino for ino, _, _ in states})
        print("    %s: %d states of health.txt in %d s (%d files), %s, spliced %s; the watcher's "
              "handle: %s changes, %s -> %s, %s spliced"
              % (share, len(states), HOLD, inodes, [c for _, _, c in states], spliced,
                 fields.get("changes"), fields.get("first"), fields.get("last"),
                 fields.get("spliced")))
        check(not bad and not missing, "read by path: %s, missing %d times" % (bad, missing))
        check(not bad_lines and "failed" not in fields, "the watcher saw %s, failed %s"
              % (bad_lines, fields.get("failed")))
        check(int(fields.get("reads", 0)) > HOLD, "the watcher read only %s times"
              % fields.get("reads"))
        check(s.vantrel_running(), "Vantrel ended")
        if share == "r":
            # Nobody can write, rename or delete a file held without write or delete sharing.
            check(len(states) == 1, "health.txt changed although held: %s" % states)
        else:
            check(len(states) - 1 >= 2, "health.txt changed only %d times while held: %s"
                  % (len(states) - 1, states))
        if "w" in share:
            # Rewritten in place: the watcher's own handle sees each new number.
            check(inodes == 1, "health.txt was replaced, not rewritten: %d files" % inodes)
            check(int(fields.get("changes", 0)) >= 2, "the watcher's handle saw only %s changes"
                  % fields.get("changes"))
        expect_resumed(s, states[-1][0], "after the watcher let go")
    finally:
        harness.stop_process(holder, "health holder")
        s.close()


for share, what in [
        ("rw", "sharing read and write (as fopen does): health.txt rewritten in place at "
         "least twice, the watcher's handle sees it"),
        ("rwd", "sharing read, write and delete: the same"),
        ("rd", "sharing read and delete: health.txt replaced at least twice"),
        ("r", "sharing reading only: nothing can change it; it stays whole, nothing is "
         "left beside it, and the rewrites resume once it is let go")]:
    case(name="health_held_" + share, what="a watcher in Wine holding health.txt open for %d s "
         "%s" % (HOLD, what), limit=ROW_LIMIT, together="health_held")(
        lambda env, share=share: health_held(env, share))


def main(argv):
    return run_cases(cases_of(__name__), lambda build: harness.Environment(
        build, work_dir=os.environ.get("FAULTS_WORK_DIR"), keep=bool(os.environ.get("FAULTS_KEEP")),
        needs=(harness.VANTREL, harness.HOST_STANDIN, FAULT_HELPER, VANTREL_FAULTY)), argv[1:],
        __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
