"""The sorts, the exceptions and the second-order nodes that the formula
syntax builds on."""

import dataclasses

import pytest

from orvanta.core import exceptions, sorts
from orvanta.core.ast import Constant, Exists, Forall, Formula, FunctionApp, Not, PredicateApp, Variable
from orvanta.core.exceptions import InvalidFormulaError, SortMismatchError, UnificationError
from orvanta.core.sorts import (
    Bool,
    FunctionSort,
    Ind,
    Nat,
    ParameterizedSort,
    PrimitiveSort,
    Sort,
    is_compatible,
    sort_of_term,
)
from orvanta.sol import ast_ext
from orvanta.sol.ast_ext import (
    ExistsFunc,
    ExistsPred,
    ForallFunc,
    ForallPred,
    FunctionVariable,
    PredicateVariable,
)
from conftest import P, x


# ---- sorts ---------------------------------------------------------------------------

def test_sort_module_names():
    assert sorts.__all__ == ["Sort", "PrimitiveSort", "ParameterizedSort", "FunctionSort", "Ind", "Nat", "Bool",
                             "is_compatible", "sort_of_term"]
    for s in (Ind, Nat, Bool):
        assert isinstance(s, PrimitiveSort) and isinstance(s, Sort)
    assert issubclass(ParameterizedSort, Sort) and issubclass(FunctionSort, Sort)
    with pytest.raises(TypeError):
        Sort()


LIST_IND = ParameterizedSort("List", (Ind,))
PAIR = ParameterizedSort("Pair", (Ind, Nat))
IND_TO_BOOL = FunctionSort((Ind,), Bool)
BINARY = FunctionSort((Ind, Nat), Bool)


@pytest.mark.parametrize("sort, name, text, representation", [
    (Ind, "Ind", "Ind", "PrimitiveSort('Ind')"),
    (Nat, "Nat", "Nat", "PrimitiveSort('Nat')"),
    (Bool, "Bool", "Bool", "PrimitiveSort('Bool')"),
    (PrimitiveSort("Set"), "Set", "Set", "PrimitiveSort('Set')"),
    (LIST_IND, "List", "List[Ind]", "ParameterizedSort('List', (PrimitiveSort('Ind'),))"),
    (PAIR, "Pair", "Pair[Ind, Nat]", "ParameterizedSort('Pair', (PrimitiveSort('Ind'), PrimitiveSort('Nat')))"),
    (IND_TO_BOOL, "Ind -> Bool", "Ind -> Bool", "FunctionSort((PrimitiveSort('Ind'),), PrimitiveSort('Bool'))"),
    (BINARY, "(Ind, Nat) -> Bool", "(Ind, Nat) -> Bool",
     "FunctionSort((PrimitiveSort('Ind'), PrimitiveSort('Nat')), PrimitiveSort('Bool'))"),
], ids=range(8))
def test_sort_names_and_texts(sort, name, text, representation):
    assert sort.name == name
    assert str(sort) == text
    assert repr(sort) == representation


@pytest.mark.parametrize("a, b, equal", [
    (Ind, PrimitiveSort("Ind"), True),
    (Ind, Nat, False),
    (LIST_IND, ParameterizedSort("List", [Ind]), True),
    (LIST_IND, ParameterizedSort("List", (Nat,)), False),
    (LIST_IND, ParameterizedSort("Set", (Ind,)), False),
    (IND_TO_BOOL, FunctionSort([Ind], Bool), True),
    (IND_TO_BOOL, FunctionSort((Ind,), Nat), False),
    (PrimitiveSort("List"), ParameterizedSort("List", ()), False),
], ids=range(8))
def test_sorts_compare_and_hash_by_value(a, b, equal):
    assert (a == b) is equal and (a != b) is (not equal)
    assert is_compatible(a, b) is equal
    assert is_compatible(expected=a, actual=b) is equal
    if equal:
        assert hash(a) == hash(b)
        assert {a: 1}[b] == 1


