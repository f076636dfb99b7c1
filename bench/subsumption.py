#!/usr/bin/env python3
"""Subsumption between long clauses of one key: the chains

    ~(x0 = x1) | ~(x1 = x2) | ... | ~(x(n-1) = xn) | P(x0, xn)    and    ~P(x, x)

which the engine refutes by n resolutions with x = x, one link at a time.
Every shorter chain it makes is tested against every longer one kept (none
subsumes another: a chain's links go to distinct links, from x0's image to
xn's), so the subsumption tests follow each chain link by link; the search
itself is the same for every n. Each n runs through ``refute_clauses`` (the
clauses) and ``TheoremProver().prove`` (the formulas: the universal closure
of x0 = x1 & ... & x(n-1) = xn -> P(x0, xn), and forall x ~P(x, x), no goal),
default settings, one after another in this process.

    python3 bench/subsumption.py [--sizes 50,100,200,300,400,500] [--timeout 10]

Per run: the verdict (or the failure's reason), wall-clock and CPU seconds of
the call, given clauses and clauses kept.
"""

from __future__ import annotations

import argparse
import resource
import time


def chain_clauses(n):
    from orvanta.core.ast import Equality, PredicateApp, Variable
    from orvanta.prover.clausifier import Clause, Literal

    v = [Variable(i) for i in range(n + 1)]
    links = [Literal(Equality(left=v[i], right=v[i + 1]), False) for i in range(n)]
    chain = Clause(frozenset(links + [Literal(PredicateApp(pred="P", arity=2, args=(v[0], v[n])))]))
    loop = Clause(frozenset([Literal(PredicateApp(pred="P", arity=2, args=(v[0], v[0])), False)]))
    return [chain, loop]


def chain_formulas(n):
    from orvanta.core.ast import And, Equality, Forall, Implies, Not, PredicateApp, Variable

    v = [Variable(i) for i in range(n + 1)]
    body = Equality(left=v[0], right=v[1])
    for i in range(1, n):
        body = And(left=body, right=Equality(left=v[i], right=v[i + 1]))
    chain = Implies(left=body, right=PredicateApp(pred="P", arity=2, args=(v[0], v[n])))
    for x in reversed(v):
        chain = Forall(variable=x, body=chain)
    loop = Forall(variable=v[0], body=Not(operand=PredicateApp(pred="P", arity=2, args=(v[0], v[0]))))
    return [chain, loop]


def run(call):
    """(verdict, wall seconds, CPU seconds, stats) of one call."""
    from orvanta.prover.engine import ProofNotFoundError

    wall, cpu = time.monotonic(), resource.getrusage(resource.RUSAGE_SELF).ru_utime
    try:
        stats, verdict = call().stats, "proved"
    except ProofNotFoundError as e:
        stats, verdict = e.stats, e.reason
    return (verdict, time.monotonic() - wall, resource.getrusage(resource.RUSAGE_SELF).ru_utime - cpu, stats)


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sizes", default="50,100,200,300,400,500")
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args(argv)
    from orvanta.prover.engine import TheoremProver, refute_clauses

    print(f"{'n':>5}  {'input':8}  {'verdict':11}  {'wall s':>7}  {'cpu s':>7}  {'given':>6}  {'kept':>6}")
    for n in (int(s) for s in args.sizes.split(",")):
        calls = {
            "clauses": lambda: refute_clauses(chain_clauses(n), timeout_sec=args.timeout, max_steps=10**9),
            "formulas": lambda: TheoremProver().prove(premises=chain_formulas(n), timeout_sec=args.timeout,
                                                      max_steps=10**9),
        }
        for name, call in calls.items():
            verdict, wall, cpu, stats = run(call)
            print(f"{n:>5}  {name:8}  {verdict:11}  {wall:7.2f}  {cpu:7.2f}  {stats['given_clauses']:>6}  "
                  f"{stats['kept']:>6}", flush=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
