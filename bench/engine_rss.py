#!/usr/bin/env python3
"""The process's resident memory across many calls of the first-order
engine: ``TheoremProver.prove`` on the translated SYJ2 problems (as
bench/iltp_translated.py builds them), one call after another in one
process, and the resident set size (VmRSS, Linux) after each call. A call
gives back what it allocated, so the figures stay flat however much a call
used on the way (its peak is the process's maximum resident size).

    python3 bench/engine_rss.py [--calls 50] [--timeout 10] [--only 'SYJ20*+1.01[0-2]'] [--syj2-file FILE]

The problems are taken in file order and cycled until ``--calls`` calls
were made.
"""

from __future__ import annotations

import argparse
import itertools
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from iltp_translated import translated_problems  # noqa: E402
from tptp import shared_bench_file  # noqa: E402


def resident_mb() -> float:
    """The process's resident set size in MiB (VmRSS)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--calls", type=int, default=50)
    ap.add_argument("--timeout", type=float, default=10.0)
    ap.add_argument("--only", default="SYJ20[1-9]+1.01[0-2],SYJ21[0-2]+1.01[0-2]")
    ap.add_argument("--syj2-file", default=str(shared_bench_file("iltp-syj2.json")))
    args = ap.parse_args(argv)
    from orvanta.core.signature import Signature
    from orvanta.prover.clausifier import reset_skolem_counters
    from orvanta.prover.engine import ProofNotFoundError, TheoremProver

    if not Path(args.syj2_file).is_file():
        print(f"no problem file: {args.syj2_file}", file=sys.stderr)
        return 2
    problems = list(translated_problems(Path(args.syj2_file), only=args.only))
    if not problems:
        print("no problems selected", file=sys.stderr)
        return 2
    print(f"{len(problems)} problems, {args.calls} calls of at most {args.timeout:g} s; "
          f"resident before the first call: {resident_mb():.0f} MiB")
    after = []
    for k, (name, _, premises, goal) in enumerate(itertools.islice(itertools.cycle(problems), args.calls)):
        reset_skolem_counters()
        start = time.perf_counter()
        try:
            TheoremProver(signature=Signature()).prove(target=goal, premises=premises, max_steps=10**15,
                                                       timeout_sec=args.timeout)
            verdict = "proved"
        except ProofNotFoundError as e:
            verdict = e.reason
        after.append(resident_mb())
        print(f"{k:3d} {name:<16} {verdict:<12} {time.perf_counter() - start:6.2f}s  resident {after[-1]:7.0f} MiB",
              flush=True)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    tenth = max(1, len(after) // 10)
    print(f"resident after a call: first {tenth} calls at most {max(after[:tenth]):.0f} MiB, last {tenth} at most "
          f"{max(after[-tenth:]):.0f} MiB, all at most {max(after):.0f} MiB; peak during the calls {peak:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