def test_sorts_are_immutable():
    for s in (Ind, LIST_IND, IND_TO_BOOL):
        with pytest.raises(AttributeError):
            s.name = "Other"
        with pytest.raises(AttributeError):
            del s.name
        with pytest.raises(AttributeError):
            s.extra = None
    assert Ind.name == "Ind"
    assert LIST_IND.params == (Ind,)
    assert IND_TO_BOOL.domain == (Ind,) and IND_TO_BOOL.codomain is Bool


def test_sort_construction_errors():
    with pytest.raises(ValueError):
        PrimitiveSort("")
    with pytest.raises(TypeError):
        ParameterizedSort("List", ("Ind",))
    with pytest.raises(TypeError):
        FunctionSort((Ind,), "Bool")


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_uninitialised_sorts_are_refused():
    blank = PrimitiveSort.__new__(PrimitiveSort)
    for use in (lambda: ParameterizedSort("List", (blank,)), lambda: FunctionSort((Ind,), blank),
                lambda: FunctionSort((blank,), Ind), lambda: Ind == blank, lambda: Variable(0, sort=blank),
                lambda: is_compatible(blank, Ind)):
        with pytest.raises(TypeError):
            use()
    blank_var = PredicateVariable.__new__(PredicateVariable)
    with pytest.raises(TypeError):
        PredicateApp(pred=blank_var, arity=0, args=())
    with pytest.raises(TypeError):
        PredicateVariable("p") == blank_var


def test_sorts_against_other_values():
    assert Ind != "Ind" and (Ind == None) is False  # noqa: E711
    assert is_compatible(Ind, "Ind") is False
    assert is_compatible("Ind", "Ind") is True
    assert is_compatible(None, None) is True


@pytest.mark.parametrize("term, sort", [
    (Variable(0), Ind),
    (Variable(0, sort=Nat), Nat),
    (Constant("c", sort=Bool), Bool),
    (FunctionApp(func="f", arity=0, args=(), return_sort=LIST_IND), LIST_IND),
    (FunctionApp(func="f", arity=0, args=(), return_sort=Nat, sort=Bool), Nat),
], ids=range(5))
def test_sort_of_term(term, sort):
    assert sort_of_term(term) == sort
    assert sort_of_term(term) is term.sort


@pytest.mark.parametrize("value", [P, Not(operand=P), 3, None, "x", Nat], ids=range(6))
def test_sort_of_term_refuses_non_terms(value):
    with pytest.raises(TypeError):
        sort_of_term(value)


def test_caller_sorts_are_kept_as_given():
    class Colour:
        name = "Colour"

        def __repr__(self):
            return "Colour()"

        def __eq__(self, other):
            return isinstance(other, Colour)

        def __hash__(self):
            return 11

    v = Variable(2, sort=Colour())
    assert isinstance(v.sort, Colour)
    assert sort_of_term(v) is v.sort
    assert v == Variable(2, sort=Colour()) and hash(v) == hash(Variable(2, sort=Colour()))
    assert v != Variable(2)
    assert is_compatible(Colour(), v.sort)


# ---- exceptions ---------------------------------------------------------------------

def test_exception_classes():
    assert exceptions.__all__ == ["InvalidFormulaError", "UnificationError", "SortMismatchError"]
    assert issubclass(InvalidFormulaError, Exception)
    assert issubclass(SortMismatchError, UnificationError)
    assert not issubclass(UnificationError, InvalidFormulaError)
    e = InvalidFormulaError("bad formula")
    assert e.args == ("bad formula",) and str(e) == "bad formula"
    u = UnificationError("no unifier")
    assert u.args == ("no unifier",)


def test_sort_mismatch_carries_both_sorts():
    e = SortMismatchError("Sort mismatch", expected_sort=Ind, actual_sort=Nat)
    assert e.args == ("Sort mismatch",) and str(e) == "Sort mismatch"
    assert e.expected_sort is Ind and e.actual_sort is Nat
    with pytest.raises(UnificationError):
        raise e
    bare = SortMismatchError("m")
    assert bare.expected_sort is None and bare.actual_sort is None


# ---- second-order nodes --------------------------------------------------------------

