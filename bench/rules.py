"""Throughput of the clause rules on generated clause sets.

Resolution over every ordered pair of a clause set, factoring of every
clause and paramodulation over every pair with an equation, each timed for
the native rules of ``orvanta.prover.rules`` and for two straightforward
Python implementations of the same rules written here, on the same
``Clause``/``Literal`` values:

  * "python": the rules in Python over the package's native unifier
    (``unify_formulas``/``unify_terms``) and ``Clause.substitute``;
  * "pure": the rules with their own Python unifier and substitution
    (Robinson with occur check, over the nodes' fields).

Prints inferences (results returned) per second and the ratios; every
implementation must derive the same resolvents and paramodulants (factors
may differ by a renaming: which literal of a pair is unified first decides
which variable is kept, and the implementations walk a clause's literals in
different orders).

Then standardizing apart two unit clauses over one atom of arity n (every
variable renamed), native against the Python statement, and resolving them
natively, for each n of ``--apart``.

    python bench/rules.py [--clauses N] [--seed S] [--repeat R] [--apart N,N...]
"""

from __future__ import annotations

import argparse
import gc
import random
import time

from orvanta.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from orvanta.core.substitutions import UnificationError, unify_formulas, unify_terms
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.rules import factor_clause, paramodulate, resolve_clauses, standardize_clause_variables

FUNCS = [("f", 1), ("g", 2)]
PREDS = [("P", 1), ("Q", 2), ("R", 1)]
CONSTS = [Constant(name=n) for n in "abc"]


# ---- generated problems ------------------------------------------------------------------------


def random_term(rng, depth, nvars):
    if depth == 0 or rng.random() < 0.4:
        if rng.random() < 0.5:
            return Variable(id=rng.randrange(nvars))
        return rng.choice(CONSTS)
    name, arity = rng.choice(FUNCS)
    return FunctionApp(func=name, arity=arity, args=tuple(random_term(rng, depth - 1, nvars) for _ in range(arity)))


def random_literal(rng, nvars, equality):
    if equality and rng.random() < 0.3:
        atom = Equality(left=random_term(rng, 2, nvars), right=random_term(rng, 2, nvars))
    else:
        name, arity = rng.choice(PREDS)
        atom = PredicateApp(pred=name, arity=arity, args=tuple(random_term(rng, 2, nvars) for _ in range(arity)))
    return Literal(atom, rng.random() < 0.5)


def random_clause(rng, equality):
    return Clause(frozenset(random_literal(rng, 3, equality) for _ in range(rng.randint(1, 4))))


# ---- the rules in plain Python ------------------------------------------------------------------


def py_standardize(c1, c2):
    v1, v2 = c1.free_variables(), c2.free_variables()
    if not v1 or not v2:
        return c1, c2, {}
    offset = max(max(v.id for v in v1), max(v.id for v in v2)) + 1
    renaming = {v: Variable(id=v.id + offset, sort=v.sort, kind=v.kind) for v in v2}
    return c1, c2.substitute(renaming), renaming


def py_resolve(c1, c2):
    a, b, _ = py_standardize(c1, c2)
    results, seen = [], set()
    for l1 in a.literals:
        for l2 in b.literals:
            if l1.positive == l2.positive:
                continue
            try:
                mgu = unify_formulas(l1.atom, l2.atom)
                rest = {l for l in a.literals if l != l1} | {l for l in b.literals if l != l2}
                resolvent = Clause(frozenset(rest)).substitute(mgu)
                if resolvent not in seen:
                    seen.add(resolvent)
                    results.append((resolvent, mgu, (l1, l2)))
            except UnificationError:
                continue
    return results


def py_factor(c):
    lits = list(c.literals)
    results, seen = [], set()
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            l1, l2 = lits[i], lits[j]
            if l1.positive != l2.positive:
                continue
            try:
                mgu = unify_formulas(l1.atom, l2.atom)
                factor = c.substitute(mgu)
                if len(factor.literals) < len(c.literals) and factor not in seen:
                    seen.add(factor)
                    results.append((factor, mgu))
            except UnificationError:
                continue
    return results


def py_subterms(t):
    out = [t]
    if isinstance(t, FunctionApp):
        for a in t.args:
            out.extend(py_subterms(a))
    return out


def py_atom_subterms(atom):
    if isinstance(atom, PredicateApp):
        return [s for a in atom.args for s in py_subterms(a)]
    if isinstance(atom, Equality):
        return py_subterms(atom.left) + py_subterms(atom.right)
    return []


def py_replace(t, target, repl):
    out = [repl] if t == target else []
    if isinstance(t, FunctionApp):
        for i, a in enumerate(t.args):
            for new in py_replace(a, target, repl):
                args = list(t.args)
                args[i] = new
                out.append(FunctionApp(func=t.func, arity=t.arity, args=tuple(args), return_sort=t.return_sort))
    return out


