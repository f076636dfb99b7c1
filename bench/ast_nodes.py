"""Node construction, hashing, comparison and queries: orvanta's native nodes
side by side with a pure-Python frozen-record baseline.

The baseline below is written here, with the same validation and caches as
the native nodes (construction checks, a hash computed once at construction,
cached free variables of applications and equalities), so the ratio measures
what the C++ core buys.

    python bench/ast_nodes.py [--formulas N] [--repeat R]
    python bench/ast_nodes.py --memory [--formulas N]

With --memory it prints instead the resident memory each side's nodes take
on the same formulas: bytes per node built, host objects included.
"""

from __future__ import annotations

import argparse
import gc
import os
import random
import sys
import time
from dataclasses import dataclass, field
from typing import Any, FrozenSet, Tuple

from orvanta.core import ast as native


# ---- the pure-Python baseline -------------------------------------------------

class BaselineError(Exception):
    pass


@dataclass(frozen=True)
class Term:
    sort: Any = field(default="Ind", kw_only=True)


@dataclass(frozen=True)
class Formula:
    pass


@dataclass(frozen=True, slots=True)
class Variable(Term):
    id: int
    kind: str = "INDIVIDUAL"

    def __post_init__(self):
        if self.id < 0:
            raise BaselineError(f"Variable ID must be non-negative, got {self.id}.")


@dataclass(frozen=True, slots=True)
class Constant(Term):
    name: str

    def __post_init__(self):
        if not self.name:
            raise BaselineError("Constant name cannot be empty.")


@dataclass(frozen=True, slots=True)
class FunctionApp(Term):
    func: Any
    arity: int
    args: Tuple[Any, ...]
    return_sort: Any = "Ind"
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: FrozenSet[Any] = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        if isinstance(self.func, str) and not self.func:
            raise BaselineError("Function name cannot be empty.")
        if self.arity < 0:
            raise BaselineError(f"Function arity must be non-negative, got {self.arity}.")
        if len(self.args) != self.arity:
            raise BaselineError("arity mismatch")
        object.__setattr__(self, "sort", self.return_sort)
        object.__setattr__(self, "_hash_cache",
                           hash((FunctionApp, self.func, self.arity, self.args, self.return_sort)))
        fv = set()
        for a in self.args:
            fv |= free_variables(a)
        object.__setattr__(self, "_free_vars", frozenset(fv))

    def __hash__(self):
        return self._hash_cache


@dataclass(frozen=True, slots=True)
class PredicateApp(Formula):
    pred: Any
    arity: int
    args: Tuple[Any, ...]
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: FrozenSet[Any] = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        if isinstance(self.pred, str) and not self.pred:
            raise BaselineError("Predicate name cannot be empty.")
        if self.arity < 0:
            raise BaselineError(f"Predicate arity must be non-negative, got {self.arity}.")
        if len(self.args) != self.arity:
            raise BaselineError("arity mismatch")
        object.__setattr__(self, "_hash_cache", hash((PredicateApp, self.pred, self.arity, self.args)))
        fv = set()
        for a in self.args:
            fv |= free_variables(a)
        object.__setattr__(self, "_free_vars", frozenset(fv))

    def __hash__(self):
        return self._hash_cache


def _binary(name):
    @dataclass(frozen=True, slots=True)
    class Binary(Formula):
        left: Any
        right: Any
        _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)

        def __post_init__(self):
            object.__setattr__(self, "_hash_cache", hash((type(self), self.left, self.right)))

        def __hash__(self):
            return self._hash_cache

    Binary.__name__ = Binary.__qualname__ = name
    return Binary


And, Or, Implies, Iff = _binary("And"), _binary("Or"), _binary("Implies"), _binary("Iff")
BINARY = (And, Or, Implies, Iff)


@dataclass(frozen=True, slots=True)
class Equality(Formula):
    left: Any
    right: Any
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)
    _free_vars: FrozenSet[Any] = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash_cache", hash((Equality, self.left, self.right)))
        object.__setattr__(self, "_free_vars", frozenset(free_variables(self.left) | free_variables(self.right)))

    def __hash__(self):
        return self._hash_cache


