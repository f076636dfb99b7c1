"""Canonical renaming of bound variables."""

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
    Variable,
    VariableKind,
    canonicalize_bound_variables,
    free_variables,
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.core.sorts import Bool, Nat
from orvanta.sol.ast_ext import ExistsFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import atom, c, invalid

canon = canonicalize_bound_variables


def v(i, **kw):
    return Variable(id=i, **kw)


def f(*args):
    return FunctionApp(func="f", arity=len(args), args=tuple(args), return_sort=Nat)


pv = PredicateVariable(name="p", index=0, arity=1)


def raises_invalid(message, *args):
    with invalid(message):
        canon(*args)


# (input, expected) pairs; every expected result is also checked for idempotence.
CASES = [
    # Free ids 0 and 1 are skipped.
    (Forall(variable=v(7), body=atom("P", v(7), v(0), v(1))),
     Forall(variable=v(2), body=atom("P", v(2), v(0), v(1)))),
    # Free id 1 only.
    (Forall(variable=v(5), body=Forall(variable=v(6), body=atom("R", v(5), v(6), v(1)))),
     Forall(variable=v(0), body=Forall(variable=v(2), body=atom("R", v(0), v(2), v(1))))),
    # Shadowing.
    (Forall(variable=v(5), body=And(left=atom("P", v(5)), right=Forall(variable=v(5), body=atom("Q", v(5))))),
     Forall(variable=v(0), body=And(left=atom("P", v(0)), right=Forall(variable=v(1), body=atom("Q", v(1)))))),
    # Siblings binding the same variable.
    (And(left=Forall(variable=v(5), body=atom("P", v(5))), right=Exists(variable=v(5), body=atom("Q", v(5)))),
     And(left=Forall(variable=v(0), body=atom("P", v(0))), right=Exists(variable=v(1), body=atom("Q", v(1))))),
    # A vacuous quantifier still takes an index.
    (Forall(variable=v(5), body=atom("P", v(0))), Forall(variable=v(1), body=atom("P", v(0)))),
    # Same id, other sort: a different, free variable that reserves its id.
    (Forall(variable=v(3), body=atom("P", v(3, sort=Nat))), Forall(variable=v(0), body=atom("P", v(3, sort=Nat)))),
    (Forall(variable=v(3), body=atom("P", v(3, kind=VariableKind.PREDICATE))),
     Forall(variable=v(0), body=atom("P", v(3, kind=VariableKind.PREDICATE)))),
    # Inside a function application.
    (Forall(variable=v(2), body=atom("P", f(v(2), c))), Forall(variable=v(0), body=atom("P", f(v(0), c)))),
    # Sorts and kinds of bound variables carry over.
    (Exists(variable=v(9, sort=Bool, kind=VariableKind.FUNCTION), body=atom("P", v(9, sort=Bool, kind=VariableKind.FUNCTION))),
     Exists(variable=v(0, sort=Bool, kind=VariableKind.FUNCTION), body=atom("P", v(0, sort=Bool, kind=VariableKind.FUNCTION)))),
    # Second-order quantifiers take no index; first-order ones inside are numbered.
    (ForallPred(variable=pv, body=Forall(variable=v(4), body=PredicateApp(pred=pv, arity=1, args=(v(4),)))),
     ForallPred(variable=pv, body=Forall(variable=v(0), body=PredicateApp(pred=pv, arity=1, args=(v(0),))))),
    (ForallPred(variable=pv, body=atom("Q")), ForallPred(variable=pv, body=atom("Q"))),
    # Pre-order numbering through every connective; equalities, negations.
    (Iff(left=Not(operand=Exists(variable=v(8), body=Equality(left=v(8), right=c))),
         right=Implies(left=Forall(variable=v(8), body=atom("P", v(8))),
                       right=Or(left=atom("Q", v(4)), right=Exists(variable=v(1), body=atom("R", v(1), v(4)))))),
     Iff(left=Not(operand=Exists(variable=v(0), body=Equality(left=v(0), right=c))),
         right=Implies(left=Forall(variable=v(1), body=atom("P", v(1))),
                       right=Or(left=atom("Q", v(4)), right=Exists(variable=v(2), body=atom("R", v(2), v(4))))))),
    # Alpha-equivalent inputs meet.
    (Forall(variable=v(3), body=Exists(variable=v(8), body=atom("R", v(3), v(8)))),
     Forall(variable=v(0), body=Exists(variable=v(1), body=atom("R", v(0), v(1))))),
    (Forall(variable=v(8), body=Exists(variable=v(3), body=atom("R", v(8), v(3)))),
     Forall(variable=v(0), body=Exists(variable=v(1), body=atom("R", v(0), v(1))))),
]


@pytest.mark.parametrize("formula, expected", CASES, ids=range(len(CASES)))
def test_canonical_forms(formula, expected):
    result = canon(formula)
    assert result == expected
    assert hash(result) == hash(expected)
    assert canon(result) == result
    assert canon(formula=formula) == expected
    assert free_variables(result) == free_variables(formula)


def test_alpha_equivalent_formulas_share_one_key():
    a = Forall(variable=v(3), body=Exists(variable=v(8), body=atom("R", v(3), v(8))))
    b = Forall(variable=v(8), body=Exists(variable=v(3), body=atom("R", v(8), v(3))))
    assert a != b
    assert {canon(a): "seen"}[canon(b)] == "seen"