QUANTIFIERS = [ForallPred, ExistsPred, ForallFunc, ExistsFunc]


def test_second_order_module_names():
    assert ast_ext.__all__ == ["ForallPred", "ExistsPred", "ForallFunc", "ExistsFunc", "PredicateVariable",
                               "FunctionVariable"]
    for cls in QUANTIFIERS + [PredicateVariable, FunctionVariable]:
        assert cls.__module__ == "orvanta.sol.ast_ext"
        assert str(cls) == f"<class 'orvanta.sol.ast_ext.{cls.__name__}'>"


@pytest.mark.parametrize("cls", QUANTIFIERS, ids=lambda c: c.__name__)
def test_second_order_quantifiers(cls):
    pv = PredicateVariable(name="X", index=0, arity=1)
    node = cls(variable=pv, body=P)
    assert node.variable is pv and node.body is P
    assert issubclass(cls, Formula)
    assert not issubclass(cls, (Forall, Exists))
    assert node == cls(variable=PredicateVariable(name="X", index=0, arity=1), body=P)
    assert hash(node) == hash(cls(variable=pv, body=P))
    assert node != cls(variable=pv, body=Not(operand=P))
    others = [c for c in QUANTIFIERS if c is not cls]
    assert all(node != other(variable=pv, body=P) for other in others)
    assert repr(node) == f"{cls.__name__}(variable=PredicateVariable(name='X', index=0, arity=1), " \
                         "body=PredicateApp(pred='P', arity=0, args=()))"
    assert cls.__match_args__ == ("variable", "body")
    with pytest.raises(dataclasses.FrozenInstanceError):
        node.body = P
    with pytest.raises(TypeError):
        cls(variable=pv, body=P, extra=1)
    with pytest.raises(TypeError):
        cls(variable=pv)
    anything = cls(variable=None, body=3)
    assert anything.variable is None and anything.body == 3


@pytest.mark.parametrize("cls", [PredicateVariable, FunctionVariable], ids=lambda c: c.__name__)
def test_symbol_variables(cls):
    v = cls(name="F", index=2, arity=3)
    assert (v.name, v.index, v.arity) == ("F", 2, 3)
    assert str(v) == "F"
    assert repr(v) == f"{cls.__name__}(name='F', index=2, arity=3)"
    assert v == cls("F", 2, 3) and hash(v) == hash(cls("F", 2, 3))
    assert v != cls("F", 2, 4) and v != cls("G", 2, 3) and v != cls("F", 1, 3)
    assert (v == None) is False  # noqa: E711
    with pytest.raises(TypeError):
        v < cls("G", 0, 0)
    with pytest.raises(dataclasses.FrozenInstanceError):
        v.name = "G"
    with pytest.raises(dataclasses.FrozenInstanceError):
        v.arity = None
    assert cls("p").index == 0 and cls("p").arity == 0
    for bad in (dict(name=""), dict(name="p", index=-1), dict(name="p", arity=-2)):
        with pytest.raises(ValueError):
            cls(**bad)


def test_predicate_and_function_variables_differ():
    assert PredicateVariable("F", 0, 1) != FunctionVariable("F", 0, 1)
    assert len({PredicateVariable("F", 0, 1), FunctionVariable("F", 0, 1)}) == 2


def test_symbol_variables_stand_as_symbols():
    f = FunctionVariable(name="f", index=0, arity=1)
    p = PredicateVariable(name="p", index=0, arity=1)
    app = FunctionApp(func=f, arity=1, args=(x,))
    atom = PredicateApp(pred=p, arity=1, args=(app,))
    assert atom.pred is p and atom.args[0].func is f
    assert atom == PredicateApp(pred=PredicateVariable("p", 0, 1), arity=1,
                                args=(FunctionApp(func=FunctionVariable("f", 0, 1), arity=1, args=(x,)),))
    with pytest.raises(InvalidFormulaError) as info:
        PredicateApp(pred=p, arity=2, args=(x,))
    assert info.value.args == ("PredicateApp 'p' expected arity 2, got 1 arguments.",)