@dataclass(frozen=True, slots=True)
class Not(Formula):
    operand: Any
    _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)

    def __post_init__(self):
        object.__setattr__(self, "_hash_cache", hash((Not, self.operand)))

    def __hash__(self):
        return self._hash_cache


def _quantifier(name):
    @dataclass(frozen=True, slots=True)
    class Quantifier(Formula):
        variable: Any
        body: Any
        _hash_cache: int = field(init=False, repr=False, compare=False, hash=False)

        def __post_init__(self):
            object.__setattr__(self, "_hash_cache", hash((type(self), self.variable, self.body)))

        def __hash__(self):
            return self._hash_cache

    Quantifier.__name__ = Quantifier.__qualname__ = name
    return Quantifier


Forall, Exists = _quantifier("Forall"), _quantifier("Exists")
QUANTIFIER = (Forall, Exists)


def free_variables(node):
    fv = getattr(node, "_free_vars", None)
    if fv is not None:
        return set(fv)
    if isinstance(node, Variable):
        return {node}
    if isinstance(node, Constant):
        return set()
    if isinstance(node, Not):
        return free_variables(node.operand)
    if isinstance(node, BINARY):
        return free_variables(node.left) | free_variables(node.right)
    if isinstance(node, QUANTIFIER):
        return free_variables(node.body) - {node.variable}
    raise BaselineError(f"Unsupported AST node type: {type(node)}")


def bound_variables(node):
    if isinstance(node, (Variable, Constant, FunctionApp, PredicateApp, Equality)):
        return set()
    if isinstance(node, Not):
        return bound_variables(node.operand)
    if isinstance(node, BINARY):
        return bound_variables(node.left) | bound_variables(node.right)
    if isinstance(node, QUANTIFIER):
        return {node.variable} | bound_variables(node.body)
    raise BaselineError(f"Unsupported AST node type: {type(node)}")


def formula_depth(f):
    if isinstance(f, (PredicateApp, Equality)):
        return 1
    if isinstance(f, Not):
        return 1 + formula_depth(f.operand)
    if isinstance(f, BINARY):
        return 1 + max(formula_depth(f.right), formula_depth(f.left))
    if isinstance(f, QUANTIFIER):
        return 1 + formula_depth(f.body)
    raise BaselineError(f"Expected Formula, got {type(f)}")


def formula_size(f):
    def term_size(t):
        if isinstance(t, (Variable, Constant)):
            return 1
        if isinstance(t, FunctionApp):
            return 1 + sum(term_size(a) for a in t.args)
        raise BaselineError(f"Expected Term, got {type(t)}")

    if isinstance(f, PredicateApp):
        return 1 + sum(term_size(a) for a in f.args)
    if isinstance(f, Equality):
        return 1 + term_size(f.left) + term_size(f.right)
    if isinstance(f, Not):
        return 1 + formula_size(f.operand)
    if isinstance(f, BINARY):
        return 1 + formula_size(f.left) + formula_size(f.right)
    if isinstance(f, QUANTIFIER):
        return 1 + term_size(f.variable) + formula_size(f.body)
    raise BaselineError(f"Expected Formula, got {type(f)}")


BASELINE = {
    "Variable": Variable, "Constant": Constant, "FunctionApp": FunctionApp,
    "PredicateApp": PredicateApp, "Equality": Equality, "Not": Not, "And": And, "Or": Or,
    "Implies": Implies, "Iff": Iff, "Forall": Forall, "Exists": Exists,
    "free_variables": free_variables, "bound_variables": bound_variables,
    "formula_depth": formula_depth, "formula_size": formula_size,
}
NATIVE = {name: getattr(native, name) for name in BASELINE}


# ---- workload -------------------------------------------------------------------

