"""The structural queries: free and bound variables, depth and size."""

import pytest

from orvanta.core.ast import (
    And,
    Equality,
    Exists,
    Forall,
    FunctionApp,
    Iff,
    Implies,
    Not,
    Or,
    PredicateApp,
    Term,
    Formula,
    Variable,
    VariableKind,
    bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)
from orvanta.core.sorts import Nat
from orvanta.sol.ast_ext import ExistsFunc, ForallPred, FunctionVariable, PredicateVariable
from orvanta.sol.ast_ext import ForallPred as SecondOrderForallPred

from conftest import P, Q, atom, c, d, f, invalid, x, y, z


pv = PredicateVariable(name="X", index=0, arity=1)

VAR = "<class 'orvanta.core.ast.Variable'>"
CONST = "<class 'orvanta.core.ast.Constant'>"
PRED = "<class 'orvanta.core.ast.PredicateApp'>"


def raises_invalid(message, call, *args):
    with invalid(message):
        call(*args)


class ForeignSecondOrder:
    """A caller's second-order quantifier: only its class name counts."""

    def __init__(self, variable, body):
        self.variable = variable
        self.body = body


ForeignSecondOrder.__name__ = "ForallPred"


class WithCache:
    """A caller's object that carries its free variables."""

    def __init__(self, cache):
        self._free_vars = cache


# ---- free_variables ------------------------------------------------------------------

@pytest.mark.parametrize("node, expected", [
    (x, {x}),
    (Variable(5, VariableKind.PREDICATE), {Variable(5, VariableKind.PREDICATE)}),
    (c, set()),
    (f(x, f(y, c)), {x, y}),
    (atom("R", x, y, x), {x, y}),
    (Equality(left=f(x), right=y), {x, y}),
    (Not(operand=atom("R", z)), {z}),
    (And(left=atom("R", x), right=atom("R", y)), {x, y}),
    (Iff(left=P, right=Implies(left=atom("R", z), right=Q)), {z}),
    (Forall(variable=x, body=atom("R", x)), set()),
    (Exists(variable=x, body=atom("R", x, y)), {y}),
    (Forall(variable=x, body=atom("R", Variable(0, sort=Nat))), {Variable(0, sort=Nat)}),
    (Forall(variable=x, body=atom("R", Variable(0, VariableKind.FUNCTION))), {Variable(0, VariableKind.FUNCTION)}),
    (And(left=atom("R", x), right=Forall(variable=x, body=atom("R", x))), {x}),
    (Forall(variable=x, body=Forall(variable=x, body=atom("R", x))), set()),
    (Forall(variable=x, body=Or(left=Exists(variable=x, body=atom("R", x)), right=atom("R", x, y))), {y}),
    (ForallPred(variable=pv, body=PredicateApp(pred=pv, arity=1, args=(x,))), {x}),
    (ExistsFunc(variable=FunctionVariable(name="g", index=0, arity=1),
                body=Forall(variable=x, body=atom("R", x, z))), {z}),
    (ForeignSecondOrder(variable=pv, body=Not(operand=atom("R", y))), {y}),
    (Not(operand=ForeignSecondOrder(variable="p", body=atom("R", x))), {x}),
    (WithCache(frozenset({z})), {z}),
    (Forall(variable=z, body=WithCache([z, y])), {y}),
], ids=range(22))
def test_free_variables(node, expected):
    result = free_variables(node)
    assert type(result) is set and result == expected
    assert free_variables(node=node) == expected


def test_free_variables_result_is_owned_by_the_caller():
    a = atom("R", x, y)
    first = free_variables(a)
    first.add(z)
    first.discard(x)
    assert a._free_vars == frozenset({x, y})
    assert free_variables(a) == {x, y}
    assert free_variables(a) is not free_variables(a)


@pytest.mark.parametrize("node, cls_text", [
    (None, "<class 'NoneType'>"),
    (5, "<class 'int'>"),
    ("P", "<class 'str'>"),
    (Term(), "<class 'orvanta.core.ast.Term'>"),
    (Formula(), "<class 'orvanta.core.ast.Formula'>"),
    (And(left=1, right=2), "<class 'int'>"),
    (Not(operand=Forall(variable=x, body=(1,))), "<class 'tuple'>"),
    (WithCache(None), f"{WithCache}"),
], ids=range(8))
def test_free_variables_refuses_unsupported_objects(node, cls_text):
    raises_invalid("Unsupported AST node type: " + cls_text, free_variables, node)


