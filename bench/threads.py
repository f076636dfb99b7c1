#!/usr/bin/env python3
"""The first-order engine on several Python threads at once.

Two measures:

- Throughput: a fixed batch of ILTP first-order problems (every `--stride`-th
  problem of iltp-fo-dev.json in shared/bench, read once and shared by all
  threads; with `--syj2`, of the SYJ2 problems of iltp-syj2.json in the
  relational translation the translation prover makes) proved by
  `TheoremProver.prove` from a pool of 1, 2, 4 ... threads.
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
- Lateness of Ctrl-C: the main thread waits for a worker thread whose search
  runs `--late-search` seconds; another process sends this one SIGINT after
  `--pause` seconds. Printed: the time from the signal to KeyboardInterrupt
  in the main thread, and how long before or after it the worker's search
  ended (by the search's own clock).

    python3 bench/threads.py [FILE] [--syj2] [--threads 1,2,4] [--stride 10] [--steps 10000] [--timeout 300]
                             [--option NAME=VALUE ...] [--late-search 8] [--pause 1] [--no-late] [--no-batch]
"""

from __future__ import annotations

import argparse
import ast
import json
import os
import re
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


def lateness(search_seconds: float, pause: float):
    """(seconds from SIGINT to KeyboardInterrupt in the main thread, seconds
    from there to the end of the worker's search: negative when the search
    had ended first)."""
    from orvanta.prover.engine import ProofNotFoundError, refute_clauses

    axioms, goal = endless_clauses()
    finished, ended = threading.Event(), []

    def work():
        start = time.perf_counter()
        try:
            refute_clauses(axioms, goal, max_steps=10**12, timeout_sec=search_seconds, memory_mb=4000)
        except ProofNotFoundError as e:
            ended.append(start + e.stats["seconds"])  # the native call's own clock
        finished.set()

    worker = threading.Thread(target=work)
    sender = subprocess.Popen(["sh", "-c", f"sleep {pause}; kill -INT {os.getpid()}"])
    sent = time.perf_counter() + pause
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
    sender.wait()
    if got is None:
        return None, None
    return got - sent, ended[0] - got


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
    args = ap.parse_args(argv)
    if args.file is None:
        args.file = str(shared_bench_file("iltp-syj2.json") if args.syj2 else DEFAULT_FO_FILE)
    options = {}
    for item in args.option if args.option is not None else ["prover_axiom_selection=False"]:
        name, _, value = item.partition("=")
        options[name] = ast.literal_eval(value)
    status = 0
    if not args.no_batch:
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
    if not args.no_late:
        late, left = lateness(args.late_search, args.pause)
        if late is None:
            print("Ctrl-C: no KeyboardInterrupt in the main thread")
        else:
            print(f"Ctrl-C while a worker searches ({args.late_search:g} s): KeyboardInterrupt {late:.3f} s after "
                  f"SIGINT, the worker's search {'ends' if left > 0 else 'ended'} {abs(left):.3f} s "
                  f"{'after' if left > 0 else 'before'} it")
    return status


if __name__ == "__main__":
    sys.exit(main())
