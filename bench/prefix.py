"""Times of prefix unification and of the admissibility test.

Unification, per call, on the shapes a prefixed search meets: equal prefixes,
a variable closing against a constant after a shared stem, two variable
heads, and the enumeration of every split of k constants among k variables
(C(2k-1, k-1) unifiers). Admissibility, per call, on a chain ordering of n
symbols with a substitution binding one variable to the chain's top symbol
(admissible) and to its bottom one (a cycle). The substitution's own
operations, per call, on n bindings (words of three symbols, every other one
holding the variable that `bind` binds) and on a prefix of n symbols, every
other one a bound variable.

    python bench/prefix.py [--sizes 10,100,1000] [--seconds S]
"""

from __future__ import annotations

import argparse
import time

from orvanta.constructive.prefix import (Prefix, PrefixConstant, PrefixSubstitution, PrefixVariable,
                                         is_admissible, unify_prefixes)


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


class Tree:
    def __init__(self, order):
        self.tree_order = order


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", default="10,100,1000")
    ap.add_argument("--seconds", type=float, default=0.2)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    V1, V2 = PrefixVariable("V1"), PrefixVariable("V2")
    print("%-34s %s" % ("unify_prefixes (us/call)", "  ".join("n=%-8d" % n for n in sizes)))
    rows = {"equal prefixes": [], "stem.V1 = stem.c": [], "stem.V1.V2 = stem.c": [], "V1 = V2": []}
    for n in sizes:
        stem = [PrefixConstant("c%d" % i) for i in range(n)]
        p = Prefix(stem + [V1])
        rows["equal prefixes"].append(per_call(lambda: unify_prefixes(p, p), args.seconds))
        a, b = Prefix(stem + [V1]), Prefix(stem + [PrefixConstant("z")])
        rows["stem.V1 = stem.c"].append(per_call(lambda: unify_prefixes(a, b), args.seconds))
        a2 = Prefix(stem + [V1, V2])
        rows["stem.V1.V2 = stem.c"].append(per_call(lambda: unify_prefixes(a2, b), args.seconds))
        rows["V1 = V2"].append(per_call(lambda: unify_prefixes(Prefix((V1,)), Prefix((V2,))), args.seconds))
    for name, times in rows.items():
        print("%-34s %s" % (name, "  ".join("%-10.2f" % t for t in times)))
    for k in (4, 6, 8):
        vs = Prefix([PrefixVariable("X%d" % i) for i in range(k)])
        cs = Prefix([PrefixConstant("k%d" % i) for i in range(k)])
        count = len(unify_prefixes(vs, cs))
        t = per_call(lambda: unify_prefixes(vs, cs), args.seconds)
        print("%-34s %.1f us/call, %.2f us per unifier" % ("splits k=%d (%d unifiers)" % (k, count), t, t / count))
    print("%-34s %s" % ("is_admissible (us/call)", "  ".join("n=%-8d" % n for n in sizes)))
    ok, bad = [], []
    for n in sizes:
        chain = [PrefixConstant("c%d" % i) for i in range(n)] + [V1]
        tree = Tree({chain[i]: ({chain[i + 1]} if i + 1 < len(chain) else set()) for i in range(len(chain))})
        top, bottom = PrefixSubstitution({V1: (chain[0],)}), PrefixSubstitution({chain[0]: (V1,)})
        assert is_admissible(tree, top) and not is_admissible(tree, bottom)
        ok.append(per_call(lambda: is_admissible(tree, top), args.seconds))
        bad.append(per_call(lambda: is_admissible(tree, bottom), args.seconds))
    print("%-34s %s" % ("admissible", "  ".join("%-10.2f" % t for t in ok)))
    print("%-34s %s" % ("cycle", "  ".join("%-10.2f" % t for t in bad)))
    print("%-34s %s" % ("PrefixSubstitution (us/call)", "  ".join("n=%-8d" % n for n in sizes)))
    ops = {"bind": [], "apply": [], "copy": [], "get": [], "to_dict": []}
    for n in sizes:
        vs = [PrefixVariable("W%d" % i) for i in range(n)]
        c = PrefixConstant("c")
        s = PrefixSubstitution({v: ((c, V1, c) if i % 2 else (c, c, c)) for i, v in enumerate(vs)})
        p = Prefix([vs[i // 2] if i % 2 else c for i in range(n)])
        term = (c, V2)
        ops["bind"].append(per_call(lambda: s.bind(V1, term), args.seconds))
        ops["apply"].append(per_call(lambda: s.apply(p), args.seconds))
        ops["copy"].append(per_call(lambda: s.copy(), args.seconds))
        ops["get"].append(per_call(lambda: s.get(vs[-1]), args.seconds))
        ops["to_dict"].append(per_call(lambda: s.to_dict(), args.seconds))
    for name, times in ops.items():
        print("%-34s %s" % (name, "  ".join("%-10.2f" % t for t in times)))


if __name__ == "__main__":
    main()
