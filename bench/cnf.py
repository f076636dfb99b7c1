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
pipeline below (a straightforward recursive statement of the same seven
steps, using the package's nodes, substitution and clause values), and the
clause counts are checked to agree. Printed: clauses per second of each and
the ratio.

    python bench/cnf.py [--seed S] [--scale K]
"""

from __future__ import annotations

import argparse
import gc
import itertools
import random
import time

from orvanta.core.ast import (
    And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
    bound_variables, free_variables,
)
from orvanta.core.substitutions import substitute_formula
from orvanta.prover.clausifier import Clause, Literal, reset_skolem_counters, to_cnf

# ---- the baseline ----------------------------------------------------------------------

_ATOMS = (PredicateApp, Equality)


class Baseline:
    def __init__(self):
        self.constants = itertools.count()
        self.functions = itertools.count()

    def elim(self, f):
        if isinstance(f, _ATOMS):
            return f
        if isinstance(f, Not):
            return Not(operand=self.elim(f.operand))
        if isinstance(f, Implies):
            return Or(left=Not(operand=self.elim(f.left)), right=self.elim(f.right))
        if isinstance(f, Iff):
            a, b = self.elim(f.left), self.elim(f.right)
            return And(left=Or(left=Not(operand=a), right=b), right=Or(left=Not(operand=b), right=a))
        if isinstance(f, And):
            return And(left=self.elim(f.left), right=self.elim(f.right))
        if isinstance(f, Or):
            return Or(left=self.elim(f.left), right=self.elim(f.right))
        if isinstance(f, Forall):
            return Forall(variable=f.variable, body=self.elim(f.body))
        if isinstance(f, Exists):
            return Exists(variable=f.variable, body=self.elim(f.body))
        raise ValueError(f"Unsupported formula node: {type(f)}")

    def nnf(self, f):
        if isinstance(f, _ATOMS):
            return f
        if isinstance(f, Not):
            op = f.operand
            if isinstance(op, Not):
                return self.nnf(op.operand)
            if isinstance(op, And):
                return Or(left=self.nnf(Not(op.left)), right=self.nnf(Not(op.right)))
            if isinstance(op, Or):
                return And(left=self.nnf(Not(op.left)), right=self.nnf(Not(op.right)))
            if isinstance(op, Forall):
                return Exists(variable=op.variable, body=self.nnf(Not(op.body)))
            if isinstance(op, Exists):
                return Forall(variable=op.variable, body=self.nnf(Not(op.body)))
            if isinstance(op, (Implies, Iff)):
                return self.nnf(Not(self.elim(op)))
            return f
        if isinstance(f, And):
            return And(left=self.nnf(f.left), right=self.nnf(f.right))
        if isinstance(f, Or):
            return Or(left=self.nnf(f.left), right=self.nnf(f.right))
        if isinstance(f, Forall):
            return Forall(variable=f.variable, body=self.nnf(f.body))
        if isinstance(f, Exists):
            return Exists(variable=f.variable, body=self.nnf(f.body))
        return self.nnf(self.elim(f))

    def standardize(self, formula):
        all_vars = free_variables(formula) | bound_variables(formula)
        counter = itertools.count(max((v.id for v in all_vars), default=0) + 1)

        def std(f, env):
            if isinstance(f, _ATOMS):
                return substitute_formula(f, env) if env else f
            if isinstance(f, Not):
                return Not(operand=std(f.operand, env))
            if isinstance(f, And):
                return And(left=std(f.left, env), right=std(f.right, env))
            if isinstance(f, Or):
                return Or(left=std(f.left, env), right=std(f.right, env))
            cls = Forall if isinstance(f, Forall) else Exists
            v = f.variable
            new_var = Variable(id=next(counter), sort=v.sort, kind=v.kind)
            new_env = dict(env)
            new_env[v] = new_var
            return cls(variable=new_var, body=std(f.body, new_env))

        return std(formula, {})

    def skolemize(self, formula, outer):
        def sk(f, universals):
            if isinstance(f, _ATOMS):
                return f
            if isinstance(f, Not):
                return Not(operand=sk(f.operand, universals))
            if isinstance(f, And):
                return And(left=sk(f.left, universals), right=sk(f.right, universals))
            if isinstance(f, Or):
                return Or(left=sk(f.left, universals), right=sk(f.right, universals))
            if isinstance(f, Forall):
                return Forall(variable=f.variable, body=sk(f.body, universals + [f.variable]))
            var = f.variable
            if not universals:
                term = Constant(name=f"sk_c{next(self.constants)}", sort=var.sort)
            else:
                term = FunctionApp(func=f"sk_f{next(self.functions)}", arity=len(universals),
                                   args=tuple(universals), return_sort=var.sort)
            return sk(substitute_formula(f.body, {var: term}), universals)

        return sk(formula, list(outer))

    def drop(self, f):
        if isinstance(f, Forall):
            return self.drop(f.body)
        if isinstance(f, _ATOMS):
            return f
        if isinstance(f, Not):
            return Not(operand=self.drop(f.operand))
        if isinstance(f, And):
            return And(left=self.drop(f.left), right=self.drop(f.right))
        return Or(left=self.drop(f.left), right=self.drop(f.right))

    def distribute(self, f):
        if isinstance(f, (_ATOMS, Not)):
            return f
        if isinstance(f, And):
            return And(left=self.distribute(f.left), right=self.distribute(f.right))
        a, b = self.distribute(f.left), self.distribute(f.right)
        if isinstance(a, And):
            return self.distribute(And(left=Or(left=a.left, right=b), right=Or(left=a.right, right=b)))
        if isinstance(b, And):
            return self.distribute(And(left=Or(left=a, right=b.left), right=Or(left=a, right=b.right)))
        return Or(left=a, right=b)

    def clauses(self, f):
        conjuncts = []

        def collect_and(g):
            if isinstance(g, And):
                collect_and(g.left)
                collect_and(g.right)
            else:
                conjuncts.append(g)

        def collect_or(g, lits):
            if isinstance(g, Or):
                collect_or(g.left, lits)
                collect_or(g.right, lits)
            elif isinstance(g, Not):
                lits.add(Literal(atom=g.operand, positive=False))
            else:
                lits.add(Literal(atom=g, positive=True))

        collect_and(f)
        out = []
        for c in conjuncts:
            lits = set()
            collect_or(c, lits)
            clause = Clause(frozenset(lits))
            if not clause.is_tautology:
                out.append(clause)
        return out

    def to_cnf(self, formula):
        f3 = self.standardize(self.nnf(self.elim(formula)))
        outer = sorted(free_variables(formula), key=lambda v: v.id)
        return self.clauses(self.distribute(self.drop(self.skolemize(f3, outer))))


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
    print(f"{'workload':<34} {'native clauses/s':>18} {'baseline clauses/s':>20} {'ratio':>8}")
    for label, make in workloads:
        formulas = make(random.Random(args.seed))
        reset_skolem_counters()
        n_native, t_native = timed(to_cnf, formulas)
        n_base, t_base = timed(Baseline().to_cnf, formulas)
        assert n_native == n_base, (label, n_native, n_base)
        print(f"{label:<34} {n_native / t_native:>18,.0f} {n_base / t_base:>20,.0f} {t_base / t_native:>7.1f}x")


if __name__ == "__main__":
    main()
