"""Ombrel restarts the real Vantrel.exe, and the new Vantrel gets the COM port at once.

    python3 restart_e2e.py BUILD_WINDOWS_DIR

Uses the end-to-end harness of tests/e2e (Xvfb, Wine, a socat pty behind COM3, the host
stand-in). Vantrel.exe is installed beside its korvane.ini, as on a station, and Ombrel is
run from that folder. Prints one PASS or FAIL line; exits non-zero on failure.
"""

import os
import shutil
import signal
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
import scenario as sc  # noqa: E402

TITLE = 'after a restart the new Vantrel opens the COM port on its first try ("Q" on the line again)'


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wine_quiet(env, args, cwd, timeout, stdout=subprocess.DEVNULL):
    # Output goes to a file or nowhere, never to a pipe that a started program would inherit.
    return subprocess.run([harness.WINE] + args, cwd=cwd, env=env.env(), stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.DEVNULL, timeout=timeout).returncode


def vantrel_pids(env, lister, folder):
    listing = os.path.join(folder, "processes.txt")
    with open(listing, "w") as out:
        if wine_quiet(env, [lister], folder, 60, stdout=out) != 0:
            raise HarnessError("the process lister failed")
    pids = []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            pid, _, name = line.rstrip("\r\n").partition("\t")
            if name.lower() == "vantrel.exe":
                pids.append(pid)
    return pids


def restart(env, ombrel, lister):
    with env.session("ombrel-restart") as s:
        line = s.start_line()
        s.start_host()
        installed = os.path.join(s.dir, "Vantrel.exe")
        shutil.copy(env.vantrel_exe, installed)
        env.vantrel_exe = installed
        s.start_vantrel(sc.settings())
        try:
            line.wait_for("Q", 30)
            time.sleep(0.5)  # let a start-up that goes wrong show itself before the restart
            before = line.text()
            check(before == "Q", "the first Vantrel sent %r, not just Q" % before)
            old = vantrel_pids(env, lister, s.dir)
            check(len(old) == 1, "one Vantrel.exe before the restart, found %s" % old)

            rc = wine_quiet(env, [ombrel], s.dir, 60)
            check(rc == 0, "Ombrel's exit code %d, not 0" % rc)
            wait_until(lambda: not s.vantrel_running(), 10, what="the old Vantrel.exe to end")
            try:
                line.wait_for("Q", 30, after=len(before))
            except HarnessError:
                raise Failed("no new Q on the line (line %r; message boxes %s)"
                             % (line.text(), s.host.boxes()))
            new = vantrel_pids(env, lister, s.dir)
            check(len(new) == 1 and new != old,
                  "one new Vantrel.exe after the restart: before %s, after %s" % (old, new))
            check(not s.host.boxes(), "a message box is open: %s" % s.host.boxes())
        finally:
            # The new Vantrel is Ombrel's child, not ours: end it by its id before the line goes.
            for pid in vantrel_pids(env, lister, s.dir):
                wine_quiet(env, ["taskkill", "/f", "/pid", pid], s.dir, 30)


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2

    def on_term(signum, frame):
        raise KeyboardInterrupt("signal %d" % signum)
    signal.signal(signal.SIGTERM, on_term)

    build = os.path.abspath(argv[1])
    ombrel = os.path.join(build, "restart", "Ombrel.exe")
    lister = os.path.join(build, "tests", "ombrel", "ombrel_lister.exe")
    outcome, detail = "PASS", ""
    env = None
    try:
        for exe in (ombrel, lister):
            if not os.path.exists(exe):
                raise HarnessError("missing %s: build it first" % exe)
        env = harness.Environment(build)
        env.start()
        restart(env, ombrel, lister)
    except (Failed, HarnessError, subprocess.TimeoutExpired) as e:
        outcome, detail = "FAIL", str(e)
    finally:
        if env is not None:
            env.stop()
    print("%s: %s%s" % (outcome, TITLE, ("\n      " + detail) if detail else ""), flush=True)
    return 0 if outcome == "PASS" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
