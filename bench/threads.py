#!/usr/bin/env python3
"""The first-order engine and the other provers on several Python threads at once.

The measures (`--only` picks some, comma-separated; `--only new` the six
after the first two; by default all but "solo"):

- batch: throughput. A fixed batch of ILTP first-order problems (every
  `--stride`-th problem of iltp-fo-dev.json in shared/bench, read once and
  shared by all threads; with `--syj2`, of the SYJ2 problems of
  iltp-syj2.json in the relational translation the translation prover
  makes) proved by `TheoremProver.prove` from a pool of 1, 2, 4 ... threads.
  Each call runs under a step limit (`--steps` given clauses) and a time
  limit far beyond it (`--timeout`), so every run does the same work and
  gives the same answer: the wall time per pool size, the speed-up over one
  thread and every answer that differs from the one thread's are printed.
  The searches run without the relevance selection (`--option` sets any
  SolverConfig field; default `prover_axiom_selection=False`): its search
  takes a share of the time, and where it ends by time rather than by steps
  (GEO119+1: 30 s of a 120 s limit), the given clauses it made count
  against the step limit of the searches after it, so the answer depends on
  the machine's speed.
  An answer is the status with the proof's steps (each clause's literals
  sorted, every Skolem symbol shown as "sk": their numbers come from
  process-wide counters, which follow the order in which calls clausify, and
  a clause orders its literals by their texts) or the failure's reason and
  statistics (seconds left out).
- late: lateness of Ctrl-C. The main thread waits for a worker thread whose
  search runs `--late-search` seconds; another process sends this one
  SIGINT after `--pause` seconds. Printed: the time from the signal to
  KeyboardInterrupt in the main thread, and how long before or after it the
  worker's search ended (by the search's own clock).
- beside: a main-thread search of a fixed size (`refute_clauses` on
  `endless_clauses()`, `--beside-steps` given clauses) timed alone, beside a
  thread running a tight loop of Python bytecode, and beside a thread
  running `sum(range(--native-size))` in a loop (a native call that keeps the
  GIL for its whole length); `--repeat` runs each, the median and its ratio
  to alone.
- limit: a worker's engine search with `timeout_sec=--limit` while the main
  thread makes one long call of each of `--long-calls` (default: the
  tableau, LJT, prefixed resolution, the engine's clause form; see
  `long_call`); the worker's call's wall time per run.
- hold: the same long calls on the main thread beside a thread that wakes
  every millisecond; the longest stretches in which it did not run (the
  call kept the GIL).
- late-tableau: lateness of Ctrl-C while the main thread waits for a
  worker making the long call `--late-call` (the tableau).
- fork: a child forked from a worker thread (`os.fork()` there) searches
  `--fork-search` seconds in its main thread; another process sends the
  child SIGINT after `--fork-pause` seconds; the time to KeyboardInterrupt
  in the child.
- exit: a program whose daemon threads are searching when it ends (a loop
  of `TheoremProver.prove` per thread), `--exit-runs` times per case of
  `--exit-cases` (workers x milliseconds per search) as child processes;
  how many ended with status 0.
- solo: one long call of each prover alone, `--repeat` times (the
  single-thread speed).

    python3 bench/threads.py [FILE] [--syj2] [--threads 1,2,4] [--stride 10] [--steps 10000] [--timeout 300]
                             [--option NAME=VALUE ...] [--late-search 8] [--pause 1] [--no-late] [--no-batch]
                             [--only MEASURES] [--repeat 5] [--beside-steps 3000] [--native-size 30000000]
                             [--limit 0.5] [--long-calls tableau,ljt,prefixed,clause-form] [--late-call PROVER]
                             [--fork-search 3] [--fork-pause 0.3] [--exit-runs 20] [--exit-jobs 2]
                             [--exit-cases 4x5,1x1,16x1,1x100,16x100]
"""

from __future__ import annotations

import argparse
import ast
import gc
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tptp import DEFAULT_FO_FILE, read_problem, shared_bench_file  # noqa: E402


def load_batch(path: Path, stride: int):
    """(name, premises, goal) of every stride-th problem that reads."""
    data = json.loads(Path(path).read_text())
    out = []
    for entry in data["problems"][::stride]:
        try:
            premises, goal = read_problem(entry["text"], data["axioms"], entry["name"])
        except Exception as e:  # a problem the reader refuses is left out
            print(f"(skipped {entry['name']}: {type(e).__name__})", file=sys.stderr)
            continue
        out.append((entry["name"], premises, goal))
    return out