def make_recipes(count, seed):
    """Random first-order formulas of moderate size as postfix recipes, so the
    timed part is node construction itself, not the random choices."""
    rng = random.Random(seed)

    def term(depth, out):
        r = rng.random()
        if depth <= 0 or r < 0.4:
            out.append(("var", rng.randrange(6)))
        elif r < 0.6:
            out.append(("const", rng.choice("abc")))
        else:
            term(depth - 1, out)
            term(depth - 1, out)
            out.append(("fun", rng.choice("fgh")))

    def formula(depth, out):
        r = rng.random()
        if depth <= 0 or r < 0.2:
            term(2, out)
            term(2, out)
            out.append(("pred", rng.choice("PQR")))
        elif r < 0.35:
            formula(depth - 1, out)
            out.append(("Not", None))
        elif r < 0.85:
            formula(depth - 1, out)
            formula(depth - 1, out)
            out.append((("And", "Or", "Implies")[int((r - 0.35) / 0.5 * 3)], None))
        else:
            formula(depth - 1, out)
            out.append(("Forall", rng.randrange(6)))

    recipes = []
    for _ in range(count):
        out = []
        formula(6, out)
        recipes.append(out)
    return recipes


def build_formulas(m, recipes):
    V, C, F, P, N = m["Variable"], m["Constant"], m["FunctionApp"], m["PredicateApp"], m["Not"]
    binary = {"And": m["And"], "Or": m["Or"], "Implies": m["Implies"]}
    forall = m["Forall"]
    result = []
    for recipe in recipes:
        st = []
        push, pop = st.append, st.pop
        for op, arg in recipe:
            if op == "var":
                push(V(id=arg))
            elif op == "const":
                push(C(name=arg))
            elif op == "fun":
                b = pop()
                a = pop()
                push(F(func=arg, arity=2, args=(a, b)))
            elif op == "pred":
                b = pop()
                a = pop()
                push(P(pred=arg, arity=2, args=(a, b)))
            elif op == "Not":
                push(N(operand=pop()))
            elif op == "Forall":
                push(forall(variable=V(id=arg), body=pop()))
            else:
                r = pop()
                push(binary[op](left=pop(), right=r))
        result.append(st[0])
    return result


