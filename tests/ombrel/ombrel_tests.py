"""Ombrel's tests: the real Ombrel.exe under Wine, against stand-ins for Vantrel.exe
(ombrel_standin.exe copied under the names a case needs) and, in one case, the real
Vantrel.exe on a serial line.

    python3 ombrel_tests.py BUILD_WINDOWS_DIR [CASE...]
    python3 ombrel_tests.py --list

Each case has its own folders: work/ (Ombrel's working directory), tool/ (a copy of
Ombrel.exe) and others/ (the Vantrels running before). Every run of Ombrel has a
Vantrel.exe planted on PATH and the screen watched: Ombrel never shows a window and never
starts the planted one. Prints PASS or FAIL for every case, then "N passed, N failed";
exits non-zero when one failed.
"""

import os
import shutil
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "wine"), os.path.join(here, "..", "e2e")]

import harness  # noqa: E402
from harness import HarnessError, wait_until  # noqa: E402
from cases import CaseFailed, Checks, case, cases_of, check, run_cases  # noqa: E402
import scenario as sc  # noqa: E402

OMBREL = os.path.join("restart", "Ombrel.exe")
STANDIN = os.path.join("tests", "ombrel", "ombrel_standin.exe")
LISTER = os.path.join("tests", "ombrel", "ombrel_lister.exe")
RULES = os.path.join("tests", "ombrel", "ombrel_rules_test.exe")
FAULT_HELPER = os.path.join("tests", "faults", "fault_helper.exe")


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def processes(env, folder):
    """{Windows pid: image name} of every running process."""
    listing = os.path.join(folder, "processes.txt")
    with open(listing, "w") as out, open(listing + ".err", "w") as err:
        rc = env.wine_quiet([env.program(LISTER)], 60, cwd=folder, stdout=out, stderr=err)
    if rc != 0:
        raise HarnessError("the process lister failed with exit code %d: %s"
                           % (rc, open(listing + ".err", errors="replace").read().strip()))
    with open(listing, encoding="utf-8") as f:
        rows = [line.rstrip("\r\n").partition("\t") for line in f]
    return {int(pid): name for pid, _, name in rows if pid.isdigit()}


def vantrel_pids(env, folder):
    """Running processes named Vantrel.exe in any letter case."""
    return sorted(pid for pid, name in processes(env, folder).items()
                  if name.lower() == "vantrel.exe")


def visible_windows(env):
    return set(env.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", "--class",
                           "--classname", ".*").split())


class WindowWatch:
    """Top-level windows that become visible while it runs, polled without a pause."""

    def __init__(self, env):
        self.env = env
        self.before = visible_windows(env)
        self.seen = set()
        self.polled = threading.Event()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()
        if not self.polled.wait(10):
            raise HarnessError("the window watch did not start")

    def _poll(self):
        while not self.done.is_set():
            self.seen |= visible_windows(self.env)
            self.polled.set()

    def stop(self):
        """The windows that appeared."""
        self.done.set()
        self.thread.join(15)
        self.seen |= visible_windows(self.env)
        return sorted(self.seen - self.before)