def load_translated(path: Path, stride: int):
    """(name, premises, goal) of every stride-th SYJ2 problem in the
    relational translation the translation prover gives the engine."""
    from iltp_translated import translated_problems

    return [(name, premises, goal) for name, _, premises, goal in translated_problems(path)][::stride]


def answer(premises, goal, steps, timeout, options=None):
    from orvanta.config import SolverConfig
    from orvanta.prover.engine import ProofNotFoundError, TheoremProver

    try:
        dag = TheoremProver(config=SolverConfig(**(options or {}))).prove(
            target=goal, premises=premises, max_steps=steps, timeout_sec=timeout)
    except ProofNotFoundError as e:
        return e.reason, tuple(sorted((k, v) for k, v in e.stats.items() if k != "seconds"))
    return "proved", tuple((literals(step), step.rule, step.premises) for step in dag.steps)


def literals(step):
    """A step's literals as texts, sorted, every Skolem symbol shown as "sk"."""
    return tuple(sorted(re.sub(r"\bsk_[cf]\d+", "sk", lit) for lit in step.to_dict()["clause"].split(" | ")))


def run_batch(batch, threads, steps, timeout, options):
    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=threads) as pool:
        answers = list(pool.map(lambda p: answer(p[1], p[2], steps, timeout, options), batch))
    return time.perf_counter() - start, answers


def endless_clauses():
    """R(x, f(x)), transitivity of R, ~Q(a): neither a proof nor saturation."""
    from orvanta.core.ast import Constant, FunctionApp, PredicateApp, Variable
    from orvanta.prover.clausifier import Clause, Literal

    x, y, z = Variable(0), Variable(1), Variable(2)
    R = lambda s, t: PredicateApp("R", 2, (s, t))  # noqa: E731
    axioms = [Clause(frozenset({Literal(R(x, FunctionApp("f", 1, (x,))), True)})),
              Clause(frozenset({Literal(R(x, y), False), Literal(R(y, z), False), Literal(R(x, z), True)}))]
    goal = [Clause(frozenset({Literal(PredicateApp("Q", 1, (Constant("a"),)), False)}))]
    return axioms, goal


def interrupted_wait(work, pause: float):
    """Runs `work()` on a worker thread while the main thread waits for it;
    another process sends this one SIGINT after `pause` seconds. Returns the
    time (perf_counter) the signal was due and the time KeyboardInterrupt
    reached the main thread, or None when the worker ended first. The
    garbage of earlier measures is collected first (a collection of millions
    of objects inside Popen would delay the clock's reading), and the clock is
    read before the sender starts: the lateness is at most the sender's
    start-up longer than the true one."""
    finished = threading.Event()

    def run():
        work()
        finished.set()

    worker = threading.Thread(target=run)
    gc.collect()
    sent = time.perf_counter() + pause
    sender = subprocess.Popen(["sh", "-c", f"sleep {pause}; kill -INT {os.getpid()}"])
    try:
        worker.start()
        finished.wait()
        got = None
    except KeyboardInterrupt:
        got = time.perf_counter()
    # (In Python 3.11 a join that Ctrl-C interrupts marks the thread as
    # stopped: its end is an event of its own.)
    finished.wait()
    worker.join()
    try:
        sender.wait()
    except KeyboardInterrupt:  # the call ended before the signal came
        sender.wait()
    return sent, got


def lateness(search_seconds: float, pause: float):
    """(seconds from SIGINT to KeyboardInterrupt in the main thread, seconds
    from there to the end of the worker's search: negative when the search
    had ended first)."""
    from orvanta.prover.engine import ProofNotFoundError, refute_clauses

    axioms, goal = endless_clauses()
    ended = []

    def work():
        start = time.perf_counter()
        try:
            refute_clauses(axioms, goal, max_steps=10**12, timeout_sec=search_seconds, memory_mb=4000)
        except ProofNotFoundError as e:
            ended.append(start + e.stats["seconds"])  # the native call's own clock

    sent, got = interrupted_wait(work, pause)
    if got is None:
        return None, None
    return got - sent, ended[0] - got


# ---- the measures of threads that wait on each other ------------------------------


