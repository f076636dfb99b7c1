"""Reference cycles that run through the fields of native objects are found
and freed by the garbage collector: a host object whose body leads back to
it through nodes, an instance of a caller's node subclass among its own
fields, an LJT node among its own premises, a tree that is its own root.
Each is dropped, collected, and the session ends without nanobind reporting
a leak."""

import textwrap

import pytest

from conftest import run_python

PRELUDE = """
import gc, weakref
from orvanta.core.ast import And, Formula, Not, Or, PredicateApp, Variable
from orvanta.constructive.ljt import LJTProofNode, LJTProofTree, Sequent

P = PredicateApp("P", 0, ())

class Host:
    pass

class Sub(Formula):
    pass
"""

# Each builds one cycle and returns an object of it that takes a weak
# reference (a plain Python object, or a dictionary kept in the cycle).
CYCLES = {
    "host object through nodes": """
def build():
    o = Host()
    o.body = And(left=P, right=Not(operand=o))
    return o
""",
    "caller's node subclass among its fields": """
def build():
    s = Sub()
    s.body = Or(left=P, right=s)
    s.marker = Host()
    return s.marker
""",
    "LJT node among its own premises": """
def build():
    marker = Host()
    premises = [marker]
    root = LJTProofNode(sequent=Sequent((P,), P), rule="R_Imp", premises=premises)
    premises.append(root)
    return marker
""",
    "LJT tree that is its own root": """
def build():
    tree = LJTProofTree(None)
    tree.root = tree
    tree.marker = Host()
    return tree.marker
""",
    "sequent whose antecedent holds it": """
def build():
    o = Host()
    s = Sequent((o, P), P)
    o.sequent = s
    return o
""",
}

CHECK = """
gc.collect()
ref = weakref.ref(build())
gc.collect()
print("collected" if ref() is None else "alive")
"""


@pytest.mark.parametrize("build", CYCLES.values(), ids=list(CYCLES))
def test_a_dropped_cycle_is_collected_and_nothing_leaks(build):
    code = textwrap.dedent(PRELUDE) + textwrap.dedent(build) + textwrap.dedent(CHECK)
    proc = run_python(code, env={"PYTHONWARNINGS": None})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["collected"]
    assert "leaked" not in proc.stderr, proc.stderr


def test_nodes_shared_by_a_cycle_and_a_live_owner_stay_usable():
    # The collector frees the cycle but not what a live object still holds.
    code = textwrap.dedent(PRELUDE) + textwrap.dedent("""
        kept = Not(operand=P)
        def build():
            o = Host()
            o.body = And(left=kept, right=Not(operand=o))
            return o
        ref = weakref.ref(build())
        gc.collect()
        print(ref() is None, repr(kept), kept == Not(operand=P))
    """)
    proc = run_python(code)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split("\n")[0] == "True Not(operand=PredicateApp(pred='P', arity=0, args=())) True"
    assert "leaked" not in proc.stderr, proc.stderr


def test_only_nodes_that_can_be_in_a_cycle_are_tracked():
    # A node whose fields cannot lead back to it costs the collector nothing;
    # one holding a mutable host value, or above such a node, is watched.
    import gc

    from orvanta.core.ast import And, Constant, Formula, Not, PredicateApp, Variable

    class Host:
        pass

    class Sub(Formula):
        pass

    p = PredicateApp("P", 2, (Variable(0), Constant("c")))
    held = Not(operand=Host())
    cases = [
        (p, False),
        (And(left=p, right=Not(operand=p)), False),
        (Not(operand=7), False),
        (held, True),
        (And(left=p, right=held), True),
        (Not(operand=Sub()), True),
        (Sub(), True),
    ]
    assert [gc.is_tracked(node) for node, _ in cases] == [tracked for _, tracked in cases]
