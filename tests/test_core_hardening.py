"""Input that used to take the process down or run without end: fresh
variable ids at the top of the 64-bit range, host second-order objects that
contain themselves, deep chains of a caller's subclasses that call back into
native code with a raised recursion limit, and Ctrl-C during long native
calls."""

import os

import pytest

from orvanta.core.ast import (
    And,
    Forall,
    Formula,
    Not,
    Or,
    PredicateApp,
    Variable,
    bound_variables,
    canonicalize_bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)
from orvanta.core.substitutions import SubstitutionTransformer, substitute_formula
from orvanta.core.visitors import SubstitutionTransformer as LightSubstitutionTransformer

from conftest import run_child, run_python, run_until_interrupted

TOP = 2**63 - 1


# ---- fresh variables at the end of the id range -------------------------------------------


def P(*args):
    return PredicateApp(pred="P", arity=len(args), args=tuple(args))


class StepSubstitution(SubstitutionTransformer):
    """A caller's subclass: runs one node at a time through Python."""


@pytest.mark.parametrize(
    "substitute",
    [
        lambda phi, m: substitute_formula(phi, m),
        lambda phi, m: StepSubstitution(m).visit(phi),
        lambda phi, m: LightSubstitutionTransformer(m).visit(phi),
    ],
    ids=["native walk", "caller's subclass", "lightweight transformer"],
)
def test_no_fresh_id_past_the_top_of_the_range(substitute):
    z = Variable(5)
    below = Variable(TOP - 1)
    # Renaming the bound variable below the top still finds the top id.
    renamed = substitute(Forall(variable=below, body=P(below, z)), {z: below})
    assert renamed.variable.id == TOP and renamed.body == P(Variable(TOP), below)
    top = Variable(TOP)
    mapping = {z: top}
    with pytest.raises(OverflowError, match="^no variable id is left for a fresh variable$"):
        substitute(Forall(variable=top, body=P(top, z)), mapping)
    assert mapping == {z: top}


# ---- host objects that contain themselves -------------------------------------------------


class ForallPred:
    """A caller's second-order quantifier class, known by its name."""

    def __init__(self, variable="X", body=None):
        self.variable = variable
        self.body = body


def self_body():
    o = ForallPred()
    o.body = o
    return o


def through_native_node():
    o = ForallPred()
    o.body = And(left=P(), right=Not(operand=o))
    return o


def formula_subclass():
    # A caller's subclass of Formula of that name, carrying its own attributes.
    class ForallPred(Formula):
        pass

    o = ForallPred()
    o.variable, o.body = "X", Or(left=P(), right=o)
    return o


def two_alternating():
    o1, o2 = ForallPred(), ForallPred()
    o1.body, o2.body = Not(operand=o2), o1
    return Not(operand=o1)


QUERIES = [formula_depth, formula_size, free_variables, bound_variables, canonicalize_bound_variables]


@pytest.mark.parametrize("query", QUERIES, ids=lambda q: q.__name__)
@pytest.mark.parametrize("make", [self_body, through_native_node, formula_subclass, two_alternating])
def test_a_host_node_that_contains_itself_is_refused(query, make):
    with pytest.raises(RecursionError, match="ForallPred object contains itself"):
        query(make())


def test_a_host_node_met_twice_on_separate_branches_is_no_cycle():
    x = Variable(0)
    q = ForallPred(body=Forall(variable=x, body=P(x, Variable(1))))
    phi = And(left=q, right=Not(operand=q))
    assert formula_depth(phi) == 5
    # And, Not, twice (ForallPred, Forall, its variable, P and two arguments).
    assert formula_size(phi) == 2 + 2 * 6
    assert free_variables(phi) == {Variable(1)}
    assert bound_variables(phi) == {x}
    canon = canonicalize_bound_variables(phi)
    assert [type(q).__name__ for q in (canon.left, canon.right.operand)] == ["ForallPred", "ForallPred"]
    assert [q.body.variable.id for q in (canon.left, canon.right.operand)] == [0, 2]


# ---- deep chains of callbacks with a raised recursion limit ------------------------------

DEEP_CHAIN = """
    import sys
    sys.setrecursionlimit(10**6)
    from orvanta.core.ast import Not, PredicateApp

    class ReprNot(Not):
        def __repr__(self):
            return "R" + Not.__repr__(self)

    class EqNot(Not):
        def __eq__(self, other):
            return Not.__eq__(self, other)
        __hash__ = Not.__hash__

    class Box:
        # A host value held in a formula; compares and shows its contents.
        def __init__(self, inner):
            self.inner = inner
        def __eq__(self, other):
            return isinstance(other, Box) and self.inner == other.inner
        __hash__ = object.__hash__
        def __repr__(self):
            return "Box(" + repr(self.inner) + ")"

    def chain(n, wrap):
        f = PredicateApp(pred="P", arity=0, args=())
        for _ in range(n):
            f = wrap(f)
        return f

    def box_chain(n):
        return chain(n, lambda f: Not(operand=Box(f)))

    OPS = {
        "repr": lambda n: repr(chain(n, lambda f: ReprNot(operand=f))).count("RReprNot("),
        "eq": lambda n: chain(n, lambda f: EqNot(operand=f)) == chain(n, lambda f: EqNot(operand=f)),
        "host eq": lambda n: box_chain(n) == box_chain(n),
        "host repr": lambda n: repr(box_chain(n)).count("Box("),
    }
    op = OPS[sys.argv[1]]
    try:
        op(100000)
        print("no error")
    except RecursionError:
        print("RecursionError")
    # The process goes on working.
    print(op(50))
"""


