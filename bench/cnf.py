"""Clause normal form throughput: `to_cnf` on generated first-order formulas.

Workloads:
  * nested quantifiers: alternating universal and existential prefixes over
    implications between atoms (Skolem functions of growing arity),
  * equivalences: nested equivalences of small quantified formulas (the
    negation normal form doubles at each level),
  * distribution: disjunctions of conjunctions (the clause count is the
    product of the conjunctions' sizes),
  * mixed: random formulas over all connectives and quantifiers.

Each workload is converted by the native `to_cnf` and by the pure-Python
reference pipeline of the tests (tests/_clausifier_reference.py: a
straightforward recursive statement of the same seven steps on the
package's nodes and substitution, a clause being a set of (atom, sign)
pairs), and the clause counts are checked to agree. Printed: clauses per
second of each and the ratio.

    python bench/cnf.py [--seed S] [--scale K]
"""

from __future__ import annotations

import argparse
import gc
import random
import sys
import time
from pathlib import Path

from orvanta.core.ast import And, Exists, Forall, Iff, Implies, Not, Or, PredicateApp, Variable
from orvanta.prover.clausifier import reset_skolem_counters, to_cnf

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import _clausifier_reference as reference  # noqa: E402  (the tests' reference pipeline)


# ---- workloads ---------------------------------------------------------------------------

def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))


def nested_quantifiers(rng, n, depth):
    out = []
    for _ in range(n):
        vs = [Variable(id=i) for i in range(2 * depth)]
        body = None
        for i in range(depth):
            x, y = vs[2 * i], vs[2 * i + 1]
            part = Implies(left=atom("P", x, y), right=Or(left=atom("Q", y), right=atom(rng.choice("RS"), x)))
            body = part if body is None else And(left=body, right=part)
        f = body
        for i in reversed(range(depth)):
            f = Forall(variable=vs[2 * i], body=Exists(variable=vs[2 * i + 1], body=f))
        out.append(f)
    return out


def equivalences(rng, n, depth):
    x = Variable(id=0)
    leaves = [Forall(variable=x, body=atom("P", x)), Exists(variable=x, body=atom("Q", x)), atom("A"), atom("B"),
              atom("C")]
    out = []
    for _ in range(n):
        def build(d):
            if d == 0:
                return rng.choice(leaves)
            return Iff(left=build(d - 1), right=build(d - 1)) if rng.random() < 0.7 else \
                And(left=build(d - 1), right=build(d - 1))
        out.append(build(depth))
    return out


def distribution(rng, n, width):
    out = []
    for _ in range(n):
        f = None
        for i in range(width):
            conj = And(left=atom(f"P{i}"), right=Not(atom(f"Q{rng.randrange(width)}")))
            f = conj if f is None else Or(left=f, right=conj)
        out.append(f)
    return out


def mixed(rng, n, depth):
    vs = [Variable(id=i) for i in range(4)]

    def gen(d):
        if d == 0 or rng.random() < 0.15:
            k = rng.randrange(3)
            return atom(rng.choice("PQR") + str(k), *(rng.choice(vs) for _ in range(k)))
        c = rng.randrange(8)
        if c == 0:
            return Not(gen(d - 1))
        if c < 5:
            return [And, Or, Implies, Iff][c - 1](left=gen(d - 1), right=gen(d - 1))
        return (Forall if c < 7 else Exists)(variable=rng.choice(vs), body=gen(d - 1))

    return [gen(depth) for _ in range(n)]


def timed(fn, formulas):
    gc.collect()
    t0 = time.perf_counter()
    count = 0
    for f in formulas:
        count += len(fn(f))
    return count, time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scale", type=int, default=1)
    args = ap.parse_args()
    k = args.scale
    workloads = [
        ("nested quantifiers (8 levels)", lambda r: nested_quantifiers(r, 100 * k, 8)),
        ("equivalences (depth 3)", lambda r: equivalences(r, 100 * k, 3)),
        ("distribution (11 conjunctions)", lambda r: distribution(r, 4 * k, 11)),
        ("mixed (depth 6)", lambda r: mixed(r, 300 * k, 6)),
    ]
    print(f"{'workload':<34} {'native clauses/s':>18} {'reference clauses/s':>20} {'ratio':>8}")
    for label, make in workloads:
        formulas = make(random.Random(args.seed))
        reset_skolem_counters()
        n_native, t_native = timed(to_cnf, formulas)
        reference.reset()
        n_ref, t_ref = timed(reference.to_cnf, formulas)
        assert n_native == n_ref, (label, n_native, n_ref)
        print(f"{label:<34} {n_native / t_native:>18,.0f} {n_ref / t_ref:>20,.0f} {t_ref / t_native:>7.1f}x")


if __name__ == "__main__":
    main()
