"""End-to-end tests: the real Vantrel.exe under Wine against the host and
controller stand-ins.

    python3 e2e_tests.py BUILD_WINDOWS_DIR [CASE...]
    python3 e2e_tests.py --list

Prints PASS or FAIL for every case, then "N passed, N failed"; exits non-zero
when one failed.
"""

import os
import random
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), here]

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from cases import case, cases_of, check, run_cases  # noqa: E402
import scenario as sc  # noqa: E402
from reference_controller import ReferenceController  # noqa: E402
from scenario import downs_near, start, wait_exit, wait_window, window_at  # noqa: E402


# --- cases --------------------------------------------------------------------


@case
def first_byte_is_Q(env):
    with env.session("first-byte") as s:
        line = s.start_line()
        s.start_host()
        s.start_vantrel(sc.settings(AUTOCONN="1"))
        wait_until(lambda: line.text(), 30, what="a byte on the line")
        time.sleep(0.5)
        check(line.text()[0] == "Q", "first byte %r, line %r" % (line.text()[0], line.text()))
        check(line.text() == "Q", "only Q expected at start-up, line %r" % line.text())


@case
def alarm_road(env):
    with start(env, "alarm-road") as s:
        line, host = s.controller, s.host
        time.sleep(1.2)  # the first ticks read the neutral panels
        check(line.text() == "Q", "nothing but Q before the alarm: %r" % line.text())
        host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        line.wait_for("[M2:ALM]", 3)
        main = window_at(s, sc.MAIN)
        check(main and main["visible"] and main["topmost"], "frmMain raised: %s" % main)

        shot = env.screenshot(env.artifact("alarm-overlays.png"))
        print("    screenshot of the virtual screen: %s" % shot)

        env.move(*sc.REST)
        time.sleep(0.2)
        host.command("clearclicks")
        sent = line.send("22")
        # Out of the way while the sequence clicks: frmMain in the top left corner.
        moved = (0, 0) + sc.MAIN[2:]
        wait_until(lambda: window_at(s, moved), 2, interval=0.02, what="frmMain moved to 0,0")
        wait_until(lambda: len(host.downs()) >= len(sc.MOL2D), 5, what="the MOL2D clicks")
        time.sleep(0.5)
        downs = host.downs()
        check([(x, y) for x, y, _ in downs] == sc.MOL2D,
              "clicks %s, expected %s" % ([(x, y) for x, y, _ in downs], sc.MOL2D))
        gaps = [b[2] - a[2] for a, b in zip(downs, downs[1:])]
        check(all(0.18 <= g <= 0.45 for g in gaps), "gaps between clicks %s s" % gaps)
        check(downs[0][2] - sent < 1.0, "first click %.3f s after the code" % (downs[0][2] - sent))
        check(host.cursor() == sc.REST, "cursor at %s, expected %s" % (host.cursor(), sc.REST))
        wait_window(s, sc.MAIN, timeout=2)
        for rect in sc.PRESS + [sc.CUSTOM]:
            wait_window(s, rect, timeout=2)

        # The state watcher stays stopped until the resume point shows COLM:
        # a new alarm meanwhile is not seen.
        for colour in (sc.NEUTRAL, sc.COLA, sc.NEUTRAL):
            host.paint("MOL2", *sc.panel_rect(sc.MOL2), colour)
            time.sleep(0.7)
        check(line.text() == "Q[M2:ALM]", "reported while stopped: %r" % line.text())
        host.paint("RESUME", *sc.panel_rect(sc.RESUME), sc.COLM)
        time.sleep(2.0)  # Timer4 restarts it; its first tick reads the neutral panel
        host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        line.wait_for("[M2:ALM]", 3, after=len("Q[M2:ALM]"))


@case
def zone1_reports(env):
    with start(env, "zone1") as s:
        line, host = s.controller, s.host
        time.sleep(1.2)
        check(window_at(s, sc.TWO) is None or not window_at(s, sc.TWO)["visible"],
              "frmTwo hidden before the zone alarm")
        for colour, report in ((sc.COLI, "[Z1:IDL]"), (sc.COLR, "[Z1:RUN]"),
                               (sc.COLA, "[Z1:ALM]")):
            offset = len(line.text())
            host.paint("ZON1", *sc.panel_rect(sc.ZON1), colour)
            line.wait_for(report, 3, after=offset)
        wait_window(s, sc.TWO, timeout=2)
        check(line.text() == "Q[Z1:IDL][Z1:RUN][Z1:ALM]", "line %r" % line.text())


@case
def overlay_clicks(env):
    with start(env, "overlay-clicks", FRA="2") as s:
        line, host = s.controller, s.host
        wait_window(s, sc.TWO)
        host.command("clearclicks")
        for rect, message in ((sc.TWO, "[202]"), (sc.MAIN, "[101]")):
            offset = len(line.text())
            env.click(*sc.centre(rect))
            line.wait_for(message, 3, after=offset)
        check(not host.downs(), "the host saw clicks on frmTwo or frmMain: %s" % host.downs())

        press2 = sc.centre(sc.PRESS[1])
        since = time.time()
        env.click(*press2)
        wait_until(lambda: downs_near(s, press2, since - 0.5), 3,
                   what="the pass-through click at %s" % (press2,))
        wait_window(s, sc.PRESS[1], visible=False, timeout=2)
        wait_window(s, sc.ADDON, timeout=2)

        offset = len(line.text())
        env.click(*sc.centre(sc.CUSTOM))
        line.wait_for("[M2:SS]", 3, after=offset)
        time.sleep(0.3)
        check(not downs_near(s, sc.centre(sc.CUSTOM), tolerance=5),
              "the host saw the click on frmCustom")
        check(line.text() == "Q[202][101][M2:SS]", "line %r" % line.text())


# --- a click lands where it was sent, whatever the mouse does ---------------------

CLICK_POINT = (400, 100)        # where code "10" clicks
# (frmMain's place, the operator's click on it): low, so that frmMain moved to the top leaves
# the operator's point over the host; and at its place, where frmMain at the top still covers
# it and the cursor goes back onto Vantrel's own window.
OPERATOR_ROWS = [((600, 500) + sc.MAIN[2:], (650, 540)),
                 (sc.MAIN, (sc.MAIN[0] + 132, sc.MAIN[1] + 53))]


