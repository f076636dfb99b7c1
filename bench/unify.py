"""Unification and substitution throughput on generated terms.

Workloads:
  * random term pairs over a small signature (about half of them unify),
  * random atom pairs (`unify_formulas`), the call the inference rules make,
  * pairs that clash deep inside (failure throughput),
  * capture-avoiding substitution into terms and into quantified formulas,
  * the classic blow-up: unifying f(x1, ..., xn) with
    f(g(x0, x0), ..., g(x(n-1), x(n-1))), whose fully substituted bindings
    have 2**k leaves. The native unifier keeps them shared; a pure-Python
    eager Robinson unifier written here (tree walks, no sharing) is timed
    beside it for small n.

    python bench/unify.py [--pairs N] [--seed S]
"""

from __future__ import annotations

import argparse
import gc
import random
import sys
import time

from orvanta.core.ast import (
    And,
    Constant,
    Exists,
    Forall,
    FunctionApp,
    Not,
    PredicateApp,
    Variable,
)
from orvanta.core.exceptions import UnificationError
from orvanta.core.substitutions import substitute_formula, substitute_term, unify_formulas, unify_terms

SYMBOLS = [("f", 1), ("g", 2), ("h", 3)]


def random_term(rng: random.Random, depth: int, nvars: int, consts):
    if depth == 0 or rng.random() < 0.3:
        if rng.random() < 0.6:
            return Variable(rng.randrange(nvars))
        return rng.choice(consts)
    name, arity = rng.choice(SYMBOLS)
    return FunctionApp(func=name, arity=arity, args=tuple(random_term(rng, depth - 1, nvars, consts)
                                                          for _ in range(arity)))


def instance(rng, t, nvars, consts):
    """A random instance of t (so that the pair usually unifies)."""
    theta = {Variable(i): random_term(rng, 2, nvars, consts) for i in range(nvars) if rng.random() < 0.5}
    return substitute_term(t, theta) if theta else t


def rate(label: str, count: int, seconds: float, unit: str = "calls") -> None:
    print(f"  {label:<46} {count / seconds:>12,.0f} {unit}/s   ({seconds * 1e6 / count:8.2f} us each)")


def timed(fn, repeat: int = 3) -> float:
    best = float("inf")
    for _ in range(repeat):
        gc.collect()  # garbage of an earlier workload is not charged to this one
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


# ---- a pure-Python eager unifier (tree walks, no sharing) ------------------------------


def py_subst(t, s):
    if isinstance(t, Variable):
        return s.get(t, t)
    if isinstance(t, FunctionApp):
        return FunctionApp(func=t.func, arity=t.arity, args=tuple(py_subst(a, s) for a in t.args),
                           return_sort=t.return_sort)
    return t


def py_occurs(v, t):
    if isinstance(t, Variable):
        return t == v
    if isinstance(t, FunctionApp):
        return any(py_occurs(v, a) for a in t.args)
    return False


def py_unify(t1, t2, s):
    while isinstance(t1, Variable) and t1 in s:
        t1 = s[t1]
    while isinstance(t2, Variable) and t2 in s:
        t2 = s[t2]
    if t1 == t2:
        return s
    if isinstance(t2, Variable) and not isinstance(t1, Variable):
        t1, t2 = t2, t1
    if isinstance(t1, Variable):
        t2 = py_subst(t2, s)
        if py_occurs(t1, t2):
            raise UnificationError("occur")
        s[t1] = t2
        one = {t1: t2}
        for k in list(s):
            if k != t1:
                s[k] = py_subst(s[k], one)
        return s
    if isinstance(t1, FunctionApp) and isinstance(t2, FunctionApp) and t1.func == t2.func:
        for a, b in zip(t1.args, t2.args):
            s = py_unify(a, b, s)
        return s
    raise UnificationError("clash")


# ---- workloads ------------------------------------------------------------------------------------


