"""korvane-check.exe --map on the live screen under Wine: the host stand-in
paints known colours at the configured watch points, and the map reports
exactly those, read through Vantrel's own desktop calls, with the cost of
the reads on this "station". And korvane-check.exe --station on a Wine
prefix whose registry the cases set as a faulty station, then as a sound one.

    python3 tests/map/wine_map.py BUILD_WINDOWS_DIR [CASE...]
    python3 tests/map/wine_map.py --list

Uses the Wine harness (tests/wine) for Xvfb, Wine and the host stand-in;
Vantrel itself is not started. Prints PASS or FAIL per case, then "N passed,
N failed"; exits non-zero when one failed.
"""

import base64
import getpass
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), here]
import harness  # noqa: E402
from cases import Checks, case, cases_of, run_cases  # noqa: E402
from pictures import Screenshot  # noqa: E402

KORVANE_CHECK = os.path.join("tools", "korvane-check", "korvane-check.exe")
VANTREL_WATCH = os.path.join("watchdog", "VantrelWatch.exe")
OMBREL = os.path.join("restart", "Ombrel.exe")

# Watch point: (short name in the JSON, x, y, painted colour, match, setting it equals or is close to)
POINTS = [
    ("mold point M1", "MOL1X", "MOL1Y", 100, 300, "FF0000", "equal", "COLA"),
    ("mold point M2", "MOL2X", "MOL2Y", 200, 300, "F80000", "close", "COLA"),
    ("zone point Z1", "ZON1X", "ZON1Y", 300, 300, "FFFF00", "equal", "COLI"),
    ("zone point Z2", "ZON2X", "ZON2Y", 400, 300, "00FF00", "equal", "COLR"),
    ("resume point", "COLMX", "COLMY", 500, 300, "0000FF", "equal", "COLM"),
    ("press-panel point", "COLAPPLYX", "COLAPPLYY", 600, 300, "00FFFF", "equal", "COLAPPLY"),
    ("frame-three point", "FRA3VX", "FRA3VY", 700, 300, "FF00FF", "equal", "COLFRA3C"),
    ("zone point Z3", "ZON3X", "ZON3Y", 800, 300, "404040", "none", None),
]

SETTINGS = "\n".join(
    ["station map under Wine", "AUTOCONN:1", "CP:3", "COLA:FF0000", "COLI:FFFF00", "COLR:00FF00",
     "COLM:0000FF", "COLAPPLY:00FFFF", "COLFRA3C:FF00FF", "PL:1500,PT:1500,FW:3000,FH:1500"] +
    ["%s:%d,%s:%d" % (kx, x, ky, y) for _, kx, ky, x, y, *_ in POINTS]) + "\n"


def run_check(env, session, args, name):
    out_path = os.path.join(session.dir, name + ".out")
    err_path = os.path.join(session.dir, name + ".err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        result = subprocess.run([harness.WINE, env.program(KORVANE_CHECK)] + args, cwd=session.dir,
                                env=env.env(), stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=120)
    return result.returncode, open(out_path, errors="replace").read(), open(err_path, errors="replace").read()


def painted_screen(env, name):
    """A session whose host stand-in shows every watch point's colour, with korvane.ini."""
    session = env.session(name)
    try:
        host = session.start_host()
        for point, _, _, x, y, colour, *_ in POINTS:
            host.paint(point.replace(" ", "-"), x - 10, y - 10, 21, 21, colour)
        for _, _, _, x, y, colour, *_ in POINTS:
            harness.wait_until(lambda: host.pixel(x, y) == colour, 10,
                               what="the host stand-in's %s at %d, %d" % (colour, x, y))
        session.write_settings(SETTINGS)
        return session
    except BaseException:
        session.close()
        raise


@case(what="--map --json on the live screen: every watch point reads the painted colour and "
      "matches its setting as it should, the read costs are measured, and the page embeds a "
      "capture showing the same colours")
