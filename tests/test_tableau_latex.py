"""Tableau trees rendered as forest markup compile with pdflatex (the formula
printer's LaTeX needs amsmath for its implication arrow)."""

import shutil
import subprocess

import pytest

from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import World
from orvanta.constructive.tableau import Sign, SignedFormula, TableauNode, TableauProofTree, prove_tableau
from orvanta.core.ast import And, Constant, Iff, Implies, Not, Or, PredicateApp, Variable


def forest_available():
    if shutil.which("pdflatex") is None or shutil.which("kpsewhich") is None:
        return False
    return subprocess.run(["kpsewhich", "forest.sty"], capture_output=True).returncode == 0


def atom(name):
    return PredicateApp(pred=name, arity=0, args=())


P, Q, R = atom("P"), atom("Q"), atom("R")


@pytest.mark.skipif(not forest_available(), reason="pdflatex with the forest package is not installed")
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
    doc = (
        "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{forest}\n\\begin{document}\n"
        + "\n\n".join(blocks)
        + "\n\\end{document}\n"
    )
    (tmp_path / "tableaux.tex").write_text(doc)
    run = subprocess.run(
        ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "tableaux.tex"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stdout[-3000:]
    assert (tmp_path / "tableaux.pdf").exists()
