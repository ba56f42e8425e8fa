"""The harness of every Wine suite: the real Windows programs under Wine on a
virtual X screen.

One Environment per run: Xvfb, a private WINEPREFIX (one wineboot), one
persistent wineserver, and a COM port mapped through the registry to a link
that each test points at its own socat pty pair.

One Session per test: the socat pair, the controller stand-in on the far end
of the line, the host stand-in (tests/e2e/host_standin.cpp) and Vantrel.exe
in a fresh working directory with the test's korvane.ini.

Every process started here is ended by its id, also when a test fails. Every
wait is bounded.
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

SCREEN_W, SCREEN_H = 1024, 768
COM_PORT = 3            # the port number Vantrel's korvane.ini names (CP)
TWIPS_PER_PIXEL = 15    # Wine's screen is 96 DPI

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
if not os.path.exists(WINE):
    WINE = shutil.which("wine") or "wine"


VANTREL = os.path.join("app", "Vantrel.exe")
HOST_STANDIN = os.path.join("tests", "e2e", "host_standin.exe")


class HarnessError(Exception):
    pass


def log(msg):
    sys.stderr.write("[wine %s] %s\n" % (time.strftime("%H:%M:%S"), msg))
    sys.stderr.flush()


_waits = {}             # thread id -> [(what, since)], the innermost wait last


class waiting_for:
    """Marks what a thread waits for, so that a case out of time can say it."""

    def __init__(self, what):
        self.what = what

    def __enter__(self):
        _waits.setdefault(threading.get_ident(), []).append((self.what, time.time()))
        return self

    def __exit__(self, *exc):
        stack = _waits.get(threading.get_ident())
        if stack:
            stack.pop()
        return False


def current_wait(thread=None):
    """What `thread` (this one unless given) waits for now and for how long, or ""."""
    stack = _waits.get(thread.ident if thread is not None else threading.get_ident())
    if not stack:
        return ""
    what, since = stack[-1]
    return "%s (%.1f s so far)" % (what, time.time() - since)


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls predicate until it gives a true value, for at most timeout s."""
    deadline = time.time() + timeout
    with waiting_for("%s (at most %.0f s)" % (what, timeout)):
        while True:
            value = predicate()
            if value:
                return value
            if time.time() >= deadline:
                raise HarnessError("timed out after %.1f s waiting for %s" % (timeout, what))
            time.sleep(interval)