def syj2_case(name: str):
    """(conjecture, premises) of the SYJ2 problem `name`."""
    from iltp import DEFAULT_FILE, load_case

    return load_case(DEFAULT_FILE, name)


def pigeons(n: int):
    """(target, premises): n + 1 pigeons, each in one of n holes (a
    disjunction per pigeon), give some hole two pigeons (a disjunction of
    conjunctions), as an intuitionistic propositional formula."""
    from orvanta.core.ast import And, Formula, Or, PredicateApp

    def o(i, k):
        return PredicateApp(pred=f"o{i}_{k}", arity=0, args=())

    premises = []
    for i in range(1, n + 2):
        some = o(i, n)
        for k in range(n - 1, 0, -1):
            some = Or(left=o(i, k), right=some)
        premises.append(some)
    pairs = [And(left=o(i, k), right=o(j, k))
             for k in range(1, n + 1) for i in range(1, n + 2) for j in range(i + 1, n + 2)]
    target: Formula = pairs[-1]
    for two in reversed(pairs[:-1]):
        target = Or(left=two, right=target)
    return target, premises


def long_call(which: str, problem: str = ""):
    """A function of no arguments making one long native call of the prover
    `which` (its input built beforehand), and a label. Each keeps the GIL and
    polls: the tableau, LJT, prefixed resolution, and the engine's clause
    form (a translated SYJ2 problem under a step limit of one given clause,
    so that the time goes to the clause form)."""
    if which == "tableau":
        from orvanta.constructive.tableau import TableauProver

        # PROBLEM[/NODES]: the node budget (default 5,000,000: a few seconds).
        problem, _, nodes = (problem or "pigeons4").partition("/")
        max_nodes = int(nodes or 5_000_000)
        if problem.startswith("pigeons"):
            n = int(problem[len("pigeons"):])
            target, premises = pigeons(n - 1)
            problem = f"{n} pigeons in {n - 1} holes"
        else:
            target, premises = syj2_case(problem)
        return (lambda: TableauProver(max_nodes=max_nodes).prove(target=target, premises=premises)), \
            f"TableauProver(max_nodes={max_nodes}).prove {problem}"
    if which == "ljt":
        from orvanta.constructive.ljt import LJTProver

        problem = problem or "SYJ206+1.008"
        target, premises = syj2_case(problem)
        return (lambda: LJTProver().is_provable(target, premises)), f"LJTProver().is_provable {problem}"
    if which == "prefixed":
        from orvanta.constructive.resolution import PrefixedResolutionProver

        problem = problem or "SYJ204+1.012"
        target, premises = syj2_case(problem)
        return (lambda: PrefixedResolutionProver(max_multiplicity=3).prove(target=target, premises=premises)), \
            f"PrefixedResolutionProver().prove {problem}"
    if which == "clause-form":
        from iltp_translated import translated_problems
        from orvanta.prover.engine import ProofNotFoundError, TheoremProver

        problem = problem or "SYJ206+1.018"
        [(_, _, premises, goal)] = list(translated_problems(only=problem))

        def run():
            try:
                return TheoremProver().prove(target=goal, premises=premises, max_steps=1, timeout_sec=1e6)
            except ProofNotFoundError as e:
                return e.reason

        return run, f"TheoremProver().prove {problem} translated, 1 given clause"
    if which == "to-cnf":
        from orvanta.core.ast import And, Or, PredicateApp
        from orvanta.prover.clausifier import to_cnf

        # (a1 & b1) | ... | (an & bn): 2**n clauses of n literals each.
        n = int(problem or 17)
        atoms = [(PredicateApp(pred=f"a{i}", arity=0, args=()), PredicateApp(pred=f"b{i}", arity=0, args=()))
                 for i in range(n)]
        formula = And(left=atoms[0][0], right=atoms[0][1])
        for a, b in atoms[1:]:
            formula = Or(left=And(left=a, right=b), right=formula)
        return (lambda: to_cnf(formula)), f"to_cnf of {n} conjunctions in a disjunction ({2**n} clauses)"
    if which == "search":
        from orvanta.prover.engine import ProofNotFoundError, refute_clauses

        axioms, goal = endless_clauses()
        steps = int(problem or 3000)

        def search():
            try:
                refute_clauses(axioms, goal, max_steps=steps, timeout_sec=1e6, memory_mb=4000)
            except ProofNotFoundError as e:
                return e.reason

        return search, f"refute_clauses endless_clauses(), {steps} given clauses"
    raise ValueError(f"unknown long call {which!r}")