def json_report(env):
    c = Checks()
    with painted_screen(env, "station-map-json") as session:
        code, out, err = run_check(env, session, ["--map", "--json", "-o", "map.html", "korvane.ini"], "json")
        c.expect(code == 1, "exit code %d, not 1 (warnings): %s" % (code, err))
        report = json.loads(out) if out.strip().startswith("{") else {}
        c.expect(report.get("screen", {}).get("live") is True, "not the live screen: %r" % report.get("screen"))
        c.expect((report.get("screen", {}).get("width"), report.get("screen", {}).get("height")) ==
                 (harness.SCREEN_W, harness.SCREEN_H), "screen size %r" % report.get("screen"))
        c.expect(report.get("dpi") == 96, "the screen's DPI is %r, not 96" % report.get("dpi"))
        points = {p["name"]: p for p in report.get("watchPoints", [])}
        for name, _, _, x, y, colour, match, setting in POINTS:
            p = points.get(name)
            if not c.expect(p is not None, "%s missing" % name):
                continue
            c.expect(p["colour"] == colour, "%s at %d, %d reads %s, not the painted %s" %
                     (name, x, y, p["colour"], colour))
            c.expect(p["match"] == match, "%s: match %s, not %s" % (name, p["match"], match))
            if match == "equal":
                c.expect(p["equals"] == setting, "%s equals %s, not %s" % (name, p["equals"], setting))
            if match == "close":
                c.expect(p["write"] == setting + ":" + colour, "%s: write %s" % (name, p["write"]))
        cost = report.get("pixelCost") or {}
        c.expect(cost.get("oneReadMs", 0) > 0 and cost.get("tickMs", 0) >= cost.get("oneReadMs", 0),
                 "pixel read cost %r" % cost)
        c.expect(cost.get("tickReads") == 10 and cost.get("oneReadRuns", 0) >= 100 and cost.get("tickRuns", 0) >= 20,
                 "pixel read runs %r" % cost)
        c.expect(cost.get("readsBy") in ("capture", "point-by-point") and
                 cost.get("pointByPointMs", 0) > 0 and (cost.get("captureMs") or 0) > 0,
                 "how Vantrel would read here %r" % cost)
        print("    pixel reads under Wine: one read %.3f ms, a state watcher tick of 10 reads %.3f ms; Vantrel "
              "reads %s here (capture %.3f ms, GetPixel each %.3f ms)" %
              (cost.get("oneReadMs", 0), cost.get("tickMs", 0), cost.get("readsBy"),
               cost.get("captureMs") or 0, cost.get("pointByPointMs", 0)))

        # The captured picture under the map shows the same colours.
        html = open(os.path.join(session.dir, "map.html"), encoding="utf-8").read()
        m = re.search(r'src="data:image/png;base64,([A-Za-z0-9+/=]+)"', html)
        if c.expect(m is not None, "no embedded capture in the page"):
            with tempfile.NamedTemporaryFile(suffix=".png", delete=False) as png:
                png.write(base64.b64decode(m.group(1)))
            try:
                shot = Screenshot(png.name)
                for name, _, _, x, y, colour, *_ in POINTS:
                    c.expect(shot.at(x, y) == colour, "capture at %s: %s, not %s" % (name, shot.at(x, y), colour))
            finally:
                os.unlink(png.name)
    c.verdict()


@case(what="--map on the live screen as text: the title with the screen size, the read costs, "
      "the way Vantrel would read here, and the finding for a colour close to its setting")
def text_report(env):
    c = Checks()
    with painted_screen(env, "station-map-text") as session:
        code, out, err = run_check(env, session, ["--map", "-o", "map.html", "--", "korvane.ini"], "text")
    c.expect(code == 1, "text run: exit code %d: %s" % (code, err))
    c.expect("Station map of korvane.ini on the live screen (%d x %d pixels)" %
             (harness.SCREEN_W, harness.SCREEN_H) in out, "text run: %s" % out[:400])
    c.expect(re.search(r"pixel reads on this station: one read [0-9.]+ ms \(median of \d+\), a state watcher "
                       r"tick of 10 reads with its screen context [0-9.]+ ms", out) is not None,
             "no cost figure in the text: %s" % out[-600:])
    c.expect(re.search(r"Vantrel reads these points (from one capture of their area|one GetPixel "
                       r"a point) here: one capture [0-9.]+ ms, GetPixel for each point [0-9.]+ ms",
                       out) is not None, "no way of reading in the text: %s" % out[-600:])
    c.expect("korvane.ini:4: warning: COLA is \"FF0000\", but mold point M2 (200, 300) reads F80000 on "
             "the live screen" in out, "no close finding for M2: %s" % out[:600])
    c.verdict()


