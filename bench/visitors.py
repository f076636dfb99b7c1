"""Per-call cost of visits on small formulas: ready classes (one native
walk) and caller subclasses (step path).

    python bench/visitors.py [--calls N] [--repeat R]
"""

from __future__ import annotations

import argparse
import time

from orvanta.core.ast import And, Constant, Forall, FunctionApp, Implies, Not, PredicateApp, Variable
from orvanta.core import substitutions as subst
from orvanta.core import visitors as vis


def formula():
    x, y = Variable(0), Variable(1)
    a = Constant("a")
    fx = FunctionApp(func="f", arity=1, args=(x,))
    p = PredicateApp(pred="P", arity=2, args=(fx, y))
    q = PredicateApp(pred="Q", arity=1, args=(a,))
    return Forall(x, Implies(And(p, Not(q)), p))


def best(fn, calls, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append(time.perf_counter() - t0)
    return min(times) * 1e9 / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    f = formula()
    y = Variable(1)
    t = FunctionApp(func="g", arity=1, args=(Constant("b"),))

    class StepSize(vis.SizeVisitor):
        pass

    size, depth, fv = vis.SizeVisitor(), vis.DepthVisitor(), vis.FreeVariableCollector()
    export, tr = vis.ExportVisitor(), vis.ASTTransformer()
    light = vis.SubstitutionTransformer({y: t})
    step = StepSize()
    cases = [
        ("SizeVisitor.visit", lambda: size.visit(f)),
        ("DepthVisitor.visit", lambda: depth.visit(f)),
        ("FreeVariableCollector.visit", lambda: fv.visit(f)),
        ("ExportVisitor.visit", lambda: export.visit(f)),
        ("ASTTransformer.visit", lambda: tr.visit(f)),
        ("light SubstitutionTransformer.visit", lambda: light.visit(f)),
        ("capture SubstitutionTransformer.visit", lambda: subst.SubstitutionTransformer({y: t}).visit(f)),
        ("substitute_formula", lambda: subst.substitute_formula(f, {y: t})),
        ("subclass SizeVisitor.visit (step path)", lambda: step.visit(f)),
    ]
    for label, fn in cases:
        calls = args.calls // 10 if "step" in label else args.calls
        print(f"  {label:<42} {best(fn, calls, args.repeat):10.0f} ns/call")
    # A left-nested chain: every level's text holds the whole text below it, so
    # a text built level by level would grow quadratically.
    times = {}
    for n in (100_000, 400_000):
        chain = PredicateApp(pred="P", arity=0, args=())
        for _ in range(n):
            chain = And(left=chain, right=PredicateApp(pred="P", arity=0, args=()))
        times[n] = best(lambda: export.visit(chain), 1, args.repeat) / 1e6
        print(f"  {'ExportVisitor.visit, left chain of %d' % n:<42} {times[n]:10.1f} ms")
    print(f"  {'  4x the size takes':<42} {times[400_000] / times[100_000]:10.1f} x the time")


if __name__ == "__main__":
    main()