def stop_process(proc, name, grace=3.0):
    """Ends one process that we started, by its id."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        log("%s (pid %d) did not stop, killing it" % (name, proc.pid))
        proc.kill()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            log("%s (pid %d) is still there" % (name, proc.pid))
    except ProcessLookupError:
        pass


class Environment:
    """Xvfb, the Wine prefix and the wineserver, shared by every test."""

    def __init__(self, build_dir, work_dir=None, keep=False, needs=(VANTREL, HOST_STANDIN)):
        """`needs`: the programs of the build, relative to build_dir, that the suite runs."""
        self.build_dir = os.path.abspath(build_dir)
        missing = [p for p in map(self.program, needs) if not os.path.exists(p)]
        if missing:
            raise HarnessError("missing %s: build it first" % " ".join(missing))
        self.vantrel_exe = self.program(VANTREL)
        self.host_exe = self.program(HOST_STANDIN)
        self.own_root = not work_dir
        self.root = work_dir or tempfile.mkdtemp(prefix="vantrel-wine-")
        os.makedirs(self.root, exist_ok=True)
        self.keep = keep
        self.prefix = os.path.join(self.root, "prefix")
        self.com_link = os.path.join(self.root, "com%d" % COM_PORT)
        self.xvfb = None
        self.display = None
        self.server_started = False
        self.sessions = 0

    def program(self, relative):
        return os.path.join(self.build_dir, relative)

    def artifact(self, name):
        """Where a screenshot or another file worth a look after the run goes."""
        folder = os.environ.get("E2E_ARTIFACTS") or os.path.join(self.build_dir, "e2e-artifacts")
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, name)

    # The environment of every wine command.
    def env(self, extra=None):
        env = dict(os.environ)
        env.update({
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": os.environ.get("E2E_WINEDEBUG", "-all"),
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "DISPLAY": self.display,
            "WINEARCH": "win64",
        })
        env.pop("WAYLAND_DISPLAY", None)
        # A search path of the caller's could let a test start a program of its own choosing.
        env.pop("WINEPATH", None)
        env.update(extra or {})
        return env

    def start(self):
        self._start_xvfb()
        self._start_wine()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp", "-ac"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, "xvfb.log"), "w"))
        os.close(write_fd)
        # Xvfb writes the number and the line end apart, and dies when the second write meets
        # a closed pipe: read up to the line end (or the pipe's end, if it died) first.
        reported, deadline = b"", time.time() + 15
        while not reported.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.time()))
            if not ready:
                os.close(read_fd)
                raise HarnessError("Xvfb did not report its display within 15 s")
            chunk = os.read(read_fd, 64)
            if not chunk:
                break
            reported += chunk
        os.close(read_fd)
        number = reported.decode().strip()
        if not number.isdigit() or not reported.endswith(b"\n"):
            raise HarnessError("Xvfb did not start (it reported %r; log %s)"
                               % (reported, os.path.join(self.root, "xvfb.log")))
        self.display = ":" + number
        log("Xvfb on display %s (pid %d)" % (self.display, self.xvfb.pid))

    def wine_quiet(self, args, timeout, cwd=None, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, extra_env=None):
        """Runs a Windows program to its end; returns its exit code. Its output goes
        nowhere or to a file: never capture the output of a wine command that may start
        the server's services, or of a program that starts others; they inherit the
        pipes and keep them open."""
        return subprocess.run([WINE] + args, cwd=cwd, env=self.env(extra_env),
                              stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                              timeout=timeout, check=False).returncode

    def start_wine(self, args, cwd, stdout=subprocess.DEVNULL, extra_env=None):
        """Starts a Windows program and leaves it running; end it with stop_process."""
        return subprocess.Popen([WINE] + args, cwd=cwd, env=self.env(extra_env),
                                stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.STDOUT if stdout != subprocess.DEVNULL
                                else subprocess.DEVNULL, start_new_session=True)

    def _wineserver(self, *args, timeout=30):
        subprocess.run(["wineserver"] + list(args), env=self.env(), timeout=timeout,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def _start_wine(self):
        os.makedirs(self.prefix, exist_ok=True)
        t0 = time.time()
        self._wineserver("-p")
        self.server_started = True
        self.wine_quiet(["wineboot", "-i"], timeout=240)
        self.wine_quiet(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM%d" % COM_PORT,
                          "/d", self.com_link, "/f"], timeout=60)
        # The port mapping is read when the server starts: start it once more.
        self._wineserver("-k")
        self._wineserver("-w", timeout=60)
        self._wineserver("-p")
        self.wine_quiet(["cmd", "/c", "exit"], timeout=120)
        dosdevice = os.path.join(self.prefix, "dosdevices", "com%d" % COM_PORT)
        if not os.path.islink(dosdevice) or os.readlink(dosdevice) != self.com_link:
            raise HarnessError("Wine did not map COM%d to %s" % (COM_PORT, self.com_link))
        if self.xvfb.poll() is not None:
            raise HarnessError("Xvfb on display %s ended (exit code %s) while the Wine prefix was "
                               "made; its log: %s" % (self.display, self.xvfb.returncode,
                                                       os.path.join(self.root, "xvfb.log")))
        log("Wine prefix ready in %.1f s: %s" % (time.time() - t0, self.prefix))

    def stop(self):
        if self.server_started:
            self._wineserver("-k")
            self._wineserver("-w", timeout=60)
            self.server_started = False
        stop_process(self.xvfb, "Xvfb")
        self.xvfb = None
        if not self.keep:
            shutil.rmtree(self.root if self.own_root else self.prefix, ignore_errors=True)

    # --- X helpers ----------------------------------------------------------

    def xdotool(self, *args, timeout=10):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=timeout)
        return result.stdout

    def click(self, x, y):
        """A person's click at screen pixel x, y."""
        self.xdotool("mousemove", x, y)
        time.sleep(0.05)
        self.xdotool("click", "1")

    def move(self, x, y):
        self.xdotool("mousemove", x, y)

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       env=self.env(), timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    def session(self, name):
        self.sessions += 1
        return Session(self, "%02d-%s" % (self.sessions, name))


