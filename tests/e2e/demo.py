"""Demonstration of the main job: Vantrel.exe under Wine beside the host
stand-in, talking to the controller stand-in.

    python3 demo.py BUILD_WINDOWS_DIR

Plays a short scenario (a reported colour change, a command that clicks, a
click on an overlay that is relayed), prints the serial traffic in both
directions with time stamps, saves a screenshot of the virtual screen and
the station map of that screenshot with the demo's korvane.ini (what each
box on it is), and stops everything it started.
"""

import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), here]

import harness  # noqa: E402
import scenario as sc  # noqa: E402


KORVANE_CHECK = os.path.join("tools", "korvane-check", "korvane-check.exe")


def main(argv):
    if len(argv) != 2:
        print(__doc__)
        return 2
    env = harness.Environment(argv[1], needs=(harness.VANTREL, harness.HOST_STANDIN, KORVANE_CHECK))
    t0 = None

    def say(text):
        print("%8.3f  %s" % (time.time() - t0, text), flush=True)

    try:
        env.start()
        with env.session("demo") as s:
            line = s.start_line()
            host = s.start_host()
            sc.paint_host(host)
            env.move(*sc.REST)
            t0 = time.time()
            say("Vantrel.exe starts (AUTOCONN:1, COM%d, VERSION:101, FRA:2)" % harness.COM_PORT)
            s.start_vantrel(sc.settings(VERSION="101", FRA="2"))
            line.wait_for("Q", 30)
            say("port open: Vantrel said Q")
            time.sleep(1.5)

            say("host: mold 2's panel at %d,%d turns red (COLA)" % sc.MOL2)
            host.paint("MOL2", *sc.panel_rect(sc.MOL2), sc.COLA)
            line.wait_for("[M2:ALM]", 5)
            say("reported: [M2:ALM]")

            host.command("clearclicks")
            say("controller: 22 (click the MOL2D sequence)")
            line.send("22")
            harness.wait_until(lambda: len(host.downs()) >= len(sc.MOL2D), 5, what="clicks")
            for x, y, t in host.downs():
                print("%8.3f  host: click at %d,%d" % (t - t0, x, y))
            time.sleep(0.3)
            say("cursor back at %d,%d" % host.cursor())

            for rect, name in ((sc.MAIN, "frmMain"), (sc.TWO, "frmTwo")):
                say("operator clicks %s at %d,%d" % ((name,) + sc.centre(rect)))
                offset = len(line.text())
                env.click(*sc.centre(rect))
                line.wait_for("]", 3, after=offset)
                say("relayed: %s" % line.text()[offset:])

            say("controller: 00 (heartbeat)")
            line.send("00")
            line.wait_for("[000]", 3)
            say("answered: [000]")
            time.sleep(0.3)

            shot = env.screenshot(os.path.join(os.path.abspath(argv[1]), "demo-screen.png"))
            station_map = os.path.join(os.path.abspath(argv[1]), "demo-map.html")
            with open(os.path.join(s.dir, "korvane-check.out"), "w") as out:
                code = env.wine_quiet([env.program(KORVANE_CHECK), "--map", shot, "-o", station_map, "korvane.ini"],
                                      timeout=120, cwd=s.dir, stdout=out, stderr=subprocess.STDOUT)
            if code not in (0, 1) or not os.path.exists(station_map):
                print("korvane-check --map failed (%d): %s" % (code, open(out.name).read()[-800:]))
                station_map = None

            print("\nSerial traffic (seconds since start; > to Vantrel, < from Vantrel):")
            events = [(t, ">", d) for t, d in line.sent] + [(t, "<", d) for t, d in line.chunks()]
            for t, direction, data in sorted(events):
                print("%8.3f %s %s" % (t - t0, direction, data.decode("latin-1")))
            print("\nScreenshot of the virtual screen: %s" % shot)
            if station_map:
                print("Station map of that screenshot (its overlays, watch points and clicks named): %s"
                      % station_map)
    finally:
        env.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
