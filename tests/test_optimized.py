"""The package under ``python -O`` (assert statements dropped) and ``python
-OO`` (docstrings dropped too): every module imports, and each prover gives
the answer it gives without either flag. A module that builds or reads a
docstring at import (the settings record's is made from the engine's
settings table) would fail there, and so would code whose work hides in an
assert statement."""

import pytest

from conftest import run_python

# Imports every module of the package, then prints what a small call of each
# prover answers (texts that depend on no time or address).
CHILD = r"""
import importlib, pkgutil, sys
import orvanta

names = sorted(m.name for m in pkgutil.walk_packages(orvanta.__path__, "orvanta."))
for name in names:
    importlib.import_module(name)
print("optimize", sys.flags.optimize)
print("modules", len(names), " ".join(names))

from orvanta.config import SolverConfig
from orvanta.constructive.ljt import prove_ljt
from orvanta.constructive.resolution import (prove_prefixed_resolution, prove_resolution,
                                             prove_translation_resolution)
from orvanta.constructive.tableau import prove_tableau
from orvanta.core.ast import (And, Constant, Equality, Forall, FunctionApp, Implies, Not, Or, PredicateApp,
                              Variable)
from orvanta.core.signature import Signature
from orvanta.prover.clausifier import to_cnf
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses

def atom(name, *args):
    return PredicateApp(pred=name, arity=len(args), args=tuple(args))

p, q = atom("p"), atom("q")
commuted = Implies(left=And(left=p, right=q), right=And(left=q, right=p))
excluded = Or(left=p, right=Not(operand=p))

tree = prove_ljt(commuted)
print("ljt", tree.size, tree.depth, tree.is_valid(), prove_ljt(excluded))
print("tableau", prove_tableau(commuted).to_string())
print("tableau", prove_tableau(excluded).to_string())
print("prefixed", prove_prefixed_resolution(commuted).to_string())
translated = prove_translation_resolution(Implies(left=p, right=Not(operand=Not(operand=p))))
print("translation", translated.is_valid, len(translated.frame_axioms), len(translated.proof_dag.steps))
print("facade", prove_resolution(excluded, method="auto", timeout_sec=1.0))

x, y = Variable(id=0), Variable(id=1)
a, b = Constant(name="a"), Constant(name="b")
config = SolverConfig(prover_max_steps=200, prover_timeout_sec=10.0)
print("config", config.prover_selection, config.prover_pick_ratio)
try:
    SolverConfig(prover_selection="bogus")
except ValueError as e:
    print("refused", e)
premises = [Forall(variable=x, body=Implies(left=atom("Human", x), right=atom("Mortal", x))), atom("Human", a)]
prover = TheoremProver(signature=Signature(), config=config)
print("engine", [(s.rule, s.premises) for s in prover.prove(target=atom("Mortal", a), premises=premises).steps])
try:
    prover.prove(target=atom("Mortal", b), premises=premises)
except ProofNotFoundError as e:
    print("engine", e.reason, e.stats["given_clauses"])
f = FunctionApp(func="f", arity=1, args=(a,))
proof = refute_clauses(to_cnf(Equality(left=f, right=b)) + to_cnf(atom("P", f)), to_cnf(Not(operand=atom("P", b))),
                       max_steps=100)
print("refute", [(s.rule, s.premises) for s in proof.steps], proof.stats["given_clauses"])
"""


def answers(flags, level):
    run = run_python(CHILD, flags=flags, env={"PYTHONWARNINGS": "error", "PYTHONOPTIMIZE": None})
    assert run.returncode == 0 and run.stderr == "", run.stderr[-3000:]
    first, rest = run.stdout.split("\n", 1)
    assert first == f"optimize {level}"
    return rest


@pytest.fixture(scope="module")
def plain():
    return answers((), 0)


@pytest.mark.parametrize("flag, level", [("-O", 1), ("-OO", 2)])
def test_every_module_imports_and_every_prover_answers_as_without_the_flag(plain, flag, level):
    assert "orvanta.prover.engine" in plain and "orvanta.config" in plain
    assert answers((flag,), level) == plain
