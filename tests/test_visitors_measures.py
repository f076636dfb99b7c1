"""Size, depth and free variables, through the ready classes and through
empty subclasses of them, and a randomized check that the two paths agree for
every visitor."""

import random

import pytest

from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    FunctionApp,
    Iff,
    Implies,
    Not,
    Or,
    PredicateApp,
    Variable,
    VariableKind,
)
from orvanta.core.sorts import Nat
from orvanta.core.visitors import (
    ASTTransformer,
    DepthVisitor,
    ExportVisitor,
    FreeVariableCollector,
    SizeVisitor,
    SubstitutionTransformer,
)
from orvanta.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import X, a, c, f, g, predicate, x, y

P, Q = predicate("P"), predicate("Q")


class Foreign:
    pass


class Alien:
    pass


class OddVariable(Variable):
    pass


class OddConstant(Constant):
    pass


shared = P(x)

MEASURES = [
    (x, 1, 1),
    (c, 1, 1),
    (P(), 1, 1),
    (FunctionApp(func="k", arity=0, args=()), 1, 1),
    (P(x), 2, 2),
    (Equality(left=x, right=y), 3, 2),
    (f(g(x), c), 4, 3),
    (Not(operand=P()), 2, 2),
    (And(left=P(), right=Q()), 3, 2),
    (Forall(variable=x, body=P(x)), 4, 3),
    (Forall(variable=x, body=P()), 3, 2),
    (ForallPred(variable=X, body=P(x)), 3, 3),
    (ExistsFunc(variable=FunctionVariable("F", 0, 1), body=Not(operand=P())), 3, 3),
    (Implies(left=Forall(variable=x, body=P(x)), right=Exists(variable=y, body=Q(y, c))), 10, 4),
    (And(left=shared, right=shared), 5, 3),
    (Iff(left=Or(left=P(), right=Not(operand=Q(f(f(x))))), right=Equality(left=a, right=g(x, y))), 13, 7),
]


@pytest.mark.parametrize("node, size, depth", MEASURES)
def test_size_and_depth(make, node, size, depth):
    assert make(SizeVisitor).visit(node) == size
    assert make(DepthVisitor).visit(node) == depth


def test_bound_variable_goes_through_size_overrides():
    class NoVariables(SizeVisitor):
        def visit_variable(self, node):
            return 0

    assert NoVariables().visit(Forall(variable=x, body=P(x))) == 2


def test_foreign_bound_variable_fails_only_for_size(make):
    node = Forall(variable=Foreign(), body=Not(operand=P(x)))
    with pytest.raises(TypeError, match="^Unsupported AST node type: Foreign$"):
        make(SizeVisitor).visit(node)
    assert make(DepthVisitor).visit(node) == 4


@pytest.mark.parametrize("cls, left_first", [(SizeVisitor, True), (DepthVisitor, False),
                                             (FreeVariableCollector, True)])
def test_first_failure_follows_the_visit_order(make, cls, left_first):
    odd_x, odd_c = OddVariable(3), OddConstant("k")
    for node, left, right in [(And(left=Foreign(), right=Alien()), "Foreign", "Alien"),
                              (Equality(left=odd_x, right=odd_c), "OddVariable", "OddConstant")]:
        with pytest.raises(TypeError, match=f"^Unsupported AST node type: {left if left_first else right}$"):
            make(cls).visit(node)
    with pytest.raises(TypeError, match="^Unsupported AST node type: OddConstant$"):
        make(cls).visit(P(c, odd_c, odd_x))


x_nat = Variable(0, sort=Nat)
x_pred = Variable(5, VariableKind.PREDICATE)
x_func = Variable(6, VariableKind.FUNCTION)

