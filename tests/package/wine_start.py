"""The unpacked release package under Wine.

    python3 wine_start.py PACKAGE_DIR WINDOWS_BUILD_DIR VERSION

PACKAGE_DIR is the unpacked vantrel-VERSION folder. WINDOWS_BUILD_DIR gives
the end-to-end tests' host stand-in, which reports Vantrel's windows and any
open message box. Runs the packaged korvane-check.exe (--version, and on the
packaged korvane.ini), then starts the packaged Vantrel.exe from that
korvane.ini with COM3 on a pty: it must send "Q", show frmMain where the file
puts it and write health.txt, with no message box at any time.
Prints PASS or FAIL per check; exits non-zero when one failed.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402

# The sample korvane.ini describes a 1920 x 1080 station screen at 96 DPI.
harness.SCREEN_W, harness.SCREEN_H = 1920, 1080
MAIN = (15000 // 15, 750 // 15, 4500 // 15, 3000 // 15)     # PL, PT, FW, FH in pixels

failures = []


def result(ok, what):
    print("%s %s" % ("PASS" if ok else "FAIL", what))
    sys.stdout.flush()
    if not ok:
        failures.append(what)


def run_checker(env, package, *args):
    proc = subprocess.run([harness.WINE, os.path.join(package, "korvane-check.exe")] + list(args),
                          cwd=package, env=env.env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    out = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    return proc.returncode, out


def check_checker(env, package, version):
    code, out = run_checker(env, package, "--version")
    result(code == 0 and out.strip() == "korvane-check " + version,
           "korvane-check.exe --version under Wine prints %r (exit %d)" % (out.strip(), code))
    code, out = run_checker(env, package, "korvane.ini")
    last = out.strip().splitlines()[-1] if out.strip() else ""
    ok = code == 0 and last == "0 errors, 0 warnings, 0 notes"
    result(ok, "korvane-check.exe under Wine passes the packaged korvane.ini (exit %d, %r)"
           % (code, last))
    if not ok:
        sys.stdout.write(out)


def check_vantrel_starts(env, package):
    with env.session("package") as s:
        shutil.copyfile(os.path.join(package, "korvane.ini"), os.path.join(s.dir, "korvane.ini"))
        controller = s.start_line()
        host = s.start_host()
        env.move(harness.SCREEN_W - 20, harness.SCREEN_H - 20)
        s.start_vantrel()

        def no_box():
            boxes = host.boxes()
            if boxes:
                raise HarnessError("message box open: %r" % (boxes,))

        def main_shown():
            no_box()
            return any(w["rect"] == MAIN and w["visible"] for w in host.windows())

        def health_written():
            no_box()
            if not s.vantrel_running():
                raise HarnessError("Vantrel.exe ended, exit code %s" % s.vantrel.poll())
            return os.path.exists(s.health_path())

        try:
            controller.wait_for("Q", 30)
            line = controller.text()
            result(line.startswith("Q"), "Vantrel.exe from the package opens COM3 and sends "
                   "\"Q\" first (line so far: %r)" % line)
            wait_until(main_shown, 30, interval=0.1, what="frmMain at %s" % (MAIN,))
            result(True, "frmMain is shown at %s as korvane.ini places it" % (MAIN,))
            # The health file is rewritten every 10 s by a timer that a message box would hold up.
            wait_until(health_written, 25, interval=0.2, what="health.txt")
            result(True, "health.txt written after %.1f s, Vantrel.exe still running, no message "
                   "box" % (time.time() - s.vantrel_started))
        except HarnessError as e:
            result(False, "Vantrel.exe starts from the packaged korvane.ini: %s" % e)
            artifacts = os.environ.get("E2E_ARTIFACTS") or os.path.join(env.build_dir,
                                                                         "e2e-artifacts")
            os.makedirs(artifacts, exist_ok=True)
            print("    screenshot: " + env.screenshot(os.path.join(artifacts, "package-start.png")))


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    package, build, version = sys.argv[1:]
    package = os.path.abspath(package)
    try:
        env = harness.Environment(build)
    except HarnessError as e:
        result(False, "under Wine: %s" % e)
        return 1
    env.vantrel_exe = os.path.join(package, "Vantrel.exe")
    try:
        env.start()
        check_checker(env, package, version)
        check_vantrel_starts(env, package)
    except (HarnessError, subprocess.TimeoutExpired, OSError) as e:
        result(False, "under Wine: %s" % e)
    finally:
        env.stop()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
