#!/usr/bin/env python3
"""Formula trees, vertical paths and prefix unification on the ILTP SYJ2
problems, against a straightforward pure-Python implementation.

For every problem and multiplicity 1 to 3 (``--mults``):

  * tree: ``FormulaTree(target=..., premises=..., multiplicity=m)``;
  * paths: ``get_paths()`` on that tree, when its path count is at most
    ``--max-paths`` (the count is taken first, from the tree);
  * unify: ``unify_prefixes`` on the prefixes of every complementary pair
    of leaves (same atom, polarity 1 and 0) of the tree, up to
    ``--max-pairs`` pairs.

The reference builds the same trees, paths and unifier lists with plain
Python classes and recursion (run on a thread with a large stack), and every
result is compared with the native one. Printed: per family the times of both
and their ratio, then the totals, the overall ratios and the largest path
counts met.

    python3 bench/matrix.py [FILE] [--mults 1,2,3] [--max-paths 200000] [--max-pairs 2000] [--only 'SYJ201*']
"""

from __future__ import annotations

import argparse
import fnmatch
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, str(Path(__file__).resolve().parent))
from iltp import DEFAULT_FILE, build_formula, load_problems  # noqa: E402

from orvanta.constructive.common import _is_atomic, _is_falsum, _is_verum, normalize_formula  # noqa: E402
from orvanta.constructive.matrix import FormulaTree  # noqa: E402
from orvanta.core.ast import And, Implies, Or  # noqa: E402

try:
    from orvanta.constructive.prefix import unify_prefixes
except ImportError:  # the prefix module is not there yet
    unify_prefixes = None


# ---- the reference ------------------------------------------------------------------


@dataclass(frozen=True)
class RSym:
    name: str
    var: bool


@dataclass(frozen=True)
class RPrefix:
    symbols: Tuple[RSym, ...] = ()

    def append(self, s):
        return RPrefix(self.symbols + (s,))


@dataclass(eq=False)
class RPos:
    id: int
    formula: object
    polarity: int
    pos_type: str
    prefix: RPrefix
    parent: Optional["RPos"] = None
    children: tuple = ()
    symbol: Optional[RSym] = None


class RTree:
    def __init__(self, target, premises=None, multiplicity=1):
        self.target = normalize_formula(target)
        self.premises = tuple(normalize_formula(p) for p in premises or ())
        self.multiplicity = multiplicity if multiplicity > 1 else 1
        self.positions: List[RPos] = []
        self.leaves: List[RPos] = []
        self.tree_order: Dict[RSym, set] = {}
        self._counter = self._const_counter = self._var_counter = 0
        c0 = RSym("c0", False)
        self.tree_order[c0] = set()
        init = RPrefix((c0,))
        if self.premises:
            tops = [self._decompose(p, 1, init, None) for p in self.premises]
            tops.append(self._decompose(self.target, 0, init, None))
            self._counter += 1
            self.root = RPos(self._counter, self.target, 0, "BETA", init, None, tuple(tops))
            self.positions.append(self.root)
        else:
            self.root = self._decompose(self.target, 0, init, None)

    def _new(self, var, prefix):
        if var:
            self._var_counter += 1
            s = RSym(f"V{self._var_counter}", True)
        else:
            self._const_counter += 1
            s = RSym(f"c{self._const_counter}", False)
        self.tree_order.setdefault(s, set())
        if prefix.symbols:
            self.tree_order.setdefault(prefix.symbols[-1], set()).add(s)
        return s, prefix.append(s)

    def _decompose(self, f, pol, prefix, parent):
        self._counter += 1
        pid = self._counter
        if _is_atomic(f):
            if pol == 1 and not _is_falsum(f) and not _is_verum(f):
                s, p = self._new(True, prefix)
                pos = RPos(pid, f, pol, "ATOM", p, parent, (), s)
            else:
                pos = RPos(pid, f, pol, "ATOM", prefix, parent)
            self.positions.append(pos)
            self.leaves.append(pos)
            return pos
        if isinstance(f, (And, Or)):
            alpha = isinstance(f, And) == (pol == 0)
            pos = RPos(pid, f, pol, "ALPHA" if alpha else "BETA", prefix, parent)
            cp = 0 if pol == 0 else 1
            pos.children = (self._decompose(f.left, cp, prefix, pos), self._decompose(f.right, cp, prefix, pos))
        elif isinstance(f, Implies) and pol == 0:
            s, p = self._new(False, prefix)
            pos = RPos(pid, f, pol, "PSI", p, parent, (), s)
            pos.children = (self._decompose(f.left, 1, p, pos), self._decompose(f.right, 0, p, pos))
        elif isinstance(f, Implies):
            pos = RPos(pid, f, pol, "PHI", prefix, parent)
            kids = []
            for _ in range(self.multiplicity):
                _, p = self._new(True, prefix)
                kids.append(self._decompose(f.left, 0, p, pos))
                kids.append(self._decompose(f.right, 1, p, pos))
            pos.children = tuple(kids)
        else:
            pos = RPos(pid, f, pol, "ATOM", prefix, parent)
            self.positions.append(pos)
            self.leaves.append(pos)
            return pos
        self.positions.append(pos)
        return pos

    def get_paths(self):
        def collect(pos):
            if pos.pos_type == "ATOM":
                return [[pos]]
            if pos.pos_type == "ALPHA":
                out = [p for c in pos.children for p in collect(c)]
                return out or [[]]
            if pos.pos_type in ("BETA", "PSI"):
                lists = [collect(c) for c in pos.children]
                if not lists:
                    return [[]]
                run = lists[0]
                for more in lists[1:]:
                    run = [a + b for a in run for b in more]
                return run
            if pos.pos_type == "PHI":
                pairs = [pos.children[i:i + 2] for i in range(0, len(pos.children) - 1, 2)]
                if not pairs:
                    return [[]]
                run = [[]]
                for left, right in pairs:
                    branch = collect(left) + collect(right)
                    run = [a + b for a in run for b in branch]
                return run
            return [[]]

        return collect(self.root)


