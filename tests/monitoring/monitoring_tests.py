"""A station in Prometheus, with the real engines: Vantrel.exe and VantrelWatch.exe under Wine
write vantrel.prom and vantrelwatch.prom; Debian's prometheus-node-exporter reads their folder
with its textfile collector (the format and rules of windows_exporter's); Debian's prometheus
scrapes it every second with the shipped alert rules loaded; the case asks Prometheus' HTTP API.

    python3 monitoring_tests.py BUILD_WINDOWS_DIR [CASE...]
    python3 monitoring_tests.py --list

Both engines run on free ports of 127.0.0.1 with data folders of their own, and are ended by
the case. Uses the Wine harness of tests/wine and the layout of tests/e2e. Prints PASS or
FAIL per case, then "N passed, N failed"; exits non-zero when one failed. MONITORING_WORK_DIR
and MONITORING_KEEP=1 keep the working folders.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.abspath(os.path.join(here, "..", ".."))
sys.path[:0] = [os.path.join(here, "..", "wine"), os.path.join(here, "..", "e2e")]

import harness  # noqa: E402
from harness import wait_until  # noqa: E402
from cases import case, cases_of, check, run_cases  # noqa: E402
import scenario as sc  # noqa: E402

RULES = os.path.join(root, "monitoring", "vantrel-alerts.yml")
SCRAPE_S = 1
STATION = "e2e-station"
NEEDS = (harness.VANTREL, harness.HOST_STANDIN, os.path.join("watchdog", "VantrelWatch.exe"),
         os.path.join("restart", "Ombrel.exe"))


def log(msg):
    harness.log(msg)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Prometheus:
    """The node exporter on Vantrel's folder and Prometheus scraping it, both on 127.0.0.1."""

    def __init__(self, work, folder):
        self.work = work
        os.makedirs(work, exist_ok=True)
        self.exporter_port, self.port = free_port(), free_port()
        self.exporter = subprocess.Popen(
            ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % self.exporter_port,
             "--collector.disable-defaults", "--collector.textfile",
             "--collector.textfile.directory=" + folder],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "node-exporter.log"), "w"))
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: %ds\n  evaluation_interval: %ds\n"
                    "rule_files:\n  - %s\n"
                    "scrape_configs:\n  - job_name: vantrel\n    static_configs:\n"
                    "      - targets: ['127.0.0.1:%d']\n        labels:\n          station: %s\n"
                    % (SCRAPE_S, SCRAPE_S, json.dumps(RULES), self.exporter_port, STATION))
        self.server = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--web.listen-address=127.0.0.1:%d" % self.port,
             "--storage.tsdb.path=" + os.path.join(work, "data")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "prometheus.log"), "w"))
        wait_until(self.ready, 60, interval=0.2, what="Prometheus to be ready on 127.0.0.1:%d" % self.port)
        log("node exporter on 127.0.0.1:%d, Prometheus on 127.0.0.1:%d" % (self.exporter_port, self.port))

    def ready(self):
        for proc, name in ((self.exporter, "the node exporter"), (self.server, "Prometheus")):
            check(proc.poll() is None, "%s ended (exit code %s); its log is in %s"
                  % (name, proc.returncode, self.work))
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % self.port, timeout=2) as r:
                return r.status == 200
        except OSError:
            return False

    def api(self, path, **params):
        url = "http://127.0.0.1:%d/api/v1/%s?%s" % (self.port, path, urllib.parse.urlencode(params))
        with urllib.request.urlopen(url, timeout=10) as r:
            answer = json.load(r)
        check(answer.get("status") == "success", "Prometheus answered %s to %s" % (answer, url))
        return answer["data"]

    def query(self, expr):
        """{labels without __name__, as sorted tuples: float value} of an instant query."""
        result = {}
        for item in self.api("query", query=expr)["result"]:
            labels = tuple(sorted((k, v) for k, v in item["metric"].items() if k != "__name__"))
            result[labels] = float(item["value"][1])
        return result

    def value(self, expr):
        """The single value of an instant query, or None when it has none."""
        result = self.query(expr)
        check(len(result) <= 1, "%s gave more than one series: %s" % (expr, result))
        return next(iter(result.values()), None)

    def wait_value(self, expr, wanted, timeout, interval=0.1):
        def seen():
            v = self.value(expr)
            return (v,) if v is not None and wanted(v) else None
        last = []

        def what():
            last.append(self.value(expr))
        try:
            return wait_until(seen, timeout, interval=interval, what="Prometheus to answer %s" % expr)[0]
        except harness.HarnessError as e:
            what()
            raise harness.HarnessError("%s (last answer: %s)" % (e, last[-1]))

    def alert_states(self, name):
        return sorted(a["state"] for a in self.api("alerts")["alerts"] if a["labels"].get("alertname") == name)

    def stop(self):
        harness.stop_process(self.server, "Prometheus", grace=10)
        harness.stop_process(self.exporter, "node exporter")