def bench_pairs(rng, n):
    consts = [Constant(c) for c in "abcd"]
    pairs = []
    for _ in range(n):
        t = random_term(rng, 4, 6, consts)
        other = instance(rng, t, 6, consts) if rng.random() < 0.6 else random_term(rng, 4, 6, consts)
        pairs.append((t, other))
    ok = 0

    def run():
        nonlocal ok
        ok = 0
        for t1, t2 in pairs:
            try:
                unify_terms(t1, t2)
                ok += 1
            except UnificationError:
                pass

    rate("unify_terms, random pairs", n, timed(run))
    run()
    print(f"    ({ok} of {n} pairs unify)")

    atoms = [(PredicateApp(pred="P", arity=2, args=(t1, t2)), PredicateApp(pred="P", arity=2, args=(t2, t1)))
             for t1, t2 in pairs]

    def run_atoms():
        for a1, a2 in atoms:
            try:
                unify_formulas(a1, a2)
            except UnificationError:
                pass

    rate("unify_formulas, random atoms", n, timed(run_atoms))


def bench_failures(rng, n):
    consts = [Constant(c) for c in "ab"]
    pairs = []
    for _ in range(n):
        t = random_term(rng, 5, 4, consts)
        # the same term with its deepest-rightmost leaf replaced by a clash
        clash = FunctionApp(func="k", arity=1, args=(Constant("z"),))
        pairs.append((FunctionApp(func="p", arity=2, args=(t, Constant("a"))),
                      FunctionApp(func="p", arity=2, args=(t, clash))))

    def run():
        for t1, t2 in pairs:
            try:
                unify_terms(t1, t2)
            except UnificationError:
                pass

    rate("unify_terms, clash after a shared prefix", n, timed(run))


def bench_substitution(rng, n):
    consts = [Constant(c) for c in "abc"]
    terms = [random_term(rng, 5, 8, consts) for _ in range(n)]
    mapping = {Variable(i): random_term(rng, 2, 8, consts) for i in range(4)}
    rate("substitute_term, depth-5 terms", n, timed(lambda: [substitute_term(t, mapping) for t in terms]))

    formulas = []
    for t in terms:
        body = And(left=PredicateApp(pred="P", arity=1, args=(t,)),
                   right=Not(operand=PredicateApp(pred="Q", arity=2, args=(Variable(1), Variable(6)))))
        formulas.append(Forall(Variable(rng.randrange(8)), Exists(Variable(rng.randrange(8)), body)))
    rate("substitute_formula, quantified formulas", n,
         timed(lambda: [substitute_formula(f, mapping) for f in formulas]))

    big = terms[0]
    for t in terms[1:2000]:
        big = FunctionApp(func="g", arity=2, args=(big, t))
    rate("substitute_term, one term of ~2000 subterms", 1, timed(lambda: substitute_term(big, mapping)), "terms")


def doubling_pair(n):
    xs = [Variable(i) for i in range(n + 1)]
    left = FunctionApp(func="f", arity=n, args=tuple(xs[1:]))
    right = FunctionApp(func="f", arity=n, args=tuple(
        FunctionApp(func="g", arity=2, args=(xs[i - 1], xs[i - 1])) for i in range(1, n + 1)))
    return left, right


def bench_exponential():
    print("  exponential case: f(x1..xn) = f(g(x0,x0), ..., g(x(n-1),x(n-1)))")
    print(f"    {'n':>6} {'native':>12} {'native, args reversed':>24} {'pure-Python eager':>20}")
    for n in (10, 14, 16, 18, 20, 100, 1000, 3000):
        left, right = doubling_pair(n)
        rleft = FunctionApp(func="f", arity=n, args=tuple(reversed(left.args)))
        rright = FunctionApp(func="f", arity=n, args=tuple(reversed(right.args)))
        native = timed(lambda: unify_terms(left, right), 3)
        native_rev = timed(lambda: unify_terms(rleft, rright), 3)
        if n <= 18:
            sys.setrecursionlimit(max(sys.getrecursionlimit(), 10000))
            py = f"{timed(lambda: py_unify(rleft, rright, {}), 1) * 1e3:17.1f} ms"
        else:
            py = f"{'(skipped)':>20}"
        print(f"    {n:>6} {native * 1e3:9.2f} ms {native_rev * 1e3:21.2f} ms {py}")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    print(f"orvanta unification/substitution benchmark ({args.pairs} pairs, seed {args.seed})")
    bench_pairs(rng, args.pairs)
    bench_failures(rng, args.pairs)
    bench_substitution(rng, args.pairs)
    bench_exponential()


if __name__ == "__main__":
    main()
