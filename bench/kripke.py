"""Query times of KripkeModel on chain models of growing size.

The model for n worlds is the chain w0 <= w1 <= ... <= w(n-1), closed
(R(wi) holds every wj with j >= i), with the atom P true from the middle world
upward and Q true at the last world. Timed per call:

  * is_accessible(w0, w_last) and is_accessible(w_last, w0),
  * accessible_worlds(w_last) (a one-world answer) and accessible_worlds(w0)
    (an answer as large as the model),
  * evaluate of an atom, of a negation at the top world (one accessible
    world) and of an implication at the bottom world (all worlds).

A lookup whose answer does not grow with the model should cost about the
same at every size; the last line compares is_accessible at the largest and
the smallest size.

    python bench/kripke.py [--sizes 10,100,400] [--seconds S]
"""

from __future__ import annotations

import argparse
import time

from orvanta.constructive.kripke import KripkeModel, World
from orvanta.core.ast import Implies, Not, PredicateApp


def atom(name):
    return PredicateApp(pred=name, arity=0, args=())


P, Q = atom("P"), atom("Q")


def chain(n: int):
    ws = [World(i, "w%d" % i) for i in range(n)]
    rel = {w: set(ws[i:]) for i, w in enumerate(ws)}
    val = {w: ({P} if i >= n // 2 else set()) | ({Q} if i == n - 1 else set()) for i, w in enumerate(ws)}
    return KripkeModel(worlds=ws, relations=rel, valuations=val), ws


def per_call(fn, seconds: float) -> float:
    """Microseconds per call of fn(), timed over about `seconds`."""
    reps = 1
    while True:
        t = time.perf_counter()
        for _ in range(reps):
            fn()
        dt = time.perf_counter() - t
        if dt >= seconds:
            return dt * 1e6 / reps
        reps *= 2 if dt < seconds / 8 else 4


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10,100,400")
    ap.add_argument("--seconds", type=float, default=0.2)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    rows = {}
    for n in sizes:
        m, ws = chain(n)
        top, bottom, mid = ws[-1], ws[0], ws[n // 2]
        cases = [
            ("is_accessible(w0, top)", lambda: m.is_accessible(bottom, top)),
            ("is_accessible(top, w0)", lambda: m.is_accessible(top, bottom)),
            ("accessible_worlds(top)", lambda: m.accessible_worlds(top)),
            ("accessible_worlds(w0)  [answer grows]", lambda: m.accessible_worlds(bottom)),
            ("evaluate(P, mid)", lambda: m.evaluate(P, mid)),
            ("evaluate(~Q, top)", lambda: m.evaluate(Not(operand=Q), top)),
            ("evaluate(P -> Q, w0)  [walks all worlds]", lambda: m.evaluate(Implies(left=P, right=Q), bottom)),
        ]
        for label, fn in cases:
            rows.setdefault(label, {})[n] = per_call(fn, args.seconds)

    print("KripkeModel queries, microseconds per call on an n-world chain")
    print(f"  {'query':<42}" + "".join(f"{'n=' + str(n):>12}" for n in sizes))
    for label, by_n in rows.items():
        print(f"  {label:<42}" + "".join(f"{by_n[n]:>12.2f}" for n in sizes))
    key = "is_accessible(w0, top)"
    lo, hi = min(sizes), max(sizes)
    print(f"is_accessible at n={hi} / n={lo}: {rows[key][hi] / rows[key][lo]:.2f}x")


if __name__ == "__main__":
    main()
