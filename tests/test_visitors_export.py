"""Texts of the export visitor in its three notations, through the ready
class and through an empty subclass."""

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
from orvanta.core.visitors import ExportVisitor
from orvanta.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import P, Q, R, a, b

v2 = Variable(2)


def app(cls, sym, *args):
    if cls is FunctionApp:
        return FunctionApp(func=sym, arity=len(args), args=tuple(args))
    return PredicateApp(pred=sym, arity=len(args), args=tuple(args))


def f(*args):
    return app(FunctionApp, "f", *args)


@pytest.fixture(params=["ready", "subclass"])
def export(request):
    """Renders a node in a notation, with the ready class or an empty subclass."""
    cls = ExportVisitor if request.param == "ready" else type("DerivedExport", (ExportVisitor,), {})

    def render(node, notation="infix"):
        return cls(notation).visit(node)

    render.cls = cls
    return render


class Named:
    """A function symbol object that carries a name."""
    index, arity, name = 0, 1, "named_fn"


class Plain:
    """A function symbol object without a name."""
    index, arity = 0, 1

    def __str__(self):
        return "plain_text"


forall_x = Forall(variable=Variable(7), body=app(PredicateApp, "S", Variable(7)))

# node, infix, prefix, latex
TEXTS = [
    (Variable(0), "v0", "v0", "v_{0}"),
    (Variable(0, VariableKind.FUNCTION, sort=Nat), "v0", "v0", "v_{0}"),
    (a, "a", "a", "a"),
    (f(a, b), "f(a, b)", "(f a b)", "f(a, b)"),
    (app(PredicateApp, "P", a, b), "P(a, b)", "(P a b)", "P(a, b)"),
    (Equality(left=a, right=b), "a = b", "(= a b)", "a = b"),
    (app(FunctionApp, "c"), "c()", "c", "c()"),
    (app(PredicateApp, "Q"), "Q", "Q", "Q"),
    (f(a, v2), "f(a, v2)", "(f a v2)", "f(a, v_{2})"),
    (f(app(FunctionApp, "g", a), app(FunctionApp, "c")), "f(g(a), c())", "(f (g a) c)", "f(g(a), c())"),
    (app(PredicateApp, "p_\\x", Constant("c_1")), "p_\\x(c_1)", "(p_\\x c_1)", "p_\\x(c_1)"),
    (app(FunctionApp, Named(), a), "named_fn(a)", "(named_fn a)", "named_fn(a)"),
    (app(FunctionApp, Plain(), a), "plain_text(a)", "(plain_text a)", "plain_text(a)"),
    (app(PredicateApp, PredicateVariable("Rv", 0, 1), a), "Rv(a)", "(Rv a)", "Rv(a)"),
    (And(left=P, right=Q), "(P & Q)", "(and P Q)", "(P \\land Q)"),
    (Or(left=P, right=Q), "(P | Q)", "(or P Q)", "(P \\lor Q)"),
    (Implies(left=P, right=Q), "(P => Q)", "(=> P Q)", "(P \\implies Q)"),
    (Iff(left=P, right=Q), "(P <=> Q)", "(<=> P Q)", "(P \\iff Q)"),
    (And(left=And(left=P, right=Q), right=R), "((P & Q) & R)", "(and (and P Q) R)", "((P \\land Q) \\land R)"),
    (Not(operand=And(left=P, right=Q)), "~((P & Q))", "(not (and P Q))", "\\neg ((P \\land Q))"),
    (Not(operand=Or(left=P, right=Q)), "~((P | Q))", "(not (or P Q))", "\\neg ((P \\lor Q))"),
    (Not(operand=Not(operand=P)), "~~P", "(not (not P))", "\\neg \\neg P"),
    (Not(operand=Equality(left=a, right=b)), "~a = b", "(not (= a b))", "\\neg a = b"),
    (Not(operand=forall_x), "~forall v7 : Ind, S(v7)", "(not (forall (v7 : Ind) (S v7)))",
     "\\neg \\forall v_{7} : Ind, S(v_{7})"),
    (forall_x, "forall v7 : Ind, S(v7)", "(forall (v7 : Ind) (S v7))", "\\forall v_{7} : Ind, S(v_{7})"),
    (Exists(variable=Variable(3, sort=Nat), body=P), "exists v3 : Nat, P", "(exists (v3 : Nat) P)",
     "\\exists v_{3} : Nat, P"),
    (Forall(variable=Variable(1), body=And(left=P, right=Q)), "forall v1 : Ind, (P & Q)",
     "(forall (v1 : Ind) (and P Q))", "\\forall v_{1} : Ind, (P \\land Q)"),
    (ForallPred(variable=PredicateVariable("N", 0, 0), body=P), "forall_pred N, P", "(forall_pred (N) P)",
     "\\forall N, P"),
    (ExistsPred(variable=PredicateVariable("N", 0, 0), body=P), "exists_pred N, P", "(exists_pred (N) P)",
     "\\exists N, P"),
    (ForallFunc(variable=FunctionVariable("N", 0, 1), body=P), "forall_func N, P", "(forall_func (N) P)",
     "\\forall N, P"),
    (ExistsFunc(variable=FunctionVariable("N", 0, 1), body=Q), "exists_func N, Q", "(exists_func (N) Q)",
     "\\exists N, Q"),
    (Implies(left=Exists(variable=Variable(0), body=ForallPred(variable=PredicateVariable("X", 0, 1),
                                                                body=app(PredicateApp, PredicateVariable("X", 0, 1),
                                                                         Variable(0)))),
             right=Not(operand=Iff(left=Equality(left=f(Variable(0)), right=a), right=Q))),
     "(exists v0 : Ind, forall_pred X, X(v0) => ~((f(v0) = a <=> Q)))",
     "(=> (exists (v0 : Ind) (forall_pred (X) (X v0))) (not (<=> (= (f v0) a) Q)))",
     "(\\exists v_{0} : Ind, \\forall X, X(v_{0}) \\implies \\neg ((f(v_{0}) = a \\iff Q)))"),
]


