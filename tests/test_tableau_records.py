"""Signs, signed formulas, tableau nodes, trees and results, and their renderings."""

import dataclasses

import pytest

import orvanta.constructive.tableau as tableau_module
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import KripkeModel, World
from orvanta.constructive.tableau import (
    Sign,
    SignedFormula,
    TableauNode,
    TableauProofResult,
    TableauProofTree,
    prove_tableau,
)
from orvanta.core.ast import And, Iff, Or

from conftest import P, Q, atom, w0, w1


def test_module_surface():
    assert tableau_module.__all__ == [
        "FALSUM", "VERUM", "Sign", "World", "SignedFormula", "KripkeModel", "TableauNode",
        "TableauProofTree", "TableauProofResult", "TableauProver", "prove_tableau",
    ]
    for name in ("_BranchState", "Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff", "to_string",
                 "_is_falsum", "_is_verum", "_is_atomic", "dataclass", "field", "Enum"):
        assert hasattr(tableau_module, name)
    assert tableau_module.World is World and tableau_module.KripkeModel is KripkeModel


# ---- signs and signed formulas -------------------------------------------------------


def test_sign_members():
    assert [m.value for m in Sign] == ["T", "F"]
    assert str(Sign.TRUE) == "T" and str(Sign.FALSE) == "F"
    assert Sign.TRUE == "T" and Sign("F") is Sign.FALSE


@pytest.mark.parametrize(
    "sf, notation, text",
    [
        (SignedFormula(sign=Sign.TRUE, formula=P, world=w0), "infix", "T(P, w0)"),
        (SignedFormula(Sign.FALSE, P, w0), "infix", "F(P, w0)"),
        (SignedFormula(Sign.TRUE, FALSUM, w0), "infix", "T(_bot, w0)"),
        (SignedFormula(Sign.TRUE, FALSUM, w0), "latex", "T(\\bot, w0)"),
        (SignedFormula(Sign.FALSE, VERUM, w0), "infix", "F(_top, w0)"),
        (SignedFormula(Sign.FALSE, VERUM, w0), "latex", "F(\\top, w0)"),
        (SignedFormula(Sign.FALSE, FALSUM, w1), "prefix", "F(_bot, w1)"),
        (SignedFormula(Sign.TRUE, Or(left=P, right=Q), w1), "infix", "T((P | Q), w1)"),
        (SignedFormula(Sign.TRUE, Or(left=P, right=Q), w1), "latex", "T((P \\lor Q), w1)"),
    ],
)
def test_signed_formula_text(sf, notation, text):
    assert sf.to_string(notation) == sf.to_string(notation=notation) == text


def test_signed_formula_default_text_and_other_notations():
    sf = SignedFormula(Sign.FALSE, P, w0)
    assert str(sf) == sf.to_string() == "F(P, w0)"
    with pytest.raises(ValueError):  # the printer's answer to an unknown notation
        sf.to_string("prefix")
    with pytest.raises(AttributeError):  # a sign without a value
        SignedFormula("T", P, w0).to_string()


def test_signed_formula_is_a_frozen_value():
    a, b = SignedFormula(Sign.TRUE, P, w0), SignedFormula(Sign.TRUE, atom("P"), World(0, "w0"))
    assert a == b and hash(a) == hash(b)
    for other in (SignedFormula(Sign.FALSE, P, w0), SignedFormula(Sign.TRUE, Q, w0), SignedFormula(Sign.TRUE, P, w1)):
        assert a != other
    with pytest.raises(dataclasses.FrozenInstanceError):
        a.sign = Sign.FALSE


# ---- nodes and trees --------------------------------------------------------------------


def test_node_defaults_and_own_children():
    a, b = TableauNode(1), TableauNode(id=2)
    assert (a.signed_formula, a.rule, a.world, a.children, a.is_closed, a.clash_details) == (None, "", None, [], False, None)
    assert a.is_leaf()
    a.children.append(b)
    assert b.children == [] and not a.is_leaf()
    assert TableauNode(1) == TableauNode(1) and TableauNode(1) != TableauNode(2)
    with pytest.raises(TypeError):
        hash(a)


def shape(*children):
    """A node whose children have the given shapes."""
    return TableauNode(0, children=list(children))


SHARED = shape(shape())


@pytest.mark.parametrize(
    "root, depth, size",
    [
        (shape(), 1, 1),
        (shape(shape(shape()), shape()), 3, 4),
        (shape(shape(shape(shape(), shape()))), 4, 5),
        # A shared subtree counts at each place; children of any iterable type.
        (shape(SHARED, shape(SHARED)), 4, 6),
        (TableauNode(0, children=(shape(), shape(shape()))), 3, 4),
    ],
)
def test_tree_measures(root, depth, size):
    tree = TableauProofTree(root=root)
    assert (tree.get_depth(), tree.get_size()) == (depth, size)
    assert tree.to_dict()["depth"] == depth and tree.to_dict()["size"] == size


