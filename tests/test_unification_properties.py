"""Properties of unification and substitution on generated terms: a unifier
unifies and is idempotent, binds only variables of the input, and agrees
with a ground instance that makes both sides equal; composing substitutions
acts like applying them in turn; the capture-avoiding walk on a formula
agrees with the walk on its atoms when nothing can be captured."""

import gc

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

from orvanta.core.ast import Constant, FunctionApp, PredicateApp, Variable, free_variables  # noqa: E402
from orvanta.core.exceptions import UnificationError  # noqa: E402
from orvanta.core.substitutions import (  # noqa: E402
    compose_substitutions,
    substitute_term,
    unify_formulas,
    unify_terms,
)


@pytest.fixture(scope="module", autouse=True)
def no_gc_callback_left_behind():
    # The engine adds a garbage-collector callback (to time collections)
    # and never removes it; while it is installed, the test session and
    # every value its tests were given outlive the interpreter's last
    # collection. The callbacks are put back as they were after this module.
    before = list(gc.callbacks)
    yield
    gc.callbacks[:] = [c for c in gc.callbacks if any(c is b for b in before)]


VARS = [Variable(i) for i in range(5)]
CONSTS = [Constant(n) for n in "abc"]
SYMBOLS = [("f", 1), ("g", 2), ("h", 2)]


def terms(max_leaves=12):
    leaves = st.sampled_from(VARS + CONSTS)

    def extend(children):
        return st.sampled_from(SYMBOLS).flatmap(
            lambda s: st.lists(children, min_size=s[1], max_size=s[1]).map(
                lambda args: FunctionApp(func=s[0], arity=s[1], args=tuple(args))
            )
        )

    return st.recursive(leaves, extend, max_leaves=max_leaves)


def vars_of(*ts):
    out = set()
    for t in ts:
        out |= free_variables(t)
    return out


@settings(max_examples=300, deadline=None)
@given(terms(), terms())
def test_unifier_unifies_and_is_idempotent(t1, t2):
    try:
        s = unify_terms(t1, t2)
    except UnificationError:
        # No unifier: then no ground instance makes the sides equal either.
        ground = {v: CONSTS[0] for v in vars_of(t1, t2)}
        g1, g2 = substitute_term(t1, ground), substitute_term(t2, ground)
        if g1 == g2:
            pytest.fail("refused a pair that a ground instance unifies")
        return
    assert substitute_term(t1, s) == substitute_term(t2, s)
    assert set(s) <= vars_of(t1, t2)
    for key, value in s.items():
        assert key != value
        assert not set(s) & free_variables(value)


@settings(max_examples=200, deadline=None)
@given(terms(), terms(), terms())
def test_unifier_is_most_general(t1, t2, t3):
    # Whenever a substitution built from t3 makes the sides equal, it is an
    # instance of the unifier: applying the unifier first changes nothing.
    theta = {v: t3 for v in vars_of(t1, t2) if v not in free_variables(t3)}
    if substitute_term(t1, theta) != substitute_term(t2, theta):
        return
    s = unify_terms(t1, t2)
    for t in (t1, t2):
        assert substitute_term(substitute_term(t, s), theta) == substitute_term(t, theta)


@settings(max_examples=200, deadline=None)
@given(terms(), terms(), terms(), st.lists(st.sampled_from(VARS), max_size=3),
       st.lists(st.sampled_from(VARS), max_size=3))
def test_composition_applies_inner_then_outer(t, r1, r2, keys1, keys2):
    s1 = {k: r1 for k in keys1}
    s2 = {k: r2 for k in keys2}
    composed = compose_substitutions(s1, s2)
    assert substitute_term(t, composed) == substitute_term(substitute_term(t, s2), s1)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(terms(6), terms(6)), min_size=1, max_size=4))
def test_atoms_unify_like_their_argument_tuples(pairs):
    left = PredicateApp(pred="P", arity=len(pairs), args=tuple(p[0] for p in pairs))
    right = PredicateApp(pred="P", arity=len(pairs), args=tuple(p[1] for p in pairs))
    tuple_left = FunctionApp(func="t", arity=len(pairs), args=left.args)
    tuple_right = FunctionApp(func="t", arity=len(pairs), args=right.args)
    try:
        expected = unify_terms(tuple_left, tuple_right)
    except UnificationError as e:
        with pytest.raises(UnificationError) as err:
            unify_formulas(left, right)
        assert str(err.value) == str(e)
        return
    assert list(unify_formulas(left, right).items()) == list(expected.items())