@pytest.mark.parametrize("node, infix, prefix, latex", TEXTS)
def test_texts(export, node, infix, prefix, latex):
    assert export(node) == infix
    assert export(node, "prefix") == prefix
    assert export(node, "latex") == latex


def test_default_notation_is_infix(export):
    assert export.cls().visit(And(left=P, right=Q)) == "(P & Q)"
    assert export.cls(notation="latex").notation == "latex"


@pytest.mark.parametrize("notation", ["Infix", "LaTeX", "PREFIX", "", "infix ", None, 3])
def test_unsupported_notation(export, notation):
    with pytest.raises(ValueError) as err:
        export.cls(notation)
    assert str(err.value) == f"Unsupported notation: {notation}"


def test_notation_is_read_at_every_visit(export):
    v = export.cls()
    node = Forall(variable=Variable(1), body=Equality(left=f(Variable(1)), right=a))
    assert v.visit(node) == "forall v1 : Ind, f(v1) = a"
    v.notation = "prefix"
    assert v.visit(node) == "(forall (v1 : Ind) (= (f v1) a))"
    v.notation = "LaTeX"
    assert v.visit(node) == "forall v1 : Ind, f(v1) = a"
    v.notation = None
    assert v.visit(Not(operand=And(left=P, right=Q))) == "~((P & Q))"


class Recorder(str):
    """A notation that records every text it is compared with and answers `answer` (None: as a str)."""

    def __new__(cls, value="infix", answer=None):
        self = super().__new__(cls, value)
        self.asked, self.answer = [], answer
        return self

    def __eq__(self, other):
        self.asked.append(other)
        if self.answer is None:
            return str.__eq__(self, other)
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer

    __hash__ = str.__hash__


class OddConstant(Constant):
    """A term of a class the visitor does not know."""