LONG_CALLS = ("tableau", "ljt", "prefixed", "clause-form")
NEW_MEASURES = ["beside", "limit", "hold", "late-tableau", "fork", "exit"]
MEASURES = ["batch", "late"] + NEW_MEASURES + ["solo"]


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


class Beside:
    """A thread that runs `kind` until stopped: "python", a tight loop of
    Python bytecode; "native", a loop of `sum(range(size))`, a native call
    that keeps the GIL for its whole length; "prover", a loop of one of this
    package's long calls that keep the GIL (LJT's `is_provable` on
    SYJ206+1.008, which lets other threads run at its polls)."""

    def __init__(self, kind: str, size: int):
        self.kind, self.size = kind, size
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        n = 0
        if self.kind == "python":
            while not self.stop:
                n += 1
        elif self.kind == "prover":
            while not self.stop:
                self.call()
        else:
            size = self.size
            while not self.stop:
                n += sum(range(size))

    def __enter__(self):
        if self.kind == "prover":
            self.call, _ = long_call("ljt")
        self.thread.start()
        time.sleep(0.05)  # running before the measured call starts
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join()


def measure_beside(steps: int, repeat: int, size: int):
    """The main thread's search of `steps` given clauses timed alone, beside a
    busy Python thread and beside a thread in a GIL-keeping native call:
    (label, [seconds of each run]) per case."""
    search, label = long_call("search", str(steps))
    search()  # imports and first calls out of the way
    rows = []
    for kind in ("alone", "python", "prover", "native"):
        times = []
        for _ in range(repeat):
            if kind == "alone":
                times.append(timed(search))
            else:
                with Beside(kind, size):
                    times.append(timed(search))
        rows.append((kind, times))
    return label, rows


def measure_limit(which: str, problem: str, limit: float):
    """A worker's engine search with time limit `limit` while the main thread
    makes the long call `which`: (label, seconds of the worker's call on its
    own clock, seconds the search itself counted, seconds of the main call)."""
    from orvanta.prover.engine import ProofNotFoundError, refute_clauses

    call, label = long_call(which, problem)
    axioms, goal = endless_clauses()
    searching, out = threading.Event(), {}

    def work():
        searching.set()
        start = time.perf_counter()
        try:
            refute_clauses(axioms, goal, max_steps=10**12, timeout_sec=limit, memory_mb=4000)
        except ProofNotFoundError as e:
            out["reason"], out["own"] = e.reason, e.stats["seconds"]
        out["took"] = time.perf_counter() - start

    worker = threading.Thread(target=work)
    worker.start()
    searching.wait()
    time.sleep(0.02)  # the worker inside its search, without the GIL
    main_took = timed(call)
    worker.join()
    return label, out.get("took"), out.get("own"), main_took


def lateness_tableau(pause: float, which: str, problem: str):
    """(seconds from SIGINT to KeyboardInterrupt in the main thread while it
    waits for a worker making the long call `which`, seconds from there to
    the end of the worker's call: negative when it had ended first; the
    call's label)."""
    call, label = long_call(which, problem)
    ended = []

    def work():
        result = call()
        ended.append(time.perf_counter())  # before the result is dropped
        del result

    sent, got = interrupted_wait(work, pause)
    if got is None:
        return None, None, label
    return got - sent, ended[0] - got, label


def longest_holds(which: str, problem: str, tick: float = 0.001):
    """The long call `which` on the main thread beside a thread that wakes
    every `tick` seconds: (label, the call's seconds, the longest stretches
    without a wake-up as (seconds, seconds into the call)). A stretch is a
    time the call kept the GIL (or the machine gave the thread no core). The
    call's result is dropped after the clock stops."""
    call, label = long_call(which, problem)
    if which == "search":
        call()  # imports and first calls out of the way (the others take seconds)
    ticks: list = []
    stop: list = []

    def ticker():
        while not stop:
            ticks.append(time.perf_counter())
            time.sleep(tick)

    thread = threading.Thread(target=ticker)
    gc.collect()
    thread.start()
    time.sleep(0.02)
    start = time.perf_counter()
    result = call()
    end = time.perf_counter()
    stop.append(True)
    thread.join()
    del result
    seen = [start] + [t for t in ticks if start < t < end] + [end]
    gaps = sorted(((b - a, a - start) for a, b in zip(seen, seen[1:])), reverse=True)
    return label, end - start, gaps[:3]