FREE = [
    (c, set()),
    (f(a, g(c)), set()),
    (P(), set()),
    (Forall(variable=x, body=P(x)), set()),
    (x, {x}),
    (Forall(variable=x, body=P(x, y)), {y}),
    (And(left=Forall(variable=x, body=P(x)), right=Q(x)), {x}),
    (Forall(variable=x, body=Exists(variable=x, body=P(x))), set()),
    (Exists(variable=y, body=Q(x, f(x))), {x}),
    (Forall(variable=x, body=P(x_nat, x)), {x_nat}),
    (Iff(left=P(x_pred), right=Equality(left=x_func, right=a)), {x_pred, x_func}),
    (ForallPred(variable=X, body=Not(operand=P(x))), {x}),
    (P(x, x), {x}),
    (P(a, x), {x}),
    (Implies(left=Not(operand=P(y)), right=Forall(variable=y, body=Q(y, x))), {x, y}),
]


@pytest.mark.parametrize("node, expected", FREE)
def test_free_variables(make, node, expected):
    result = make(FreeVariableCollector).visit(node)
    assert type(result) is set and result == expected


def test_free_variable_sets_belong_to_the_caller(make):
    v = make(FreeVariableCollector)
    node = Not(operand=Forall(variable=y, body=P(x, y)))
    first, second = v.visit(node), v.visit(node)
    assert first == second == {x} and first is not second
    first.add(y)
    assert v.visit(node) == {x}


def test_foreign_object_under_a_quantifier_is_refused(make):
    with pytest.raises(TypeError, match="^Unsupported AST node type: Foreign$"):
        make(FreeVariableCollector).visit(Forall(variable=x, body=Or(left=P(x), right=Foreign())))


# ---- the two paths agree ------------------------------------------------------------------------


def random_term(rnd, depth):
    pick = rnd.randrange(4 if depth > 0 else 2)
    if pick == 0:
        return Variable(rnd.randrange(4), sort=rnd.choice([Nat, Variable(0).sort]))
    if pick == 1:
        return Constant(rnd.choice("abc"))
    return FunctionApp(func=rnd.choice("fg"), arity=pick - 1,
                       args=tuple(random_term(rnd, depth - 1) for _ in range(pick - 1)))


def random_formula(rnd, depth):
    pick = rnd.randrange(14 if depth > 0 else 2)
    if pick == 0:
        n = rnd.randrange(3)
        return PredicateApp(pred=rnd.choice("PQ"), arity=n, args=tuple(random_term(rnd, 2) for _ in range(n)))
    if pick == 1:
        return Equality(left=random_term(rnd, 2), right=random_term(rnd, 2))
    if pick == 2:
        return Not(operand=random_formula(rnd, depth - 1))
    if pick <= 6:
        cls = [And, Or, Implies, Iff][pick - 3]
        return cls(left=random_formula(rnd, depth - 1), right=random_formula(rnd, depth - 1))
    if pick <= 11:
        cls = Forall if pick % 2 else Exists
        return cls(variable=Variable(rnd.randrange(4)), body=random_formula(rnd, depth - 1))
    cls = rnd.choice([ForallPred, ExistsPred, ForallFunc, ExistsFunc])
    return cls(variable=PredicateVariable("R", 0, 1), body=random_formula(rnd, depth - 1))


def results(factory, node):
    out = [factory(SizeVisitor).visit(node), factory(DepthVisitor).visit(node),
           factory(FreeVariableCollector).visit(node), factory(ASTTransformer).visit(node) is node]
    out += [factory(ExportVisitor, n).visit(node) for n in ("infix", "prefix", "latex")]
    rnd = random.Random(out[0])
    mapping = {Variable(rnd.randrange(4)): random_term(rnd, 2) for _ in range(rnd.randrange(3))}
    out.append(factory(SubstitutionTransformer, mapping).visit(node))
    return out


def test_ready_and_subclass_paths_agree():
    ready = lambda cls, *args: cls(*args)  # noqa: E731
    derived = lambda cls, *args: type("D", (cls,), {})(*args)  # noqa: E731
    rnd = random.Random(20240601)
    for _ in range(300):
        node = random_formula(rnd, 5)
        assert results(ready, node) == results(derived, node), node
