"""The structural queries read what each node stores at construction (its
depth, whether a quantifier or a caller's node lies below): these tests check
that what is read agrees with a full walk wherever it is used, and that
anything it cannot vouch for still reaches the full walk and its errors."""


import pytest

from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    FunctionApp,
    Iff,
    Not,
    Or,
    PredicateApp,
    Variable,
    bound_variables,
    formula_depth,
    free_variables,
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.sol.ast_ext import ForallPred, PredicateVariable

x, y, z = Variable(0), Variable(1), Variable(2)
P = PredicateApp("P", 1, (x,))
Q = PredicateApp("Q", 2, (y, FunctionApp("f", 1, (z,))))


class MyAnd(And):
    pass


class MyNot(Not):
    pass


class MyVar(Variable):
    pass


def walked(f):
    """The same formula one level down a second-order quantifier, which the
    queries always walk node by node."""
    return ForallPred(variable=PredicateVariable("p"), body=f)


@pytest.mark.parametrize("formula, depth", [
    (P, 1),
    (Equality(x, Constant("c")), 1),
    (Not(Not(P)), 3),
    (Iff(Not(P), Forall(x, Or(P, Q))), 4),
    (MyAnd(P, MyNot(Exists(y, Q))), 4),             # callers' classes count like ours
    (Forall(MyVar(0), And(Not(P), Q)), 4),
    (And(P, walked(Not(Q))), 4),                    # a second-order node below
])
def test_depth_read_or_walked_agrees_with_the_walk(formula, depth):
    assert formula_depth(formula) == depth
    assert formula_depth(walked(formula)) == depth + 1


@pytest.mark.parametrize("query, message", [
    (formula_depth, "Expected Formula, got <class 'int'>"),
    (bound_variables, "Unsupported AST node type: <class 'int'>"),
    (free_variables, "Unsupported AST node type: <class 'int'>"),
])
@pytest.mark.parametrize("make", [
    lambda bad: And(P, Not(bad)),
    lambda bad: Or(Not(Not(bad)), Forall(x, P)),
    lambda bad: MyAnd(Exists(y, Q), MyNot(bad)),
])
def test_a_foreign_value_deep_in_a_quantifier_free_part_is_still_reported(query, make, message):
    with pytest.raises(InvalidFormulaError) as info:
        query(make(5))
    assert str(info.value) == message


@pytest.mark.parametrize("formula", [Not(x), And(P, Not(FunctionApp("f", 1, (x,)))), Forall(x, Not(y))])
def test_a_term_in_formula_position_has_no_depth(formula):
    with pytest.raises(InvalidFormulaError, match="Expected Formula, got"):
        formula_depth(formula)
    # The other queries take terms anywhere, as the full walk does.
    assert list(free_variables(formula)) == list(free_variables(walked(formula)))
    assert list(bound_variables(formula)) == list(bound_variables(walked(formula)))


def test_shared_quantifier_free_parts_are_answered_without_walking_them():
    # 2**60 paths through the And nodes: only what each node stores can answer.
    t = Not(P)
    for _ in range(60):
        t = And(t, t)
    phi = Exists(z, Forall(x, t))
    depth, bound, none = formula_depth(phi), bound_variables(phi), bound_variables(t)
    # (Results only in the assertions: the formulas are too large to show.)
    assert depth == 64
    assert bound == {x, z}
    assert none == set()


@pytest.mark.parametrize("bottom, free, bound", [
    (Forall(y, Q), {z}, {x, y}),
    (MyAnd(Q, P), {y, z}, {x}),                           # a caller's node: the full walk
    (PredicateApp("R", 1, (MyVar(7),)), {MyVar(7)}, {x}),
])
def test_deep_formulas_agree_with_the_walk(bottom, free, bound):
    phi = bottom
    for i in range(200000):
        phi = Exists(x, phi) if i % 2 else Not(phi)
    depth, fv, bv = formula_depth(phi), free_variables(phi), bound_variables(phi)
    assert depth == 200000 + formula_depth(bottom)
    assert fv == free and bv == bound
    # Members come in the order the full walk gives them.
    general = walked(phi)
    assert list(fv) == list(free_variables(general)) and list(bv) == list(bound_variables(general))