class Controller:
    """The serial controller's stand-in on the far end of the pty pair."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        # TCSANOW: what Vantrel sent before this end was opened (a "Q" of a reopen) is kept.
        tty.setraw(self.fd, termios.TCSANOW)
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.lock = threading.Lock()
        self.received = []      # (time, bytes) in arrival order
        self.sent = []          # (time, bytes)
        self._stop = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self._stop:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
            except (OSError, ValueError):
                return
            if not ready:
                continue
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                return
            if data:
                with self.lock:
                    self.received.append((time.time(), data))

    def send(self, text):
        data = text.encode("latin-1") if isinstance(text, str) else text
        t = time.time()
        os.write(self.fd, data)
        with self.lock:
            self.sent.append((t, data))
        return t

    def text(self):
        with self.lock:
            return b"".join(d for _, d in self.received).decode("latin-1")

    def chunks(self):
        with self.lock:
            return list(self.received)

    def wait_for(self, text, timeout, after=0):
        """Waits until `text` is on the line past character offset `after`;
        returns the time at which its last byte arrived."""
        def found():
            with self.lock:
                seen = ""
                for t, d in self.received:
                    seen += d.decode("latin-1")
                    if seen.find(text, after) >= 0:
                        return t
            return None
        return wait_until(found, timeout, what="%r on the serial line" % text)

    def close(self):
        self._stop = True
        self.thread.join(timeout=2)
        try:
            os.close(self.fd)
        except OSError:
            pass


class Host:
    """Client of the host stand-in's command socket."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def command(self, line, timeout=10):
        what = "the host stand-in's answer to %r" % line
        with waiting_for("%s (at most %.0f s)" % (what, timeout)):
            try:
                return self._command(line, timeout)
            except socket.timeout:
                raise HarnessError("no answer from the host stand-in to %r within %.0f s"
                                   % (line, timeout)) from None

    def _command(self, line, timeout):
        self.sock.settimeout(timeout)
        self.sock.sendall((line + "\n").encode())
        lines = []
        while True:
            while b"\n" not in self.buffer:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise HarnessError("host stand-in closed its socket")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\n", 1)
            text = raw.decode("latin-1")
            if text == ".":
                return lines
            if text.startswith("error"):
                raise HarnessError("host stand-in: " + text)
            lines.append(text)

    def paint(self, name, x, y, w, h, colour):
        self.command("paint %s %d %d %d %d %s" % (name, x, y, w, h, colour))

    def clicks(self):
        events = []
        for line in self.command("clicks"):
            kind, x, y, t = line.split()
            events.append((kind, int(x), int(y), float(t)))
        return events

    def downs(self):
        return [(x, y, t) for kind, x, y, t in self.clicks() if kind == "down"]

    def cursor(self):
        x, y = self.command("cursor")[0].split()
        return int(x), int(y)

    def pixel(self, x, y):
        return self.command("pixel %d %d" % (x, y))[0]

    def windows(self):
        result = []
        for line in self.command("windows"):
            m = re.match(r"window (\d+) visible (\d) rect (-?\d+) (-?\d+) (-?\d+) (-?\d+) "
                         r"exstyle (-?\d+) topmost (\d) toolwindow (\d) layered (\d) "
                         r"alpha (-?\d+) lwaflags (-?\d+) owned (\d) title ?(.*)$", line)
            if not m:
                raise HarnessError("bad window line %r" % line)
            g = m.groups()
            result.append({
                "hwnd": int(g[0]), "visible": g[1] == "1",
                "rect": (int(g[2]), int(g[3]), int(g[4]), int(g[5])),
                "exstyle": int(g[6]), "topmost": g[7] == "1", "toolwindow": g[8] == "1",
                "layered": g[9] == "1", "alpha": int(g[10]), "lwaflags": int(g[11]),
                "owned": g[12] == "1", "title": g[13],
            })
        return result

    def foreground(self):
        """'host', 'none' or 'other HWND CLASS TITLE'."""
        return self.command("foreground")[0]

    def boxes(self):
        result = []
        for line in self.command("boxes"):
            _, hwnd, text = (line.split(" ", 2) + [""])[:3]
            text = re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), text)
            result.append((int(hwnd), text))
        return result

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Session:
    """What one test starts: socat, controller, host stand-in, Vantrel."""

    def __init__(self, environment, name):
        self.env = environment
        self.name = name
        self.dir = os.path.join(environment.root, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.socat = None
        self.controller = None
        self.host_proc = None
        self.host = None
        self.vantrel = None
        self.logs = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _log(self, name):
        f = open(os.path.join(self.dir, name + ".log"), "w")
        self.logs.append(f)
        return f

    def start_line(self, stand_in=True):
        """A fresh pty pair: Vantrel's end behind the COM link, ours here, read by the
        controller stand-in unless `stand_in` is false (another program opens it)."""
        ctrl_path = os.path.join(self.dir, "controller-pty")
        link = self.env.com_link
        if os.path.islink(link):
            os.unlink(link)
        self.socat = subprocess.Popen(
            ["socat", "-d", "-d",
             "pty,raw,echo=0,link=%s" % link,
             "pty,raw,echo=0,link=%s" % ctrl_path],
            stdin=subprocess.DEVNULL, stdout=self._log("socat"), stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.islink(link) and os.path.islink(ctrl_path), 10,
                   what="socat's pty links")
        if stand_in:
            self.controller = Controller(ctrl_path)
        return self.controller

    def end_line(self):
        """The line goes away as an unplugged adapter does: socat ends, its ptys and the COM link
        go with it. start_line brings a fresh one back behind the same link."""
        stop_process(self.socat, "socat")
        self.socat = None
        if self.controller:
            self.controller.close()
            self.controller = None
        if os.path.islink(self.env.com_link):
            os.unlink(self.env.com_link)

    def start_host(self, *options):
        """The host stand-in, with its command-line options ("topmost"...)."""
        port_file = os.path.join(self.dir, "host-port.txt")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.host_proc = self.env.start_wine([self.env.host_exe, "host-port.txt"] + list(options),
                                             self.dir, stdout=self._log("host"))
        wait_until(lambda: os.path.exists(port_file), 30, what="the host stand-in's port")
        port = int(open(port_file).read().strip())
        self.host = Host(port)
        return self.host

    def stop_host(self):
        """The host stand-in ends, as a crashed operator panel does."""
        stop_process(self.host_proc, "host stand-in")
        if self.host:
            self.host.close()
        self.host_proc = self.host = None

    def write_settings(self, text):
        with open(os.path.join(self.dir, "korvane.ini"), "w", newline="") as f:
            f.write(text.replace("\n", "\r\n"))

    def start_vantrel(self, settings=None, program=None):
        """Vantrel.exe, or `program` (a list: a test build of it and its
        arguments) in its place."""
        if settings is not None:
            self.write_settings(settings)
        self.vantrel = self.env.start_wine(program or [self.env.vantrel_exe], self.dir,
                                           stdout=self._log("vantrel"))
        self.vantrel_started = time.time()
        return self.vantrel

    def vantrel_running(self):
        return self.vantrel is not None and self.vantrel.poll() is None

    def wait_box(self, timeout=10):
        return wait_until(lambda: self.host.boxes(), timeout, interval=0.05,
                          what="a message box titled Vantrel")[0]

    def dismiss_box(self, hwnd):
        """Presses Return on the box, as an operator would."""
        ids = self.env.xdotool("search", "--name", "^Vantrel$").split()
        for wid in ids:
            self.env.xdotool("key", "--window", wid, "Return")
        try:
            wait_until(lambda: all(h != hwnd for h, _ in self.host.boxes()), 3,
                       what="the box to close")
        except HarnessError:
            log("Return did not close the box; pressing its OK button")
            self.host.command("dismiss %d" % hwnd)

    def health_path(self):
        return os.path.join(self.dir, "health.txt")

    def close(self):
        for proc, name in ((self.vantrel, "Vantrel.exe"), (self.host_proc, "host stand-in")):
            stop_process(proc, name)
        if self.host:
            self.host.close()
        if self.controller:
            self.controller.close()
        stop_process(self.socat, "socat")
        for f in self.logs:
            f.close()
        self.vantrel = self.host_proc = self.socat = None
