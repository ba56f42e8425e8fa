"""The unpacked release package under Wine.

    python3 wine_start.py PACKAGE_DIR WINDOWS_BUILD_DIR VERSION [CASE...]
    python3 wine_start.py --list

PACKAGE_DIR is the unpacked vantrel-VERSION folder. WINDOWS_BUILD_DIR gives
the end-to-end tests' host stand-in, which reports Vantrel's windows and any
open message box. Runs the packaged korvane-check.exe (--version, and on the
packaged korvane.ini), then starts the packaged Vantrel.exe from that
korvane.ini with COM3 on a pty: it must send "Q", show frmMain where the file
puts it and write health.txt, with no message box at any time.
Prints PASS or FAIL per case, then "N passed, N failed"; exits non-zero when
one failed.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from cases import CaseFailed, case, cases_of, check, run_cases  # noqa: E402

# The sample korvane.ini describes a 1920 x 1080 station screen at 96 DPI.
harness.SCREEN_W, harness.SCREEN_H = 1920, 1080
MAIN = (15000 // 15, 750 // 15, 4500 // 15, 3000 // 15)     # PL, PT, FW, FH in pixels


def run_checker(env, package, *args):
    proc = subprocess.run([harness.WINE, os.path.join(package, "korvane-check.exe")] + list(args),
                          cwd=package, env=env.env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    out = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    return proc.returncode, out


@case(what="korvane-check.exe --version under Wine prints \"korvane-check VERSION\"")
def korvane_check_version(env):
    code, out = run_checker(env, env.package, "--version")
    check(code == 0 and out.strip() == "korvane-check " + env.version,
          "korvane-check.exe --version printed %r (exit %d)" % (out.strip(), code))


@case(what="korvane-check.exe under Wine passes the packaged korvane.ini: exit 0, "
      "\"0 errors, 0 warnings, 0 notes\"")
def korvane_check_passes_the_ini(env):
    code, out = run_checker(env, env.package, "korvane.ini")
    last = out.strip().splitlines()[-1] if out.strip() else ""
    check(code == 0 and last == "0 errors, 0 warnings, 0 notes",
          "exit %d, %r:\n%s" % (code, last, out.rstrip()))


@case(what="the packaged Vantrel.exe started from the packaged korvane.ini opens COM3 and "
      "sends \"Q\" first, shows frmMain where korvane.ini places it and writes health.txt, "
      "with no message box at any time")
def packaged_vantrel_starts(env):
    with env.session("package") as s:
        shutil.copyfile(os.path.join(env.package, "korvane.ini"),
                        os.path.join(s.dir, "korvane.ini"))
        controller = s.start_line()
        host = s.start_host()
        env.move(harness.SCREEN_W - 20, harness.SCREEN_H - 20)
        s.start_vantrel()

        def no_box():
            boxes = host.boxes()
            if boxes:
                raise CaseFailed("message box open: %r" % (boxes,))

        def main_shown():
            no_box()
            return any(w["rect"] == MAIN and w["visible"] for w in host.windows())

        def health_written():
            no_box()
            if not s.vantrel_running():
                raise CaseFailed("Vantrel.exe ended, exit code %s" % s.vantrel.poll())
            return os.path.exists(s.health_path())

        try:
            controller.wait_for("Q", 30)
            line = controller.text()
            check(line.startswith("Q"), "the line starts with %r, not \"Q\"" % line)
            wait_until(main_shown, 30, interval=0.1, what="frmMain at %s" % (MAIN,))
            # The health file is rewritten every 10 s by a timer that a message box would hold up.
            wait_until(health_written, 25, interval=0.2, what="health.txt")
            print("    health.txt written after %.1f s" % (time.time() - s.vantrel_started))
        except (CaseFailed, HarnessError):
            print("    screenshot: " + env.screenshot(env.artifact("package-start.png")))
            raise


def main(argv):
    if argv[1:2] == ["--list"]:
        return run_cases(cases_of(__name__), None, ["--list"])
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    package, build, version = argv[1:4]

    def environment(build):
        env = harness.Environment(build, needs=(harness.HOST_STANDIN,))
        env.package, env.version = os.path.abspath(package), version
        env.vantrel_exe = os.path.join(env.package, "Vantrel.exe")
        return env
    return run_cases(cases_of(__name__), environment, [build] + argv[4:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