# --- korvane-check --station ---------------------------------------------------------------

DESKTOP = r"HKCU\Control Panel\Desktop"
ADAPTER = r"HKLM\System\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+VTEST\0000\Device Parameters"
WINLOGON = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon"

# Fits the 1024 x 768 screen at 96 DPI (frmMain ends at pixel 1000), not at 120 (1250).
STATION_SETTINGS = "\n".join([
    "station under Wine", "AUTOCONN:1", "CP:%d" % harness.COM_PORT, "PL:12000,PT:1500,FW:3000,FH:1500",
    "STRX:300,STRY:300", "COLA:FF0000", "MOL1X:400,MOL1Y:300"]) + "\n"


def reg_add(env, key, name, data, kind="REG_SZ"):
    code = env.wine_quiet(["reg", "add", key, "/v", name, "/t", kind, "/d", data, "/f"], timeout=60)
    if code != 0:
        raise harness.HarnessError("reg add %s %s failed (%d)" % (key, name, code))


def reg_delete(env, key, name=None):
    env.wine_quiet(["reg", "delete", key] + (["/v", name] if name else []) + ["/f"], timeout=60)


def station_check(env, session, args, name):
    code, out, err = run_check(env, session, ["--station"] + args, name)
    report = json.loads(out) if "--json" in args and out.strip().startswith("{") else None
    return code, out, err, report


def findings_of(report):
    return {(f["code"], f["severity"]): f for f in (report or {}).get("findings", [])}


def cannot_tell(c, found, code):
    f = found.get((code, "note"))
    c.expect(f is not None and "cannot tell" in f["message"],
             "%s: no \"cannot tell\" note under Wine, but %r" % (code, [v for k, v in found.items() if k[0] == code]))


@case(what="--station on a faulty station: a locking screen saver, a 125 % scale (LogPixels 120) that "
      "korvane.ini's overlays do not fit, an adapter with LatencyTimer 16 for the port, a CP naming a "
      "port the prefix has not, no VantrelWatch: each finding with its figures, in text, JSON and the "
      "map's section; sleep and rights give their note", limit=150)