def timed(fn, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def run(m, recipes, repeat):
    count = len(recipes)
    times = {}
    times["construct"], formulas = timed(lambda: build_formulas(m, recipes), repeat)
    again = build_formulas(m, recipes)
    times["hash"], _ = timed(lambda: [hash(f) for f in formulas], repeat)
    times["compare"], eq = timed(lambda: sum(a == b for a, b in zip(formulas, again)), repeat)
    assert eq == count
    times["queries"], _ = timed(lambda: [m[q](f) for f in formulas for q in QUERIES], repeat)
    return times


# One construction per class, keyword form as in the workload (and a few
# positional forms), each timed in a loop of its own.
CONSTRUCTIONS = [
    ("Variable", "Variable(id=3)"),
    ("Constant", "Constant(name='a')"),
    ("FunctionApp", "FunctionApp(func='f', arity=2, args=(x, c))"),
    ("PredicateApp", "PredicateApp(pred='P', arity=2, args=(x, c))"),
    ("Equality", "Equality(left=x, right=c)"),
    ("Not", "Not(operand=p)"),
    ("And", "And(left=p, right=q)"),
    ("Or", "Or(left=p, right=q)"),
    ("Implies", "Implies(left=p, right=q)"),
    ("Iff", "Iff(left=p, right=q)"),
    ("Forall", "Forall(variable=x, body=p)"),
    ("Exists", "Exists(variable=x, body=p)"),
    ("Variable(3)", "Variable(3)"),
    ("PredicateApp(..)", "PredicateApp('P', 2, (x, c))"),
    ("And(p, q)", "And(p, q)"),
]
QUERIES = ("free_variables", "bound_variables", "formula_depth", "formula_size")


def construction_loops(m):
    x = m["Variable"](id=1)
    c = m["Constant"](name="c")
    p = m["PredicateApp"](pred="P", arity=2, args=(x, c))
    q = m["Not"](operand=p)
    env = dict(m, x=x, c=c, p=p, q=q)
    loops = {}
    for label, expr in CONSTRUCTIONS:
        names = ", ".join(f"{k}=env[{k!r}]" for k in env)
        src = f"def make(env):\n    def loop(n, {names}):\n        for _ in range(n):\n            {expr}\n    return loop\n"
        ns = {}
        exec(src, ns)
        loops[label] = ns["make"](env)
    return loops


def interleaved(pairs, repeat):
    """Best times of (baseline, native) pairs, the two sides taking turns, so
    a change in the machine's load affects both alike. Each timed run follows
    an untimed one of the same side, so both are timed with warm caches, as
    when run alone."""
    best = {k: [float("inf"), float("inf")] for k in pairs}
    for _ in range(repeat):
        for k, fns in pairs.items():
            for i, fn in enumerate(fns):
                fn()
                t0 = time.perf_counter()
                fn()
                best[k][i] = min(best[k][i], time.perf_counter() - t0)
    return {k: v[0] for k, v in best.items()}, {k: v[1] for k, v in best.items()}


def run_constructions(repeat, n):
    base, nat = construction_loops(BASELINE), construction_loops(NATIVE)
    return interleaved({k: (lambda f=base[k]: f(n), lambda f=nat[k]: f(n)) for k in base}, repeat)


def run_queries(formulas_b, formulas_n, repeat):
    def over(fn, formulas):
        return lambda: [fn(f) for f in formulas]
    return interleaved({q: (over(BASELINE[q], formulas_b), over(NATIVE[q], formulas_n)) for q in QUERIES}, repeat)


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def bytes_per_node(m, recipes):
    """Resident bytes per node of the formulas built from `recipes` (kept
    alive while measured; a quantifier's variable counts as a node)."""
    nodes = sum(len(r) + sum(op == "Forall" for op, _ in r) for r in recipes)
    gc.collect()
    before = resident_bytes()
    formulas = build_formulas(m, recipes)
    gc.collect()
    used = resident_bytes() - before
    del formulas
    return nodes, used / nodes


def report(title, base, nat, target):
    print(f"{title:<18}{'baseline s':>12}{'orvanta s':>12}{'ratio':>9}  target")
    for k in base:
        ratio = base[k] / nat[k] if nat[k] else float("inf")
        tgt = f">= {target[k]:.0f}x" if k in target else ""
        print(f"{k:<18}{base[k]:>12.5f}{nat[k]:>12.5f}{ratio:>8.1f}x  {tgt}")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--formulas", type=int, default=3000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--loops", type=int, default=20000, help="constructions per class")
    ap.add_argument("--memory", action="store_true", help="resident bytes per node instead of times")
    args = ap.parse_args(argv)
    sys.setrecursionlimit(10000)
    recipes = make_recipes(args.formulas, 1)
    if args.memory:
        for name, m in (("orvanta", NATIVE), ("baseline", BASELINE)):
            nodes, each = bytes_per_node(m, recipes)
            print(f"{name}: {nodes:,} nodes, {each:.0f} bytes a node")
        return
    base = run(BASELINE, recipes, args.repeat)
    nat = run(NATIVE, recipes, args.repeat)
    print(f"{args.formulas} random formulas, best of {args.repeat}")
    report("operation", base, nat, {"construct": 3.0, "queries": 10.0})

    print(f"\nconstruction, {args.loops} per class")
    base_c, nat_c = run_constructions(args.repeat, args.loops)
    report("class", base_c, nat_c, {k: 3.0 for k in base_c})

    print(f"\nqueries over the {args.formulas} formulas")
    formulas_b = build_formulas(BASELINE, recipes)
    formulas_n = build_formulas(NATIVE, recipes)
    base_q, nat_q = run_queries(formulas_b, formulas_n, args.repeat)
    report("query", base_q, nat_q, {k: 10.0 for k in base_q})


if __name__ == "__main__":
    main()
