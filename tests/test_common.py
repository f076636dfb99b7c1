import itertools
import random

import pytest

import orvanta._core as core
from orvanta.core.ast import (
    And, Constant, Equality, Exists, Forall, Formula, Iff, Implies, Not, Or, PredicateApp, Variable,
)
from orvanta.constructive.common import (
    FALSUM, VERUM, _formula_weight, _is_atomic, _is_falsum, _is_verum, normalize_formula,
)
from orvanta.sol.ast_ext import ForallPred, PredicateVariable

from conftest import P, Q, R, atom, imp


def test_constants_are_shared_atoms():
    assert FALSUM is core.FALSUM and VERUM is core.VERUM
    assert FALSUM == atom("_bot") and VERUM == atom("_top")
    assert hash(FALSUM) == hash(atom("_bot"))
    assert FALSUM != VERUM
    # The C++ side hands out the very same objects.
    assert normalize_formula(Not(operand=VERUM)) is FALSUM
    assert normalize_formula(imp(FALSUM, P)) is VERUM


class MyAtom(PredicateApp):
    pass


@pytest.mark.parametrize(
    "value, falsum, verum, atomic",
    [
        (FALSUM, True, False, True),
        (VERUM, False, True, True),
        (atom("_bot"), True, False, True),
        (P, False, False, True),
        (PredicateApp(pred="P", arity=1, args=(Constant("a"),)), False, False, True),
        (Equality(left=Constant("a"), right=Constant("b")), False, False, True),
        (Forall(variable=Variable(0), body=P), False, False, True),
        (Exists(variable=Variable(0), body=P), False, False, True),
        (ForallPred(variable=PredicateVariable("X", 0, 0), body=P), False, False, True),
        (Not(operand=P), False, False, False),
        (And(left=P, right=Q), False, False, False),
        (Or(left=P, right=Q), False, False, False),
        (imp(P, Q), False, False, False),
        (Iff(left=P, right=Q), False, False, False),
        (MyAtom(pred="_bot", arity=0, args=()), False, False, True),
        (Constant("a"), False, False, False),
        (Formula(), False, False, False),
        (None, False, False, False),
        (42, False, False, False),
        ("_bot", False, False, False),
    ],
)
def test_tests_answer_for_any_value(value, falsum, verum, atomic):
    assert _is_falsum(value) is falsum
    assert _is_verum(value) is verum
    assert _is_atomic(value) is atomic


@pytest.mark.parametrize(
    "formula, expected",
    [
        (Not(operand=P), imp(P, FALSUM)),
        (Iff(left=P, right=Q), And(left=imp(P, Q), right=imp(Q, P))),
        (Not(operand=Not(operand=P)), imp(imp(P, FALSUM), FALSUM)),
        (imp(VERUM, P), P),
        (imp(P, VERUM), VERUM),
        (imp(FALSUM, P), VERUM),
        (imp(P, FALSUM), imp(P, FALSUM)),
        (And(left=VERUM, right=P), P),
        (And(left=P, right=VERUM), P),
        (And(left=FALSUM, right=P), FALSUM),
        (And(left=P, right=FALSUM), FALSUM),
        (Or(left=FALSUM, right=P), P),
        (Or(left=P, right=FALSUM), P),
        (Or(left=VERUM, right=P), VERUM),
        (Or(left=P, right=VERUM), VERUM),
        (Not(operand=VERUM), FALSUM),
        (Not(operand=FALSUM), VERUM),
        (Iff(left=P, right=VERUM), P),
        (Iff(left=FALSUM, right=P), imp(P, FALSUM)),
        (imp(imp(VERUM, P), P), imp(P, P)),
        (And(left=Not(operand=VERUM), right=Or(left=P, right=Q)), FALSUM),
        (imp(Not(operand=FALSUM), Or(left=Not(operand=Not(operand=FALSUM)), right=Q)), Q),
        # Opaque propositions are left as they are.
        (Not(operand=Forall(variable=Variable(0), body=Not(operand=P))),
         imp(Forall(variable=Variable(0), body=Not(operand=P)), FALSUM)),
    ],
)
def test_normalize_rewrites(formula, expected):
    result = normalize_formula(formula)
    assert result == expected
    assert normalize_formula(result) is result


@pytest.mark.parametrize(
    "formula",
    [P, FALSUM, VERUM, imp(P, FALSUM), And(left=Or(left=P, right=Q), right=imp(R, imp(P, FALSUM))),
     Equality(left=Constant("a"), right=Constant("a"))],
)
def test_normal_forms_come_back_as_the_same_object(formula):
    assert normalize_formula(formula) is formula


def test_unchanged_subformulas_are_shared():
    left = And(left=P, right=Q)
    result = normalize_formula(Implies(left=left, right=Not(operand=R)))
    assert result.left is left


@pytest.mark.parametrize("bad", [None, 3, Constant("a"), And(left=P, right=Constant("a")), Not(operand="x")])
def test_normalize_rejects_non_formulas(bad):
    with pytest.raises(TypeError, match="Expected a formula"):
        normalize_formula(bad)


def random_formula(rng, depth):
    if depth == 0 or rng.random() < 0.25:
        return rng.choice([P, Q, R, FALSUM, VERUM])
    kind = rng.choice([Not, And, Or, Implies, Iff])
    if kind is Not:
        return Not(operand=random_formula(rng, depth - 1))
    return kind(left=random_formula(rng, depth - 1), right=random_formula(rng, depth - 1))


def classical_value(f, env):
    if f == FALSUM:
        return False
    if f == VERUM:
        return True
    if isinstance(f, PredicateApp):
        return env[f.pred]
    if isinstance(f, Not):
        return not classical_value(f.operand, env)
    l, r = classical_value(f.left, env), classical_value(f.right, env)
    if isinstance(f, And):
        return l and r
    if isinstance(f, Or):
        return l or r
    if isinstance(f, Implies):
        return (not l) or r
    return l == r


def constants_only_at_top(f, top=True):
    if f in (FALSUM, VERUM):
        return top
    if isinstance(f, PredicateApp):
        return True
    assert isinstance(f, (And, Or, Implies)), f
    if isinstance(f, Implies) and f.right == FALSUM:
        return constants_only_at_top(f.left, False)
    return constants_only_at_top(f.left, False) and constants_only_at_top(f.right, False)


def test_random_formulas_keep_their_truth_table_and_fragment():
    rng = random.Random(7)
    for _ in range(400):
        f = random_formula(rng, 4)
        n = normalize_formula(f)
        assert constants_only_at_top(n), (f, n)
        assert normalize_formula(n) is n
        for values in itertools.product([False, True], repeat=3):
            env = dict(zip("PQR", values))
            assert classical_value(f, env) == classical_value(n, env)


@pytest.mark.parametrize(
    "formula, weight",
    [
        (P, 1),
        (FALSUM, 1),
        (And(left=P, right=Q), 4),
        (Or(left=P, right=Q), 3),
        (imp(P, Q), 3),
        (Not(operand=P), 3),
        (Iff(left=P, right=Q), 8),
        (imp(And(left=P, right=Q), R), 6),
        (Forall(variable=Variable(0), body=And(left=P, right=Q)), 1),
    ],
)
def test_formula_weight(formula, weight):
    assert _formula_weight(formula) == weight


def test_deep_formulas_are_handled_iteratively():
    f = P
    for _ in range(300_000):
        f = Not(operand=f)
    n = normalize_formula(f)
    assert normalize_formula(n) is n
    assert _formula_weight(f) == 1 + 2 * 300_000