def test_result_is_built_anew_and_shares_leaves():
    x3 = v(3)
    p = atom("P", x3)
    q = atom("Q", c)
    formula = And(left=p, right=q)
    result = canon(formula)
    assert result == formula and result is not formula
    assert result.left is not p and result.right is not q
    assert result.left.args[0] is x3 and result.right.args[0] is c
    app = f(x3, c)
    result = canon(atom("R", app))
    assert result.args[0] == app and result.args[0] is not app
    assert result.args[0].args[0] is x3
    assert result.args[0].sort is Nat and result.args[0].return_sort is Nat


def test_one_canonical_variable_per_quantifier():
    result = canon(Forall(variable=v(6), body=And(left=atom("P", v(6)), right=atom("Q", v(6)))))
    var = result.variable
    assert result.body.left.args[0] is var and result.body.right.args[0] is var


def test_subclasses_come_back_as_their_node_class():
    class MyAnd(And):
        pass

    class MyForall(Forall):
        pass

    class MyVar(Variable):
        pass

    formula = MyForall(variable=MyVar(5), body=MyAnd(left=atom("P", MyVar(5)), right=atom("Q")))
    result = canon(formula)
    assert type(result) is Forall and type(result.body) is And
    assert type(result.variable) is Variable
    assert result == Forall(variable=v(0), body=And(left=atom("P", v(0)), right=atom("Q")))


def test_second_order_nodes_are_rebuilt_through_their_own_class():
    calls = []

    class ExistsPred:
        def __init__(self, *args, **kwargs):
            calls.append((args, sorted(kwargs)))
            self.variable = kwargs["variable"]
            self.body = kwargs["body"]

    marker = object()
    node = ExistsPred(variable=marker, body=Exists(variable=v(4), body=atom("P", v(4))))
    calls.clear()
    result = canon(Not(operand=node))
    assert calls == [((), ["body", "variable"])]
    inner = result.operand
    assert type(inner) is ExistsPred and inner.variable is marker
    assert inner.body == Exists(variable=v(0), body=atom("P", v(0)))

    fv = FunctionVariable(name="g", index=1, arity=1)
    result = canon(ExistsFunc(variable=fv, body=atom("P")))
    assert type(result) is ExistsFunc and result.variable is fv

    class ForallPredSub(ForallPred):
        pass

    ForallPredSub.__name__ = "ForallPred"
    node = ForallPredSub(variable=pv, body=Forall(variable=v(7), body=atom("P", v(7))))
    result = canon(node)
    assert type(result) is ForallPredSub
    assert result.body == Forall(variable=v(0), body=atom("P", v(0)))


def test_non_terms_in_term_positions_are_kept():
    inner = Forall(variable=v(1), body=atom("Q", v(1)))
    formula = Forall(variable=v(1), body=atom("P", inner, v(1)))
    result = canon(formula)
    assert result.body.args[0] is inner
    assert result.body.args[1] == v(0)


def test_quantified_objects_that_are_not_variables():
    class Binder:
        def __init__(self, sort, kind):
            self.sort, self.kind = sort, kind

        def __hash__(self):
            return 1

    result = canon(Forall(variable=Binder(Nat, VariableKind.PREDICATE), body=atom("P")))
    assert result.variable == v(0, sort=Nat, kind=VariableKind.PREDICATE)
    read = []

    class Partial:
        def __getattr__(self, name):
            read.append(name)
            if name == "sort":
                return Nat
            raise AttributeError(name)

        def __hash__(self):
            return 2

    with pytest.raises(AttributeError):
        canon(Exists(variable=Partial(), body=atom("P")))
    assert read == ["sort", "kind"]
    with pytest.raises(AttributeError):
        canon(Forall(variable=c, body=atom("P")))
    with pytest.raises(AttributeError):
        canon(Forall(variable=atom("Q"), body=atom("P")))


@pytest.mark.parametrize("formula, message", [
    (c, "Unsupported Formula node: <class 'orvanta.core.ast.Constant'>"),
    (v(0), "Unsupported Formula node: <class 'orvanta.core.ast.Variable'>"),
    (Not(operand=v(0)), "Unsupported Formula node: <class 'orvanta.core.ast.Variable'>"),
    (And(left=atom("P"), right=f(v(1))), "Unsupported Formula node: <class 'orvanta.core.ast.FunctionApp'>"),
    (None, "Unsupported AST node type: <class 'NoneType'>"),
    (And(left=1, right=2), "Unsupported AST node type: <class 'int'>"),
    (Forall(variable=v(0), body="text"), "Unsupported AST node type: <class 'str'>"),
], ids=range(7))
def test_refused_input(formula, message):
    raises_invalid(message, formula)


def test_second_order_class_derived_under_another_name_is_refused():
    class Mine(ForallPred):
        pass

    with pytest.raises(InvalidFormulaError) as info:
        canon(Mine(variable=pv, body=atom("P")))
    assert info.value.args == (f"Unsupported AST node type: {Mine}",)


def test_ids_next_to_the_top_of_the_range():
    top = 2 ** 63 - 1
    formula = And(left=atom("P", v(top)), right=Forall(variable=v(top - 1), body=atom("Q", v(top - 1), v(top))))
    result = canon(formula)
    assert result == And(left=atom("P", v(top)), right=Forall(variable=v(0), body=atom("Q", v(0), v(top))))
    formula = Forall(variable=v(top), body=atom("P", v(0), v(1), v(2), v(3)))
    result = canon(formula)
    assert result.variable.id == 4
    formula = Forall(variable=v(top - 5), body=Exists(variable=v(top), body=atom("R", v(top - 5), v(top))))
    assert canon(formula) == Forall(variable=v(0), body=Exists(variable=v(1), body=atom("R", v(0), v(1))))