def ref_unify(w1, w2):
    """The depth-first enumeration of prefix unifiers over plain tuples:
    substitutions are dicts name-symbol -> tuple, in binding order."""

    def apply(subst, word):
        out = []
        for s in word:
            if s.var and s in subst:
                out.extend(subst[s])
            else:
                out.append(s)
        return tuple(out)

    def bind(subst, var, term):
        new = {k: tuple(x for s in w for x in (term if s == var else (s,))) for k, w in subst.items()}
        new[var] = term
        return new

    def go(a, b, subst):
        while a and b and a[0] == b[0]:
            a, b = a[1:], b[1:]
        if not a and not b:
            return [subst]
        if not a or not b:
            rest = b if not a else a
            first = rest[0]
            if not first.var:
                return []
            if first in subst:
                word = subst[first] + rest[1:]
                return go((), word, subst) if not a else go(word, (), subst)
            s2 = bind(subst, first, ())
            word = apply(s2, rest[1:])
            return go((), word, s2) if not a else go(word, (), s2)
        if not a[0].var and not b[0].var:
            return []
        out = []
        if a[0].var:
            v = a[0]
            if v in subst:
                return go(subst[v] + a[1:], b, subst)
            s2 = bind(subst, v, ())
            out += go(apply(s2, a[1:]), b, s2)
            for k in range(1, len(b) + 1):
                if v in b[:k]:
                    continue
                s2 = bind(subst, v, b[:k])
                out += go(apply(s2, a[1:]), apply(s2, b[k:]), s2)
            return out
        v = b[0]
        if v in subst:
            return go(a, subst[v] + b[1:], subst)
        s2 = bind(subst, v, ())
        out += go(a, apply(s2, b[1:]), s2)
        for k in range(1, len(a) + 1):
            if v in a[:k]:
                continue
            s2 = bind(subst, v, a[:k])
            out += go(apply(s2, a[k:]), apply(s2, b[1:]), s2)
        return out

    return go(w1, w2, {})


# ---- measuring ------------------------------------------------------------------------


def path_count(tree) -> int:
    """The number of vertical paths, from the types and children (no listing)."""
    memo: Dict[int, int] = {}
    order, stack = [], [tree.root]
    while stack:
        p = stack.pop()
        order.append(p)
        if str(p.pos_type.value if hasattr(p.pos_type, "value") else p.pos_type) != "ATOM":
            stack.extend(p.children)
    for p in reversed(order):
        t = p.pos_type.value if hasattr(p.pos_type, "value") else p.pos_type
        kids = [memo[id(c)] for c in p.children]
        if t == "ATOM":
            n = 1
        elif t == "ALPHA":
            n = sum(kids) or 1
        elif t in ("BETA", "PSI"):
            n = 1
            for k in kids:
                n *= k
        else:  # PHI
            n = 1
            for i in range(0, len(kids) - 1, 2):
                n *= kids[i] + kids[i + 1]
        memo[id(p)] = n
    return memo[id(tree.root)]


def pos_key(p):
    return (p.id, p.polarity, str(p.pos_type.value if hasattr(p.pos_type, "value") else p.pos_type),
            tuple(s.name for s in p.prefix.symbols))


@dataclass
class Totals:
    native: Dict[str, float] = field(default_factory=lambda: {"tree": 0.0, "paths": 0.0, "unify": 0.0})
    ref: Dict[str, float] = field(default_factory=lambda: {"tree": 0.0, "paths": 0.0, "unify": 0.0})
    counts: Dict[str, int] = field(default_factory=lambda: {"tree": 0, "paths": 0, "unify": 0})

    def add(self, other):
        for k in self.native:
            self.native[k] += other.native[k]
            self.ref[k] += other.ref[k]
            self.counts[k] += other.counts[k]


def timed(fn):
    start = time.perf_counter()
    r = fn()
    return r, time.perf_counter() - start


