#!/usr/bin/env python3
"""How late each intuitionistic prover answers Ctrl-C.

A SIGALRM handler that raises KeyboardInterrupt takes the path of Ctrl-C:
the native loops poll the host (`poll_interrupt`), the handler runs, and the
call unwinds and gives its memory back before the exception reaches the
caller. Every case (prover, problem, signal time) runs in a process of its
own: the timer fires `--at` seconds after the call starts, and the table
shows, counted from the signal, when the handler ran ("polled"), when the
caller's `except` clause started ("caught") and when it ended ("answered":
leaving it drops the exception and the frames of the call it unwound, with
whatever their variables held), and the process's peak resident memory. A
call that ends before its signal shows "done" and its time.

    python3 bench/interrupt.py [FILE] [--prover ljt,ljt-provable,tableau,tableau-deep,prefixed,translation,auto]
                               [--at 2,6] [--only 'SYJ206+1.008,...'] [-j 2] [--memory 8192]

FILE defaults to <repo>/../shared/bench/iltp-syj2.json. Each prover runs on
the SYJ2 problems where it works longest (`DEFAULT_PROBLEMS`) unless
`--only` names others; `--only '*'` runs every problem (a survey).
"""

from __future__ import annotations

import argparse
import concurrent.futures
import fnmatch
import json
import sys
import time
from pathlib import Path
from typing import Callable, Dict, List

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from iltp import DEFAULT_FILE, build_formula, limit_memory, load_case, load_problems, worker_record  # noqa: E402


def _ljt(target, premises):
    from orvanta.constructive.ljt import LJTProver

    return LJTProver().prove(target, premises)


def _ljt_provable(target, premises):
    from orvanta.constructive.ljt import LJTProver

    return LJTProver().is_provable(target, premises)


def _tableau(max_depth: int, max_worlds: int) -> Callable:
    def run(target, premises):
        from orvanta.constructive.tableau import prove_tableau

        return prove_tableau(target, premises, max_depth=max_depth, max_worlds=max_worlds)

    return run


def _prefixed(max_multiplicity: int) -> Callable:
    def run(target, premises):
        from orvanta.constructive.resolution import prove_prefixed_resolution

        return prove_prefixed_resolution(target, premises, max_multiplicity=max_multiplicity)

    return run


def _translation(target, premises):
    from orvanta.constructive.resolution import prove_translation_resolution

    return prove_translation_resolution(target, premises, max_steps=10**12, timeout_sec=1e6)


def _auto(target, premises):
    from orvanta.constructive.resolution import prove_resolution

    return prove_resolution(target, premises, method="auto", max_steps=10**12, timeout_sec=1e6)


PROVERS: Dict[str, Callable] = {
    "ljt": _ljt,
    "ljt-provable": _ljt_provable,
    "tableau": _tableau(100, 50),
    "tableau-deep": _tableau(1000, 500),
    "prefixed": _prefixed(3),
    "translation": _translation,
    "auto": _auto,
}

# Per prover, the SYJ2 problems on which it is still working after a few
# seconds and holds the most memory then, found with `--only '*'` (the
# tableau ends every SYJ2 problem within two seconds: signal it earlier).
# SYJ201+1.008 is the longest LJT derivation that fits in memory (1,979,566
# nodes), so a signal near its end comes while the nodes are made.
DEFAULT_PROBLEMS: Dict[str, List[str]] = {
    "ljt": ["SYJ201+1.008", "SYJ201+1.009", "SYJ201+1.010", "SYJ201+1.019", "SYJ206+1.008"],
    "ljt-provable": ["SYJ208+1.020", "SYJ211+1.017"],
    "tableau": ["SYJ204+1.018", "SYJ202+1.003"],
    "tableau-deep": ["SYJ204+1.018", "SYJ201+1.002", "SYJ207+1.002"],
    "prefixed": ["SYJ206+1.018", "SYJ206+1.019", "SYJ212+1.017", "SYJ210+1.004", "SYJ211+1.012"],
    "translation": ["SYJ206+1.017", "SYJ206+1.018", "SYJ212+1.014"],
    "auto": ["SYJ206+1.019", "SYJ206+1.020"],
}


