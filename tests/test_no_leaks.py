"""Nothing the extension creates outlives the interpreter: a session that
uses every part of the system ends without nanobind reporting leaked
instances, classes or functions (it checks at exit and reports on stderr)."""

import pytest

from conftest import run_python

SESSION = """
from orvanta.core.ast import (And, Constant, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
                              PredicateApp, Variable, VariableKind, free_variables)
from orvanta.core.exceptions import SortMismatchError, UnificationError
from orvanta.core.parser import to_string
from orvanta.core.sorts import FunctionSort, Nat, PrimitiveSort
from orvanta.core.substitutions import (SubstitutionTransformer, compose_substitutions,
                                        substitute_formula, unify_formulas, unify_terms)
from orvanta.core.visitors import ASTTransformer
from orvanta.constructive.common import FALSUM, VERUM, normalize_formula
from orvanta.constructive.kripke import KripkeModel, World
from orvanta.constructive.ljt import LJTProver, Sequent, prove_ljt
from orvanta.constructive.tableau import prove_tableau
from orvanta.sol.ast_ext import ForallPred, PredicateVariable

def atom(n):
    return PredicateApp(n, 0, ())

P, Q, R = atom("P"), atom("Q"), atom("R")
x, y = Variable(0), Variable(1, VariableKind.INDIVIDUAL)
f = Forall(x, Exists(y, PredicateApp("S", 2, (FunctionApp("f", 1, (x,)), y))))
texts = [repr(f), to_string(f), to_string(f, "latex"), str(free_variables(f))]

# Unification, substitution and their failures.
texts.append(str(unify_terms(FunctionApp("g", 2, (x, y)), FunctionApp("g", 2, (Constant("a"), x)))))
texts.append(str(unify_formulas(PredicateApp("S", 1, (x,)), PredicateApp("S", 1, (Constant("b"),)))))
for left, right in [(FunctionApp("f", 1, (x,)), FunctionApp("h", 1, (x,))),
                    (x, FunctionApp("f", 1, (x,))),
                    (Variable(2, sort=Nat), Constant("c"))]:
    try:
        unify_terms(left, right)
    except UnificationError as e:
        texts.append(str(e))
texts.append(repr(substitute_formula(f, {y: Constant("b")})))
texts.append(str(compose_substitutions({x: y}, {y: Constant("c")})))

# Visitors: the native walk, a caller's transformer, a caller's substitution.
class Rename(ASTTransformer):
    def visit_predicate_app(self, node):
        return PredicateApp(node.pred + "'", node.arity, node.args)

class Loud(SubstitutionTransformer):
    pass

texts.append(repr(ASTTransformer().visit(And(P, Not(Q)))))
texts.append(repr(Rename().visit(Implies(P, Or(Q, R)))))
texts.append(repr(Loud({x: Constant("d")}).visit(f)))

# Caller subclasses and second-order nodes.
class MyAtom(PredicateApp):
    pass

texts.append(repr(And(MyAtom("M", 0, ()), ForallPred(PredicateVariable("X", 0, 1), P))))
texts.append(str(FunctionSort((Nat,), PrimitiveSort("Q"))))

# The provers and models.
tree = prove_ljt(Implies(And(P, Q), Or(Q, R)))
texts += [str(tree), tree.to_latex(), str(tree.to_dict()), str(Sequent((P,), P))]
texts.append(str(LJTProver().prove(Iff(P, P))))
for target in (Implies(P, Or(P, Q)), Or(P, Not(P)), Not(Not(Implies(Not(Not(P)), P)))):
    result = prove_tableau(target)
    texts += [result.to_string(), str(result.to_dict()), result.tree.to_latex()]
model = KripkeModel()
w0, w1 = World(0, "w0"), World(1, "w1")
model.add_relation(w0, w1)
model.add_valuation(w1, P)
texts += [model.to_string(), str(model.to_dict()), str(model.evaluate(Not(Not(P)), w0))]
texts.append(repr(normalize_formula(Iff(P, Q))) + repr(FALSUM) + repr(VERUM))

# Errors raised from every layer.
for bad in (lambda: PredicateApp("P", 1, ()), lambda: setattr(P, "pred", "Q"),
            lambda: World("0", "w"), lambda: to_string(P, "morse")):
    try:
        bad()
    except Exception as e:
        texts.append(type(e).__name__ + str(e))
print(len(texts), sum(map(len, texts)))
"""


def test_a_session_leaves_nothing_behind():
    proc = run_python(SESSION, env={"PYTHONWARNINGS": None})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split()[0].isdigit()
    leaks = [line for line in proc.stderr.splitlines() if "leaked" in line]
    assert not leaks, proc.stderr


@pytest.mark.parametrize("late_use", [
    "print(repr(unify_terms(Variable(0), Constant('a'))), Variable(1).kind)",
    "print(to_string(And(PredicateApp('P', 0, ()), PredicateApp('Q', 0, ()))))",
    "print(prove_tableau(PredicateApp('P', 0, ())).to_string()[:10])",
    "print(str(prove_ljt(PredicateApp('P', 0, ()))))",
    "setattr(PredicateApp('P', 0, ()), 'pred', 1)",
])
def test_use_after_teardown_is_safe(late_use):
    # A handler registered before the package is imported runs after the
    # module has let go of what it keeps: the system still works then.
    code = ("import atexit\n"
            "def late():\n"
            "    try:\n"
            f"        {late_use}\n"
            "    except Exception as e:\n"
            "        print(type(e).__name__)\n"
            "atexit.register(late)\n"
            "from orvanta.constructive.ljt import prove_ljt\n"
            "from orvanta.constructive.tableau import prove_tableau\n"
            "from orvanta.core.ast import And, Constant, PredicateApp, Variable\n"
            "from orvanta.core.parser import to_string\n"
            "from orvanta.core.substitutions import unify_terms\n")
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip()
