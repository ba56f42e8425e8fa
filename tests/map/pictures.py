"""Pictures for the station map's tests: synthetic screenshots written as
PPM and turned into PNG or BMP by ImageMagick, screenshots read back as raw
RGB the same way, and Chromium rendering a page headless."""

import os
import shutil
import subprocess
import tempfile

TWIPS_PER_PIXEL = 15  # 96 DPI


class Picture:
    """An RGB picture; colours are "RRGGBB" texts."""

    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.pixels = bytearray(bytes.fromhex(background) * (width * height))

    def fill(self, x, y, w, h, colour):
        rgb = bytes.fromhex(colour)
        for row in range(max(y, 0), min(y + h, self.height)):
            for col in range(max(x, 0), min(x + w, self.width)):
                at = (row * self.width + col) * 3
                self.pixels[at:at + 3] = rgb

    def save(self, path):
        """PNG or BMP by the file's extension."""
        with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as ppm:
            ppm.write(b"P6 %d %d 255\n" % (self.width, self.height))
            ppm.write(bytes(self.pixels))
        try:
            target = ("BMP3:" + path) if path.endswith(".bmp") else path
            subprocess.run(["convert", ppm.name, target], check=True, timeout=60)
        finally:
            os.unlink(ppm.name)
        return path


class Screenshot:
    """A PNG read back as RGB, for sampling."""

    def __init__(self, path):
        out = subprocess.run(["convert", path, "-depth", "8", "-format", "%w %h", "info:"],
                             check=True, capture_output=True, text=True, timeout=60).stdout
        self.width, self.height = (int(v) for v in out.split())
        self.rgb = subprocess.run(["convert", path, "-alpha", "off", "-depth", "8", "rgb:-"],
                                  check=True, capture_output=True, timeout=60).stdout

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i:i + 3].hex().upper()


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise RuntimeError("chromium is not installed (scripts/install-deps.sh installs it)")


def _args(profile, width, height):
    args = [chromium(), "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--force-device-scale-factor=1", "--user-data-dir=" + profile,
            "--window-size=%d,%d" % (width, height)]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return args


def dump_dom(page, width, height, timeout=120):
    """The page's DOM after its scripts ran, as Chromium serialises it."""
    profile = tempfile.mkdtemp(prefix="vantrel-map-chromium-")
    try:
        result = subprocess.run(_args(profile, width, height) + ["--dump-dom", "file://" + os.path.abspath(page)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        raise RuntimeError("chromium --dump-dom failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
    return result.stdout


def render(page, out_png, width, height, timeout=120):
    """Renders `page` headless into `out_png` at width x height; returns the
    console lines Chromium logged for the page."""
    profile = tempfile.mkdtemp(prefix="vantrel-map-chromium-")
    args = [chromium(), "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--hide-scrollbars", "--force-device-scale-factor=1", "--user-data-dir=" + profile,
            "--window-size=%d,%d" % (width, height), "--screenshot=" + out_png,
            "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    args.append("file://" + os.path.abspath(page))
    try:
        result = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0 or not os.path.exists(out_png):
        raise RuntimeError("chromium failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
    return [line for line in result.stderr.splitlines() if ":CONSOLE" in line]
