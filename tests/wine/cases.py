"""The cases of a Wine suite, and the one way they are run and reported.

    @case                       a case, named after its function, limited to DEFAULT_LIMIT s
    @case(limit=300, what=...)  its own time limit, and what --list says of it
    @case(together="health")    runs at the same time as the other cases of its group
    @case(environment=make)     runs in an environment of its own: make(BUILD_DIR), like
                                run_cases' make_env; from the start beside the others when the
                                cores allow, else once they are done
    @case(cores=2)              how many cores the case keeps busy (1 unless given): a reader
                                that polls a file every millisecond keeps its own and the
                                wineserver's
    check(condition, message)   fails the case with message
    Checks().expect(ok, what)   a check that lets the others run; verdict() fails the case
                                with every one that did not hold

    sys.exit(run_cases(cases_of(__name__), make_env, sys.argv[1:], __doc__))

Cases run side by side only while the cores they keep busy fit the cores this run may use
(the process's affinity, not the machine's count, so `taskset -c 0,1` is a two-core machine):
a group runs in waves that fit, a case apart waits for the others when it does not fit beside
them. A case alone always runs, whatever it needs. Limits and waits never change with the cores.

run_cases takes BUILD_DIR [CASE...] (a group's name selects all of it) or --list, starts the
environment make_env(BUILD_DIR) gives, runs each case under its limit and prints
"PASS name (1.2 s)" or "FAIL name (1.2 s): reason" for it, then "N passed, N failed". Its
result is the exit code: 0 when every case passed, 1 when one failed, 2 for a wrong call.
"""

import os
import signal
import subprocess
import sys
import threading
import time
import traceback

from harness import HarnessError, current_wait, log

DEFAULT_LIMIT = 90      # seconds


class CaseFailed(Exception):
    pass


