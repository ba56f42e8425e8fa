"""The station map's page in a real browser: korvane-check --map on a
synthetic screenshot (PNG and BMP), its JSON, and the page rendered by
headless Chromium with no console message, its overlay rectangles and
crosshairs sampled at the pixels the settings put them.

    python3 tests/map/browser.py BUILD_NATIVE_DIR [CASE...]
    python3 tests/map/browser.py --list

MAP_ARTIFACTS names a folder for the page's screenshot. Prints PASS or FAIL
per case, then "N passed, N failed"; exits non-zero when one failed.
"""

import html as htmllib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), here]
from cases import Checks, case, cases_of, check, run_cases  # noqa: E402
from harness import HarnessError  # noqa: E402
from pictures import TWIPS_PER_PIXEL, Picture, Screenshot, dump_dom, render  # noqa: E402

WIDTH, HEIGHT = 800, 600
BACKGROUND = "304050"

# Windows in pixels: x, y, w, h.
MAIN = (100, 100, 200, 100)
TWO = (400, 100, 100, 100)
THREE = (600, 100, 100, 50)     # frame three not in use (FRA:2): drawn dashed
PRESS = [(100, 400, 100, 60), (300, 400, 100, 60), (500, 400, 100, 60)]

# Watch points, the colour painted under each and what the map must say.
POINTS = {
    # short name: (keys, x, y, painted, match, colour setting)
    "M1": ("MOL1", 150, 300, "FF0000", "equal", "COLA"),
    "M2": ("MOL2", 250, 300, "F80000", "close", "COLA"),
    "Z1": ("ZON1", 350, 300, "808080", "none", None),
    "resume": ("COLM", 450, 300, "0000FF", "equal", "COLM"),
    "Z2": ("ZON2", 130, 440, "FFFF00", "equal", "COLI"),   # under frmPress1
}
OUTSIDE = ("MOL3", 900, 300)


def settings():
    t = TWIPS_PER_PIXEL
    lines = ["station map browser test", "AUTOCONN:1", "CP:3", "FRA:2",
             "COLA:FF0000", "COLI:FFFF00", "COLR:00FF00", "COLM:0000FF"]
    for (x, y, w, h), keys in ((MAIN, ("PL", "PT", "FW", "FH")), (TWO, ("PL2", "PT2", "FW2", "FH2")),
                               (THREE, ("PL3", "PT3", "FW3", "FH3"))):
        lines.append(",".join("%s:%d" % (k, v * t) for k, v in zip(keys, (x, y, w, h))))
    for n, (x, y, _, _) in enumerate(PRESS, start=1):
        lines.append("PRESSCLK%dX:%d,PRESSCLK%dY:%d" % (n, x * t, n, y * t))
    lines.append("PRESSCLKW:%d,PRESSCLKH:%d" % (PRESS[0][2] * t, PRESS[0][3] * t))
    for keys, x, y, *_ in POINTS.values():
        if keys == "COLM":
            lines.append("COLMX:%d,COLMY:%d" % (x, y))
        else:
            lines.append("%sX:%d,%sY:%d" % (keys, x, keys, y))
    lines.append("%sX:%d,%sY:%d" % (OUTSIDE[0], OUTSIDE[1], OUTSIDE[0], OUTSIDE[2]))
    lines += ["STRX:700,STRY:500", "MOL1D:600-520|650-540|"]
    return "\r\n".join(lines) + "\r\n"


def screenshot():
    picture = Picture(WIDTH, HEIGHT, BACKGROUND)
    for _, x, y, colour, *_ in POINTS.values():
        picture.fill(x - 10, y - 10, 21, 21, colour)
    return picture


