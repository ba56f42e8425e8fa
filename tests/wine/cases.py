"""The cases of a Wine suite, and the one way they are run and reported.

    @case                       a case, named after its function, limited to DEFAULT_LIMIT s
    @case(limit=300, what=...)  its own time limit, and what --list says of it
    @case(together="health")    runs at the same time as the other cases of its group
    @case(environment=make)     runs from the start beside all the others, in an environment
                                of its own: make(BUILD_DIR), like run_cases' make_env
    check(condition, message)   fails the case with message
    Checks().expect(ok, what)   a check that lets the others run; verdict() fails the case
                                with every one that did not hold

    sys.exit(run_cases(cases_of(__name__), make_env, sys.argv[1:], __doc__))

run_cases takes BUILD_DIR [CASE...] (a group's name selects all of it) or --list, starts the
environment make_env(BUILD_DIR) gives, runs each case under its limit and prints
"PASS name (1.2 s)" or "FAIL name (1.2 s): reason" for it, then "N passed, N failed". Its
result is the exit code: 0 when every case passed, 1 when one failed, 2 for a wrong call.
"""

import signal
import subprocess
import sys
import threading
import time
import traceback

from harness import HarnessError, log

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


class Case:
    def __init__(self, name, function, what, limit, together, environment):
        self.name, self.function, self.what = name, function, what
        self.limit, self.together, self.environment = limit, together, environment


_SUITES = {}            # module name -> its cases, in the order they were defined


def case(function=None, *, name=None, what=None, limit=DEFAULT_LIMIT, together=None,
         environment=None):
    def add(f):
        doc = what or " ".join((f.__doc__ or "").split())
        _SUITES.setdefault(f.__module__, []).append(Case(name or f.__name__, f, doc, limit,
                                                         together, environment))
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


def run_timed(function, env, seconds):
    """outcome_of, failing the case when it takes longer than `seconds` (main thread only)."""
    def on_alarm(signum, frame):
        raise CaseTimeout("took longer than %d s" % seconds)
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
    return [(c,) + results.get(c.name, ("FAIL", "took longer than %d s" % limit, limit))
            for c in group]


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
            self.env.stop()
            return self.case, "FAIL", "took longer than %d s" % self.case.limit, self.case.limit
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
    running = []
    try:
        running = [_Apart(c, apart_env) for c, apart_env in made]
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
                        for part in _run_together(batch, env):
                            report(*part)
        for a in running:
            report(*a.finish())
        running = []
    finally:
        if env is not None:
            env.stop()
        for a in running:
            a.env.stop()
    failed = [name for name, ok in results if not ok]
    log("%d cases in %.0f s" % (len(results), time.time() - t_all))
    if failed:
        print("failed: " + " ".join(failed))
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)), flush=True)
    return 1 if failed else 0