def x_pointer(env):
    fields = dict(f.split(":", 1) for f in env.xdotool("getmouselocation").split())
    return int(fields["x"]), int(fields["y"])


@case(what="the operator clicks frmMain, \"10\" comes 50 ms later, twenty times, with the "
      "operator's point left over the host and left under frmMain: twenty host clicks at the "
      "code's point, none at the operator's, every \"[101]\" relayed, the cursor put back")
def code_click_after_operator_click(env):
    for main, operator in OPERATOR_ROWS:
        with start(env, "operator-then-code", wait_main=False, PT=sc.twips(main[1]),
                   STRX=CLICK_POINT[0], STRY=CLICK_POINT[1]) as s:
            line, host = s.controller, s.host
            wait_window(s, main, timeout=30)
            line.wait_for("Q", 5)
            host.command("clearclicks")
            cursors = []
            for n in range(1, 21):
                offset = len(line.text())
                env.click(*operator)
                time.sleep(0.05)
                line.send("10")
                line.wait_for("[101]", 3, after=offset)
                wait_until(lambda: len(host.downs()) >= n, 3, interval=0.01,
                           what="the host click of code 10, round %d" % n)
                wait_window(s, main, timeout=2)   # put back by Timer1
                time.sleep(0.2)
                # The X pointer is the one the operator sees; Wine's own copy can take a
                # late move of the host's for a moment (tests/chaos's cursor check).
                cursors.append((host.cursor(), x_pointer(env)))
            downs = [(x, y) for x, y, _ in host.downs()]
            wrong = [d for d in downs if d != CLICK_POINT]
            check(len(downs) == 20 and not wrong, "operator at %s: %d host clicks, %d not at %s: %s"
                  % (operator, len(downs), len(wrong), CLICK_POINT, wrong))
            check(line.text().count("[101]") == 20, "line %r" % line.text())
            check(all(c == (operator, operator) for c in cursors),
                  "(cursor, X pointer) after each round %s, expected %s where the operator left it"
                  % (cursors, operator))


@case(what="the operator clicks a press overlay during the pause after a report, and the hand "
      "goes on moving every 4 ms until Vantrel is free, six times: the host gets each click where "
      "it was made, none where the hand went")
def press_click_while_vantrel_is_held(env):
    with start(env, "press-click-held") as s:
        line, host = s.controller, s.host
        line.wait_for("Q", 5)
        time.sleep(1.5)  # the first passes' reports are over
        host.command("clearclicks")
        made = []
        for n, (colour, report) in enumerate([(sc.COLI, "[Z1:IDL]"), (sc.COLR, "[Z1:RUN]")] * 3):
            overlay = sc.PRESS[1 if n % 2 == 0 else 0]   # each click hides its own overlay
            wait_window(s, overlay, timeout=3)
            env.move(*sc.REST)
            offset = len(line.text())
            host.paint("ZON1", *sc.panel_rect(sc.ZON1), colour)
            line.wait_for(report, 3, after=offset)
            # Vantrel now pauses 300 ms after the report: the click waits while the hand moves.
            # Under Wine the cursor is the last place any process's input put it, so the hand
            # must go on moving for the cursor to have left the click by the time it is handled.
            env.click(*sc.centre(overlay))
            mover = mouse_mover(env, seed=n)
            made.append(sc.centre(overlay))
            try:
                wait_until(lambda: len(host.downs()) >= n + 1, 3, interval=0.01,
                           what="the pass-through click of round %d" % n)
            finally:
                harness.stop_process(mover, "the mouse mover")
            time.sleep(0.3)
        downs = [(x, y) for x, y, _ in host.downs()]
        check(downs == made, "host clicks %s, expected %s where the operator clicked" % (downs, made))


