"""korvane-check.exe --map on the live screen under Wine: the host stand-in
paints known colours at the configured watch points, and the map reports
exactly those, read through Vantrel's own desktop calls, with the cost of
the reads on this "station".

    python3 tests/map/wine_map.py BUILD_WINDOWS_DIR [CASE...]
    python3 tests/map/wine_map.py --list

Uses the Wine harness (tests/wine) for Xvfb, Wine and the host stand-in;
Vantrel itself is not started. Prints PASS or FAIL per case, then "N passed,
N failed"; exits non-zero when one failed.
"""

import base64
import json
import os
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), here]
import harness  # noqa: E402
from cases import Checks, case, cases_of, run_cases  # noqa: E402
from pictures import Screenshot  # noqa: E402

KORVANE_CHECK = os.path.join("tools", "korvane-check", "korvane-check.exe")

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


def main(argv):
    return run_cases(cases_of(__name__), lambda build: harness.Environment(
        build, needs=(harness.HOST_STANDIN, KORVANE_CHECK)), argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
