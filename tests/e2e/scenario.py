"""The screen layout and korvane.ini that the end-to-end tests, the fault
table, the demo and the benchmark share, and the start of a session on them.
Window places are given in screen pixels here and written to the settings
file in twips (15 a pixel on Wine's 96 DPI screen)."""

import harness
from harness import COM_PORT, TWIPS_PER_PIXEL, wait_until

# Screen rectangles, pixels: x, y, width, height.
MAIN = (600, 50, 150, 120)
TWO = (600, 220, 150, 100)
THREE = (780, 220, 150, 100)
PRESS = [(100, 500, 100, 60), (250, 500, 100, 60), (400, 500, 100, 60)]
CUSTOM = (800, 500, 150, 60)
ADDON = (800, 620, 150, 60)
POPUP_AT = (300, 650)
POPUP_SIZE = (363, 73)          # 5445 x 1095 twips as designed

# Watch points and the host's panels under them.
MOL2 = (50, 410)
ZON1 = (50, 460)
RESUME = (50, 360)              # COLMX, COLMY
PANEL = 20                      # panel side, pixels, centred on the point
MOL2D = [(300, 300), (330, 310), (360, 320)]
STR = (500, 300)                # click point of code "10"
STP = (20, 700)                 # where a calibration click puts the cursor
REST = (900, 700)               # where the tests leave the cursor before a command

COLA, COLI, COLR, COLM = "FF0000", "FFFF00", "00FF00", "0000FF"
NEUTRAL = "808080"


def twips(pixels):
    return pixels * TWIPS_PER_PIXEL


def centre(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


def panel_rect(point):
    x, y = point
    return x - PANEL // 2, y - PANEL // 2, PANEL, PANEL


def settings(**overrides):
    """korvane.ini text: the shared layout, then `overrides` (KEY=value;
    None drops the key)."""
    items = {
        "AUTOCONN": "1", "CP": str(COM_PORT), "VERSION": "100",
        "PL": twips(MAIN[0]), "PT": twips(MAIN[1]), "FW": twips(MAIN[2]), "FH": twips(MAIN[3]),
        "PL2": twips(TWO[0]), "PT2": twips(TWO[1]), "FW2": twips(TWO[2]), "FH2": twips(TWO[3]),
        "PL3": twips(THREE[0]), "PT3": twips(THREE[1]), "FW3": twips(THREE[2]),
        "FH3": twips(THREE[3]),
        "PRESSCLKW": twips(PRESS[0][2]), "PRESSCLKH": twips(PRESS[0][3]),
        "SSFRAX": twips(CUSTOM[0]), "SSFRAY": twips(CUSTOM[1]), "SSFRAW": twips(CUSTOM[2]),
        "SSFRAH": twips(CUSTOM[3]),
        "ADDONLOX": twips(ADDON[0]), "ADDONLOY": twips(ADDON[1]), "ADDONLOW": twips(ADDON[2]),
        "ADDONLOH": twips(ADDON[3]),
        "POPUPX": twips(POPUP_AT[0]), "POPUPY": twips(POPUP_AT[1]),
        "COLA": COLA, "COLI": COLI, "COLR": COLR, "COLM": COLM,
        "MOL2X": MOL2[0], "MOL2Y": MOL2[1], "ZON1X": ZON1[0], "ZON1Y": ZON1[1],
        "COLMX": RESUME[0], "COLMY": RESUME[1],
        "MOL2D": "|".join("%d-%d" % p for p in MOL2D) + "|",
        "STRX": STR[0], "STRY": STR[1], "STPX": STP[0], "STPY": STP[1],
    }
    for n, (x, y, _, _) in enumerate(PRESS, start=1):
        items["PRESSCLK%dX" % n] = twips(x)
        items["PRESSCLK%dY" % n] = twips(y)
    for key, value in overrides.items():
        if value is None:
            items.pop(key, None)
        else:
            items[key] = value
    lines = ["written by the end-to-end tests"]
    lines += ["%s:%s" % (key, value) for key, value in items.items()]
    return "\n".join(lines) + "\n"


def paint_host(host, mol2=NEUTRAL, zon1=NEUTRAL, resume=NEUTRAL):
    host.paint("MOL2", *panel_rect(MOL2), mol2)
    host.paint("ZON1", *panel_rect(ZON1), zon1)
    host.paint("RESUME", *panel_rect(RESUME), resume)


# --- sessions on this layout ----------------------------------------------------


def window_at(session, rect):
    for w in session.host.windows():
        if w["rect"] == tuple(rect):
            return w
    return None


def wait_window(session, rect, visible=True, timeout=10):
    def ok():
        w = window_at(session, rect)
        return w if w and w["visible"] == visible else None
    return wait_until(ok, timeout, interval=0.05,
                      what="a %s Vantrel window at %s" % ("visible" if visible else "hidden", rect))


def start(env, name, host_colours=None, wait_main=True, **overrides):
    """A session with line, host (panels neutral) and a started Vantrel,
    waited for until frmMain is shown."""
    s = env.session(name)
    try:
        s.start_line()
        s.start_host()
        paint_host(s.host, **(host_colours or {}))
        env.move(*REST)
        s.start_vantrel(settings(**overrides))
        main = MAIN if overrides.get("CONF") != "101" else (0, 0, harness.SCREEN_W,
                                                            harness.SCREEN_H)
        if wait_main:
            wait_window(s, main, timeout=30)
        return s
    except BaseException:
        s.close()
        raise


def downs_near(session, point, since=0.0, tolerance=0):
    x, y = point
    return [d for d in session.host.downs()
            if abs(d[0] - x) <= tolerance and abs(d[1] - y) <= tolerance and d[2] >= since]


def wait_exit(session, timeout=5):
    wait_until(lambda: not session.vantrel_running(), timeout, interval=0.05,
               what="Vantrel.exe to end")
