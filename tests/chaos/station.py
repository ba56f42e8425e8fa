"""The chaos run's station: its screen layout, korvane.ini, what the host shows and what
each code and overlay must do there. Window places are screen pixels, written to korvane.ini
in twips; every click point and watch point is clear of every overlay, also of an overlay
that a code has moved out of the way, so that a click that lands anywhere else is a fault."""

import scenario as sc
from harness import COM_PORT

MAIN, TWO, THREE, CUSTOM, ADDON = sc.MAIN, sc.TWO, sc.THREE, sc.CUSTOM, sc.ADDON
PRESS = list(sc.PRESS)
POPUP = sc.POPUP_AT + sc.POPUP_SIZE
OVERLAYS = [("frmMain", MAIN), ("frmTwo", TWO), ("frmThree", THREE), ("frmCustom", CUSTOM),
            ("frmAddOnLogic", ADDON), ("frmPress1", PRESS[0]), ("frmPress2", PRESS[1]),
            ("frmPress3", PRESS[2]), ("frmPopup", POPUP)]

COLA, COLI, COLR, COLM = sc.COLA, sc.COLI, sc.COLR, sc.COLM
COLAPPLY = "00FFFF"     # the press panel: frmCustom instead of the press overlays
COLFRA3C = "FF00FF"     # frame three's point: frmThree shown
NEUTRAL = sc.NEUTRAL
STATE_COLOURS = {COLA: "ALM", COLI: "IDL", COLR: "RUN"}

# Watch points, in the order the state watcher reads them: molds 1-5, zones 1-5.
MOLDS = [(200 + 40 * i, 160) for i in range(5)]
ZONES = [(200 + 40 * i, 200) for i in range(5)]
RESUME = (200, 240)
PANEL = (240, 240)
FRAME_THREE = (280, 240)
WATCH = ([("M%d" % (i + 1), p) for i, p in enumerate(MOLDS)] +
         [("Z%d" % (i + 1), p) for i, p in enumerate(ZONES)] +
         [("RESUME", RESUME), ("PANEL", PANEL), ("FRA3", FRAME_THREE)])
POINTS = dict(WATCH)


def seq(points, closed=True):
    return "|".join("%d-%d" % p for p in points) + ("|" if closed else "")


# Click points of the codes. A sequence that does not end with "|" clicks all but its last.
CLICKS = {
    "10": [(420, 300)], "20": [(440, 300)], "30": [(460, 300)], "33": [(480, 300)],
    "70": [(500, 300)],
    "60": [(420, 330), (440, 330), (460, 330)],
    "21": [(420, 360), (440, 360)],
    "22": [(460, 360), (480, 360), (500, 360)],
    "23": [(420, 390)],                     # MOL3D lists two points and no closing "|"
    "24": [(440, 390), (460, 390)],
    "25": [(480, 390), (500, 390), (520, 390)],
}
ALMMUL = [(420, 420), (440, 420), (460, 420)]
for code in ("31", "32", "34", "35", "36", "37", "38", "39"):
    CLICKS[code] = ALMMUL
PACED = {"21", "22", "23", "24", "25", "31", "32", "34", "35", "36", "37", "38", "39"}
WINDOW_CODES = ["40", "41", "42", "43", "50", "51", "52", "53"]
SUPPRESS_CODES = ["11", "12", "13", "14", "15"]
# The longest a handler may hold the line: the longest paced sequence and a pass of reports.
LONGEST_HOLD = 3 * 0.2 + 0.9

# Where the operator clicks the host itself: clear of the overlays, the popup and the points.
HOST_AREAS = [(20, 600, 260, 150), (690, 700, 320, 60), (20, 300, 160, 180)]

VANTREL_WATCH_INI = "[VantrelWatch]\r\nLimit = 25\r\nGrace = 15\r\nInterval = 1\r\n"
WATCH_LIMIT = 25


def settings():
    """korvane.ini of the station, live reload on."""
    over = {"FRA": "3", "CONF": "102", "COLAPPLY": COLAPPLY, "COLFRA3C": COLFRA3C,
            "COLAPPLYX": PANEL[0], "COLAPPLYY": PANEL[1], "FRA3VX": FRAME_THREE[0],
            "FRA3VY": FRAME_THREE[1], "COLMX": RESUME[0], "COLMY": RESUME[1],
            "STRX": CLICKS["10"][0][0], "STRY": CLICKS["10"][0][1],
            "STPX": CLICKS["20"][0][0], "STPY": CLICKS["20"][0][1],
            "STRX2": CLICKS["30"][0][0], "STRY2": CLICKS["30"][0][1],
            "STRX3": CLICKS["33"][0][0], "STRY3": CLICKS["33"][0][1],
            "RETX2": CLICKS["70"][0][0], "RETY2": CLICKS["70"][0][1],
            "ALL": seq(CLICKS["60"]), "ALMMUL": seq(ALMMUL),
            "MOL1D": seq(CLICKS["21"]), "MOL2D": seq(CLICKS["22"]),
            "MOL3D": seq(CLICKS["23"] + [(440, 450)], closed=False),
            "MOL4D": seq(CLICKS["24"]), "MOL5D": seq(CLICKS["25"]),
            "CP": str(COM_PORT)}
    for name, (x, y) in WATCH[:10]:
        kind = "MOL" if name[0] == "M" else "ZON"
        over["%s%sX" % (kind, name[1])] = x
        over["%s%sY" % (kind, name[1])] = y
    return sc.settings(**over)


def settings_with_fault():
    """The same with one item that is not a number: a reload must discard the whole read."""
    return settings().replace("PT:%d\n" % sc.twips(MAIN[1]), "PT:%d0x\n" % sc.twips(MAIN[1]))


def inside(rect, point):
    x, y, w, h = rect
    return x <= point[0] < x + w and y <= point[1] < y + h


def overlay_name(rect):
    for name, r in OVERLAYS:
        if tuple(r) == tuple(rect):
            return name
    return None


RELAY_TEXT = {"frmMain": "[101]", "frmTwo": "[202]", "frmThree": "[303]"}
PASS_THROUGH = {"frmPress1", "frmPress2", "frmPress3", "frmAddOnLogic"}


def check_layout():
    """The layout's own promise: no click point or watch point under any overlay, in place or
    moved out of the way (frmMain, frmTwo, frmThree to the top edge; frmMain, frmCustom and
    the press overlays to the top-left corner), and every point distinct."""
    moved = [(0, 0, r[2], r[3]) for r in [MAIN, CUSTOM] + PRESS] + [
        (r[0], 0, r[2], r[3]) for r in (MAIN, TWO, THREE)]
    rects = [r for _, r in OVERLAYS] + moved
    points = [p for pts in CLICKS.values() for p in pts] + [p for _, p in WATCH]
    bad = [(p, r) for p in points for r in rects if inside(r, p)]
    assert not bad, "points under overlays: %s" % bad
    for area in HOST_AREAS:
        for r in rects:
            ax, ay, aw, ah = area
            rx, ry, rw, rh = r
            assert ax + aw <= rx or rx + rw <= ax or ay + ah <= ry or ry + rh <= ay, (area, r)
    own = [p for code, pts in CLICKS.items() if pts is not ALMMUL for p in pts] + ALMMUL
    assert len(own) == len(set(own)), "two codes click one point"


check_layout()