def py_replace_atom(atom, target, repl):
    out = []
    if isinstance(atom, PredicateApp):
        for i, a in enumerate(atom.args):
            for new in py_replace(a, target, repl):
                args = list(atom.args)
                args[i] = new
                out.append(PredicateApp(pred=atom.pred, arity=atom.arity, args=tuple(args)))
    elif isinstance(atom, Equality):
        out += [Equality(left=n, right=atom.right) for n in py_replace(atom.left, target, repl)]
        out += [Equality(left=atom.left, right=n) for n in py_replace(atom.right, target, repl)]
    return out


def py_paramodulate(c1, c2):
    results, seen = [], set()

    def ordered(cla, clb):
        cla_std, clb_std, _ = py_standardize(cla, clb)
        for l_eq in cla_std.literals:
            if not (l_eq.positive and isinstance(l_eq.atom, Equality)):
                continue
            t1, t2 = l_eq.atom.left, l_eq.atom.right
            for lhs, rhs in ((t1, t2), (t2, t1)):
                for l_target in clb_std.literals:
                    for s in py_atom_subterms(l_target.atom):
                        if isinstance(s, Variable):
                            continue
                        try:
                            mgu = unify_terms(s, lhs)
                            for new_atom in py_replace_atom(l_target.atom, s, rhs):
                                new_lit = Literal(atom=new_atom, positive=l_target.positive)
                                lits = {l for l in cla_std.literals if l != l_eq}
                                lits |= {l for l in clb_std.literals if l != l_target}
                                lits.add(new_lit)
                                p = Clause(frozenset(lits)).substitute(mgu)
                                if p not in seen:
                                    seen.add(p)
                                    results.append((p, mgu))
                        except UnificationError:
                            continue

    ordered(c1, c2)
    ordered(c2, c1)
    return results


# ---- the rules with their own unifier and substitution --------------------------------------


def pure_subst(t, s):
    if isinstance(t, Variable):
        return s.get(t, t)
    if isinstance(t, FunctionApp):
        return FunctionApp(func=t.func, arity=t.arity, args=tuple(pure_subst(a, s) for a in t.args),
                           return_sort=t.return_sort)
    return t


def pure_subst_atom(atom, s):
    if isinstance(atom, Equality):
        return Equality(left=pure_subst(atom.left, s), right=pure_subst(atom.right, s))
    return PredicateApp(pred=atom.pred, arity=atom.arity, args=tuple(pure_subst(a, s) for a in atom.args))


def pure_subst_clause(lits, s):
    if not s:
        return Clause(frozenset(lits))
    return Clause(frozenset(Literal(pure_subst_atom(l.atom, s), l.positive) for l in lits))


def _walk(t, s):
    while isinstance(t, Variable) and t in s:
        t = s[t]
    return t


def _occurs(v, t, s):
    stack = [t]
    while stack:
        u = _walk(stack.pop(), s)
        if u == v:
            return True
        if isinstance(u, FunctionApp):
            stack.extend(u.args)
    return False


def pure_unify_pairs(pairs):
    """Robinson's algorithm; the idempotent unifier, or None."""
    s = {}
    while pairs:
        a, b = pairs.pop()
        a, b = _walk(a, s), _walk(b, s)
        if a == b:
            continue
        if isinstance(a, Variable):
            if _occurs(a, b, s):
                return None
            s[a] = b
        elif isinstance(b, Variable):
            if _occurs(b, a, s):
                return None
            s[b] = a
        elif isinstance(a, FunctionApp) and isinstance(b, FunctionApp):
            if a.func != b.func or a.arity != b.arity:
                return None
            pairs.extend(zip(reversed(a.args), reversed(b.args)))
        else:
            return None
    # Resolve the triangular bindings.
    out = {}
    for v in s:
        t, prev = s[v], None
        while t != prev:
            prev, t = t, pure_subst(t, s)
        out[v] = t
    return out


def pure_unify_atoms(p, q):
    if isinstance(p, Equality) and isinstance(q, Equality):
        return pure_unify_pairs([(p.right, q.right), (p.left, q.left)])
    if isinstance(p, PredicateApp) and isinstance(q, PredicateApp):
        if p.pred != q.pred or p.arity != q.arity:
            return None
        return pure_unify_pairs(list(zip(reversed(p.args), reversed(q.args))))
    return None


def pure_standardize(c1, c2):
    v1, v2 = c1.free_variables(), c2.free_variables()
    if not v1 or not v2:
        return c1, c2
    offset = max(max(v.id for v in v1), max(v.id for v in v2)) + 1
    renaming = {v: Variable(id=v.id + offset, sort=v.sort, kind=v.kind) for v in v2}
    return c1, pure_subst_clause(c2.literals, renaming)


def pure_resolve(c1, c2):
    a, b = pure_standardize(c1, c2)
    results, seen = [], set()
    for l1 in a.literals:
        for l2 in b.literals:
            if l1.positive == l2.positive:
                continue
            mgu = pure_unify_atoms(l1.atom, l2.atom)
            if mgu is None:
                continue
            resolvent = pure_subst_clause((a.literals - {l1}) | (b.literals - {l2}), mgu)
            if resolvent not in seen:
                seen.add(resolvent)
                results.append((resolvent, mgu, (l1, l2)))
    return results