def test_free_variables_reads_a_cache_attribute_first():
    class Cached(Not):
        pass

    node = Cached(operand=atom("R", x))
    assert free_variables(node) == {x}
    node._free_vars = frozenset({z})
    assert free_variables(node) == {z}
    assert free_variables(Not(operand=node)) == {z}
    node._free_vars = None
    assert free_variables(node) == {x}


def test_second_order_names_are_tested_after_the_node_classes():
    class ForallPred(Forall):  # noqa: F811 - a first-order subclass named like the second-order class
        pass

    shadowed = ForallPred(variable=x, body=atom("R", x, y))
    assert free_variables(shadowed) == {y}
    assert bound_variables(shadowed) == {x}
    assert formula_size(shadowed) == 5

    class Renamed(ForeignSecondOrder):
        pass

    raises_invalid(f"Unsupported AST node type: {Renamed}", free_variables, Renamed(variable=pv, body=P))

    class Derived(SecondOrderForallPred):
        pass

    raises_invalid(f"Unsupported AST node type: {Derived}", free_variables, Derived(variable=pv, body=P))


# ---- bound_variables -----------------------------------------------------------------

@pytest.mark.parametrize("node, expected", [
    (P, set()),
    (x, set()),
    (f(x), set()),
    (Equality(left=c, right=d), set()),
    (Forall(variable=x, body=atom("R", x)), {x}),
    (Forall(variable=x, body=Exists(variable=y, body=And(left=atom("R", x), right=atom("S", y)))), {x, y}),
    (Forall(variable=x, body=And(left=atom("R", x), right=Exists(variable=x, body=atom("S", x)))), {x}),
    (Not(operand=Forall(variable=z, body=P)), {z}),
    (Implies(left=Exists(variable=x, body=P), right=Iff(left=Forall(variable=y, body=Q), right=P)), {x, y}),
    (ForallPred(variable=pv, body=atom("R", x)), set()),
    (ForallPred(variable=pv, body=Forall(variable=y, body=atom("S", y))), {y}),
    (ForeignSecondOrder(variable=pv, body=Exists(variable=z, body=P)), {z}),
    (Not(operand=x), set()),
    (atom("R", P), set()),
    (Forall(variable=x, body=atom("R", Variable(0, sort=Nat))), {x}),
    (And(left=Forall(variable=x, body=P), right=Forall(variable=Variable(0, sort=Nat), body=P)),
     {x, Variable(0, sort=Nat)}),
], ids=range(16))
def test_bound_variables(node, expected):
    result = bound_variables(node)
    assert type(result) is set and result == expected
    assert bound_variables(node=node) == expected


def test_bound_variables_counts_an_equal_variable_once():
    result = bound_variables(And(left=Forall(variable=Variable(3), body=P), right=Exists(variable=Variable(3), body=Q)))
    assert len(result) == 1
    result.add(x)
    assert bound_variables(Forall(variable=Variable(3), body=P)) == {Variable(3)}


@pytest.mark.parametrize("node, cls_text", [
    (5, "<class 'int'>"),
    (None, "<class 'NoneType'>"),
    (And(left=1, right="s"), "<class 'int'>"),
    (Or(left=P, right="s"), "<class 'str'>"),
    (Forall(variable=x, body=Formula()), "<class 'orvanta.core.ast.Formula'>"),
    (Term(), "<class 'orvanta.core.ast.Term'>"),
    (WithCache(frozenset()), f"{WithCache}"),
], ids=range(7))
def test_bound_variables_refuses_unsupported_objects(node, cls_text):
    raises_invalid("Unsupported AST node type: " + cls_text, bound_variables, node)


# ---- formula_depth and formula_size ---------------------------------------------------

