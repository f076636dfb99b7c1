"""Every text the system builds carries the caller's strings whole: a NUL in a
name does not cut a message or a rendering short, and names holding lone
surrogates (texts with no UTF-8 form) are shown as given instead of raising
UnicodeEncodeError."""

import dataclasses
import json

import pytest

from orvanta.constructive.kripke import KripkeModel, World
from orvanta.constructive.ljt import Sequent, prove_ljt
from orvanta.constructive.tableau import prove_tableau
from orvanta.core.ast import And, Constant, FunctionApp, Implies, Not, Or, PredicateApp, Variable
from orvanta.core.exceptions import InvalidFormulaError, SortMismatchError, UnificationError
from orvanta.core.parser import to_string
from orvanta.core.sorts import PrimitiveSort
from orvanta.core.substitutions import unify_terms
from orvanta.sol.ast_ext import PredicateVariable

from conftest import atom

NAMES = ["P\x00Q", "P\ud800Q", "\udfff", "a\x00\ud83d\x00"]
# The same names in math-mode LaTeX, where each character shows as itself: a control
# character in caret notation, a code point with no glyph by its code.
CARET, CODE = "\\text{\\textasciicircum}", "{\\langle\\text{U+%s}\\rangle}"
LATEX = {
    "P\x00Q": f"P{CARET}@Q",
    "P\ud800Q": "P" + CODE % "D800" + "Q",
    "\udfff": CODE % "DFFF",
    "a\x00\ud83d\x00": f"a{CARET}@" + CODE % "D83D" + f"{CARET}@",
}


@pytest.mark.parametrize("name", NAMES)
def test_messages_keep_the_name(name):
    cases = [
        (InvalidFormulaError, lambda: PredicateApp(name, 1, ()),
         f"PredicateApp '{name}' expected arity 1, got 0 arguments."),
        (InvalidFormulaError, lambda: FunctionApp(name, 2, (Variable(0),)),
         f"FunctionApp '{name}' expected arity 2, got 1 arguments."),
        (UnificationError, lambda: unify_terms(FunctionApp(name, 0, ()), FunctionApp("g", 0, ())), name),
        (ValueError, lambda: to_string(atom("P"), name), f"Unsupported notation: {name}"),
        (dataclasses.FrozenInstanceError, lambda: setattr(atom("P"), name, 1),
         f"cannot assign to field {name!r}"),
        (dataclasses.FrozenInstanceError, lambda: setattr(World(0, "w"), name, 1),
         f"cannot assign to field {name!r}"),
    ]
    for cls, call, text in cases:
        with pytest.raises(cls) as info:
            call()
        assert text in str(info.value)


@pytest.mark.parametrize("name", NAMES)
def test_sort_clash_keeps_the_sort_names(name):
    odd = PrimitiveSort(name)
    with pytest.raises(SortMismatchError) as info:
        unify_terms(Variable(0), Constant("c", sort=odd))
    assert name in str(info.value)
    assert info.value.actual_sort == odd or info.value.expected_sort == odd
    assert str(odd) == name and repr(odd) == f"PrimitiveSort({name!r})"


@pytest.mark.parametrize("name", NAMES)
def test_reprs_and_printer_keep_the_name(name):
    p = atom(name)
    assert repr(p) == f"PredicateApp(pred={name!r}, arity=0, args=())"
    assert repr(Constant(name)).endswith(f"name={name!r})")
    assert repr(World(3, name)) == f"World(id=3, name={name})"
    assert str(World(3, name)) == name and World(3, name).name == name
    v = PredicateVariable(name, 1, 2)
    assert v.name == name and str(v) == name and repr(v) == f"PredicateVariable(name={name!r}, index=1, arity=2)"
    f = Implies(And(p, atom("R")), Not(p))
    assert to_string(f) == f"(({name} & R) => ~{name})"
    assert to_string(f, "infix").count(name) == 2
    assert to_string(f, "latex").count(LATEX[name]) == 2


@pytest.mark.parametrize("name", NAMES)
def test_ljt_texts_keep_the_name(name):
    p = atom(name)
    s = Sequent((p,), p)
    assert str(s) == s.to_string() == f"{name} ==> {name}"
    assert s.to_string("latex") == f"{LATEX[name]} \\vdash {LATEX[name]}"
    tree = prove_ljt(Implies(p, Or(p, atom("R"))))
    assert tree is not None
    assert LATEX[name] in tree.to_latex()
    for text in (str(tree), json.dumps(tree.to_dict(), ensure_ascii=True)):
        expected = json.dumps(name)[1:-1] if text.startswith("{") else name
        assert expected in text
    node = tree.root
    assert name in node.to_dict()["sequent"] and repr(name) in str(node)


@pytest.mark.parametrize("name", NAMES)
def test_tableau_and_kripke_texts_keep_the_name(name):
    p = atom(name)
    valid = prove_tableau(Implies(p, p))
    refuted = prove_tableau(Or(p, Not(p)))
    for result in (valid, refuted):
        assert name in result.to_string()
        assert name in result.to_dict()["target"]
        assert LATEX[name] in result.tree.to_latex()
    model = KripkeModel()
    w = World(0, name)
    model.add_valuation(w, p)
    text = model.to_string()
    assert f"Worlds: {name}" in text and f"V({name}) = {{{name}}}" in text
    assert model.to_dict() == {"worlds": [name], "relations": {name: [name]}, "valuations": {name: [name]}}
    assert model.evaluate(p, w)