class Station(Checks):
    """The folders and processes of one case, and what went wrong in it."""

    def __init__(self, env, name):
        super().__init__()
        self.env = env
        self.root = os.path.join(env.root, "ombrel-" + name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.work, self.tool, self.others, self.planted = (
            os.path.join(self.root, d) for d in ("work", "tool", "others", "planted"))
        for folder in (self.work, self.tool, self.others, self.planted):
            os.makedirs(folder)
        self.ombrel = os.path.join(self.tool, "Ombrel.exe")
        shutil.copy(env.program(OMBREL), self.ombrel)
        shutil.copy(env.program(STANDIN), os.path.join(self.planted, "Vantrel.exe"))
        self.launched = []      # Popen of every program the case started itself
        running = vantrel_pids(env, self.root)
        check(not running, "Vantrel.exe runs before the case: %s" % running)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.end()
        return False

    def folder(self, relative):
        path = os.path.join(self.root, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def install(self, relative, program=STANDIN, name="Vantrel.exe"):
        """Copies a program of the build into the case's folder under `name`."""
        folder = self.folder(relative)
        shutil.copy(self.env.program(program), os.path.join(folder, name))
        return folder

    def records(self, folder, kind="standin"):
        """Windows pids of the stand-ins that started from folder (each leaves KIND-PID.txt)."""
        return sorted(int(n[len(kind) + 1:-4]) for n in os.listdir(folder)
                      if n.startswith(kind + "-") and n.endswith(".txt"))

    def record(self, folder, pid):
        with open(os.path.join(folder, "standin-%d.txt" % pid), encoding="utf-8") as f:
            return dict(line.rstrip("\r\n").split("=", 1) for line in f if "=" in line)

    def launch(self, folder, name="Vantrel.exe", *args, kind="standin"):
        """Starts folder/name from folder and waits for its record; returns its Windows pid."""
        before = set(self.records(folder, kind))
        self.launched.append(self.env.start_wine([os.path.join(folder, name)] + list(args),
                                                 folder))
        new = wait_until(lambda: set(self.records(folder, kind)) - before, 30,
                         what="%s in %s" % (name, folder))
        return new.pop()

    def processes(self):
        return processes(self.env, self.root)

    def vantrel_pids(self):
        return vantrel_pids(self.env, self.root)

    def run_ombrel(self, exe=None, at_once=1):
        """Runs Ombrel (`at_once` of them started together) from work/ with the planted
        folder on PATH, watching the screen; returns the exit codes and checks that the run
        showed no window and never started the planted Vantrel.exe."""
        watch = WindowWatch(self.env)
        path = {"WINEPATH": winpath(self.planted)}
        procs = [self.env.start_wine([exe or self.ombrel], self.work, extra_env=path)
                 for _ in range(at_once)]
        codes = []
        for proc in procs:
            try:
                codes.append(proc.wait(timeout=60))
            except subprocess.TimeoutExpired:
                harness.stop_process(proc, "Ombrel")
                codes.append("none, still running after 60 s")
        shown = watch.stop()
        self.expect(not shown, "Ombrel showed a window (new visible windows: %s)" % shown)
        self.expect(not self.records(self.planted), "the Vantrel.exe planted on PATH was started")
        return codes

    def expect_one_new(self, folder, old=(), name="Vantrel.exe"):
        """Exactly one Vantrel.exe runs, it is none of `old`, and it started as folder/name,
        in work/, asked to show its window normally."""
        now = self.vantrel_pids()
        self.expect(len(now) == 1, "exactly one Vantrel.exe runs after the restart "
                    "(running: %s)" % now)
        if not now:
            return
        new = now[0]
        self.expect(new not in old, "the running Vantrel.exe %d is one of the old ones %s"
                    % (new, list(old)))
        try:
            wait_until(lambda: new in self.records(folder), 30, what="its record")
        except HarnessError:
            self.problems.append("the new Vantrel %d did not start from %s" % (new, folder))
            return
        record = self.record(folder, new)
        self.expect(record.get("image") == winpath(os.path.join(folder, name)),
                    "the new Vantrel's image is %s, not %s/%s" % (record.get("image"), folder, name))
        self.expect(record.get("cwd") == winpath(self.work), "the new Vantrel's working "
                    "directory is %s, not %s" % (record.get("cwd"), self.work))
        self.expect(record.get("show") == "1", "the new Vantrel was asked to show its window "
                    "with %s, not normally (1)" % record.get("show"))

    def end(self):
        """Ends every stand-in that started from the case's folders, and what it launched."""
        running = self.processes()
        ours = {pid for _, _, files in os.walk(self.root) for n in files
                if n.startswith("standin-") and n.endswith(".txt")
                for pid in [int(n[8:-4])]}
        for pid in sorted((ours | set(self.vantrel_pids())) & set(running)):
            self.env.wine_quiet(["taskkill", "/f", "/pid", str(pid)], 30, cwd=self.root)
        for proc in self.launched:
            harness.stop_process(proc, "stand-in", grace=1)


# --- the harness's own checks --------------------------------------------------------------


@case(what="the decision table (which names match, which folder, which exit code), "
      "ombrel_rules_test.exe under Wine")
def decision_table(env):
    out = os.path.join(env.root, "rules.txt")
    with open(out, "w") as f:
        rc = env.wine_quiet([env.program(RULES)], 60, cwd=env.root, stdout=f)
    failed = [line.strip() for line in open(out, errors="replace") if line.startswith("FAIL")]
    check(rc == 0, "the decision table exited with %s: %s" % (rc, " ".join(failed)))


@case(what="the window watch sees a window that shows for 300 ms (else no run's "
      "\"no window\" proves anything)")
def window_watch_sees_a_brief_window(env):
    with Station(env, "window-watch") as st:
        others = st.install("others", name="Shower.exe")
        watch = WindowWatch(env)
        st.launch(others, "Shower.exe", "show")
        time.sleep(0.5)
        check(watch.stop(), "a stand-in's window shown for 300 ms was not seen")


@case(what="the Vantrel.exe planted on PATH is what a search by bare name finds (else no "
      "run's \"never from PATH\" proves anything)")
def planted_vantrel_is_on_path(env):
    with Station(env, "path-control") as st:
        out = os.path.join(st.root, "which.txt")
        with open(out, "w") as f:
            env.wine_quiet([env.program(LISTER), "which", "Vantrel.exe"], 60, cwd=st.work,
                           stdout=f, extra_env={"WINEPATH": winpath(st.planted)})
        found = open(out).read().strip()
        check(found == winpath(os.path.join(st.planted, "Vantrel.exe")),
              "a search by bare name finds %r, not the planted Vantrel.exe" % found)


# --- where the new Vantrel starts from -------------------------------------------------------

def stand_in(name="Vantrel.exe"):
    return ("a stand-in", name)


PROGRAM, TEXT, FOLDER = stand_in(), ("a text file", "Vantrel.exe"), ("a folder", "Vantrel.exe")

# What work/ and tool/ hold (None: nothing), the folders from which a Vantrel.exe runs before,
# where Ombrel must start the new one (None: nowhere) and its exit code.
START_FOLDERS = [
    ("nothing_running", PROGRAM, None, [], "work", 0),
    ("two_running", PROGRAM, None, ["work", "others/b"], "work", 0),
    ("work_and_tool", PROGRAM, PROGRAM, [], "work", 0),
    ("tool_only", None, PROGRAM, [], "tool", 0),
    ("letter_case", stand_in("VANTREL.EXE"), PROGRAM, [], "work", 0),
    ("folder_named_vantrel", FOLDER, PROGRAM, [], "tool", 0),
    ("neither", None, None, ["others/old"], None, 2),
    ("not_a_program", TEXT, PROGRAM, [], None, 2),
]


def put(st, relative, content):
    if content is None:
        return
    kind, name = content
    path = os.path.join(st.root, relative, name)
    if content == FOLDER:
        os.mkdir(path)
    elif content == TEXT:
        with open(path, "w", newline="") as f:
            f.write("not a program\r\n")
    else:
        st.install(relative, name=name)


def start_folder(env, name, work, tool, running, starts, code):
    with Station(env, name) as st:
        put(st, "work", work)
        put(st, "tool", tool)
        old = []
        for relative in running:
            folder = st.folder(relative)
            if not os.path.exists(os.path.join(folder, "Vantrel.exe")):
                st.install(relative)
            old.append(st.launch(folder))
        before = {f: set(st.records(f)) for f in (st.work, st.tool)}
        codes = st.run_ombrel()
        st.expect(codes == [code], "exit code %s, not %d" % (codes[0], code))
        now = st.vantrel_pids()
        for pid in old:
            st.expect(pid not in now, "the old Vantrel %d still runs" % pid)
        if starts:
            st.expect_one_new(os.path.join(st.root, starts), old,
                              (work if starts == "work" else tool)[1])
        else:
            st.expect(not now, "Vantrel.exe runs although nothing was to be started: %s" % now)
        for folder, label in ((st.work, "the working directory"), (st.tool, "Ombrel's folder")):
            if starts is None or folder != os.path.join(st.root, starts):
                started = set(st.records(folder)) - before[folder]
                st.expect(not started, "a Vantrel.exe started from %s: %s" % (label, started))
        st.verdict()


def start_folder_what(work, tool, running, starts, code):
    held = "; ".join("%s holds %s%s" % (f, w[0], "" if w[1] == "Vantrel.exe" else " named " + w[1])
                     for f, w in (("work", work), ("tool", tool)) if w)
    return "%s%s: %s, exit code %d" % (
        held or "Vantrel.exe in neither folder",
        ", with Vantrel running from %s" % " and ".join(running) if running else
        ", nothing running",
        "the new one starts from %s (never from PATH)" % starts if starts else "nothing started",
        code)


for row in START_FOLDERS:
    case(name="start_" + row[0], what=start_folder_what(*row[1:]))(
        lambda env, row=row: start_folder(env, *row))


# --- which processes end ---------------------------------------------------------------------


@case(what="\"vantrel.EXE\" and \"VANTREL.EXE\" are ended; Vantrelx.exe, XVantrel.exe, "
      "Vantrel.exe.exe and another Ombrel.exe are not")
def names_in_any_letter_case(env):
    with Station(env, "names") as st:
        st.install("work")
        matches = []
        for relative, name in (("others/m1", "vantrel.EXE"), ("others/m2", "VANTREL.EXE")):
            matches.append((name, st.launch(st.install(relative, name=name), name)))
        others = []
        for name in ("Vantrelx.exe", "XVantrel.exe", "Vantrel.exe.exe", "Ombrel.exe"):
            others.append((name, st.launch(st.install("others/n", name=name), name)))
        codes = st.run_ombrel()
        st.expect(codes == [0], "exit code %s, not 0" % codes[0])
        running = st.processes()
        for name, pid in matches:
            st.expect(pid not in running, "%s (%d) still runs" % (name, pid))
        for name, pid in others:
            st.expect(pid in running, "%s (%d) was ended" % (name, pid))
        st.expect_one_new(st.work, [pid for _, pid in matches])
        st.verdict()


@case(what="Ombrel never ends its own process, even when it bears the name Vantrel.exe")
def never_ends_itself(env):
    with Station(env, "self") as st:
        st.install("work")
        old = st.launch(st.install("others/old"))
        itself = st.install("tool", program=OMBREL)
        codes = st.run_ombrel(os.path.join(itself, "Vantrel.exe"))
        st.expect(codes == [0], "exit code %s, not 0 (did Ombrel end itself?)" % codes[0])
        st.expect(old not in st.vantrel_pids(), "the old Vantrel %d still runs" % old)
        st.expect_one_new(st.work, [old])
        st.verdict()


@case(what="a Vantrel.exe whose process denies all access, beside one that can be ended: "
      "exit code 1, the other ended, nothing started; once the test lets go, the next run "
      "restarts (exit code 0, one new Vantrel)")
def instance_that_cannot_be_ended(env):
    with Station(env, "cannot-end") as st:
        st.install("work")
        guarded = st.launch(st.install("others/guarded"), "Vantrel.exe", "guard")
        held = st.launched[-1]
        plain = st.launch(st.install("others/plain"))
        codes = st.run_ombrel()
        now = st.vantrel_pids()
        st.expect(codes == [1], "exit code %s, not 1" % codes[0])
        st.expect(guarded in now, "the guarded Vantrel %d is gone: the case proves nothing"
                  % guarded)
        st.expect(plain not in now, "the other old Vantrel %d still runs" % plain)
        st.expect(set(now) <= {guarded}, "Vantrel.exe runs although nothing was to be started: "
                  "%s" % now)
        st.expect(not st.records(st.work), "a Vantrel.exe started from the working directory")
        st.verdict()
        # The test lets go of the guarded one: the next restart works.
        harness.stop_process(held, "guarded stand-in", grace=1)
        wait_until(lambda: not st.vantrel_pids(), 10, what="the guarded stand-in to end")
        codes = st.run_ombrel()
        st.expect(codes == [0], "exit code after the hold %s, not 0" % codes[0])
        st.expect_one_new(st.work, [guarded, plain])
        st.verdict()


@case(what="a Vantrel.exe that ignores WM_CLOSE, WM_QUERYENDSESSION, WM_ENDSESSION, WM_QUIT "
      "and taskkill without /f: Ombrel ends it anyway, exit code 0, exactly one new Vantrel")
def ends_a_stubborn_vantrel(env):
    with Station(env, "stubborn") as st:
        st.install("work")
        old = st.install("others/old", program=FAULT_HELPER)
        stubborn = st.launch(old, "Vantrel.exe", "stubborn", kind="stubborn")
        out = os.path.join(st.root, "polite.txt")
        with open(out, "w") as f:
            asked = env.wine_quiet([env.program(FAULT_HELPER), "polite", str(stubborn)], 60,
                                   cwd=st.root, stdout=f)
        check(asked == 0, "the polite requests did not reach it: %s" % open(out).read().strip())
        env.wine_quiet(["taskkill", "/pid", str(stubborn)], 30, cwd=st.root)
        time.sleep(1.0)
        log = open(os.path.join(old, "stubborn-%d.log" % stubborn)).read().splitlines()
        for request in ("WM_QUERYENDSESSION", "WM_ENDSESSION", "WM_CLOSE", "WM_QUIT"):
            check(request in log, "the stand-in never got %s (log %s)" % (request, log))
        check(st.vantrel_pids() == [stubborn], "the stubborn stand-in did not survive the "
              "polite requests: running %s" % st.vantrel_pids())
        codes = st.run_ombrel()
        st.expect(codes == [0], "exit code %s, not 0" % codes[0])
        st.expect(stubborn not in st.vantrel_pids(), "the stubborn Vantrel %d still runs"
                  % stubborn)
        st.expect_one_new(st.work, [stubborn])
        st.verdict()


@case(what="two Ombrels started at the same moment, with two, one or no Vantrel running: "
      "afterwards exactly one new Vantrel runs and both exit 0")
def two_ombrels_at_once(env):
    with Station(env, "two-at-once") as st:
        st.install("work")
        for trial, running in enumerate((2, 1, 0), start=1):
            old = [st.launch(st.install("others/old-%d-%d" % (trial, n))) for n in range(running)]
            codes = st.run_ombrel(at_once=2)
            time.sleep(0.5)
            print("    %d running before: exit codes %s, running after %s"
                  % (running, codes, st.vantrel_pids()))
            before = len(st.problems)
            st.expect(codes == [0, 0], "exit codes %s, not [0, 0]" % codes)
            st.expect_one_new(st.work, old)
            st.problems[before:] = ["%d running before: %s" % (running, p)
                                    for p in st.problems[before:]]
            st.end()
            st.launched.clear()
        st.verdict()


# --- the real Vantrel -------------------------------------------------------------------------


@case(what="Ombrel restarts the real Vantrel.exe installed beside its korvane.ini: the new "
      "Vantrel opens the COM port on its first try (\"Q\" on the line again), no message box")
def restart_real_vantrel(env):
    with env.session("ombrel-restart") as s:
        line = s.start_line()
        s.start_host()
        installed = os.path.join(s.dir, "Vantrel.exe")
        shutil.copy(env.vantrel_exe, installed)
        s.start_vantrel(sc.settings(), program=[installed])
        try:
            line.wait_for("Q", 30)
            time.sleep(0.5)  # let a start-up that goes wrong show itself before the restart
            before = line.text()
            check(before == "Q", "the first Vantrel sent %r, not just Q" % before)
            old = vantrel_pids(env, s.dir)
            check(len(old) == 1, "one Vantrel.exe before the restart, found %s" % old)

            rc = env.wine_quiet([env.program(OMBREL)], 60, cwd=s.dir)
            check(rc == 0, "Ombrel's exit code %d, not 0" % rc)
            wait_until(lambda: not s.vantrel_running(), 10, what="the old Vantrel.exe to end")
            try:
                line.wait_for("Q", 30, after=len(before))
            except HarnessError:
                raise CaseFailed("no new Q on the line (line %r; message boxes %s)"
                                 % (line.text(), s.host.boxes()))
            new = vantrel_pids(env, s.dir)
            check(len(new) == 1 and new != old,
                  "one new Vantrel.exe after the restart: before %s, after %s" % (old, new))
            check(not s.host.boxes(), "a message box is open: %s" % s.host.boxes())
        finally:
            # The new Vantrel is Ombrel's child, not ours: end it by its id before the line goes.
            for pid in vantrel_pids(env, s.dir):
                env.wine_quiet(["taskkill", "/f", "/pid", str(pid)], 30, cwd=s.dir)


def main(argv):
    return run_cases(cases_of(__name__), lambda build: harness.Environment(
        build, work_dir=os.environ.get("OMBREL_WORK_DIR"), keep=bool(os.environ.get("OMBREL_KEEP")),
        needs=(OMBREL, STANDIN, LISTER, RULES, FAULT_HELPER, harness.VANTREL,
               harness.HOST_STANDIN)), argv[1:], __doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
