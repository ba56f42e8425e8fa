"""The reference controller of examples/controller on the far end of a
session's pty, in place of the Python stand-in: its events (one line each,
"REPORT [M2:ALM]", "CODE_READ 22", "wrote 00" ...) are kept with the time
they came."""

import os
import subprocess
import threading
import time

from harness import HarnessError, stop_process, wait_until


def binary(build_dir):
    """The native build's vantrel-controller, beside the Windows build (build/native beside
    build/windows) unless VANTREL_CONTROLLER names it."""
    path = os.environ.get("VANTREL_CONTROLLER") or os.path.join(
        os.path.dirname(os.path.abspath(build_dir)), "native", "examples", "controller",
        "vantrel-controller")
    if not os.access(path, os.X_OK):
        raise HarnessError("no reference controller at %s: build the native preset first" % path)
    return path


class ReferenceController:
    def __init__(self, session, hold_ms=None, heartbeat=True):
        args = [binary(session.env.build_dir), os.path.join(session.dir, "controller-pty")]
        if hold_ms:
            args += ["--hold", str(hold_ms)]
        if not heartbeat:
            args.append("--no-heartbeat")
        self.log = open(os.path.join(session.dir, "reference-controller.log"), "w")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.log, text=True, bufsize=1)
        self.lock = threading.Lock()
        self.events = []        # (time, kind, text)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.proc.stdout:
            kind, _, text = line.rstrip("\n").partition(" ")
            with self.lock:
                self.events.append((time.time(), kind, text))
            self.log.write("%.3f %s" % (time.time(), line))
            self.log.flush()

    def tell(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def mark(self):
        with self.lock:
            return len(self.events)

    def seen(self, after=0):
        with self.lock:
            return [(kind, text) for _, kind, text in self.events[after:]]

    def wait_for(self, kind, text=None, timeout=5, after=0):
        """The index of the first event `kind` (with `text`) past `after`."""
        def found():
            with self.lock:
                for i in range(after, len(self.events)):
                    _, k, t = self.events[i]
                    if k == kind and (text is None or t == text):
                        return i + 1
            return None
        return wait_until(found, timeout, what="the reference controller's %s %s" % (kind, text or ""))

    def close(self):
        if self.proc.poll() is None:
            try:
                self.tell("quit")
                self.proc.wait(timeout=3)
            except (OSError, subprocess.TimeoutExpired):
                pass
        stop_process(self.proc, "reference controller")
        self.thread.join(timeout=2)
        self.log.close()