def measure(problem, mults, max_paths, max_pairs, biggest, skipped) -> Totals:
    tot = Totals()
    target = build_formula(problem["conjecture"])
    premises = [build_formula(p) for p in problem["premises"]]
    for m in mults:
        try:
            tree, tn = timed(lambda: FormulaTree(target=target, premises=premises, multiplicity=m))
        except MemoryError as e:
            skipped.append(f"{problem['name']} m={m}: {e}")
            continue
        ref, tr = timed(lambda: RTree(target, premises, m))
        assert [pos_key(p) for p in tree.positions] == [pos_key(p) for p in ref.positions], problem["name"]
        tot.native["tree"] += tn
        tot.ref["tree"] += tr
        tot.counts["tree"] += 1
        n = path_count(tree)
        biggest.append((n, problem["name"], m))
        if n <= max_paths:
            paths, pn = timed(tree.get_paths)
            rpaths, pr = timed(ref.get_paths)
            assert [[p.id for p in path] for path in paths] == [[p.id for p in path] for path in rpaths]
            tot.native["paths"] += pn
            tot.ref["paths"] += pr
            tot.counts["paths"] += 1
        if unify_prefixes is not None:
            pos = [p for p in tree.leaves if p.polarity == 1]
            neg = [p for p in tree.leaves if p.polarity == 0]
            pairs = [(a, b) for a in pos for b in neg if a.formula == b.formula][:max_pairs]
            if pairs:
                res, un = timed(lambda: [unify_prefixes(a.prefix, b.prefix) for a, b in pairs])
                by_id = {p.id: p for p in ref.leaves}
                rpairs = [(by_id[a.id].prefix.symbols, by_id[b.id].prefix.symbols) for a, b in pairs]
                rres, ur = timed(lambda: [ref_unify(x, y) for x, y in rpairs])
                assert [[s.to_dict() for s in r] for r in res] == [
                    [{k.name: ".".join(x.name for x in w) for k, w in s.items()} for s in r] for r in rres]
                tot.native["unify"] += un
                tot.ref["unify"] += ur
                tot.counts["unify"] += len(pairs)
    return tot


def ratio(r, n):
    return f"{r / n:6.1f}x" if n > 0 else "     -"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FILE))
    ap.add_argument("--mults", default="1,2,3")
    ap.add_argument("--max-paths", type=int, default=200_000)
    ap.add_argument("--max-pairs", type=int, default=2000)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    mults = [int(x) for x in args.mults.split(",")]
    problems = load_problems(Path(args.file))
    if args.only:
        pats = args.only.split(",")
        problems = [p for p in problems if any(fnmatch.fnmatch(p["name"], pat) for pat in pats)]
    families: Dict[str, Totals] = {}
    biggest: List[tuple] = []
    skipped: List[str] = []

    def run():
        for prob in problems:
            fam = prob["name"].split("+")[0]
            families.setdefault(fam, Totals()).add(measure(prob, mults, args.max_paths, args.max_pairs, biggest,
                                                           skipped))

    sys.setrecursionlimit(1_000_000)
    threading.stack_size(1 << 29)
    t = threading.Thread(target=run)
    t.start()
    t.join()

    print(f"{'family':8} {'trees':>6} {'native s':>9} {'python s':>9} {'ratio':>7}   {'paths':>5} {'native s':>9}"
          f" {'python s':>9} {'ratio':>7}   {'pairs':>6} {'native s':>9} {'python s':>9} {'ratio':>7}")
    total = Totals()
    for fam, tt in sorted(families.items()):
        total.add(tt)
        print(f"{fam:8} {tt.counts['tree']:6} {tt.native['tree']:9.3f} {tt.ref['tree']:9.3f} "
              f"{ratio(tt.ref['tree'], tt.native['tree'])}   {tt.counts['paths']:5} {tt.native['paths']:9.3f} "
              f"{tt.ref['paths']:9.3f} {ratio(tt.ref['paths'], tt.native['paths'])}   {tt.counts['unify']:6} "
              f"{tt.native['unify']:9.3f} {tt.ref['unify']:9.3f} {ratio(tt.ref['unify'], tt.native['unify'])}")
    print()
    for k, what in (("tree", "tree construction"), ("paths", "path listing"), ("unify", "prefix unification")):
        print(f"{what:20}: native {total.native[k]:8.3f} s, python {total.ref[k]:8.3f} s, "
              f"ratio {ratio(total.ref[k], total.native[k]).strip()} ({total.counts[k]} runs)")
    biggest.sort(reverse=True)
    print("largest path counts:", ", ".join(f"{len(str(n))}-digit ({name} m={m})" if n > 10**300 else f"{float(n):.3g} ({name} m={m})" if n > 10**6 else f"{n} ({name} m={m})"
                                            for n, name, m in biggest[:5]))
    listed = [b for b in biggest if b[0] <= args.max_paths]
    if listed:
        print("largest listed:", ", ".join(f"{n} ({name} m={m})" for n, name, m in listed[:3]))
    if skipped:
        print(f"{len(skipped)} trees refused for memory, e.g. {skipped[0]}")


if __name__ == "__main__":
    main()