@pytest.mark.parametrize("op,small", [("repr", "50"), ("eq", "True"), ("host eq", "True"), ("host repr", "50")])
def test_deep_callback_chains_raise_recursion_error(op, small):
    run = run_python(DEEP_CHAIN, op)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split() == ["RecursionError", small]


# ---- releasing with no memory left -------------------------------------------------------


@pytest.mark.skipif(bool(os.environ.get("ORVANTA_SANITIZED")), reason="address-space caps do not apply")
def test_releasing_a_wide_tree_needs_no_memory():
    # Dropping the result releases its 300,000 arguments through the release
    # queue, after the address space has been filled: no room for the queue
    # to grow, and the process must go on all the same.
    out = run_child("""
        from orvanta.core.ast import Constant, FunctionApp, Not, PredicateApp, Variable
        from orvanta.core.substitutions import substitute_formula
        x, n = Variable(0), 300_000
        phi = Not(operand=PredicateApp(pred="Q", arity=n, args=tuple(
            FunctionApp(func="f", arity=2, args=(x, Variable(i + 1))) for i in range(n))))
        # Built by the core: every node below the root is owned by C++ alone.
        result = substitute_formula(phi, {x: Constant("a")})
        hold, size = [], 1 << 30
        while size >= 64:
            try:
                hold.append(bytearray(size))
            except MemoryError:
                size //= 2
        del result
        del hold
        print("released")
    """, memory_cap=2 << 30)
    assert out == "released\n"


# ---- Ctrl-C during long native calls -----------------------------------------------------

# Shared subterms make these inputs small to build but astronomically long
# to walk: And(t, t) nested 60 times has 2**60 leaves.
INTERRUPTED = """
    from orvanta.core.ast import *
    from orvanta.core.substitutions import substitute_formula, unify_terms
    from orvanta.core.visitors import SizeVisitor

    x, y, z = Variable(0), Variable(1), Variable(2)
    a, b = Constant("a"), Constant("b")

    def doubled(leaf, make, n=60):
        t = leaf
        for _ in range(n):
            t = make(t, t)
        return t

    f2 = lambda l, r: FunctionApp(func="f", arity=2, args=(l, r))
    phi = Forall(variable=x, body=doubled(PredicateApp(pred="P", arity=1, args=(z,)),
                                          lambda l, r: And(left=l, right=r)))
    mapping = {x: a, y: b}
    phi2 = Forall(variable=x, body=doubled(PredicateApp(pred="P", arity=1, args=(z,)),
                                           lambda l, r: And(left=l, right=r)))
    assert phi2 is not phi
    CALLS = {
        "unify": lambda: unify_terms(doubled(x, f2), doubled(a, f2)),
        "substitute": lambda: substitute_formula(phi, mapping),
        "formula_size": lambda: formula_size(phi),
        "free_variables": lambda: free_variables(phi),
        "equality": lambda: phi == phi2,
        "ready visitor": lambda: SizeVisitor().visit(phi),
    }
    call = CALLS[sys.argv[1]]
"""


@pytest.mark.parametrize(
    "call", ["unify", "substitute", "formula_size", "free_variables", "equality", "ready visitor"]
)
def test_ctrl_c_interrupts_long_native_calls(call):
    after = run_until_interrupted(INTERRUPTED, "call()", "sorted((k.id, v.name) for k, v in mapping.items())",
                                  args=(call,))
    # The caller's map keeps its bindings (x, withdrawn at the quantifier, is back).
    assert after == "[(0, 'a'), (1, 'b')]"


# ---- errors raised by a caller's integer -------------------------------------------------


class RaisingIndex:
    """A would-be id that compares like 0 and whose __index__ raises."""

    def __init__(self, error):
        self.error = error

    def __lt__(self, other):
        return False

    def __index__(self):
        raise self.error


@pytest.mark.parametrize("error", [KeyboardInterrupt, RuntimeError("from __index__")], ids=["ctrl-c", "runtime"])
@pytest.mark.parametrize("make", [
    lambda v: Variable(id=v),
    lambda v: PredicateApp(pred="P", arity=v, args=()),
], ids=["variable id", "predicate arity"])
def test_an_error_raised_by_a_callers_index_goes_on_as_it_is(make, error):
    with pytest.raises(type(error) if isinstance(error, BaseException) else error):
        make(RaisingIndex(error))


def test_a_value_without_index_is_told_it_must_be_an_integer():
    class NoIndex:
        def __lt__(self, other):
            return False

    with pytest.raises(TypeError, match="Variable id must be an integer"):
        Variable(id=NoIndex())