def lateness_forked(search_seconds: float, pause: float):
    """A child forked from a worker thread searches `search_seconds` in its
    main thread (the forking thread); another process sends the child SIGINT
    after `pause` seconds. (Seconds from SIGINT to KeyboardInterrupt in the
    child or None, the search's own seconds when it ended instead.)"""
    import warnings

    from orvanta.prover.engine import ProofNotFoundError, refute_clauses

    axioms, goal = endless_clauses()
    read_end, write_end = os.pipe()
    pid = []

    def fork():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # forking a process with threads
            child = os.fork()
        if child:
            pid.append(child)
            return
        record = {}
        try:
            sent = time.perf_counter() + pause
            sender = subprocess.Popen(["sh", "-c", f"sleep {pause}; kill -INT {os.getpid()}"])
            try:
                refute_clauses(axioms, goal, max_steps=10**12, timeout_sec=search_seconds, memory_mb=4000)
            except ProofNotFoundError as e:
                record["ended"] = e.stats["seconds"]
            except KeyboardInterrupt:
                record["late"] = time.perf_counter() - sent
            try:
                sender.wait()
            except KeyboardInterrupt:
                sender.wait()
        finally:
            os.write(write_end, json.dumps(record).encode())
            os._exit(0)

    gc.collect()
    forker = threading.Thread(target=fork)
    forker.start()
    forker.join()
    os.close(write_end)
    with os.fdopen(read_end) as f:
        text = f.read()
    os.waitpid(pid[0], 0)
    record = json.loads(text or "{}")
    return record.get("late"), record.get("ended")


EXIT_PROGRAM = """
import sys, threading, time
from orvanta.config import SolverConfig
from orvanta.core.ast import Constant, Forall, FunctionApp, Implies, PredicateApp, Variable
from orvanta.core.signature import Signature
from orvanta.prover.engine import ProofNotFoundError, TheoremProver

def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))

workers, seconds, variant = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
x = Variable(id=0)
step = Implies(left=atom("P", x), right=atom("P", FunctionApp(func="f", arity=1, args=(x,))))
premises = [Forall(variable=x, body=step), atom("P", Constant(name="a"))]
prover = TheoremProver(signature=Signature(), config=SolverConfig(prover_max_steps=10**6, prover_timeout_sec=seconds))

def worker():
    while True:
        try:
            prover.prove(target=atom("Q"), premises=premises)
        except ProofNotFoundError:
            pass

for _ in range(workers):
    threading.Thread(target=worker, daemon=True).start()
if variant == "atexit":  # keeps the interpreter busy past the end of a search
    import atexit
    atexit.register(lambda: sum(range(3 * 10**7)))
elif variant == "finalizer":  # sleeps while the interpreter shuts down
    class Slow:
        def __del__(self):
            time.sleep(0.2)
    slow = Slow()
time.sleep(0.2)
print("\\n".join(f"line {i}" for i in range(2000)))
"""


def exit_statuses(workers: int, seconds: float, runs: int, jobs: int, variant: str = "plain"):
    """The exit statuses of `runs` runs of a program whose `workers` daemon
    threads search (`seconds` each search) when it ends, `jobs` at a time;
    `variant` "atexit" adds an exit handler that computes 0.4 s, "finalizer"
    an object whose finalizer sleeps 0.2 s during shutdown."""

    def one(_):
        done = subprocess.run([sys.executable, "-c", EXIT_PROGRAM, str(workers), str(seconds), variant],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        return done.returncode

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(one, range(runs)))


def status_name(status: int) -> str:
    """An exit status as the shell shows it (a signal's name for a kill)."""
    return f"{signal.Signals(-status).name}" if status < 0 else f"status {status}"


