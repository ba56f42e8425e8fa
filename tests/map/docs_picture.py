"""Makes docs/station-map.png and docs/station-map-detail.png (its watch
points at full size), the pictures of docs/station-map.md: the sample
station (docs/korvane.sample.ini) drawn by korvane-check --map over a
screenshot of the host stand-in under Wine, painted as a station might look.

    python3 tests/map/docs_picture.py BUILD_WINDOWS_DIR BUILD_NATIVE_DIR
"""

import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))
sys.path.insert(0, os.path.join(here, "..", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "wine"))
sys.path.insert(0, here)
import harness  # noqa: E402
from pictures import render  # noqa: E402

# The sample is written for a 1920 x 1080 screen.
harness.SCREEN_W, harness.SCREEN_H = 1920, 1080

IDLE = "5F6B73"
PANELS = [  # name, centre x, y, colour: what the host shows at the sample's watch points
    ("M1", 100, 900, "FF0000"), ("M2", 200, 900, "F80000"), ("M3", 300, 900, IDLE),
    ("M4", 400, 900, IDLE), ("M5", 500, 900, IDLE),
    ("Z1", 100, 950, "FFFF00"), ("Z2", 200, 950, "00FF00"), ("Z3", 300, 950, IDLE),
    ("Z4", 400, 950, IDLE), ("Z5", 500, 950, IDLE),
    ("RESUME", 700, 900, "00FF00"), ("PRESSPANEL", 800, 900, "0000FF"), ("FRAME3", 900, 900, "808080"),
]
BUTTONS = [(600, 1000), (650, 1000), (700, 1000), (750, 1000), (800, 1000), (600, 1040), (650, 1040),
           (700, 1040), (750, 1040)] + [(x, y) for x in (1100, 1200, 1300, 1400, 1500) for y in (700, 750)]
AREAS = [  # the host's own windows, painted first: the stand-in paints by name order
    ("AREA-ALARMS", 990, 40, 320, 580, "26323A"), ("AREA-PRESSES", 1490, 40, 220, 420, "26323A"),
    ("AREA-MOLDS", 60, 860, 880, 130, "1E272C"),
]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    korvane_check = os.path.join(os.path.abspath(sys.argv[2]), "tools", "korvane-check", "korvane-check")
    env = harness.Environment(sys.argv[1])
    try:
        env.start()
        with env.session("docs-picture") as session:
            host = session.start_host()
            for name, x, y, w, h, colour in AREAS:
                host.paint(name, x, y, w, h, colour)
            for name, x, y, colour in PANELS:
                host.paint(name, x - 20, y - 15, 41, 31, colour)
            for n, (x, y) in enumerate(BUTTONS):
                host.paint("B%d" % n, x - 20, y - 12, 41, 25, "C0C0C0")
            last = BUTTONS[-1]
            harness.wait_until(lambda: host.pixel(*last) == "C0C0C0", 10, what="the last panel")
            shot = env.screenshot(os.path.join(session.dir, "host.png"))
            shutil.copy(os.path.join(root, "docs", "korvane.sample.ini"), session.dir)
            page = os.path.join(session.dir, "station-map.html")
            subprocess.run([korvane_check, "--map", shot, "-o", page, "korvane.sample.ini"],
                           cwd=session.dir, stdout=subprocess.DEVNULL, timeout=60)
            out = os.path.join(root, "docs", "station-map.png")
            console = render(page, out, harness.SCREEN_W, harness.SCREEN_H)
            subprocess.run(["convert", out, "-strip", out], check=True, timeout=60)
            if console:
                print("console messages: %r" % console)
                return 1
            detail = os.path.join(root, "docs", "station-map-detail.png")
            subprocess.run(["convert", out, "-crop", "960x260+0+820", "+repage", "-strip", detail],
                           check=True, timeout=60)
            print("wrote %s and %s" % (out, detail))
    finally:
        env.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