def test_tree_is_closed_is_the_root_flag():
    assert TableauProofTree(TableauNode(1, is_closed=True)).is_closed() is True
    root = TableauNode(1, is_closed="yes")
    assert TableauProofTree(root).is_closed() == "yes"


def example_tree():
    leaf = TableauNode(3, rule="T_And", is_closed=True, clash_details="Verum top asserted FALSE at w0")
    left = TableauNode(2, rule="T_Or_L", children=[leaf])
    right = TableauNode(4, rule="T_Or_R", is_closed=True)
    root = TableauNode(1, SignedFormula(Sign.FALSE, P, w0), "Target", w0, [left, right])
    return TableauProofTree(root=root)


def test_ascii_tree_example():
    tree = example_tree()
    assert tree.to_string() == str(tree) == "\n".join(
        [
            "+-- Target : F(P, w0) [OPEN]",
            "    |-- T_Or_L [OPEN]",
            "    |   +-- T_And [CLOSED] (Verum top asserted FALSE at w0)",
            "    +-- T_Or_R [CLOSED]",
        ]
    )


@pytest.mark.parametrize(
    "node, args, text",
    [
        (TableauNode(1), {}, "+--  [OPEN]"),
        (TableauNode(1, rule="Ax", is_closed=True), {}, "+-- Ax [CLOSED]"),
        (TableauNode(1, rule="Ax", is_closed=True), {"is_last": False}, "|-- Ax [CLOSED]"),
        (TableauNode(1, rule="Ax", clash_details=""), {}, "+-- Ax [OPEN]"),
        (TableauNode(1, rule="Ax", children=[TableauNode(2)]), {"prefix": "ab", "is_last": False},
         "ab|-- Ax [OPEN]\nab|   +--  [OPEN]"),
    ],
)
def test_ascii_node_lines(node, args, text):
    assert node.to_string(**args) == text
    if not args:
        assert str(node) == text


def test_ascii_connectors_of_three_children():
    kids = [TableauNode(i, rule="c%d" % i, children=[TableauNode(10 + i, rule="g")]) for i in range(3)]
    lines = TableauNode(1, rule="r", children=kids).to_string().split("\n")
    assert lines == [
        "+-- r [OPEN]",
        "    |-- c0 [OPEN]",
        "    |   +-- g [OPEN]",
        "    |-- c1 [OPEN]",
        "    |   +-- g [OPEN]",
        "    +-- c2 [OPEN]",
        "        +-- g [OPEN]",
    ]


def test_node_and_tree_dictionaries():
    assert TableauNode(1).to_dict() == {
        "id": 1, "signed_formula": None, "rule": "", "world": None, "is_closed": False,
        "clash_details": None, "children": [],
    }
    assert TableauNode(1, clash_details="").to_dict()["clash_details"] == ""
    d = example_tree().to_dict()
    assert list(d) == ["is_closed", "depth", "size", "tree"]
    assert (d["is_closed"], d["depth"], d["size"]) == (False, 3, 4)
    root = d["tree"]
    assert list(root) == ["id", "signed_formula", "rule", "world", "is_closed", "clash_details", "children"]
    assert (root["signed_formula"], root["rule"], root["world"]) == ("F(P, w0)", "Target", "w0")
    assert [c["rule"] for c in root["children"]] == ["T_Or_L", "T_Or_R"]
    assert root["children"][0]["children"][0]["clash_details"] == "Verum top asserted FALSE at w0"


def test_latex_example():
    assert example_tree().to_latex() == "\n".join(
        [
            "\\begin{forest}",
            "  for tree={math content, parent anchor=south, child anchor=north}",
            "  [{F(P, w0) \\; [\\mathrm{Target}]}",
            "    [{\\; [\\mathrm{T\\_Or\\_L}]}",
            "      [{\\; [\\mathrm{T\\_And}] \\times}",
            "      ]",
            "    ]",
            "    [{\\; [\\mathrm{T\\_Or\\_R}] \\times}",
            "    ]",
            "  ]",
            "\\end{forest}",
        ]
    )