def worker(path: Path, name: str, prover: str, at: float, memory_mb: int) -> None:
    import resource
    import signal

    limit_memory(memory_mb)
    target, premises = load_case(path, name)
    run = PROVERS[prover]
    run(build_formula(["p", "p", "=>"]), [])  # imports and first calls out of the way
    marks: Dict[str, float] = {}
    running = [True]

    def handler(signum, frame):
        # A signal that comes once the call has returned interrupts nothing.
        if running[0]:
            marks["polled"] = time.perf_counter()
            raise KeyboardInterrupt

    signal.signal(signal.SIGALRM, handler)
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, at)
    outcome = "done"
    result = None
    try:
        try:
            # The result is dropped only once the timer is off: dropping a
            # large one takes time of its own, the caller's, not the call's.
            result = run(target, premises)
            running[0] = False
        except KeyboardInterrupt:
            marks["caught"] = time.perf_counter()
            outcome = "interrupted"
        except MemoryError as e:
            running[0] = False
            outcome = "MemoryError: " + str(e)[:60]
    except KeyboardInterrupt:
        # The signal came as the call ended with an error of its own.
        outcome = "ended with an error as the signal came"
    running[0] = False
    end = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0)
    del result
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    fired = start + at
    print(json.dumps({
        "outcome": outcome,
        "time": end - start,
        "polled": marks["polled"] - fired if "polled" in marks else None,
        "caught": marks["caught"] - fired if "caught" in marks else None,
        "answered": end - fired if "caught" in marks else None,
        "memory": peak_mb,
    }))


def run_case(path: Path, name: str, prover: str, at: float, memory_mb: int) -> dict:
    cmd = [sys.executable, str(Path(__file__).resolve()), str(path), "--worker", name,
           "--prover", prover, "--at", str(at), "--memory", str(memory_mb)]
    return worker_record(cmd, at + 120, "no answer within 120 s of the signal")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FILE), help="benchmark JSON file")
    ap.add_argument("--prover", default=",".join(PROVERS), help="comma-separated provers (default: all)")
    ap.add_argument("--at", default="2,6", help="comma-separated signal times in seconds (default 2,6)")
    ap.add_argument("--only", default="", help="comma-separated problem names or patterns (fnmatch)")
    ap.add_argument("-j", "--jobs", type=int, default=1, help="cases run in parallel")
    ap.add_argument("--memory", type=int, default=8192, help="address-space limit per case in MB (0: none)")
    ap.add_argument("--worker", help=argparse.SUPPRESS)
    args = ap.parse_args(argv)
    path = Path(args.file)
    times = [float(t) for t in args.at.split(",") if t.strip()]

    if args.worker:
        worker(path, args.worker, args.prover, times[0], args.memory)
        return 0

    provers = [p.strip() for p in args.prover.split(",") if p.strip()]
    for p in provers:
        if p not in PROVERS:
            ap.error(f"unknown prover {p!r}; one of {', '.join(PROVERS)}")
    names = [p["name"] for p in load_problems(path)]
    cases = []
    for prover in provers:
        if args.only:
            patterns = [s.strip() for s in args.only.split(",") if s.strip()]
            chosen = [n for n in names if any(fnmatch.fnmatchcase(n, pat) for pat in patterns)]
        else:
            chosen = DEFAULT_PROBLEMS[prover]
        cases += [(prover, name, at) for name in chosen for at in times]

    print(f"{len(cases)} cases, {args.jobs} in parallel; times in seconds after the signal")
    print(f"{'prover':<14} {'problem':<14} {'signal':>6} {'polled':>7} {'caught':>7} {'answered':>8} {'memory':>8}  "
          "outcome")
    worst: Dict[str, float] = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run_case, path, name, prover, at, args.memory): (prover, name, at)
                   for prover, name, at in cases}
        for fut in concurrent.futures.as_completed(futures):
            prover, name, at = futures[fut]
            r = fut.result()
            polled = f"{r['polled']:7.3f}" if r.get("polled") is not None else " " * 7
            caught = f"{r['caught']:7.3f}" if r.get("caught") is not None else " " * 7
            answered = f"{r['answered']:8.3f}" if r.get("answered") is not None else " " * 8
            mem = f"{r['memory']:6.0f}MB" if r.get("memory") is not None else " " * 8
            outcome = r["outcome"]
            if outcome == "done" or outcome.startswith("MemoryError"):
                outcome += f" after {r['time']:.2f} s"
            print(f"{prover:<14} {name:<14} {at:>6g} {polled} {caught} {answered} {mem}  {outcome}", flush=True)
            if r.get("answered") is not None:
                worst[prover] = max(worst.get(prover, 0.0), r["answered"])
    print()
    for prover in provers:
        if prover in worst:
            print(f"{prover}: answered at most {worst[prover]:.3f} s after the signal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