def mouse_mover(env, moves=400, every=0.004, seed=28):
    """A second process that moves the mouse around the screen every few
    milliseconds, as an operator's hand does: one xdotool with a chain of moves.
    End it with harness.stop_process."""
    rng = random.Random(seed)
    chain = []
    for _ in range(moves):
        chain += ["mousemove", str(rng.randrange(harness.SCREEN_W)),
                  str(rng.randrange(harness.SCREEN_H)), "sleep", str(every)]
    return subprocess.Popen(["xdotool"] + chain, env=env.env(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


@case(what="\"22\" while a second process moves the mouse every 4 ms between its clicks, "
      "five times: every click at its point, the cursor put back, frmMain's click relayed")
def sequence_under_a_moving_mouse(env):
    with start(env, "moving-mouse") as s:
        line, host = s.controller, s.host
        line.wait_for("Q", 5)
        for n in range(5):
            env.move(*sc.REST)
            time.sleep(0.2)
            host.command("clearclicks")
            line.send("22")
            # The hand moves from the first click on, once the cursor has been read.
            wait_until(lambda: host.downs(), 3, interval=0.005, what="the first click of 22")
            mover = mouse_mover(env)
            try:
                wait_until(lambda: len(host.downs()) >= len(sc.MOL2D), 3, interval=0.005,
                           what="the clicks of 22, round %d" % n)
            finally:
                harness.stop_process(mover, "the mouse mover")
            wait_window(s, sc.MAIN, timeout=3)
            time.sleep(0.3)
            downs = [(x, y) for x, y, _ in host.downs()]
            check(downs == sc.MOL2D, "round %d: clicks %s, expected %s" % (n, downs, sc.MOL2D))
            check(host.cursor() == sc.REST,
                  "round %d: cursor at %s, expected %s" % (n, host.cursor(), sc.REST))
        offset = len(line.text())
        env.click(*sc.centre(sc.MAIN))
        line.wait_for("[101]", 3, after=offset)


EDGES = [(0, 0), (1023, 767), (0, 767), (1023, 0), (1, 1), (1022, 766), (511, 383), (512, 384),
         (333, 257), (777, 611)]


@case(what="\"60\" clicks the screen's corners, the pixels beside them and points between: "
      "the host receives each at exactly its pixel; a point beyond the screen at its edge")
def clicks_at_the_screen_edges(env):
    beyond = (1500, 900)
    items = EDGES + [beyond]
    with start(env, "screen-edges", ALL="|".join("%d-%d" % p for p in items) + "|") as s:
        line, host = s.controller, s.host
        line.wait_for("Q", 5)
        host.command("clearclicks")
        line.send("60")
        wait_until(lambda: len(host.downs()) >= len(items), 3, what="the clicks of 60")
        time.sleep(0.3)
        downs = [(x, y) for x, y, _ in host.downs()]
        ups = [(x, y) for kind, x, y, _ in host.clicks() if kind == "up"]
        want = EDGES + [(harness.SCREEN_W - 1, harness.SCREEN_H - 1)]
        check(downs == want and ups == want, "downs %s, ups %s, expected %s" % (downs, ups, want))
        check(host.cursor() == sc.REST, "cursor at %s, expected %s" % (host.cursor(), sc.REST))


@case
def heartbeat_reply(env):
    with start(env, "heartbeat") as s:
        line = s.controller
        sent = line.send("00")
        got = line.wait_for("[000]", 2)
        print("    heartbeat answered in %.1f ms" % ((got - sent) * 1000))
        popup = window_at(s, sc.POPUP_AT + sc.POPUP_SIZE)
        check(popup and not popup["visible"], "frmPopup hidden: %s" % popup)


@case
def burst_is_one_read(env):
    with start(env, "bursts") as s:
        line, host = s.controller, s.host
        host.command("clearclicks")
        # Two characters back to back form one command code.
        line.send("0")
        line.send("0")
        line.wait_for("[000]", 2)
        # A code split by a long gap is two reads and matches nothing.
        line.send("1")
        time.sleep(0.1)
        line.send("0")
        time.sleep(1.0)
        check(not host.downs(), "a split \"10\" clicked: %s" % host.downs())
        check(line.text() == "Q[000]", "line %r" % line.text())


def send_paced(line, code, hold):
    """The firmware page's rule: a code, then "00", and the next code only after its
    "[000]"; a "00" read together with the code before it is sent again after the hold."""
    line.send(code)
    time.sleep(0.02)
    for _ in range(3):
        mark = len(line.text())
        line.send("00")
        try:
            return line.wait_for("[000]", hold, after=mark)
        except HarnessError:
            continue
    raise HarnessError("no [000] to three heartbeats after %r" % code)


@case
def codes_in_a_row(env):
    # "22" holds the line for its three paced clicks; what comes meanwhile is one read.
    hold = len(sc.MOL2D) * 0.2 + 0.9 + 0.5
    for paced in (False, True):
        with start(env, "codes-in-a-row-%s" % ("paced" if paced else "unpaced")) as s:
            line, host = s.controller, s.host
            time.sleep(1.2)
            host.command("clearclicks")
            if paced:
                for code in ("22", "10", "20"):
                    send_paced(line, code, hold)
            else:
                for code in ("22", "10", "20"):
                    line.send(code)
                    time.sleep(0.05)
            time.sleep(hold)
            got = {"10": bool(downs_near(s, sc.STR)), "20": bool(downs_near(s, sc.STP)),
                   "22": len(downs_near(s, sc.MOL2D[-1])) == 1}
            want = {"10": True, "20": paced, "22": True}
            check(got == want, "%s: clicks %s, expected %s; line %r" %
                  ("paced" if paced else "50 ms apart", got, want, line.text()))


@case(what="\"1\" then \"0\" 16 ms later, as an adapter's latency timer hands a code over, "
      "twenty times: twenty clicks; \"1\" then \"0\" 200 ms later: no click")
def code_in_two_pieces(env):
    with start(env, "two-pieces") as s:
        line, host = s.controller, s.host
        line.wait_for("Q", 5)
        host.command("clearclicks")
        gaps = []
        for _ in range(20):
            first = line.send("1")
            time.sleep(0.016)
            gaps.append(line.send("0") - first)
            time.sleep(0.3)  # the click and its 10 ms restore are done
        wait_until(lambda: len(downs_near(s, sc.STR)) >= 20, 5, interval=0.05,
                   what="twenty clicks at STRX,STRY")
        print("    gaps between the two pieces %.1f to %.1f ms"
              % (min(gaps) * 1000, max(gaps) * 1000))
        time.sleep(0.5)
        check(len(downs_near(s, sc.STR)) == 20, "clicks %d, expected 20" % len(downs_near(s, sc.STR)))
        host.command("clearclicks")
        line.send("1")
        time.sleep(0.2)
        line.send("0")
        time.sleep(1.0)
        check(not host.downs(), "a \"10\" split by 200 ms clicked: %s" % host.downs())


@case
def health_file(env):
    with start(env, "health") as s:
        path = s.health_path()
        seen = []

        def changed():
            try:
                st = os.stat(path)
                content = open(path, "rb").read()
            except OSError:
                return None
            mark = (st.st_mtime_ns, content)
            if not seen or seen[-1][1] != mark:
                seen.append((time.time(), mark))
                return len(seen)
            return None

        wait_until(lambda: changed() == 1, 14, interval=0.05, what="the first health.txt")
        wait_until(lambda: changed() == 2, 13, interval=0.05, what="the second health.txt")
        first = seen[0][0] - s.vantrel_started
        gap = seen[1][0] - seen[0][0]
        print("    health.txt first after %.1f s, then %.1f s later" % (first, gap))
        check(8.0 <= gap <= 12.5, "health.txt rewritten %.1f s apart" % gap)
        for _, (_, content) in seen:
            m = re.fullmatch(rb" ?(\d+) ?\r\n", content)
            check(m and 1 <= int(m.group(1)) <= 1000, "health.txt holds %r" % content)
        leftovers = [n for n in os.listdir(s.dir) if n.startswith("health") and n != "health.txt"]
        check(not leftovers, "left beside health.txt: %s" % leftovers)


@case
def closed_port_box(env):
    with start(env, "closed-port", AUTOCONN="0") as s:
        env.click(*sc.centre(sc.MAIN))
        hwnd, text = s.wait_box()
        check(text == "Port is closed.", "box text %r" % text)
        check(s.vantrel_running(), "Vantrel ended before the box was dismissed")
        time.sleep(0.3)
        check(s.controller.text() == "", "nothing on a closed line: %r" % s.controller.text())
        s.dismiss_box(hwnd)
        wait_exit(s)


@case
def calibration_box(env):
    with start(env, "calibration", CONF="101") as s:
        line, host = s.controller, s.host
        env.click(300, 200)
        hwnd, text = s.wait_box()
        check(text == "300 200", "box text %r" % text)
        check(host.cursor() == sc.STP, "cursor %s, expected %s" % (host.cursor(), sc.STP))
        # While the box is open no handler runs: the heartbeat waits, and a
        # click on frmMain beside the box is dropped.
        line.send("00")
        env.click(100, 100)
        time.sleep(1.0)
        check(line.text() == "Q", "answered while the box was open: %r" % line.text())
        check(len(host.boxes()) == 1, "boxes while one is open: %s" % host.boxes())
        s.dismiss_box(hwnd)
        line.wait_for("[000]", 3)
        time.sleep(0.5)
        check(not host.boxes(), "a click made while the box was open came through: %s"
              % host.boxes())
        check(s.vantrel_running(), "Vantrel ended after the calibration box")
        env.click(0, 0)
        wait_exit(s)
        check(not host.boxes(), "a box at the 0,0 click")


@case
def box_stops_the_timers(env):
    with start(env, "box-timers", CONF="101") as s:
        env.click(300, 200)
        hwnd, _ = s.wait_box()
        # TimerWatchdog would write health.txt 10 s after start-up.
        until = s.vantrel_started + 13
        while time.time() < until:
            check(not os.path.exists(s.health_path()), "health.txt written while the box was open")
            time.sleep(0.2)
        s.dismiss_box(hwnd)
        wait_until(lambda: os.path.exists(s.health_path()), 11, what="health.txt after the box")


@case
def connection_error_popup(env):
    with start(env, "popup") as s:
        line, host = s.controller, s.host
        popup = sc.POPUP_AT + sc.POPUP_SIZE
        time.sleep(5.5)
        check(not window_at(s, popup)["visible"], "popup shown before any heartbeat")
        line.send("00")
        line.wait_for("[000]", 2)
        wait_window(s, popup, visible=True, timeout=6)
        x, y = sc.POPUP_AT
        # Shown is not yet painted: give the paint a moment.
        try:
            wait_until(lambda: host.pixel(x + 3, y + 3) == "FF0000", 2, what="red background")
        except HarnessError:
            pass
        check(host.pixel(x + 3, y + 3) == "FF0000", "popup background %s" % host.pixel(x + 3, y + 3))
        # Label1's yellow text lies somewhere on its red background.
        label = [host.pixel(x + 16 + dx, y + 16 + dy) for dx in range(0, 200, 2) for dy in
                 range(0, 40, 2)]
        check("FFFF00" in label, "no yellow text on the popup")
        shot = env.screenshot(env.artifact("connection-error-popup.png"))
        print("    screenshot of the virtual screen: %s" % shot)
        line.send("00")
        wait_window(s, popup, visible=False, timeout=2)


@case
def pictures_loaded_or_ignored(env):
    with env.session("pictures") as s:
        s.start_line()
        s.start_host()
        subprocess.run(["convert", "-size", "40x30", "xc:blue",
                        os.path.join(s.dir, "fra1_bg.jpg")], check=True, timeout=30)
        with open(os.path.join(s.dir, "fra2_bg.jpg"), "wb") as f:
            f.write(b"this is no picture")
        s.start_vantrel(sc.settings(FRA="3"))
        for rect in (sc.MAIN, sc.TWO, sc.THREE):
            wait_window(s, rect, timeout=30)
        s.controller.send("00")
        s.controller.wait_for("[000]", 2)
        # Image1 stays hidden: frmMain shows its background, not the picture.
        check(s.host.pixel(*sc.centre(sc.MAIN)) != "0000FF", "Image1 drawn on frmMain")


FONTS_KEY = r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"


@case
def twips_at_screen_dpi(env):
    # 144 DPI: 10 twips a pixel. Click points stay physical screen pixels.
    env.wine_quiet(["reg", "add", FONTS_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144",
                    "/f"], timeout=60)
    try:
        with env.session("dpi-144") as s:
            s.start_line()
            host = s.start_host()
            sc.paint_host(host)
            env.move(*sc.REST)
            s.start_vantrel(sc.settings())
            main = tuple(v * 15 // 10 for v in sc.MAIN)
            wait_window(s, main, timeout=30)
            wait_window(s, tuple(v * 15 // 10 for v in sc.PRESS[0]), timeout=5)
            host.command("clearclicks")
            s.controller.send("10")
            wait_until(lambda: host.downs(), 3, what="the click of code 10")
            check([(x, y) for x, y, _ in host.downs()] == [sc.STR],
                  "clicked at %s, expected %s" % (host.downs(), sc.STR))
    finally:
        env.wine_quiet(["reg", "add", FONTS_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96",
                        "/f"], timeout=60)


def styles(env, version, alpha):
    with start(env, "styles-%s" % version, VERSION=version, FRA="3") as s:
        wait_window(s, sc.THREE)
        windows = {w["rect"]: w for w in s.host.windows()}
        overlays = [sc.MAIN, sc.TWO, sc.THREE, sc.CUSTOM] + sc.PRESS
        for rect in overlays:
            w = windows.get(tuple(rect))
            check(w is not None, "no window at %s" % (rect,))
            check(w["visible"] and w["topmost"], "%s visible and topmost: %s" % (rect, w))
            check(w["layered"] and w["alpha"] == alpha and w["lwaflags"] == 2,
                  "%s layered with alpha %d: %s" % (rect, alpha, w))
            check(w["toolwindow"] and w["owned"], "%s a tool window with an owner: %s" % (rect, w))
        popup = windows.get(sc.POPUP_AT + sc.POPUP_SIZE)
        check(popup and popup["topmost"] and not popup["layered"],
              "frmPopup topmost and opaque: %s" % popup)
        if version == "101":
            shot = env.screenshot(env.artifact("overlays-version-101.png"))
            print("    screenshot of the virtual screen: %s" % shot)


@case
def overlay_styles_version_101(env):
    styles(env, "101", 220)


@case
def overlay_styles_version_100(env):
    styles(env, "100", 10)


@case
def port_cannot_open(env):
    with start(env, "no-port", wait_main=False, CP="9") as s:
        hwnd, text = s.wait_box()
        print("    box: %s" % text)
        check(text.startswith("Cannot open serial port COM9: ") and len(text) > 30,
              "box text %r" % text)
        s.dismiss_box(hwnd)
        # Start-up went on with the port closed, and Vantrel tries it again: a click then sends
        # nothing, shows no box and ends nothing; the popup says the line is lost.
        wait_window(s, sc.PRESS[0])
        env.click(*sc.centre(sc.MAIN))
        wait_window(s, sc.POPUP_AT + sc.POPUP_SIZE, timeout=3)
        time.sleep(1.5)
        check(not s.host.boxes(), "a box after the click: %s" % s.host.boxes())
        check(s.vantrel_running(), "Vantrel ended after the click")


@case
def live_reload(env):
    with start(env, "live-reload", CONF="102") as s:
        moved = (sc.MAIN[0] - 100, sc.MAIN[1] + 30) + sc.MAIN[2:]
        s.write_settings(sc.settings(CONF="102", PL=sc.twips(moved[0]), PT=sc.twips(moved[1])))
        wait_window(s, moved, timeout=3)
        # A reload that ends live reload still places frmMain, then no more.
        s.write_settings(sc.settings(CONF="0"))
        wait_window(s, sc.MAIN, timeout=3)
        s.write_settings(sc.settings(CONF="0", PL=sc.twips(moved[0]), PT=sc.twips(moved[1])))
        time.sleep(2.5)
        check(window_at(s, sc.MAIN) is not None, "frmMain moved after live reload ended")


UTF16_BOX = ("Cannot open korvane.ini: the file is saved as UTF-16 %s (\"Unicode\"), which "
             "Vantrel cannot read: save it again as ANSI or UTF-8 (in Notepad: File, Save As, "
             "Encoding)")

SETTINGS_FAULTS = [
    # name, korvane.ini (None: no file), what the box says
    ("missing", None, re.compile(r"Cannot open korvane\.ini: .+")),
    ("bad-number", "AUTOCONN:1\nPT:12a\nFW:99999\n",
     re.compile(r"(?s).*line 2: \"PT:12a\".*\n.*line 3: \"FW:99999\".*")),
    # Saved as UTF-16 (Notepad's "Unicode"): bytes, written as they are.
    ("utf16-le", b"\xff\xfe" + "AUTOCONN:1\r\nCP:3\r\n".encode("utf-16-le"),
     re.compile(re.escape(UTF16_BOX % "little-endian"))),
    ("utf16-be", b"\xfe\xff" + "AUTOCONN:1\r\nCP:3\r\n".encode("utf-16-be"),
     re.compile(re.escape(UTF16_BOX % "big-endian"))),
    ("utf16-no-mark", "AUTOCONN:1\r\nCP:3\r\n".encode("utf-16-le"),
     re.compile(re.escape(UTF16_BOX % "little-endian without a byte-order mark"))),
    # Zeroed by a power cut during a save.
    ("nul-only", b"\0" * 4096,
     re.compile(re.escape("korvane.ini is damaged: it holds only NUL bytes, as after a power cut; "
                          "restore it from a copy"))),
]


@case
def settings_faults_at_start_up(env):
    for name, text, expected in SETTINGS_FAULTS:
        with env.session("settings-" + name) as s:
            s.start_line()
            s.start_host()
            if isinstance(text, bytes):
                with open(os.path.join(s.dir, "korvane.ini"), "wb") as f:
                    f.write(text)
                text = None
            s.start_vantrel(text)
            hwnd, box = s.wait_box(timeout=20)
            check(expected.fullmatch(box), "%s: box text %r" % (name, box))
            s.dismiss_box(hwnd)
            wait_exit(s)
            check(s.controller.text() == "", "%s: the port was opened" % name)
            check(not s.host.windows(), "%s: windows left" % name)


# --- stacking, focus, no stalls -------------------------------------------------

NAMES = {sc.MAIN: "frmMain", sc.TWO: "frmTwo", sc.THREE: "frmThree", sc.CUSTOM: "frmCustom",
         sc.ADDON: "frmAddOnLogic", sc.PRESS[0]: "frmPress1", sc.PRESS[1]: "frmPress2",
         sc.PRESS[2]: "frmPress3"}


def stacking(session):
    """Vantrel's visible windows from the top of the z-order down, by name."""
    order = []
    for w in session.host.windows():
        if not w["visible"]:
            continue
        if w["title"] == "Connection Error":
            order.append("frmPopup")
        else:
            order.append(NAMES.get(w["rect"], "unknown %s" % (w["rect"],)))
    return order


def check_focus(session, after):
    fg = session.host.foreground()
    check(fg == "host", "after %s the keyboard focus is not the host's: %s" % (after, fg))


@case
def stacking_and_focus(env):
    with start(env, "stacking", FRA="3") as s:
        line, host = s.controller, s.host
        time.sleep(1.2)
        want = ["frmMain", "frmCustom", "frmPress3", "frmPress2", "frmPress1", "frmThree",
                "frmTwo"]
        check(stacking(s) == want, "after start-up, top down: %s" % stacking(s))
        check_focus(s, "start-up")

        line.send("51")
        wait_window(s, sc.MAIN, visible=False, timeout=2)
        host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        line.wait_for("[M2:ALM]", 3)
        wait_window(s, sc.MAIN, timeout=2)
        check(stacking(s)[0] == "frmMain", "after an alarm, top down: %s" % stacking(s))
        check_focus(s, "an alarm")

        line.send("00")
        wait_until(lambda: stacking(s)[0] == "frmPopup", 7, interval=0.1,
                   what="the popup on top")
        check_focus(s, "the popup")

        clicks = [(sc.MAIN, "[101]"), (sc.TWO, "[202]"), (sc.THREE, "[303]"),
                  (sc.PRESS[0], None), (sc.CUSTOM, "[M1:SS]"), (sc.ADDON, None)]
        for rect, message in clicks:
            offset = len(line.text())
            env.click(*sc.centre(rect))
            if message:
                line.wait_for(message, 3, after=offset)
            else:
                wait_window(s, rect, visible=False, timeout=3)
            time.sleep(0.2)
            check_focus(s, "a click on " + NAMES[rect])


def host_restarts(env, name, *options):
    """The host ends and starts again while Vantrel runs, with the stand-in's options: frmMain
    relays a click within 2 s of the host's start and the host gets none; a press overlay
    still passes its click through; the host keeps the keyboard focus throughout."""
    with start(env, "host-restart-" + name) as s:
        line = s.controller
        time.sleep(1.2)
        s.stop_host()
        time.sleep(0.5)
        s.start_host(*options)
        started = time.time()
        host = s.host
        sc.paint_host(host)
        check_focus(s, "the host's restart")
        env.move(*sc.REST)
        relayed = []
        for _ in range(2):
            offset = len(line.text())
            host.command("clearclicks")
            env.click(*sc.centre(sc.MAIN))
            relayed.append(line.wait_for("[101]", 2, after=offset) - started)
            check(not downs_near(s, sc.centre(sc.MAIN), tolerance=5),
                  "%s: the host got the click on frmMain: %s" % (name, host.downs()))
            check_focus(s, "a click on frmMain")
            time.sleep(2.0)  # and again once a backstop tick has come
        print("    %s: clicks on frmMain relayed %s s after the host's start"
              % (name, ", ".join("%.1f" % t for t in relayed)))
        press = sc.centre(sc.PRESS[0])
        since = time.time()
        env.click(*press)
        wait_until(lambda: downs_near(s, press, since - 0.5), 3,
                   what="the pass-through click at %s" % (press,))
        check_focus(s, "a click on frmPress1")
        check(stacking(s)[0] == "frmAddOnLogic", "after the press click, top down: %s" % stacking(s))


@case(what="the host ended and started again as a normal window")
def host_restarts_normal(env):
    host_restarts(env, "normal")


@case(what="the host ended and started again as a topmost kiosk window")
def host_restarts_topmost(env):
    host_restarts(env, "topmost", "topmost")


@case
def calibration_over_every_overlay(env):
    with start(env, "calibration-over", FRA="3", CONF="101") as s:
        time.sleep(1.2)
        order = stacking(s)
        check(order and order[0] == "unknown (0, 0, %d, %d)" % (harness.SCREEN_W, harness.SCREEN_H),
              "frmMain, maximised, is not on top: %s" % order)
        for rect in [sc.TWO, sc.THREE, sc.CUSTOM] + sc.PRESS:
            x, y = sc.centre(rect)
            env.click(x, y)
            hwnd, text = s.wait_box(timeout=5)
            check(text == "%d %d" % (x, y), "a click over %s showed %r" % (NAMES[rect], text))
            s.dismiss_box(hwnd)
            wait_until(lambda: not s.host.boxes(), 5, what="the box gone")
        check(not s.host.downs(), "the host saw calibration clicks: %s" % s.host.downs())


@case
def click_after_start_up_box(env):
    # COM9 does not exist: start-up shows its box, then goes on with the port closed.
    with env.session("start-up-box") as s:
        s.start_line()
        s.start_host()
        sc.paint_host(s.host)
        env.move(*sc.REST)
        s.start_vantrel(sc.settings(CP="9"))
        hwnd, text = s.wait_box(timeout=30)
        check(text.startswith("Cannot open serial port COM9"), "start-up box %r" % text)
        s.dismiss_box(hwnd)
        wait_until(lambda: not s.host.boxes(), 5, what="the box gone")
        wait_window(s, sc.MAIN, timeout=5)
        time.sleep(0.5)
        # The port is tried again once a second: the click sends nothing and shows no box.
        env.click(*sc.centre(sc.MAIN))
        time.sleep(3)
        check(not s.host.boxes(), "the click on frmMain showed %s" % s.host.boxes())
        check(s.vantrel_running(), "Vantrel ended after the click")
        check(s.controller.text() == "", "sent on a port never opened: %r" % s.controller.text())


def press_panel_swaps(env, seconds, heartbeat=0.1):
    """The press panel toggled between COLAPPLY and another colour every
    second while "00" goes out every `heartbeat` s. Returns the answer times
    of the heartbeats and how long the overlays took to follow each toggle."""
    panel = (60, 300)
    with start(env, "press-panel", COLAPPLY="00FFFF", COLAPPLYX=panel[0],
               COLAPPLYY=panel[1]) as s:
        line, host = s.controller, s.host
        time.sleep(1.2)
        sent, follow = [], []
        t_end = time.time() + seconds
        next_toggle, applied = time.time(), False
        while time.time() < t_end:
            now = time.time()
            if now >= next_toggle:
                applied = not applied
                host.paint("PANEL", *sc.panel_rect(panel), "00FFFF" if applied else sc.NEUTRAL)
                follow.append([now, applied, None])
                next_toggle += 1.0
            sent.append(line.send("00"))
            # The overlays follow at Timer4's next tick; see when they have.
            last = follow[-1]
            if last[2] is None:
                custom = window_at(s, sc.CUSTOM)
                presses = [window_at(s, r) for r in sc.PRESS]
                if (custom and custom["visible"] == last[1] and
                        all(p and p["visible"] != last[1] for p in presses)):
                    last[2] = time.time() - last[0]
            time.sleep(max(0.0, sent[-1] + heartbeat - time.time()))
        time.sleep(0.5)
        replies = [t for t, d in line.chunks() for _ in range(d.count(b"[000]"))]
        return sent, replies, follow


@case
def no_stall_while_overlays_swap(env):
    sent, replies, follow = press_panel_swaps(env, 60)
    check(len(replies) == len(sent),
          "%d heartbeats sent, %d answered" % (len(sent), len(replies)))
    late = [f for f in follow[:-1] if f[2] is None or f[2] > 2.0]
    check(not late, "overlays did not follow the panel within two ticks: %s" % late)
    worst = max(r - t for t, r in zip(sent, replies))
    print("    %d heartbeats, the slowest answered in %.1f ms" % (len(sent), worst * 1000))


# --- the two ways of reading the screen ---------------------------------------------

def probe_both_ways(env, session, points, own_window=None):
    """{(x, y): (point by point, capture)} and how many reads the capture served;
    with own_window (x, y, w, h) the probe shows a window of its own there first."""
    probe = os.path.join(env.build_dir, "tests", "e2e", "pixel_probe.exe")
    window = ["window=%d,%d,%d,%d" % own_window] if own_window else []
    result = subprocess.run([harness.WINE, probe] + window + ["%d,%d" % p for p in points],
                            cwd=session.dir, env=env.env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "pixel_probe failed: %s" % result.stderr[-500:])
    found, served = {}, None
    for line in result.stdout.splitlines():
        m = re.match(r"point (-?\d+) (-?\d+) point-by-point (\S+) capture (\S+)$", line)
        if m:
            found[(int(m.group(1)), int(m.group(2)))] = (m.group(3), m.group(4))
        m = re.match(r"served-from-capture (\d+)$", line)
        if m:
            served = int(m.group(1))
    check(set(found) == set(points) and served is not None, "probe said %r" % result.stdout)
    return found, served


@case
def both_ways_read_the_same(env):
    a, b = (200, 200, 40, 30), (240, 200, 40, 30)   # two panels that meet at x 240
    px, py, pw, ph = sc.PRESS[0]
    cx, cy, cw, ch = sc.CUSTOM
    scenes = {
        "panel centres": [(220, 215), (260, 215)],
        "edges": [(239, 215), (240, 215), (200, 200), (279, 229), (280, 229), (220, 230)],
        "off the screen": [(-5, 10), (10, -1), (harness.SCREEN_W, 10), (5, harness.SCREEN_H)],
        "under frmPress1": [sc.centre(sc.PRESS[0]), (sc.PRESS[0][0], sc.PRESS[0][1]),
                            (px + pw - 1, py + ph - 1)],
        "beside frmPress1": [(px + pw, py + 10), (px + 10, py + ph), (px - 1, py - 1)],
        "under frmCustom": [sc.centre(sc.CUSTOM), (cx, cy + ch - 1)],
        "beside frmCustom": [(cx - 1, cy + 5), (cx + cw, cy + ch - 1)],
    }
    points = [p for scene in scenes.values() for p in scene]
    on_screen = [p for p in points
                 if 0 <= p[0] < harness.SCREEN_W and 0 <= p[1] < harness.SCREEN_H]
    for version in ("100", "101"):   # overlays at alpha 10 and 220
        with start(env, "both-ways-%s" % version, VERSION=version) as s:
            s.host.paint("A", *a, "C08040")
            s.host.paint("B", *b, "0A0000")
            time.sleep(0.5)
            found, served = probe_both_ways(env, s, points)
            for scene, scene_points in scenes.items():
                for p in scene_points:
                    direct, captured = found[p]
                    check(direct == captured, "VERSION %s, %s, %s: GetPixel %s, capture %s" % (
                        version, scene, p, direct, captured))
            for p in scenes["off the screen"]:
                check(found[p][0] == "invalid", "%s reads %s" % (p, found[p][0]))
            check(found[(220, 215)][0] == "C08040" and found[(260, 215)][0] == "0A0000",
                  "the panels read %s" % found)
            check(served == len(on_screen), "the capture served %d of %d reads" % (
                served, len(on_screen)))
            # A window of the reader's own over panel A: the points under it are read
            # with GetPixel, the rest still from the capture, and all read alike.
            wx, wy, ww, wh = own = (210, 205, 20, 20)
            under = [p for p in on_screen if wx <= p[0] < wx + ww and wy <= p[1] < wy + wh]
            found, served = probe_both_ways(env, s, points, own_window=own)
            check(under, "no point lies under the probe's window")
            for p in on_screen:
                check(found[p][0] == found[p][1], "VERSION %s, own window, %s: GetPixel %s, "
                      "capture %s" % (version, p, found[p][0], found[p][1]))
            check(served == len(on_screen) - len(under), "with a window of its own the capture "
                  "served %d of %d reads, %d points under the window" % (
                      served, len(on_screen), len(under)))


@case
def watchers_report_alike_either_way(env):
    lines = {}
    for way in ("point", "capture"):
        with env.session("forced-" + way) as s:
            s.start_line()
            s.start_host()
            sc.paint_host(s.host)
            env.move(*sc.REST)
            forced = os.path.join(env.build_dir, "tests", "e2e", "vantrel_forced.exe")
            s.start_vantrel(sc.settings(), program=[forced, way])
            wait_window(s, sc.MAIN, timeout=30)
            time.sleep(1.2)
            for colour, report in ((sc.COLI, "[Z1:IDL]"), (sc.COLR, "[Z1:RUN]"),
                                   (sc.COLA, "[Z1:ALM]")):
                offset = len(s.controller.text())
                s.host.paint("ZON1", *sc.panel_rect(sc.ZON1), colour)
                s.controller.wait_for(report, 3, after=offset)
            offset = len(s.controller.text())
            s.host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
            s.controller.wait_for("[M2:ALM]", 3, after=offset)
            time.sleep(0.5)
            lines[way] = s.controller.text()
    check(lines["point"] == lines["capture"] == "Q[Z1:IDL][Z1:RUN][Z1:ALM][M2:ALM]",
          "point by point %r, capture %r" % (lines["point"], lines["capture"]))


# --- driven by the reference controller (examples/controller) ---------------------


class with_reference_controller:
    """A session whose line's far end is the reference controller, started before Vantrel so
    that it hears the "Q"; `overrides` go into korvane.ini."""

    def __init__(self, env, name, **overrides):
        self.env, self.name, self.overrides = env, name, overrides

    def __enter__(self):
        s = self.s = self.env.session(self.name)
        self.ctl = None
        try:
            s.start_line(stand_in=False)
            s.start_host()
            sc.paint_host(s.host)
            self.env.move(*sc.REST)
            self.ctl = ReferenceController(s)
            s.start_vantrel(sc.settings(RETX2=sc.REST[0], RETY2=sc.REST[1], **self.overrides))
            self.ctl.wait_for("START", "Q", timeout=30)
            wait_window(s, sc.MAIN, timeout=30)
            return s, self.ctl
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *exc):
        if self.ctl:
            self.ctl.close()
        self.s.close()
        return False


@case(what="the reference controller queues \"22\", \"10\" and \"20\" at once; its pacing "
      "gets each read and clicked, and nothing is resent")
def reference_controller_pacing(env):
    with with_reference_controller(env, "ref-pacing") as (s, ctl):
        time.sleep(1.2)  # the first passes read the neutral panels
        s.host.command("clearclicks")
        mark = ctl.mark()
        for code in ("22", "10", "20"):
            ctl.tell("code " + code)
        for code in ("22", "10", "20"):
            ctl.wait_for("CODE_READ", code, timeout=10, after=mark)
        time.sleep(0.3)  # the last click's restore
        got = {"22": [len(downs_near(s, p)) for p in sc.MOL2D],
               "10": len(downs_near(s, sc.STR)), "20": len(downs_near(s, sc.STP))}
        check(got == {"22": [1] * len(sc.MOL2D), "10": 1, "20": 1},
              "clicks %s; the controller saw %s" % (got, ctl.seen(mark)))
        writes = [t for k, t in ctl.seen(mark) if k == "wrote"]
        check([w for w in writes if w != "00"] == ["22", "10", "20"],
              "codes written %s" % writes)
        check(("CODE_UNSURE", "22") not in ctl.seen(mark), "a code was unsure")


@case(what="the reference controller's heartbeat keeps the connection-error popup away; "
      "when it stops, the popup comes, and goes with the next heartbeat")
def reference_controller_heartbeat(env):
    with with_reference_controller(env, "ref-heartbeat") as (s, ctl):
        popup = sc.POPUP_AT + sc.POPUP_SIZE
        mark = ctl.mark()
        until = time.time() + 8
        while time.time() < until:
            w = window_at(s, popup)
            check(w is None or not w["visible"], "popup shown while the heartbeat runs")
            time.sleep(0.25)
        beats = [t for k, t in ctl.seen(mark) if k == "wrote" and t == "00"]
        check(len(beats) >= 3, "%d heartbeats in 8 s" % len(beats))
        ctl.tell("heartbeat off")
        wait_window(s, popup, visible=True, timeout=8)
        ctl.tell("heartbeat on")
        wait_window(s, popup, visible=False, timeout=5)


@case(what="the line goes and comes back: the reference controller hears the new \"Q\", "
      "then every point that still shows a colour, the alarm of meanwhile among them, "
      "and its answer to that alarm clicks")
def reference_controller_reopen(env):
    with with_reference_controller(env, "ref-reopen") as (s, ctl):
        s.host.paint("ZON1", *sc.panel_rect(sc.ZON1), sc.COLI)
        ctl.wait_for("REPORT", "[Z1:IDL]", timeout=5)
        s.end_line()
        ctl.wait_for("line", "lost", timeout=5)
        s.host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        time.sleep(1.5)
        mark = ctl.mark()
        s.start_line(stand_in=False)
        start = ctl.wait_for("START", "Q", timeout=15, after=mark)
        # Molds first: the alarm ends the pass, and zone 1 comes once the reports run again.
        ctl.wait_for("REPORT", "[M2:ALM]", timeout=5, after=start)
        s.host.command("clearclicks")
        ctl.tell("code 22")
        ctl.wait_for("CODE_READ", "22", timeout=10, after=start)
        wait_until(lambda: all(downs_near(s, p) for p in sc.MOL2D), 3, what="the MOL2D clicks")
        s.host.paint("RESUME", *sc.panel_rect(sc.RESUME), sc.COLM)
        ctl.wait_for("REPORT", "[Z1:IDL]", timeout=5, after=start)


@case(what="the controller restarts on its own and misses what was sent meanwhile: it greets "
      "with \"00\", asks for zone 1 with \"99\"; after an alarm stopped the reports, that "
      "\"99\" stays unanswered, and \"70\" restarts them")
def reference_controller_restart(env):
    with with_reference_controller(env, "ref-restart") as (s, ctl):
        s.host.paint("ZON1", *sc.panel_rect(sc.ZON1), sc.COLI)
        ctl.wait_for("REPORT", "[Z1:IDL]", timeout=5)
        mark = ctl.mark()
        ctl.tell("reboot 2000")
        s.host.paint("ZON1", *sc.panel_rect(sc.ZON1), sc.COLR)  # reported while it boots
        booted = ctl.wait_for("booted", timeout=5, after=mark)
        up = ctl.wait_for("LINK_UP", timeout=5, after=booted)
        ctl.wait_for("REPORT", "[Z1:RUN]", timeout=5, after=up)
        check(("START", "Q") not in ctl.seen(mark), "a Q without a start of Vantrel")

        s.host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
        ctl.wait_for("REPORT", "[M2:ALM]", timeout=5, after=up)
        mark = ctl.mark()
        ctl.tell("reboot 1000")
        booted = ctl.wait_for("booted", timeout=5, after=mark)
        up = ctl.wait_for("LINK_UP", timeout=5, after=booted)
        ctl.wait_for("REPORTS_QUIET", "99", timeout=8, after=up)
        check(not [e for e in ctl.seen(up) if e[0] == "REPORT"], "reported while stopped")
        s.host.command("clearclicks")
        ctl.tell("code 70")
        ctl.wait_for("CODE_READ", "70", timeout=5, after=up)
        ctl.wait_for("REPORT", "[Z1:RUN]", timeout=5, after=up)
        check(downs_near(s, sc.REST), "\"70\" did not click RETX2, RETY2")


def main(argv):
    return run_cases(cases_of(__name__), lambda build: harness.Environment(
        build, work_dir=os.environ.get("E2E_WORK_DIR"), keep=bool(os.environ.get("E2E_KEEP"))),
        argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