def test_each_operation_compares_the_notation_with_its_own_texts(export):
    node = Forall(variable=Variable(1), body=And(left=Equality(left=f(Variable(1)), right=a), right=Not(operand=P)))
    nt = Recorder("latex")
    assert nt.asked == []
    v = export.cls(nt)
    assert nt.asked == ["infix", "prefix", "latex"]
    del nt.asked[:]
    assert v.visit(node) == "\\forall v_{1} : Ind, (f(v_{1}) = a \\land \\neg P)"
    # Children first; a variable asks for "latex", an application or equality for "prefix", a
    # connective or quantifier for "prefix" and then "latex"; constants and atoms ask nothing.
    assert nt.asked == ["latex", "prefix", "latex", "prefix", "prefix", "latex", "prefix", "latex", "prefix", "latex"]
    v.notation = Recorder(answer=True)
    assert v.visit(node) == "(forall (v_{1} : Ind) (and (= (f v_{1}) a) (not P)))"
    v.notation = Recorder(answer=False)
    assert v.visit(node) == "forall v1 : Ind, (f(v1) = a & ~P)"


@pytest.mark.parametrize(
    "node, outcome",
    [
        (a, "a"),
        (app(PredicateApp, "Q"), "Q"),
        (Variable(0), "latex"),
        (app(FunctionApp, "c"), "prefix"),
        (f(OddConstant("k")), "prefix"),  # asked before the arguments are rendered
        (app(PredicateApp, "P", OddConstant("k")), "prefix"),
        (Equality(left=a, right=b), "prefix"),
        (Equality(left=a, right=OddConstant("k")), TypeError),  # the sides are rendered before it is asked
        (Not(operand=P), "prefix"),
        (Or(left=P, right=Q), "prefix"),
        (ExistsPred(variable=PredicateVariable("N", 0, 0), body=P), "prefix"),
    ],
)
def test_a_notation_whose_comparison_fails(export, node, outcome):
    v = export.cls()
    v.notation = Recorder(answer=LookupError("compared"))
    if isinstance(outcome, str) and outcome not in ("latex", "prefix"):
        assert v.visit(node) == outcome and v.notation.asked == []
    elif outcome is TypeError:
        with pytest.raises(TypeError, match="Unsupported AST node type: OddConstant"):
            v.visit(node)
        assert v.notation.asked == []
    else:
        with pytest.raises(LookupError):
            v.visit(node)
        assert v.notation.asked == [outcome]


def test_unsupported_value_below_yields_no_text(export):
    class Odd:
        pass

    for notation in ["infix", "prefix", "latex"]:
        with pytest.raises(TypeError, match="^Unsupported AST node type: Odd$"):
            export(Exists(variable=Variable(0), body=And(left=P, right=Not(operand=Odd()))), notation)


def test_errors_of_a_symbol_name_pass_through(export):
    class Broken:
        index, arity = 0, 0

        @property
        def name(self):
            raise KeyError("no name here")

    with pytest.raises(KeyError):
        export(app(PredicateApp, Broken()))


def test_sort_name_is_read_after_the_body(export):
    class Odd:
        pass

    class NamelessSort:
        def __hash__(self):
            return 1

    bound = Variable(0, sort=NamelessSort())
    with pytest.raises(TypeError, match="Odd"):
        export(Forall(variable=bound, body=Or(left=P, right=Odd())))
    with pytest.raises(AttributeError, match="'NamelessSort' object has no attribute 'name'"):
        export(Forall(variable=bound, body=P))


def test_override_changes_nested_texts():
    class Named(ExportVisitor):
        def visit_variable(self, node):
            return "xyz"[node.id]

    node = Forall(variable=Variable(0), body=Exists(variable=Variable(1), body=app(PredicateApp, "L", Variable(0),
                                                                                    f(Variable(1)))))
    assert Named().visit(node) == "forall x : Ind, exists y : Ind, L(x, f(y))"
    assert Named("prefix").visit(node) == "(forall (x : Ind) (exists (y : Ind) (L x (f y))))"


def test_non_text_result_of_an_override_is_refused():
    class Numbers(ExportVisitor):
        def visit_constant(self, node):
            return 1

    with pytest.raises(TypeError, match="can only concatenate str"):
        Numbers().visit(Equality(left=a, right=b))