class Station:
    """korvane-check of a native build, and a folder with korvane.ini and the screenshot in
    both formats; the suite's environment, with nothing to start."""

    def __init__(self, build):
        self.korvane_check = os.path.join(os.path.abspath(build), "tools", "korvane-check",
                                          "korvane-check")
        if not os.path.exists(self.korvane_check):
            raise HarnessError("missing %s: build it first" % self.korvane_check)
        self.artifacts = os.environ.get("MAP_ARTIFACTS")

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="vantrel-map-")
        self.ini = os.path.join(self.dir, "korvane.ini")
        with open(self.ini, "w", newline="") as f:
            f.write(settings())
        picture = screenshot()
        self.shots = {name: picture.save(os.path.join(self.dir, name))
                      for name in ("shot.bmp", "shot.png")}

    def stop(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def run_map(station, shot, html):
    out = subprocess.run([station.korvane_check, "--json", "--map", station.shots[shot], "-o",
                          os.path.join(station.dir, html), station.ini],
                         capture_output=True, text=True, timeout=60)
    if out.returncode not in (0, 1, 2):
        raise RuntimeError("korvane-check failed (%d): %s" % (out.returncode, out.stderr))
    return out.returncode, json.loads(out.stdout)


def check_json(c, name, result):
    code, report = result
    c.expect(code == 1, "%s: exit code %d, not 1 (warnings)" % (name, code))
    points = {p["name"]: p for p in report["watchPoints"]}
    names = {"M1": "mold point M1", "M2": "mold point M2", "Z1": "zone point Z1", "Z2": "zone point Z2",
             "resume": "resume point"}
    for short, (_, x, y, painted, match, setting) in POINTS.items():
        p = points.get(names[short])
        if not c.expect(p is not None, "%s: %s missing" % (name, short)):
            continue
        c.expect(p["colour"] == painted, "%s: %s reads %s, not %s" % (name, short, p["colour"], painted))
        c.expect(p["match"] == match, "%s: %s match %s, not %s" % (name, short, p["match"], match))
        if match == "equal":
            c.expect(p["equals"] == setting, "%s: %s equals %s" % (name, short, p["equals"]))
        if match == "close":
            c.expect(p["write"] == "%s:%s" % (setting, painted), "%s: %s write %s" % (name, short, p["write"]))
    c.expect(points["zone point Z2"]["under"] == ["frmPress1"], "%s: Z2 not under frmPress1" % name)
    outside = points.get("mold point M3")
    c.expect(outside is not None and not outside["inScreen"] and outside["colour"] == "FFFFFF",
            "%s: M3 outside the screenshot should read FFFFFF: %r" % (name, outside))
    codes = [f["code"] for f in report["findings"]]
    for code in ("colour-close", "point-outside-screen", "overlay-covers-point", "point-matches-none"):
        c.expect(code in codes, "%s: no %s finding in %s" % (name, code, codes))
    close = [f for f in report["findings"] if f["code"] == "colour-close"]
    c.expect(bool(close) and "write COLA:F80000" in close[0]["message"], "%s: %r" % (name, close))


def check_page(c, html_path, png, console):
    c.expect(not console, "console messages: %r" % console)
    html = open(html_path, encoding="utf-8").read()
    colour = {m.group(1): m.group(2)[1:].upper()
              for m in re.finditer(r'<g class="overlay" data-window="(\w+)" data-colour="(#\w+)"', html)}
    crosshair = {m.group(1): m.group(2)[1:].upper()
                 for m in re.finditer(r'<g class="point" data-name="([^"]+)" data-x="-?\d+" data-y="-?\d+" '
                                      r'data-colour="(#\w+)"', html)}
    shot = Screenshot(png)
    c.expect((shot.width, shot.height) == (WIDTH, HEIGHT), "screenshot is %dx%d" % (shot.width, shot.height))

    def px(x, y, expected, what):
        got = shot.at(x, y)
        return c.expect(got == expected, "%s: pixel (%d, %d) is %s, not %s" % (what, x, y, got, expected))

    # Solid rectangles: a 2-pixel line just inside each edge, the picture on both sides of it.
    for window, (x, y, w, h) in [("frmMain", MAIN), ("frmTwo", TWO)] + \
            [("frmPress%d" % n, r) for n, r in enumerate(PRESS, start=1)]:
        col = colour.get(window)
        if not c.expect(col is not None, "%s is not drawn" % window):
            continue
        midy, midx = y + h // 2 - 3, x + w // 2 + 25
        for edge_x in (x, x + 1, x + w - 2, x + w - 1):
            px(edge_x, midy, col, window + " side")
        for edge_y in (y, y + 1, y + h - 2, y + h - 1):
            px(midx, edge_y, col, window + " top/bottom")
        px(x - 1, midy, BACKGROUND, window + " outside left")
        px(x + 2, midy, BACKGROUND, window + " inside left")
        px(x + w, midy, BACKGROUND, window + " outside right")
        px(midx, y + h, BACKGROUND, window + " outside bottom")
    # frmThree, shown only at times: dashed, 6 drawn and 4 left from its corner.
    x, y, w, h = THREE
    px(x + 3, y, colour["frmThree"], "frmThree first dash")
    px(x + 9, y, BACKGROUND, "frmThree first gap")
    px(x + 13, y, colour["frmThree"], "frmThree second dash")

    # Crosshairs: arms 4 to 12 pixels from the point on a black halo, the
    # point and the pixels next to it left showing the screenshot.
    for short, (_, x, y, painted, *_rest) in POINTS.items():
        col = crosshair.get(short)
        if not c.expect(col is not None, "no crosshair for %s" % short):
            continue
        for ax, ay in ((x + 8, y), (x - 8, y), (x, y + 8), (x, y - 8), (x + 4, y), (x + 12, y)):
            px(ax, ay, col, short + " arm")
        px(x + 8, y - 1, "000000", short + " halo")
        px(x - 1, y - 8, "000000", short + " halo")
        for fx, fy in ((x, y), (x + 3, y), (x - 3, y), (x, y + 3), (x, y - 3)):
            px(fx, fy, painted, short + " point left free")
        px(x + 13, y, BACKGROUND, short + " past the arm")
    expected = {"M1": "00E676", "M2": "FFC400", "Z1": "FFFFFF"}
    for short, col in expected.items():
        c.expect(crosshair.get(short) == col, "%s crosshair %s, not %s" % (short, crosshair.get(short), col))


@case(what="the JSON of the map of a BMP screenshot: colours, matches and findings")
def json_of_a_bmp(station):
    c = Checks()
    check_json(c, "shot.bmp", run_map(station, "shot.bmp", "bmp.html"))
    c.verdict()


@case(what="the JSON of the map of a PNG screenshot: colours, matches and findings")
def json_of_a_png(station):
    c = Checks()
    check_json(c, "shot.png", run_map(station, "shot.png", "png.html"))
    c.verdict()


@case(what="the page of the PNG's map in headless Chromium: no console message, the overlay "
      "rectangles and the crosshairs at the pixels the settings give")
def page_in_chromium(station):
    c = Checks()
    run_map(station, "shot.png", "map.html")
    if station.artifacts:
        os.makedirs(station.artifacts, exist_ok=True)
    png = os.path.join(station.artifacts or station.dir, "station-map-browser.png")
    check_page(c, os.path.join(station.dir, "map.html"), png,
               render(os.path.join(station.dir, "map.html"), png, WIDTH, HEIGHT))
    if station.artifacts:
        print("    page screenshot: " + png)
    c.verdict()


@case(what="the console check itself: a page that logs is caught")
def console_messages_are_seen(station):
    c = Checks()
    probe = os.path.join(station.dir, "probe.html")
    with open(probe, "w") as f:
        f.write('<!DOCTYPE html><script>console.error("station-map-probe")</script>')
    lines = render(probe, os.path.join(station.dir, "probe.png"), 200, 100)
    c.expect(any("station-map-probe" in line for line in lines), "console lines are not seen: %r" % lines)
    c.verdict()


# --- labels where points crowd --------------------------------------------------------------

# Five mold and five zone points 40 px apart, sequences that share points, single clicks among them.
CROWD = [("MOL%d" % n, 100 + 40 * (n - 1), 200) for n in range(1, 6)] + \
        [("ZON%d" % n, 100 + 40 * (n - 1), 240) for n in range(1, 6)]
CROWD_SETTINGS = "\r\n".join(
    ["crowded station", "AUTOCONN:1", "CP:3", "FRA:2", "COLA:FF0000", "COLI:FFFF00", "COLR:00FF00",
     "PL:%d,PT:%d,FW:%d,FH:%d" % (60 * 15, 150 * 15, 260 * 15, 130 * 15)] +
    ["%sX:%d,%sY:%d" % (k, x, k, y) for k, x, y in CROWD] +
    ["MOL1D:400-300|440-300|480-340|", "MOL2D:440-300|480-340|520-300|", "MOL3D:400-300|520-300|",
     "ALL:440-300|440-340|", "STRX:480,STRY:300", "STPX:300,STPY:220"]) + "\r\n"

# Writes the boxes of the page's own elements into the page, for --dump-dom.
MEASURE = """<pre id="boxes"></pre><script>
const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const all = s => [...document.querySelectorAll(s)];
document.getElementById("boxes").textContent = JSON.stringify({
  labels: all("#layer .label").map(e => ({box: box(e), text: e.textContent})),
  markers: all("#layer .marker").map(e => ({box: box(e), of: e.parentNode.getAttribute("class")})),
  items: all("#layer > g:not(.leaders):not(.labels)").map(g => ({kind: g.getAttribute("class"),
                                       title: (g.querySelector(":scope > title") || {}).textContent || ""}))});
</script>"""


def meets(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


@case(what="labels where points crowd: five mold and five zone points 40 px apart and sequences that "
      "share points; in headless Chromium no two label boxes intersect and no label covers a marker, "
      "measured from the page's own element boxes, and every item keeps its hover text")
def labels_apart(station):
    c = Checks()
    ini = os.path.join(station.dir, "crowded.ini")
    with open(ini, "w", newline="") as f:
        f.write(CROWD_SETTINGS)
    picture = Picture(WIDTH, HEIGHT, BACKGROUND)
    for n, (_, x, y) in enumerate(CROWD):
        picture.fill(x - 8, y - 8, 17, 17, ("FF0000", "808080", "FFFF00")[n % 3])
    shot = picture.save(os.path.join(station.dir, "crowded.png"))
    page = os.path.join(station.dir, "crowded.html")
    out = subprocess.run([station.korvane_check, "--map", shot, "-o", page, ini], capture_output=True,
                         text=True, timeout=60)
    check(out.returncode in (0, 1, 2) and os.path.exists(page), "korvane-check: %s" % out.stderr)
    text = open(page, encoding="utf-8").read()
    c.expect("No room on the picture" not in text, "labels left off the picture")
    measured = os.path.join(station.dir, "measured.html")
    with open(measured, "w", encoding="utf-8") as f:
        f.write(re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", text).replace(
            "</body>", MEASURE + "</body>"))
    dom = dump_dom(measured, WIDTH, HEIGHT)
    m = re.search(r'<pre id="boxes">(.*?)</pre>', dom, re.S)
    check(m is not None and m.group(1).strip(), "no boxes measured: %s" % dom[-300:])
    boxes = json.loads(htmllib.unescape(m.group(1)))
    labels, markers = boxes["labels"], boxes["markers"]
    names = [l["text"] for l in labels]
    for short in ["M%d" % n for n in range(1, 6)] + ["Z%d" % n for n in range(1, 6)]:
        c.expect(any(t.startswith(short + " ") for t in names), "no label for %s: %r" % (short, names))
    c.expect(any(t.startswith("MOL1D 2") or ", MOL1D 2" in t for t in names),
             "no label naming the shared clicks: %r" % names)
    for i, a in enumerate(labels):
        c.expect(0 <= a["box"][0] and a["box"][2] <= WIDTH and 0 <= a["box"][1] and a["box"][3] <= HEIGHT,
                 "label %r off the picture: %r" % (a["text"], a["box"]))
        for b in labels[i + 1:]:
            c.expect(not meets(a["box"], b["box"]), "labels %r %r and %r %r intersect" %
                     (a["text"], a["box"], b["text"], b["box"]))
        for mk in markers:
            c.expect(not meets(a["box"], mk["box"]), "label %r %r covers a %s marker at %r" %
                     (a["text"], a["box"], mk["of"], mk["box"]))
    c.expect(len(markers) >= len(CROWD) + 8, "markers measured: %d" % len(markers))
    for item in boxes["items"]:
        c.expect(item["title"].strip(), "a %s without its hover text" % item["kind"])
    png = os.path.join(station.artifacts or station.dir, "station-map-crowded.png")
    if station.artifacts:
        os.makedirs(station.artifacts, exist_ok=True)
    render(page, png, WIDTH, HEIGHT)
    if station.artifacts:
        print("    page screenshot: " + png)
    c.verdict()


def main(argv):
    return run_cases(cases_of(__name__), Station, argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