def station_faults(env):
    c = Checks()
    values = [(DESKTOP, "ScreenSaveActive", "1", "REG_SZ"), (DESKTOP, "ScreenSaverIsSecure", "1", "REG_SZ"),
              (DESKTOP, "ScreenSaveTimeOut", "600", "REG_SZ"),
              (DESKTOP, "SCRNSAVE.EXE", r"C:\windows\system32\scrnsave.scr", "REG_SZ"),
              (DESKTOP, "LogPixels", "120", "REG_DWORD"), (ADAPTER, "PortName", "COM%d" % harness.COM_PORT, "REG_SZ"),
              (ADAPTER, "LatencyTimer", "16", "REG_DWORD")]
    try:
        for key, name, data, kind in values:
            reg_add(env, key, name, data, kind)
        with env.session("station-faults") as session:
            session.start_line()
            session.start_host().paint("HOST", 0, 0, 600, 600, "808080")
            session.write_settings(STATION_SETTINGS)
            with open(os.path.join(session.dir, "other.ini"), "w", newline="") as f:
                f.write(STATION_SETTINGS.replace("CP:%d" % harness.COM_PORT, "CP:7").replace("\n", "\r\n"))

            code, _, err, report = station_check(env, session, ["--json", "korvane.ini"], "faults-json")
            c.expect(code == 1, "korvane.ini: exit code %d, not 1 (warnings): %s" % (code, err))
            found = findings_of(report)
            expected = {
                ("screen-lock", "warning"): "the screen saver \"C:\\windows\\system32\\scrnsave.scr\" starts after "
                                            "10 minutes without input (ScreenSaveTimeOut 600) and locks the "
                                            "computer (ScreenSaverIsSecure 1)",
                ("display-scale", "warning"): "at this station's scale, 120 DPI (125 %), frmMain (left 12000, top "
                                              "1500, 3000 x 1500 twips in korvane.ini) reaches pixel 1250, 250, "
                                              "beyond the screen (1024 x 768), while at 96 DPI (100 %)",
                ("latency-timer", "note"): "the USB adapter of COM%d (FTDIBUS\\VID_0403+PID_6001+VTEST\\0000) hands "
                                           "received bytes over only every 16 ms (LatencyTimer 16)" % harness.COM_PORT,
                ("watchdog", "warning"): "no VantrelWatch.exe runs, nor does Vantrel.exe",
                ("auto-logon", "note"): "the computer does not log on by itself",
            }
            for key, text in expected.items():
                f = found.get(key)
                c.expect(f is not None and text in f["what"], "%s: %r" % (key, f or sorted(found)))
            c.expect(not any(code == "serial-port" for code, _ in found), "COM%d is there: %r" %
                     (harness.COM_PORT, found.get(("serial-port", "error"))))
            cannot_tell(c, found, "sleep")
            cannot_tell(c, found, "host-elevated")

            code, out, err, _ = station_check(env, session, ["other.ini"], "faults-text")
            c.expect(code == 2, "other.ini: exit code %d, not 2 (an error): %s" % (code, err))
            line = [l for l in out.splitlines() if l.endswith("[serial-port]")]
            c.expect(len(line) == 1 and re.match(r"station \S+: error: COM7, which CP names in other.ini, is not on "
                                                 r"this computer: its serial ports are (COM\d+, )*COM\d+ and COM\d+"
                                                 r"; at start-up Vantrel shows .*\. Fix: set CP to ", line[0])
                     and "COM%d" % harness.COM_PORT in line[0], "other.ini: %r" % (line or out[:600]))

            code, out, err = run_check(env, session, ["--station", "--map", "-o", "map.html", "korvane.ini"], "faults-map")
            c.expect(code == 1, "--station --map: exit code %d: %s" % (code, err))
            html = open(os.path.join(session.dir, "map.html"), encoding="utf-8").read() if code in (0, 1, 2) else ""
            section = html[html.find('<section id="station">'):html.find("</section>")]
            c.expect("<code>screen-lock</code>" in section and "LatencyTimer 16" in section and
                     "<code>display-scale</code>" in section, "the map's station section: %r" % section[:300])
            c.expect("Station map of korvane.ini on the live screen" in out and "[screen-lock]" in out,
                     "--station --map text: %s" % out[-600:])
            code, out, err = run_check(env, session, ["--station", "--json", "--map", "-o", "map2.html", "korvane.ini"],
                                       "faults-map-json")
            both = json.loads(out) if out.strip().startswith("{") else {}
            c.expect(code == 1 and both.get("screen", {}).get("live") is True and
                     any(f["code"] == "screen-lock" for f in both.get("station", {}).get("findings", [])),
                     "--station --map --json (%d): %s" % (code, (out or err)[:400]))
    finally:
        for key, name, *_ in values:
            reg_delete(env, key, name)
        reg_delete(env, ADAPTER.rsplit("\\", 2)[0])
    c.verdict()


@case(what="--station on a sound station (the prefix as set up, automatic logon, Vantrel.exe with its "
      "port open and VantrelWatch running): exit code 0, no finding of the faulty station, only "
      "the note that Wine cannot tell sleep; the host's rights are Vantrel's own", limit=150)