def pure_factor(c):
    lits = list(c.literals)
    results, seen = [], set()
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            if lits[i].positive != lits[j].positive:
                continue
            mgu = pure_unify_atoms(lits[i].atom, lits[j].atom)
            if mgu is None:
                continue
            factor = pure_subst_clause(lits, mgu)
            if len(factor.literals) < len(lits) and factor not in seen:
                seen.add(factor)
                results.append((factor, mgu))
    return results


def pure_paramodulate(c1, c2):
    results, seen = [], set()
    for cla, clb in ((c1, c2), (c2, c1)):
        cla, clb = pure_standardize(cla, clb)
        for l_eq in cla.literals:
            if not (l_eq.positive and isinstance(l_eq.atom, Equality)):
                continue
            for lhs, rhs in ((l_eq.atom.left, l_eq.atom.right), (l_eq.atom.right, l_eq.atom.left)):
                for l_target in clb.literals:
                    for s in py_atom_subterms(l_target.atom):
                        if isinstance(s, Variable):
                            continue
                        mgu = pure_unify_pairs([(s, lhs)])
                        if mgu is None:
                            continue
                        rest = (cla.literals - {l_eq}) | (clb.literals - {l_target})
                        for new_atom in py_replace_atom(l_target.atom, s, rhs):
                            p = pure_subst_clause(rest | {Literal(new_atom, l_target.positive)}, mgu)
                            if p not in seen:
                                seen.add(p)
                                results.append((p, mgu))
    return results


# ---- timing ---------------------------------------------------------------------------------


def run(label, calls, native, python, pure, repeat):
    def timed(fn):
        best, out = None, None
        for _ in range(repeat):
            gc.collect()
            t0 = time.perf_counter()
            res = [fn(*args) for args in calls]
            dt = time.perf_counter() - t0
            if best is None or dt < best:
                best, out = dt, res
        return best, out

    tn, rn = timed(native)
    tp, rp = timed(python)
    tq, rq = timed(pure)
    n_inf = sum(len(r) for r in rn)
    same = True
    if label != "factoring":  # a factor's variables depend on the order a pair is taken in
        same = all({x[0] for x in a} == {x[0] for x in b} == {x[0] for x in c} for a, b, c in zip(rn, rp, rq))
    print(f"{label:<15} {len(calls):>6} calls {n_inf:>6} inferences   native {n_inf / tn:>9,.0f}/s   "
          f"python {n_inf / tp:>8,.0f}/s ({tp / tn:4.1f}x)   pure {n_inf / tq:>8,.0f}/s ({tq / tn:4.1f}x)"
          f"{'' if same else '   RESULTS DIFFER'}")


def run_apart(n, repeat):
    vs = tuple(Variable(id=i) for i in range(n))
    c1 = Clause(frozenset([Literal(PredicateApp(pred="P", arity=n, args=vs), True)]))
    c2 = Clause(frozenset([Literal(PredicateApp(pred="P", arity=n, args=vs), False)]))

    def timed(fn):
        best, out = None, None
        for _ in range(repeat):
            gc.collect()
            t0 = time.perf_counter()
            res = fn(c1, c2)
            dt = time.perf_counter() - t0
            if best is None or dt < best:
                best, out = dt, res
        return best, out

    tn, rn = timed(standardize_clause_variables)
    tp, rp = timed(py_standardize)
    same = rn[1] == rp[1] and rn[2] == rp[2]
    print(f"standardize apart, arity {n:>7,}   native {tn:7.3f} s   python {tp:7.3f} s ({tp / tn:4.1f}x)"
          f"{'' if same else '   RESULTS DIFFER'}")
    # Resolving them unifies n variables with n others: linear too.
    tr, rr = timed(resolve_clauses)
    print(f"resolve the two,  arity {n:>7,}   native {tr:7.3f} s   ({len(rr)} resolvent)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clauses", type=int, default=60)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--apart", default="50000,200000", help="arities for standardizing apart (comma-separated)")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    plain = [random_clause(rng, False) for _ in range(args.clauses)]
    eq = [random_clause(rng, True) for _ in range(args.clauses)]
    eq_pairs = [(a, b) for a in eq for b in eq
                if any(l.positive and isinstance(l.atom, Equality) for l in a.literals | b.literals)]
    print(f"{args.clauses} clauses per set, seed {args.seed}, best of {args.repeat}")
    run("resolution", [(a, b) for a in plain for b in plain], resolve_clauses, py_resolve, pure_resolve, args.repeat)
    run("factoring", [(c,) for c in plain + eq] * 20, factor_clause, py_factor, pure_factor, args.repeat)
    run("paramodulation", eq_pairs, paramodulate, py_paramodulate, pure_paramodulate, args.repeat)
    for n in (int(v) for v in args.apart.split(",") if v):
        run_apart(n, args.repeat)


if __name__ == "__main__":
    main()