def print_new(args):
    wanted = args.measures
    if "beside" in wanted:
        label, rows = measure_beside(args.beside_steps, args.repeat, args.native_size)
        alone = sorted(rows[0][1])[len(rows[0][1]) // 2]
        print(f"main-thread search ({label}), {args.repeat} runs each, median (min-max):")
        for kind, times in rows:
            med = sorted(times)[len(times) // 2]
            what = {"alone": "alone", "python": "beside a busy Python thread",
                    "prover": "beside LJT is_provable in a loop",
                    "native": f"beside sum(range({args.native_size})) in a loop"}[kind]
            print(f"  {what:<42} {med:7.3f} s ({min(times):.3f}-{max(times):.3f})  {med / alone:5.2f}x alone",
                  flush=True)
    if "limit" in wanted:
        print(f"worker's refute_clauses with timeout_sec={args.limit:g} while the main thread makes a long call:")
        for which in args.long_calls.split(","):
            which, _, problem = which.partition(":")
            runs = [measure_limit(which, problem, args.limit) for _ in range(args.repeat)]
            label = runs[0][0]
            print(f"  beside {label}:", flush=True)
            for _, took, own, main_took in runs:
                print(f"    worker's call {took:6.3f} s (its search counted {own:.3f} s), main call {main_took:6.2f} s",
                      flush=True)
    if "hold" in wanted:
        print("longest stretches a thread waking every 1 ms does not run during a long call on the main thread:")
        for which in ["search:" + str(args.beside_steps)] + args.long_calls.split(","):
            which, _, problem = which.partition(":")
            label, took, gaps = longest_holds(which, problem)
            print(f"  {label:<58} {took:6.2f} s: " + ", ".join(f"{g:.3f} s at {at:.2f} s" for g, at in gaps),
                  flush=True)
    if "late-tableau" in wanted:
        which, _, problem = args.late_call.partition(":")
        late, left, label = lateness_tableau(args.pause, which, problem)
        if late is None:
            print(f"Ctrl-C while a worker runs {label}: no KeyboardInterrupt in the main thread (the call ended first)")
        else:
            print(f"Ctrl-C while a worker runs {label}: KeyboardInterrupt {late:.3f} s after SIGINT, "
                  f"the worker's call {'ends' if left > 0 else 'ended'} {abs(left):.3f} s "
                  f"{'after' if left > 0 else 'before'} it", flush=True)
    if "fork" in wanted:
        late, ended = lateness_forked(args.fork_search, args.fork_pause)
        if late is None:
            print(f"Ctrl-C in a child forked from a worker thread, {args.fork_search:g} s search, SIGINT after "
                  f"{args.fork_pause:g} s: no KeyboardInterrupt; the search ended after {ended:.3f} s")
        else:
            print(f"Ctrl-C in a child forked from a worker thread, {args.fork_search:g} s search, SIGINT after "
                  f"{args.fork_pause:g} s: KeyboardInterrupt {late:.3f} s after SIGINT", flush=True)
    if "exit" in wanted:
        print(f"daemon threads searching at exit, {args.exit_runs} runs each ({args.exit_jobs} at a time):")
        for item in args.exit_cases.split(","):
            item, _, variant = item.partition(":")
            workers, _, ms = item.partition("x")
            statuses = exit_statuses(int(workers), float(ms) / 1000, args.exit_runs, args.exit_jobs, variant or "plain")
            others = sorted(set(statuses) - {0})
            extra = {"atexit": ", a busy exit handler", "finalizer": ", a sleeping finalizer"}.get(variant, "")
            print(f"  {workers:>2} workers, searches of {ms:>3} ms{extra}: {statuses.count(0)} of {len(statuses)} "
                  f"status 0" + ("; others: " + ", ".join(f"{status_name(s)} ({statuses.count(s)})" for s in others)
                                  if others else ""), flush=True)
    if "solo" in wanted:
        print(f"one long call alone, {args.repeat} runs each: median (min-max)")
        for which in ["search:" + str(args.beside_steps)] + args.long_calls.split(","):
            which, _, problem = which.partition(":")
            call, label = long_call(which, problem)
            times = [timed(call) for _ in range(args.repeat)]
            med = sorted(times)[len(times) // 2]
            print(f"  {label:<58} {med:7.3f} s ({min(times):.3f}-{max(times):.3f})", flush=True)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=None)
    ap.add_argument("--syj2", action="store_true",
                    help="the SYJ2 problems in relational translation (FILE: iltp-syj2.json) instead")
    ap.add_argument("--threads", default="1,2,4")
    ap.add_argument("--stride", type=int, default=10)
    ap.add_argument("--steps", type=int, default=10000)
    ap.add_argument("--timeout", type=float, default=300.0)
    ap.add_argument("--option", action="append", default=None, metavar="NAME=VALUE",
                    help="a SolverConfig field (value a Python literal); default prover_axiom_selection=False")
    ap.add_argument("--late-search", type=float, default=8.0)
    ap.add_argument("--pause", type=float, default=1.0)
    ap.add_argument("--no-late", action="store_true")
    ap.add_argument("--no-batch", action="store_true")
    ap.add_argument("--only", default=None, metavar="MEASURES",
                    help="comma-separated measures to run: " + ",".join(MEASURES) + " (default: all but solo; "
                    "'new': beside,limit,hold,late-tableau,fork,exit)")
    ap.add_argument("--repeat", type=int, default=5, help="runs per case of beside, limit and solo")
    ap.add_argument("--beside-steps", type=int, default=3000)
    ap.add_argument("--native-size", type=int, default=3 * 10**7)
    ap.add_argument("--limit", type=float, default=0.5)
    ap.add_argument("--long-calls", default=",".join(LONG_CALLS),
                    help="long calls of limit, hold and solo, each PROVER or PROVER:PROBLEM "
                    "(also to-cnf[:N])")
    ap.add_argument("--late-call", default="tableau:pigeons4/10000000",
                    help="the worker's call of late-tableau: PROVER[:PROBLEM]")
    ap.add_argument("--fork-search", type=float, default=3.0)
    ap.add_argument("--fork-pause", type=float, default=0.3)
    ap.add_argument("--exit-runs", type=int, default=20)
    ap.add_argument("--exit-jobs", type=int, default=2)
    ap.add_argument("--exit-cases", default="4x5,1x1,16x1,1x100,16x100",
                    help="comma-separated WORKERSxMILLISECONDS[:atexit|:finalizer]")
    args = ap.parse_args(argv)
    if args.only is None:
        args.measures = [m for m in MEASURES if m != "solo"]
    else:
        args.measures = []
        for m in args.only.split(","):
            args.measures += NEW_MEASURES if m == "new" else [m]
        for m in args.measures:
            if m not in MEASURES:
                ap.error(f"unknown measure {m!r}; one of {', '.join(MEASURES)}, new")
    if args.no_batch and "batch" in args.measures:
        args.measures.remove("batch")
    if args.no_late and "late" in args.measures:
        args.measures.remove("late")
    if args.file is None:
        args.file = str(shared_bench_file("iltp-syj2.json") if args.syj2 else DEFAULT_FO_FILE)
    options = {}
    for item in args.option if args.option is not None else ["prover_axiom_selection=False"]:
        name, _, value = item.partition("=")
        options[name] = ast.literal_eval(value)
    # The Ctrl-C measures need Python's own handler: a process started in
    # the background by a shell without job control inherits SIGINT ignored,
    # and Python then installs none.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    status = 0
    if "batch" in args.measures:
        batch = (load_translated if args.syj2 else load_batch)(Path(args.file), args.stride)
        which = "all" if args.stride == 1 else f"every {args.stride}th"
        print(f"{len(batch)} problems ({which} of {Path(args.file).name}), "
              f"{args.steps} given clauses, {args.timeout:g} s each, options {options}")
        base_time, base = None, None
        for n in (int(t) for t in args.threads.split(",")):
            seconds, answers = run_batch(batch, n, args.steps, args.timeout, options)
            if base is None:
                base_time, base = seconds, answers
            differ = [batch[i][0] for i, (a, b) in enumerate(zip(answers, base)) if a != b]
            proved = sum(1 for a in answers if a[0] == "proved")
            print(f"{n} thread{'s' if n > 1 else ' '}: {seconds:7.2f} s  speed-up {base_time / seconds:4.2f}  "
                  f"proved {proved}  answers differing from 1 thread: {len(differ)} {' '.join(differ[:10])}")
            status |= bool(differ)
    if "late" in args.measures:
        late, left = lateness(args.late_search, args.pause)
        if late is None:
            print("Ctrl-C: no KeyboardInterrupt in the main thread")
        else:
            print(f"Ctrl-C while a worker searches ({args.late_search:g} s): KeyboardInterrupt {late:.3f} s after "
                  f"SIGINT, the worker's search {'ends' if left > 0 else 'ended'} {abs(left):.3f} s "
                  f"{'after' if left > 0 else 'before'} it")
    print_new(args)
    return status


if __name__ == "__main__":
    sys.exit(main())
