"""Deep and large input: the ready classes walk any depth without recursion;
a caller's subclass recurses through Python and stops with RecursionError,
never with a crash; export is linear in the size of the formula."""

import pytest

from orvanta.core.ast import And, Constant, Forall, Not, PredicateApp, Variable
from orvanta.core.visitors import (
    ASTTransformer,
    DepthVisitor,
    ExportVisitor,
    FreeVariableCollector,
    SizeVisitor,
    SubstitutionTransformer,
)

from conftest import POSTFIX_BINARY, postfix_formula, run_python


@pytest.fixture(scope="module")
def deepest(iltp_problems):
    tokens = max((p["conjecture"] for p in iltp_problems), key=len)
    node, depth, length = postfix_formula(tokens)
    assert depth > 4000
    operators = sum(1 for tok in tokens if tok == "~" or tok in POSTFIX_BINARY)
    return node, len(tokens), depth, length, operators


def test_iltp_depth_on_every_ready_visitor(deepest):
    node, size, depth, length, operators = deepest
    assert SizeVisitor().visit(node) == size
    assert DepthVisitor().visit(node) == depth
    assert FreeVariableCollector().visit(node) == set()
    assert ASTTransformer().visit(node) is node
    assert SubstitutionTransformer({Variable(0): Constant("c")}).visit(node) is node
    infix = ExportVisitor().visit(node)
    assert len(infix) == length
    assert len(ExportVisitor("latex").visit(node)) > length
    # in prefix form every connective and negation opens one parenthesis
    assert ExportVisitor("prefix").visit(node).count("(") == operators


def test_iltp_depth_exceeds_the_recursion_limit_of_a_subclass(deepest):
    node = deepest[0]

    class Counting(SizeVisitor):
        pass

    with pytest.raises(RecursionError):
        Counting().visit(node)


MILLION = 1_000_000


@pytest.fixture(scope="module")
def million():
    x = Variable(0)
    node = PredicateApp(pred="P", arity=1, args=(x,))
    for i in range(MILLION):
        node = Not(operand=node) if i % 2 else Forall(variable=Variable(1 + i % 3), body=node)
    return node


def test_million_deep_on_the_ready_path(million):
    x, c = Variable(0), Constant("c")
    assert SizeVisitor().visit(million) == MILLION + MILLION // 2 + 2
    assert DepthVisitor().visit(million) == MILLION + 2
    assert FreeVariableCollector().visit(million) == {x}
    assert ASTTransformer().visit(million) is million
    text = ExportVisitor().visit(million)
    assert len(text) == MILLION // 2 * (1 + len("forall v1 : Ind, ")) + len("P(v0)")
    out = SubstitutionTransformer({x: c}).visit(million)
    assert DepthVisitor().visit(out) == MILLION + 2
    assert FreeVariableCollector().visit(out) == set()


@pytest.mark.parametrize("cls", [SizeVisitor, DepthVisitor, FreeVariableCollector, ASTTransformer, ExportVisitor])
def test_million_deep_on_the_subclass_path_raises_recursion_error(million, cls):
    derived = type("Derived", (cls,), {})
    with pytest.raises(RecursionError):
        derived().visit(million)


CSTACK = """
    import sys
    from orvanta.core.ast import *
    from orvanta.core.visitors import *
    node = PredicateApp(pred="P", arity=1, args=(Variable(0),))
    for i in range(300_000):
        node = Not(operand=node) if i % 2 else Forall(variable=Variable(1), body=node)
    sys.setrecursionlimit(100_000_000)
    for cls in (SizeVisitor, DepthVisitor, FreeVariableCollector, ASTTransformer, ExportVisitor):
        try:
            type("Derived", (cls,), {})().visit(node)
            print(cls.__name__, "finished")
        except RecursionError:
            print(cls.__name__, "RecursionError")
    # below its first quantifier the lightweight substitution walks with
    # transformers of its own class, natively
    out = type("Derived", (SubstitutionTransformer,), {})({Variable(0): Constant("c")}).visit(node)
    print(SizeVisitor().visit(out))
"""


def test_a_raised_recursion_limit_never_overflows_the_c_stack():
    run = run_python(CSTACK, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    lines = run.stdout.splitlines()
    assert len(lines) == 6
    assert all(line.endswith("RecursionError") for line in lines[:5]), lines
    assert lines[5] == str(300_000 + 150_000 + 2)


def test_export_of_a_long_left_chain():
    # Left-nested: every level's text contains the whole text below it (how
    # the time grows with the size is measured by bench/visitors.py).
    def left_chain(n):
        p = PredicateApp(pred="P", arity=0, args=())
        node = p
        for _ in range(n):
            node = And(left=node, right=p)
        return node

    small, large = ExportVisitor().visit(left_chain(100_000)), ExportVisitor().visit(left_chain(400_000))
    assert len(large) == 4 * len(small) - 3
    assert large == "(" * 400_000 + "P" + " & P)" * 400_000