@pytest.mark.parametrize(
    "node, line",
    [
        (TableauNode(1), "  [{\\;}"),
        (TableauNode(1, is_closed=True), "  [{\\;  \\times}"),
        (TableauNode(1, SignedFormula(Sign.FALSE, FALSUM, w0)), "  [{F(\\bot, w0) \\;}"),
        (TableauNode(1, SignedFormula(Sign.FALSE, P, w0), is_closed=True), "  [{F(P, w0) \\;  \\times}"),
        (TableauNode(1, rule="T_Imp_F (w1)", is_closed=True, children=[TableauNode(2)]),
         "  [{\\; [\\mathrm{T\\_Imp\\_F (w1)}]}"),
    ],
)
def test_latex_labels(node, line):
    lines = TableauProofTree(node).to_latex().split("\n")
    assert lines[2] == line
    assert lines[-1] == "\\end{forest}"


def test_renderings_follow_later_changes_and_reject_cycles():
    result = prove_tableau(P, [P])
    tree = result.tree
    assert tree.get_size() == 1
    tree.root.children.append(TableauNode(99, rule="added"))
    assert tree.get_size() == 2 and tree.to_string().endswith("+-- added [OPEN]")
    assert result.to_dict()["tree"]["size"] == 2
    tree.root.children[0].children.append(tree.root)
    with pytest.raises(RecursionError):
        tree.get_depth()
    with pytest.raises(RecursionError):
        tree.root.to_dict()


def test_rendering_a_node_with_a_non_text_rule_fails_cleanly():
    with pytest.raises(TypeError):
        TableauNode(1, rule=5).to_string()


# ---- results ---------------------------------------------------------------------------------


def bare_result(**kw):
    return TableauProofResult(is_valid=True, tree=TableauProofTree(TableauNode(1, is_closed=True)), **kw)


def test_result_defaults_and_report_example():
    r = bare_result()
    assert (r.countermodel, r.target, r.premises) == (None, None, ())
    assert str(r) == r.to_string() == "\n".join(
        [
            "=== Intuitionistic Kripke Tableau Proof (IPC) ===",
            "Status: VALID (Intuitionistically Proven)",
            "Tree Size: 1 nodes, Depth: 1",
            "",
            "--- Derivation Tree ---",
            "+--  [CLOSED]",
        ]
    )
    d = r.to_dict()
    assert list(d) == ["is_valid", "target", "premises", "tree", "countermodel"]
    assert (d["is_valid"], d["target"], d["premises"], d["countermodel"]) == (True, None, [], None)


def test_report_lines_follow_the_fields():
    r = bare_result(premises=(P,), countermodel=KripkeModel(), target=Q)
    lines = r.to_string().split("\n")
    assert lines[1:3] == ["Target: Q", "Premises: P"]
    assert lines[3] == "Status: VALID (Intuitionistically Proven)"
    assert "--- Falsifying Kripke Countermodel ---" in lines and lines[-1] == "  Valuations V(w):"
    r2 = bare_result(premises=(P, And(left=P, right=Q)))
    r2.is_valid = False
    assert r2.to_string().split("\n")[1:3] == ["Premises: P, (P & Q)", "Status: UNPROVABLE (Countermodel Found)"]
    assert r2.to_dict()["premises"] == ["P", "(P & Q)"]


def result_whose_inconclusive_raises(error):
    class Result(TableauProofResult):
        @property
        def inconclusive(self):
            raise error

        @inconclusive.setter
        def inconclusive(self, value):
            pass

    return Result(is_valid=False, tree=TableauProofTree(TableauNode(1)))


@pytest.mark.parametrize("error", [RuntimeError("inconclusive refused"), KeyboardInterrupt()],
                         ids=["RuntimeError", "KeyboardInterrupt"])
def test_an_error_reading_inconclusive_reaches_the_caller(error):
    r = result_whose_inconclusive_raises(error)
    for render in (r.to_string, r.to_dict):
        with pytest.raises(type(error)):
            render()


def test_a_result_without_inconclusive_has_a_verdict():
    r = result_whose_inconclusive_raises(AttributeError("inconclusive"))
    assert r.to_string().split("\n")[1] == "Status: UNPROVABLE (Countermodel Found)"
    assert "inconclusive" not in r.to_dict()


def test_report_of_an_unprovable_equivalence():
    r = prove_tableau(Iff(left=P, right=Q))
    lines = r.to_string().split("\n")
    assert lines[:6] == [
        "=== Intuitionistic Kripke Tableau Proof (IPC) ===",
        "Target: (P <=> Q)",
        "Status: UNPROVABLE (Countermodel Found)",
        "Tree Size: 3 nodes, Depth: 3",
        "",
        "--- Derivation Tree ---",
    ]
    assert lines[9:11] == ["", "--- Falsifying Kripke Countermodel ---"]
    assert "\n".join(lines[11:]) == r.countermodel.to_string()
    assert not r.to_string().endswith("\n")
    d = r.to_dict()
    assert d["target"] == "(P <=> Q)" and d["countermodel"] == r.countermodel.to_dict()