@pytest.mark.parametrize("node, depth, size", [
    (P, 1, 1),
    (atom("P", f(x, c), y), 1, 5),
    (Equality(left=c, right=d), 1, 3),
    (Equality(left=f(x, f(y)), right=c), 1, 6),
    (Forall(variable=x, body=atom("P", x)), 2, 4),
    (Not(operand=Forall(variable=x, body=atom("P", x))), 3, 5),
    (Forall(variable=x, body=Exists(variable=y, body=And(left=atom("P", x), right=atom("Q", y)))), 4, 9),
    (And(left=Not(operand=Not(operand=P)), right=Q), 4, 5),
    (Implies(left=P, right=Iff(left=Q, right=Or(left=P, right=Q))), 4, 7),
    (ForallPred(variable=pv, body=atom("P", x)), 2, 3),
    (ForeignSecondOrder(variable=pv, body=Not(operand=P)), 3, 3),
    (atom("P", FunctionApp(func="g", arity=0, args=())), 1, 2),
    (atom("P", f(f(f(x)))), 1, 5),
    (Exists(variable=x, body=ExistsFunc(variable=FunctionVariable(name="g", index=0, arity=0), body=P)), 3, 4),
], ids=range(14))
def test_depth_and_size(node, depth, size):
    assert formula_depth(node) == depth
    assert formula_size(node) == size
    assert formula_depth(formula=node) == depth
    assert formula_size(formula=node) == size


@pytest.mark.parametrize("node, depth_cls, size_message", [
    (x, VAR, "Expected Formula, got " + VAR),
    (c, CONST, "Expected Formula, got " + CONST),
    (Not(operand=x), VAR, "Expected Formula, got " + VAR),
    (5, "<class 'int'>", "Expected Formula, got <class 'int'>"),
    (None, "<class 'NoneType'>", "Expected Formula, got <class 'NoneType'>"),
    (And(left=1, right="s"), "<class 'str'>", "Expected Formula, got <class 'int'>"),
    (Formula(), "<class 'orvanta.core.ast.Formula'>", "Expected Formula, got <class 'orvanta.core.ast.Formula'>"),
    (Forall(variable=x, body=c), CONST, "Expected Formula, got " + CONST),
], ids=range(8))
def test_depth_and_size_refuse_non_formulas(node, depth_cls, size_message):
    raises_invalid("Expected Formula, got " + depth_cls, formula_depth, node)
    raises_invalid(size_message, formula_size, node)


@pytest.mark.parametrize("node, cls_text", [
    (atom("R", P), PRED),
    (atom("R", x, f(c, Q)), PRED),
    (Equality(left=x, right=Not(operand=P)), "<class 'orvanta.core.ast.Not'>"),
    (Forall(variable="v", body=P), "<class 'str'>"),
    (Forall(variable=P, body=Q), PRED),
], ids=range(5))
def test_size_refuses_non_terms_in_term_positions(node, cls_text):
    raises_invalid("Expected Term, got " + cls_text, formula_size, node)
    assert formula_depth(node) >= 1
    assert bound_variables(node) == (set() if not isinstance(node, Forall) else {node.variable})


def test_walk_orders_decide_which_error_is_reported():
    # formula_depth measures the right operand first, size and bound variables the left one.
    both = Or(left=Not(operand=x), right=Not(operand=c))
    raises_invalid("Expected Formula, got " + CONST, formula_depth, both)
    raises_invalid("Expected Formula, got " + VAR, formula_size, both)
    # formula_size visits a quantifier's variable before its body.
    raises_invalid("Expected Term, got " + PRED, formula_size, Forall(variable=P, body=Not(operand=c)))
    # Arguments are measured in order.
    raises_invalid("Expected Term, got " + PRED, formula_size, atom("R", f(P), Not(operand=Q)))
    nested = And(left=5, right=Forall(variable=x, body=None))
    raises_invalid("Unsupported AST node type: <class 'int'>", bound_variables, nested)
    raises_invalid("Expected Formula, got <class 'NoneType'>", formula_depth, nested)


def test_second_order_quantifiers_without_a_body():
    class Broken:
        pass

    Broken.__name__ = "ExistsPred"
    for query in (free_variables, bound_variables, formula_depth, formula_size):
        with pytest.raises(AttributeError):
            query(Broken())

    class ExistsFunc(Formula):  # noqa: F811 - a caller's class with this name
        def __init__(self, variable, body):
            super().__init__()
            self.variable = variable
            self.body = body

    node = ExistsFunc(variable="g", body=Forall(variable=x, body=atom("R", x, y)))
    assert free_variables(node) == {y}
    assert bound_variables(node) == {x}
    assert formula_depth(node) == 3
    assert formula_size(node) == 6


def test_queries_take_exactly_one_argument():
    for query in (free_variables, bound_variables, formula_depth, formula_size):
        with pytest.raises(TypeError):
            query()
        with pytest.raises(TypeError):
            query(P, P)
