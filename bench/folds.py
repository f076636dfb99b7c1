"""Times of the folds over formulas and the walks over proof trees, on
shapes that stress them: a formula of 40 levels in which every level uses
the one below twice (a DAG whose unfolded tree has 2**40 leaves), chains of
10**6 connectives, and trees of Python tableau nodes and LJT derivations.

  * normalize_formula and the formula weight (the folds over connectives),
  * an LJT proof of F -> G for two equal but distinct deep formulas (the
    formula table numbers both: the second one is found by structure),
  * the depth, size, dictionary and text of a tableau tree of Python nodes
    (wide and deep), and the dictionary of an LJT derivation.

Each line is the best of --repeat runs, in milliseconds.

    python bench/folds.py [--chain 1000000] [--repeat 3]
"""

from __future__ import annotations

import argparse
import sys
import time

from orvanta.constructive.common import _formula_weight, normalize_formula
from orvanta.constructive.ljt import prove_ljt
from orvanta.constructive.tableau import TableauNode, TableauProofTree
from orvanta.core.ast import And, Iff, Implies, Not, Or, PredicateApp


def atom(name):
    return PredicateApp(pred=name, arity=0, args=())


P, Q = atom("P"), atom("Q")


def dag(levels: int):
    """Each level is a connective whose operands are both the level below."""
    kinds = (And, Or, Implies, Iff)
    f = P
    for i in range(levels):
        f = Not(f) if i % 5 == 4 else kinds[i % 5 % 4](f, f)
    return f


def not_chain(n: int):
    f = P
    for _ in range(n):
        f = Not(f)
    return f


def mixed_chain(n: int):
    """Implications, conjunctions and disjunctions, each with an atom beside
    the rest of the chain."""
    f = P
    for i in range(n):
        f = (Implies(Q, f), And(f, Q), Or(Q, f))[i % 3]
    return f


def wide_tree(fanout: int, levels: int):
    root = TableauNode(0, rule="r")
    layer = [root]
    for _ in range(levels):
        nxt = []
        for node in layer:
            for _ in range(fanout):
                c = TableauNode(1, rule="c")
                node.children.append(c)
                nxt.append(c)
        layer = nxt
    return TableauProofTree(root)


def deep_tree(n: int):
    root = TableauNode(0, rule="r")
    node = root
    for _ in range(n):
        c = TableauNode(1, rule="c")
        node.children.append(c)
        node = c
    return TableauProofTree(root)


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times) * 1e3


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--chain", type=int, default=10**6)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    sys.setrecursionlimit(10**4)
    n = args.chain
    d40, nots, mixed = dag(40), not_chain(n), mixed_chain(n)
    rows = [
        ("normalize_formula, DAG of 40 levels", lambda: normalize_formula(d40)),
        ("formula weight, DAG of 40 levels", lambda: _formula_weight(d40)),
        ("normalize_formula, %d negations" % n, lambda: normalize_formula(nots)),
        ("formula weight, %d negations" % n, lambda: _formula_weight(nots)),
        ("normalize_formula, mixed chain of %d" % n, lambda: normalize_formula(mixed)),
        ("formula weight, mixed chain of %d" % n, lambda: _formula_weight(mixed)),
    ]
    m = n // 10
    f, g = mixed_chain(m), mixed_chain(m)
    rows.append(("LJT proof of F -> G, F and G equal chains of %d" % m, lambda: prove_ljt(Implies(f, g))))
    steps = [atom("P0")] + [Implies(atom("P%d" % i), atom("P%d" % (i + 1))) for i in range(2000)]
    proof = prove_ljt(atom("P2000"), steps)
    rows.append(("LJT derivation to_dict (%d nodes)" % proof.size, proof.to_dict))
    wide, deep = wide_tree(4, 9), deep_tree(m)
    for name, tree in (("wide tableau tree (%d nodes)" % wide.get_size(), wide),
                       ("deep tableau tree (%d nodes)" % (m + 1), deep)):
        rows.append((name + ": depth", tree.get_depth))
        rows.append((name + ": size", tree.get_size))
        rows.append((name + ": to_dict", tree.to_dict))
    rows.append(("wide tableau tree: to_string", wide.to_string))
    for name, fn in rows:
        print("%-60s %10.3f ms" % (name, best(fn, args.repeat)), flush=True)


if __name__ == "__main__":
    main()
