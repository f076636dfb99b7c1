"""Deeply nested formulas: every operation either works or raises
RecursionError, and none may overflow the native stack."""

import gc
import os

import pytest

from orvanta.core.ast import (
    And,
    Exists,
    Forall,
    FunctionApp,
    Not,
    PredicateApp,
    Variable,
    bound_variables,
    canonicalize_bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)

from conftest import postfix_formula

# Sanitizer builds run each native frame far slower; the shorter chain there
# is still far deeper than any native recursion could survive.
SANITIZED = os.environ.get("ORVANTA_SANITIZED") == "1"
CHAIN = 200_000 if SANITIZED else 1_000_000


def build(tokens):
    """The formula of postfix tokens with its depth."""
    formula, depth, _ = postfix_formula(tokens)
    return formula, depth


@pytest.fixture(scope="module")
def deepest(iltp_problems):
    built = [(p["name"], *build(p["conjecture"])) for p in iltp_problems]
    best = max(d for _, _, d in built)
    chosen = [(name, f, d) for name, f, d in built if d == best]
    assert best > 4000
    return chosen


def test_bench_problems_build_and_answer_every_query(deepest):
    for name, formula, depth in deepest:
        assert formula_depth(formula) == depth, name
        size = formula_size(formula)
        assert size >= depth
        assert free_variables(formula) == set()
        assert bound_variables(formula) == set()
        canonical = canonicalize_bound_variables(formula)
        assert canonical == formula and canonical is not formula
        assert hash(canonical) == hash(formula)
        text = repr(formula)
        assert text.count("(") == text.count(")") and len(text) > 10 * depth
        assert str(formula) == text
    del canonical
    gc.collect()


def test_bench_problems_compare_with_a_rebuilt_copy(iltp_problems):
    for problem in iltp_problems:
        a = build(problem["conjecture"])[0]
        b = build(problem["conjecture"])[0]
        assert a == b and hash(a) == hash(b) and a is not b
        assert {a: problem["name"]}[b] == problem["name"]
        for premise in problem["premises"]:
            p = build(premise)[0]
            assert formula_size(p) == len(premise)


def outcome(operation):
    """Runs one operation on a very deep structure; RecursionError is an
    accepted refusal."""
    try:
        operation()
    except RecursionError:
        return "refused"
    return "done"


def test_a_very_long_negation_chain():
    p = PredicateApp(pred="P", arity=0, args=())
    chain = other = p
    for _ in range(CHAIN):
        chain = Not(operand=chain)
        other = Not(operand=other)
    assert formula_depth(chain) == CHAIN + 1
    assert formula_size(chain) == CHAIN + 1
    assert free_variables(chain) == set()
    assert bound_variables(chain) == set()
    assert chain == other and hash(chain) == hash(other) == chain._hash_cache
    assert chain != Not(operand=other)
    assert outcome(lambda: canonicalize_bound_variables(chain)) in ("done", "refused")
    assert outcome(lambda: len(repr(chain))) in ("done", "refused")
    assert outcome(lambda: str(chain)) in ("done", "refused")
    del chain, other
    gc.collect()


def test_a_long_chain_of_quantifiers_and_terms():
    n = CHAIN // 10
    xs = [Variable(id=i) for i in range(4)]
    f = xs[0]
    for i in range(n):
        f = FunctionApp(func="f", arity=2, args=(f, xs[i % 4]))
    formula = PredicateApp(pred="P", arity=1, args=(f,))
    q = PredicateApp(pred="Q", arity=0, args=())
    for i in range(n):
        formula = (Forall if i % 2 else Exists)(variable=xs[i % 3], body=And(left=formula, right=q))
    assert free_variables(formula) == {xs[3]}
    assert bound_variables(formula) == set(xs[:3])
    assert formula_depth(formula) == 2 * n + 1
    canonical = canonicalize_bound_variables(formula)
    assert canonical.variable.id == 0
    assert canonicalize_bound_variables(canonical) == canonical
    deep_term = PredicateApp(pred="Q", arity=1, args=(f,))
    assert formula_size(deep_term) == 1 + 2 * n + 1
    assert canonicalize_bound_variables(deep_term) == deep_term
    assert outcome(lambda: repr(deep_term)) in ("done", "refused")
    del formula, canonical, deep_term, f
    gc.collect()


def test_chains_of_subclass_instances_and_host_objects():
    class Neg(Not):
        pass

    p = PredicateApp(pred="P", arity=0, args=())
    chain = p
    for _ in range(CHAIN // 5):
        chain = Neg(operand=chain)
    assert formula_depth(chain) == CHAIN // 5 + 1
    assert type(canonicalize_bound_variables(chain)) is Not
    del chain
    gc.collect()

    class ForallPred:
        def __init__(self, variable, body):
            self.variable, self.body = variable, body

    mixed = p
    for i in range(CHAIN // 5):
        mixed = Not(operand=mixed) if i % 2 else ForallPred(variable="X", body=mixed)
    assert formula_depth(mixed) == CHAIN // 5 + 1
    assert formula_size(mixed) == CHAIN // 5 + 1
    assert free_variables(mixed) == set()
    assert outcome(lambda: canonicalize_bound_variables(mixed)) in ("done", "refused")
    assert outcome(lambda: repr(mixed)) in ("done", "refused")
    assert outcome(lambda: mixed == mixed) == "done"
    del mixed
    gc.collect()


def test_chains_of_subclasses_that_compare_and_render_themselves():
    class Shown(Not):
        def __repr__(self):
            return "~" + repr(self.operand)

        def __eq__(self, other):
            return type(other) is Shown and super().__eq__(other)

        __hash__ = Not.__hash__

    p = PredicateApp(pred="P", arity=0, args=())
    a = b = p
    for _ in range(CHAIN // 10):
        a = Shown(operand=a)
        b = Shown(operand=b)
    assert formula_depth(a) == CHAIN // 10 + 1
    assert hash(a) == hash(b)
    assert outcome(lambda: repr(a)) in ("done", "refused")
    assert outcome(lambda: repr(Not(operand=a))) in ("done", "refused")
    assert outcome(lambda: a == b) in ("done", "refused")
    assert outcome(lambda: Not(operand=a) == Not(operand=b)) in ("done", "refused")
    assert repr(Shown(operand=Shown(operand=p))) == "~~PredicateApp(pred='P', arity=0, args=())"
    del a, b
    gc.collect()