def station_sound(env):
    c = Checks()
    watch = None
    try:
        reg_add(env, WINLOGON, "AutoAdminLogon", "1")
        reg_add(env, WINLOGON, "DefaultUserName", getpass.getuser())
        with env.session("station-sound") as session:
            line = session.start_line()
            session.start_host().paint("HOST", 0, 0, 600, 600, "808080")
            session.start_vantrel(STATION_SETTINGS)
            line.wait_for("Q", 30)
            for program in (VANTREL_WATCH, OMBREL):
                shutil.copy(env.program(program), session.dir)
            watch = env.start_wine([os.path.join(session.dir, "VantrelWatch.exe")], session.dir)
            harness.wait_until(lambda: "VantrelWatch.exe runs" in station_check(
                env, session, ["--json", "korvane.ini"], "sound-probe")[1], 20, interval=0.5,
                what="VantrelWatch.exe among the processes korvane-check sees")
            harness.wait_until(lambda: os.path.exists(os.path.join(session.dir, "watchdog.log")), 20,
                               what="VantrelWatch's first line in watchdog.log")
            code, _, err, report = station_check(env, session, ["--json", "korvane.ini"], "sound-json")
            found = findings_of(report)
            c.expect(code == 0, "exit code %d, not 0: %s %r" % (code, err, sorted(found)))
            # The prefix has no windows_exporter: a note, since a station need not be watched so.
            c.expect(sorted(found) == [("sleep", "note"), ("textfile-collector", "note")],
                     "findings on a sound station: %r" % [f["message"] for f in found.values()])
            cannot_tell(c, found, "sleep")
            exporter = found.get(("textfile-collector", "note"))
            c.expect(exporter is not None and exporter["what"] == "no windows_exporter service is installed",
                     "textfile-collector: %r" % exporter)
            read = {r["what"]: r["value"] for r in report.get("read", [])} if report else {}
            c.expect(re.match(r"Vantrel\.exe runs \(process \d+\), VantrelWatch\.exe runs \(process \d+\)",
                              read.get("processes", "")), "processes: %r" % read.get("processes"))
            c.expect(read.get("displays", "").startswith("Vantrel converts twips at 96 DPI"),
                     "displays: %r" % read.get("displays"))
            log = [r["value"] for r in report.get("read", []) if r["what"] == "watchdog.log"] if report else []
            c.expect(any("VantrelWatch" in line for line in log), "watchdog.log's last lines: %r" % log)
            # Wine gives every process the same rights: the host's equal the running Vantrel's.
            c.expect(read.get("Vantrel.exe's rights") == read.get("window at code \"10\" (300, 300)", "").split(", ", 1)[-1],
                     "rights: Vantrel %r, host %r" % (read.get("Vantrel.exe's rights"),
                                                      read.get("window at code \"10\" (300, 300)")))
    finally:
        harness.stop_process(watch, "VantrelWatch")
        reg_delete(env, WINLOGON, "AutoAdminLogon")
        reg_delete(env, WINLOGON, "DefaultUserName")
    c.verdict()


@case(what="--station with a host that keeps itself topmost over frmMain and raises itself every "
      "200 ms: the host-topmost warning names it, frmMain and how often it came back; the same host "
      "topmost but still: no such finding", limit=150)
def station_host_topmost(env):
    c = Checks()
    with env.session("station-host-topmost") as session:
        line = session.start_line()
        session.start_host()
        session.start_vantrel(STATION_SETTINGS)
        line.wait_for("Q", 30)
        for options, fights in ((["keep-topmost", "200"], True), (["topmost"], False)):
            session.stop_host()
            session.start_host(*options)
            time.sleep(1.0)
            code, out, err, report = station_check(env, session, ["--json", "korvane.ini"],
                                                   "topmost-" + options[0])
            found = findings_of(report)
            f = found.get(("host-topmost", "warning"))
            if fights:
                c.expect(f is not None and "host_standin.exe" in f["message"] and "frmMain" in f["message"]
                         and "keeps itself topmost" in f["message"] and code == 1,
                         "a fighting kiosk: exit code %d, findings %r" % (code, sorted(found)))
            else:
                c.expect(f is None, "a still topmost host: %r" % (f or {}).get("message"))
            read = [r["value"] for r in (report or {}).get("read", [])
                    if r["what"].startswith("topmost window")]
            print("    %s: %s" % (" ".join(options), read))
    c.verdict()


def main(argv):
    return run_cases(cases_of(__name__), lambda build: harness.Environment(
        build, needs=(harness.HOST_STANDIN, KORVANE_CHECK, harness.VANTREL, VANTREL_WATCH, OMBREL)),
        argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
