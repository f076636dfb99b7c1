"""Names in the LaTeX renderings: whatever a symbol, constant, sort, world or
rule name holds (TeX specials, control characters, characters beyond ASCII,
texts with no UTF-8 form), the formula printer's LaTeX, tableau forest trees
and LJT bussproofs derivations compile, and each character shows as itself."""

import pytest

from orvanta.constructive.kripke import World
from orvanta.constructive.ljt import LJTProofNode, LJTProofTree, Sequent, prove_ljt
from orvanta.constructive.tableau import Sign, SignedFormula, TableauNode, TableauProofTree, prove_tableau
from orvanta.core.ast import And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, Variable
from orvanta.core.parser import to_string
from orvanta.core.sorts import PrimitiveSort
from orvanta.core.visitors import ExportVisitor
from orvanta.sol.ast_ext import ExistsFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import P, Q, a, assert_latex_compiles, atom, latex_available

NAMES = [
    "\u2264", "M\u00fcller", "\u00d0\u00fe\u00d7", "\u03c6\u2227\u03c8\u0391", "\u4e2d\U0001f600",
    "x_y^z~", "#$%&{}", "back\\slash", "{", "}", "P__1", "Q_", "\\", "<|>\"'`",
    "\x00\x01\t\n\x1b\x1c\x1e\x1f\x7f", "\ud800", "a name with blanks",
    "w,x=y]z[",  # forest reads commas and equals signs as options, brackets as nodes
]


def formula_naming(name):
    """A formula that holds `name` as a predicate, a function, a constant, a sort
    and a bound predicate variable."""
    sort = PrimitiveSort(name)
    v = Variable(1, sort=sort)
    app = FunctionApp(func=name, arity=2, args=(Constant(name), v))
    body = And(left=atom(name, app), right=Not(operand=Equality(left=v, right=Constant(name, sort=sort))))
    return ForallPred(variable=PredicateVariable(name, 0, 1), body=Forall(variable=v, body=body))


def tableau_tree(name):
    """A hand-built tree whose world, rule and atom all carry `name`."""
    w = World(0, name)
    leaf = TableauNode(2, SignedFormula(Sign.FALSE, atom(name), w), name, w, is_closed=True)
    return TableauProofTree(TableauNode(1, SignedFormula(Sign.TRUE, atom(name), w), name, w, [leaf]))


def ljt_tree(name):
    p = atom(name)
    return LJTProofTree(LJTProofNode(Sequent((p, atom("R")), p), name, ()))


@pytest.mark.parametrize("name", NAMES)
def test_latex_texts_are_ascii_and_keep_the_name_whole(name):
    texts = [
        to_string(formula_naming(name), notation="latex"),
        SignedFormula(Sign.TRUE, P, World(0, name)).to_string(notation="latex"),
        tableau_tree(name).to_latex(),
        ljt_tree(name).to_latex(),
    ]
    for text in texts:
        assert text.isascii(), text
    # A name is never cut short.
    assert to_string(atom(name + "!end"), notation="latex").endswith("!end")


@pytest.mark.parametrize(
    "name, math, text",
    [
        ("P1", "P1", "P1"),
        ("x_y", "x\\_y", "x\\_y"),
        ("\u2264", "{\\leq}", "\\ensuremath{\\leq}"),
        ("\u00e9", "\\text{\\'{e}}", "\\'{e}"),
        ("\u4e2d", "{\\langle\\text{U+4E2D}\\rangle}", "\\ensuremath{\\langle}U+4E2D\\ensuremath{\\rangle}"),
        ("a\\b", "a\\text{\\textbackslash}b", "a\\textbackslash{}b"),
        ("\x01", "\\text{\\textasciicircum}A", "\\textasciicircum{}A"),
    ],
)
def test_how_a_character_shows(name, math, text):
    assert to_string(atom(name), notation="latex") == math
    assert ljt_tree(name).to_latex().split("\n")[2] == "  \\RightLabel{" + text + "}"


@pytest.mark.skipif(not latex_available("forest"), reason="pdflatex with the forest package is not installed")
def test_printer_and_tableau_latex_compile(tmp_path):
    blocks = []
    for name in NAMES:
        blocks.append("$" + to_string(formula_naming(name), notation="latex") + "$")
        blocks.append(tableau_tree(name).to_latex())
    p = atom(NAMES[0])
    blocks.append(prove_tableau(Or(left=p, right=Not(operand=p))).tree.to_latex())
    # The export visitor's own pieces, every kind of node (its names are the caller's markup).
    every_kind = Implies(
        left=ExistsFunc(variable=FunctionVariable("F", 0, 1), body=Exists(variable=Variable(0), body=Iff(
            left=atom("S", FunctionApp(func="f", arity=1, args=(a,))), right=Q))),
        right=Not(operand=Or(left=P, right=And(left=Equality(left=a, right=Variable(2)), right=atom("T")))),
    )
    blocks.append("$" + ExportVisitor("latex").visit(every_kind) + "$")
    assert_latex_compiles(tmp_path, "forest", blocks, timeout=300)


@pytest.mark.skipif(not latex_available("bussproofs"), reason="pdflatex with bussproofs is not installed")
def test_ljt_latex_compiles(tmp_path):
    blocks = [ljt_tree(name).to_latex() for name in NAMES]
    p = atom(NAMES[0])
    blocks.append(prove_ljt(Implies(left=p, right=Or(left=p, right=atom(NAMES[1])))).to_latex())
    assert_latex_compiles(tmp_path, "bussproofs", blocks, timeout=120)