def metric_lines(path):
    with open(path, encoding="utf-8") as f:
        return dict(line.rsplit(" ", 1) for line in f.read().splitlines() if line and not line.startswith("#"))


def promtool_check(path):
    """promtool check metrics on the file: its findings, or "" when there are none."""
    with open(path, "rb") as f:
        done = subprocess.run(["promtool", "check", "metrics"], stdin=f, capture_output=True, timeout=30)
    return (done.stdout + done.stderr).decode(errors="replace").strip() if done.returncode else ""


def vantrel_pid(session):
    return session.vantrel.pid


@case(limit=300)
def station_in_prometheus(env):
    """The line open, then lost within one scrape after the line goes; the reopen counted; the
    heartbeats counted; a hung Vantrel restarted by the watchdog and the restart counted; the
    lost line's alert pending; promtool check metrics clean on both files."""
    s = env.session("station")
    prom = None
    stopped = None
    try:
        line = s.start_line()
        host = s.start_host()
        sc.paint_host(host)
        env.move(*sc.REST)
        for program in ("watchdog/VantrelWatch.exe", "restart/Ombrel.exe", harness.VANTREL):
            shutil.copy(env.program(program), os.path.join(s.dir, os.path.basename(program)))
        with open(os.path.join(s.dir, "VantrelWatch.ini"), "w", newline="") as f:
            f.write("[VantrelWatch]\r\nLimit = 25\r\nGrace = 15\r\nInterval = 1\r\n")
        prom = Prometheus(os.path.join(env.root, "prometheus"), s.dir)
        started = time.time()
        s.start_vantrel(sc.settings(), program=[os.path.join(s.dir, "Vantrel.exe")])
        line.wait_for("Q", 30)
        watch = env.start_wine([os.path.join(s.dir, "VantrelWatch.exe")], s.dir)

        prom.wait_value('vantrel_serial_line_open{station="%s"}' % STATION, lambda v: v == 1, 30)
        print("    line open in Prometheus %.1f s after Vantrel started" % (time.time() - started))
        first_start = prom.value("vantrel_start_time_seconds")
        for _ in range(3):
            line.send("00")
            line.wait_for("[000]", 5, after=len(line.text()))
            time.sleep(0.3)
        beats = prom.wait_value("vantrel_heartbeats_total", lambda v: v >= 3, 20)
        check(beats == 3, "vantrel_heartbeats_total %s, not 3" % beats)
        prom.wait_value("vantrelwatch_health_file_age_seconds", lambda v: v < 15, 20)

        # The line goes: vantrel.prom is rewritten at once, and the next scrape has it.
        own_file = os.path.join(s.dir, "vantrel.prom")

        def file_says_lost():
            try:
                return metric_lines(own_file).get("vantrel_serial_line_open") == "0" and os.stat(own_file).st_mtime
            except OSError:
                return None
        gone = time.time()
        s.end_line()
        written = wait_until(file_says_lost, 5, interval=0.02, what="vantrel.prom to say the line is lost")
        prom.wait_value("vantrel_serial_line_open", lambda v: v == 0, 10, interval=0.05)
        seen = time.time()
        scraped = prom.value("timestamp(vantrel_serial_line_open)")
        print("    line gone: vantrel.prom rewritten %.2f s later, scraped %.2f s after that, answered "
              "%.2f s after the loss" % (written - gone, scraped - written, seen - gone))
        check(written - gone < 2, "vantrel.prom said the line was lost %.1f s after it went" % (written - gone))
        check(scraped - written <= SCRAPE_S + 0.5, "the first scrape that saw the loss came %.2f s after "
              "the file was rewritten, more than one scrape interval" % (scraped - written))
        states = wait_until(lambda: prom.alert_states("VantrelSerialLineLost"), 10, interval=0.2,
                            what="the alert VantrelSerialLineLost")
        print("    alert VantrelSerialLineLost: %s" % states)
        check(states == ["pending"], "VantrelSerialLineLost is %s, not pending (it waits a minute)" % states)
        time.sleep(3)

        line = s.start_line()
        reopened = line.wait_for("Q", 10)
        reopens = prom.wait_value("vantrel_serial_reopens_total", lambda v: v >= 1, 10)
        check(reopens == 1, "vantrel_serial_reopens_total %s, not 1" % reopens)
        check(prom.value("vantrel_serial_line_open") == 1, "the line is not open again in Prometheus")
        lost_s = prom.value("vantrel_serial_line_lost_seconds_total")
        print("    reopened: reopens %d, the line lost %.1f s in all (from the loss to the new \"Q\" %.1f s)"
              % (reopens, lost_s, reopened - gone))
        check(abs(lost_s - (reopened - gone)) < 0.5, "vantrel_serial_line_lost_seconds_total %s for a loss of "
              "%.1f s" % (lost_s, reopened - gone))
        wait_until(lambda: not prom.alert_states("VantrelSerialLineLost"), 10, interval=0.2,
                   what="VantrelSerialLineLost to end")

        for name in ("vantrel.prom", "vantrelwatch.prom"):
            findings = promtool_check(os.path.join(s.dir, name))
            check(not findings, "promtool check metrics on %s: %s" % (name, findings))
        own = metric_lines(os.path.join(s.dir, "vantrel.prom"))
        check(own.get('vantrel_reports_sent_total{text="Q"}') == "2", "Q sent %s times, not 2"
              % own.get('vantrel_reports_sent_total{text="Q"}'))

        # Vantrel hangs: health.txt stops, the watchdog runs Ombrel, which ends it and starts
        # a new one, whose first vantrel.prom comes ten seconds later.
        said = len(line.text())
        stopped = vantrel_pid(s)
        os.kill(stopped, signal.SIGSTOP)
        hung = time.time()
        restarts = prom.wait_value('vantrelwatch_restarts_total{cause="not_rewritten"}', lambda v: v >= 1, 90,
                                   interval=0.5)
        print("    hung Vantrel: restart counted %.1f s later" % (time.time() - hung))
        check(restarts == 1, "restarts %s, not 1" % restarts)
        check(prom.value('vantrelwatch_restarts_total{cause="missing"}') == 0, "a restart for a missing health.txt")
        line.wait_for("Q", 30, after=said)
        new_start = prom.wait_value("vantrel_start_time_seconds", lambda v: v != first_start, 30)
        exit_code = prom.wait_value("vantrelwatch_ombrel_exit_code", lambda v: True, 10)
        last_restart = prom.value("vantrelwatch_last_restart_timestamp_seconds")
        print("    new Vantrel started %.1f s after the old one; Ombrel exit code %d; last restart at %.0f"
              % (new_start - first_start, exit_code, last_restart))
        check(exit_code == 0, "Ombrel's exit code %s" % exit_code)
        check(hung < last_restart < time.time(), "last restart at %s, not after the hang" % last_restart)
        starts = prom.value('changes(vantrel_start_time_seconds{station="%s"}[5m])' % STATION)
        check(starts == 1, "changes(vantrel_start_time_seconds[5m]) %s, not 1" % starts)
        check(prom.value("vantrel_heartbeats_total") == 0, "the new Vantrel counts heartbeats it never had")
        check(watch.poll() is None, "the watchdog ended (exit code %s)" % watch.poll())
        answers = {q: prom.query(q) for q in (
            "vantrel_serial_line_open", "vantrel_serial_reopens_total", "vantrelwatch_restarts_total",
            "vantrelwatch_backoff_seconds", "node_textfile_mtime_seconds")}
        for q, result in answers.items():
            print("    %s: %s" % (q, ", ".join("%s=%g" % (dict(k).get("cause") or dict(k).get("file") or "", v)
                                               for k, v in sorted(result.items()))))
    finally:
        if stopped:
            try:
                os.kill(stopped, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if prom:
            prom.stop()
        harness.stop_process(locals().get("watch"), "VantrelWatch", grace=2)
        env.wine_quiet(["taskkill", "/f", "/im", "Vantrel.exe"], timeout=30, cwd=s.dir)
        s.close()


def make_env(build):
    return harness.Environment(build, work_dir=os.environ.get("MONITORING_WORK_DIR"),
                               keep=bool(os.environ.get("MONITORING_KEEP")), needs=NEEDS)


def main(argv):
    return run_cases(cases_of(__name__), make_env, argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
