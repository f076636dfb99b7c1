import pytest

from orvanta.core.ast import (
    And, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Term, Formula,
    Variable,
)
from orvanta.core.parser import to_string
from orvanta.core.sorts import Nat
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.sol.ast_ext import ExistsFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import P, Q, R, a, b

x = Variable(2)


@pytest.mark.parametrize(
    "formula, infix, latex",
    [
        (P, "P", "P"),
        (FALSUM, "_bot", "\\bot"),
        (VERUM, "_top", "\\top"),
        (And(left=P, right=Q), "(P & Q)", "(P \\land Q)"),
        (Or(left=P, right=Q), "(P | Q)", "(P \\lor Q)"),
        (Implies(left=P, right=Q), "(P => Q)", "(P \\implies Q)"),
        (Iff(left=P, right=Q), "(P <=> Q)", "(P \\iff Q)"),
        (And(left=And(left=P, right=Q), right=R), "((P & Q) & R)", "((P \\land Q) \\land R)"),
        (Not(operand=P), "~P", "\\neg P"),
        (Not(operand=Not(operand=P)), "~~P", "\\neg \\neg P"),
        (Not(operand=Or(left=P, right=Q)), "~((P | Q))", "\\neg ((P \\lor Q))"),
        (Implies(left=P, right=FALSUM), "(P => _bot)", "(P \\implies \\bot)"),
        (PredicateApp(pred="P", arity=2, args=(a, b)), "P(a, b)", "P(a, b)"),
        (Equality(left=a, right=b), "a = b", "a = b"),
        (Not(operand=Equality(left=a, right=b)), "~a = b", "\\neg a = b"),
        (PredicateApp(pred="P", arity=1, args=(x,)), "P(v2)", "P(v_{2})"),
        (
            PredicateApp(pred="P", arity=1, args=(FunctionApp(func="f", arity=2, args=(a, FunctionApp(func="c", arity=0, args=()))),)),
            "P(f(a, c()))",
            "P(f(a, c()))",
        ),
        (
            Forall(variable=x, body=And(left=P, right=Q)),
            "forall v2 : Ind, (P & Q)",
            "\\forall v_{2} : Ind, (P \\land Q)",
        ),
        (
            Exists(variable=Variable(0, sort=Nat), body=P),
            "exists v0 : Nat, P",
            "\\exists v_{0} : Nat, P",
        ),
        (
            Not(operand=Forall(variable=x, body=P)),
            "~forall v2 : Ind, P",
            "\\neg \\forall v_{2} : Ind, P",
        ),
        (ForallPred(variable=PredicateVariable("X", 0, 1), body=P), "forall_pred X, P", "\\forall X, P"),
        (ExistsFunc(variable=FunctionVariable("g", 0, 1), body=P), "exists_func g, P", "\\exists g, P"),
        (
            PredicateApp(pred=PredicateVariable("X", 0, 1), arity=1, args=(a,)),
            "X(a)",
            "X(a)",
        ),
    ],
)
def test_texts(formula, infix, latex):
    assert to_string(formula) == infix
    assert to_string(formula, notation="infix") == infix
    assert to_string(formula, "latex") == latex


@pytest.mark.parametrize("notation", ["prefix", "LaTeX", "Infix", "", None])
def test_unknown_notation_is_rejected(notation):
    with pytest.raises(ValueError, match="^Unsupported notation: "):
        to_string(P, notation=notation)


@pytest.mark.parametrize("bad", [42, Term(), Formula(), And(left=P, right="oops")])
def test_non_nodes_raise_type_error(bad):
    with pytest.raises(TypeError, match="^Unsupported AST node type: "):
        to_string(bad)


def test_deep_formula_prints_without_overflow():
    f = P
    for _ in range(200_000):
        f = Implies(left=f, right=Q)
    text = to_string(f)
    assert text.startswith("(" * 200_000 + "P => Q)")
    assert len(text) == len(to_string(f, "latex")) - 200_000 * len("\\implies") + 200_000 * 2