class CaseTimeout(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailed(message)


class Checks:
    def __init__(self):
        self.problems = []

    def expect(self, ok, what):
        if not ok:
            self.problems.append(what)
        return ok

    def verdict(self):
        check(not self.problems, "; ".join(self.problems))


def usable_cores():
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


class Case:
    def __init__(self, name, function, what, limit, together, environment, cores):
        self.name, self.function, self.what = name, function, what
        self.limit, self.together, self.environment = limit, together, environment
        self.cores = cores


_SUITES = {}            # module name -> its cases, in the order they were defined


def case(function=None, *, name=None, what=None, limit=DEFAULT_LIMIT, together=None,
         environment=None, cores=1):
    def add(f):
        doc = what or " ".join((f.__doc__ or "").split())
        _SUITES.setdefault(f.__module__, []).append(Case(name or f.__name__, f, doc, limit,
                                                         together, environment, cores))
        return f
    return add(function) if function else add


def cases_of(module_name):
    return list(_SUITES.get(module_name, []))


def on_term(signum, frame):
    raise KeyboardInterrupt("signal %d" % signum)


def outcome_of(function, env):
    """Runs one case; returns ("PASS" or "FAIL", what went wrong)."""
    try:
        function(env)
        return "PASS", ""
    except (CaseFailed, HarnessError, CaseTimeout, subprocess.TimeoutExpired) as e:
        return "FAIL", str(e)
    except Exception as e:  # a broken case is a failed case
        return "FAIL", "".join(traceback.format_exception(e)).rstrip()


def overrun(seconds, thread=None):
    """What a case that ran out of time says: its limit and what it was waiting for."""
    waiting = current_wait(thread)
    return "took longer than %d s%s" % (seconds, ", waiting for " + waiting if waiting else "")


def run_timed(function, env, seconds):
    """outcome_of, failing the case when it takes longer than `seconds` (main thread only)."""
    def on_alarm(signum, frame):
        raise CaseTimeout(overrun(seconds))
    previous = signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(seconds)
    try:
        return outcome_of(function, env)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def _run_together(group, env):
    """The cases of one group at once, each in its own thread: [(case, outcome, detail, s)]."""
    results = {}

    def run(c):
        t0 = time.time()
        outcome, detail = outcome_of(c.function, env)
        results[c.name] = (outcome, detail, time.time() - t0)
    threads = [threading.Thread(target=run, args=(c,), daemon=True) for c in group]
    for t in threads:
        t.start()
    limit = max(c.limit for c in group)
    deadline = time.time() + limit
    for t in threads:
        t.join(max(0.0, deadline - time.time()))
    return [(c,) + results.get(c.name, ("FAIL", overrun(limit, t), limit))
            for c, t in zip(group, threads)]


def waves(group, cores):
    """The cases of a group in waves that each fit `cores`, in their order; a case that fits
    no wave alone makes one of its own."""
    left, result = list(group), []
    while left:
        wave, busy = [], 0
        for c in list(left):
            if not wave or busy + c.cores <= cores:
                wave.append(c)
                busy += c.cores
                left.remove(c)
        result.append(wave)
    return result


class _Apart:
    """A case in an environment of its own, run in a thread from the start."""

    def __init__(self, c, env):
        self.case, self.env, self.result = c, env, None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.t0 = time.time()
        self.thread.start()

    def _run(self):
        try:
            self.env.start()
            self.result = outcome_of(self.case.function, self.env)
        except (HarnessError, subprocess.TimeoutExpired, OSError) as e:
            self.result = ("FAIL", "the environment did not start: %s" % e)
        finally:
            self.env.stop()

    def finish(self):
        self.thread.join(max(0.0, self.t0 + self.case.limit - time.time()))
        if self.thread.is_alive():
            detail = overrun(self.case.limit, self.thread)
            self.env.stop()
            return self.case, "FAIL", detail, self.case.limit
        return (self.case,) + self.result + (time.time() - self.t0,)


def _batches(selected):
    """Cases one by one; a group's cases all at once, where its first case stands."""
    done = set()
    for c in selected:
        if c.together is None:
            yield [c]
        elif c.together not in done:
            done.add(c.together)
            yield [g for g in selected if g.together == c.together]


def run_cases(cases, make_env, argv, usage=""):
    if argv[:1] == ["--list"]:
        for c in cases:
            print(("%-26s %s" % (c.name, c.what)).rstrip())
        return 0
    if not argv or argv[0].startswith("-"):
        sys.stderr.write(usage)
        return 2
    build, wanted = argv[0], argv[1:]
    known = [c.name for c in cases] + sorted({c.together for c in cases if c.together})
    unknown = [w for w in wanted if w not in known]
    if unknown:
        print("no such case: %s (cases: %s)" % (" ".join(unknown), " ".join(known)))
        return 2
    selected = [c for c in cases if not wanted or c.name in wanted or c.together in wanted]
    shared = [c for c in selected if c.environment is None]
    env, made = None, []    # every environment made first: missing programs show at once
    try:
        if shared:
            env = make_env(build)
        for c in selected:
            if c.environment is not None:
                made.append((c, c.environment(build)))
    except HarnessError as e:
        for unused in [env] + [m for _, m in made]:
            if unused is not None:
                unused.stop()
        print(e)
        return 2
    signal.signal(signal.SIGTERM, on_term)
    results = []
    t_all = time.time()

    def report(c, outcome, detail, seconds):
        print("%s %s (%.1f s)%s" % (outcome, c.name, seconds, (": " + detail) if detail else ""),
              flush=True)
        results.append((c.name, outcome == "PASS"))
    cores = usable_cores()
    # Apart cases that fit beside the shared ones start now; the rest wait for them.
    beside, later, busy = [], [], 1 if shared else 0
    for c, apart_env in made:
        if not (shared or beside) or busy + c.cores <= cores:
            beside.append((c, apart_env))
            busy += c.cores
        else:
            later.append((c, apart_env))
    shared_cores = max(1, cores - sum(c.cores for c, _ in beside))
    log("%d cores to use: %d case(s) apart beside the others, %d after them"
        % (cores, len(beside), len(later)) if made else "%d cores to use" % cores)
    running = []
    try:
        running = [_Apart(c, apart_env) for c, apart_env in beside]
        if shared:
            try:
                env.start()
            except (HarnessError, subprocess.TimeoutExpired, OSError) as e:
                for c in shared:
                    report(c, "FAIL", "not run, the environment did not start: %s" % e, 0.0)
            else:
                for batch in _batches(shared):
                    if batch[0].together is None:
                        t0 = time.time()
                        outcome, detail = run_timed(batch[0].function, env, batch[0].limit)
                        report(batch[0], outcome, detail, time.time() - t0)
                    else:
                        for wave in waves(batch, shared_cores):
                            for part in _run_together(wave, env):
                                report(*part)
            finally:
                env.stop()
        for a in running:
            report(*a.finish())
        running = []
        for wave in waves([c for c, _ in later], cores):
            running = [_Apart(c, apart_env) for c, apart_env in later if c in wave]
            for a in running:
                report(*a.finish())
            running = []
    finally:
        if env is not None:
            env.stop()
        for a in running:
            a.env.stop()
        for c, apart_env in later:
            apart_env.stop()
    failed = [name for name, ok in results if not ok]
    log("%d cases in %.0f s" % (len(results), time.time() - t_all))
    if failed:
        print("failed: " + " ".join(failed))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)), flush=True)
    return 1 if failed else 0
