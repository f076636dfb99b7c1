"""Tableau trees rendered as forest markup compile with pdflatex (the formula
printer's LaTeX needs amsmath for its implication arrow)."""

import pytest

from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import World
from orvanta.constructive.tableau import Sign, SignedFormula, TableauNode, TableauProofTree, prove_tableau
from orvanta.core.ast import And, Constant, Iff, Implies, Not, Or, PredicateApp, Variable

from conftest import P, Q, R, assert_latex_compiles, latex_available


@pytest.mark.skipif(not latex_available("forest"), reason="pdflatex with the forest package is not installed")
def test_latex_output_compiles(tmp_path):
    problems = [
        (Implies(left=And(left=P, right=Q), right=And(left=Q, right=P)), []),   # splits, clashes
        (Or(left=P, right=Not(operand=P)), []),                                # open, F_Not label
        (Iff(left=P, right=Q), []),                                           # F_Iff, F_Imp label
        (Q, [Implies(left=P, right=Q), P]),                                   # T_Imp_F (w0) labels
        (Implies(left=Not(operand=Not(operand=P)), right=P), []),             # T_Not, cut by limits
        (VERUM, [FALSUM]),                                                    # closed root leaf
        (PredicateApp(pred="S", arity=2, args=(Constant("a"), Variable(1))), [Iff(left=R, right=FALSUM)]),
    ]
    blocks = [prove_tableau(t, ps, max_depth=12, max_worlds=4).tree.to_latex() for t, ps in problems]
    odd = TableauNode(1, SignedFormula(Sign.TRUE, P, World(0, "w0")), "rule_with#odd&chars{}", World(0, "w0"),
                      [TableauNode(2, is_closed=True), TableauNode(3, rule="x_y", is_closed=True)])
    blocks.append(TableauProofTree(odd).to_latex())
    blocks.append(TableauProofTree(TableauNode(1)).to_latex())
    assert_latex_compiles(tmp_path, "forest", blocks, timeout=300)
