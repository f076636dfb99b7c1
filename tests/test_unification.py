"""Unification of terms and atoms: binding order, the nine failure messages,
starting substitutions (never changed, cyclic ones refused), sorts, and
large or deep input."""


import pytest

import orvanta.core.substitutions as subst_mod
from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    FunctionApp,
    Not,
    Variable,
    VariableKind,
    free_variables,
)
from orvanta.core.exceptions import SortMismatchError, UnificationError
from orvanta.core.sorts import Bool, Ind, Nat, PrimitiveSort
from orvanta.core.substitutions import substitute_term, unify_formulas, unify_terms
from orvanta.sol.ast_ext import FunctionVariable

from conftest import a, b, f, g, predicate, x, y, z

P, Q = predicate("P"), predicate("Q")


def v(i, sort=Ind):
    return Variable(id=i, sort=sort)


@pytest.mark.parametrize(
    "t1,t2,start,expected",
    [
        (x, x, None, []),
        (x, y, None, [(x, y)]),
        (y, x, None, [(y, x)]),
        (f(a), x, None, [(x, f(a))]),  # the right-hand variable is bound
        (x, a, {x: y}, [(x, a), (y, a)]),
        (f(x, y), f(y, a), None, [(x, a), (y, a)]),
        (f(x, b), f(a, y), None, [(x, a), (y, b)]),
        (f(x, g(y)), f(g(z), x), None, [(x, g(z)), (y, z)]),
        (f(x, x), f(y, g(z)), None, [(x, g(z)), (y, g(z))]),
        # variables of one id and different sorts are different variables
        (v(0, Nat), v(0), {}, None),
        (a, a, {x: b}, [(x, b)]),
    ],
)
def test_unify_terms(t1, t2, start, expected):
    if expected is None:
        with pytest.raises(SortMismatchError):
            unify_terms(t1, t2, start)
        return
    before = None if start is None else list(start.items())
    result = unify_terms(t1, t2, start) if start is not None else unify_terms(t1, t2)
    assert list(result.items()) == expected
    assert result is not start
    if start is not None:
        assert list(start.items()) == before
    # The unifier unifies, and is idempotent.
    assert substitute_term(t1, result) == substitute_term(t2, result)
    for value in result.values():
        assert not set(result) & free_variables(value)


def test_start_substitution_is_copied_with_its_objects():
    t = f(b)
    start = {y: t}
    result = unify_terms(x, a, subst=start)
    assert result is not start and start == {y: t}
    assert result[y] is t and list(result) == [y, x]
    assert unify_terms(x, x, start) == start and unify_terms(x, x, start) is not start
    # A bound variable on the left is dereferenced before binding.
    assert unify_terms(x, f(a), {x: y}) == {x: f(a), y: f(a)}


FAILURES = [
    # (t1, t2, exception, message)
    (x, f(x), UnificationError, f"Occur-check failed: variable v0 occurs in {f(x)!r}"),
    (f(x), x, UnificationError, f"Occur-check failed: variable v0 occurs in {f(x)!r}"),
    (f(a), f(b), UnificationError, "Constant mismatch: 'a' vs 'b'"),
    (f(a), g(a), UnificationError, "Function symbol/arity mismatch: 'f/1' vs 'g/1'"),
    (f(a), f(a, a), UnificationError, "Function symbol/arity mismatch: 'f/1' vs 'f/2'"),
    (a, f(a), UnificationError, "Cannot unify incompatible term structures: Constant and FunctionApp"),
    (f(a), a, UnificationError, "Cannot unify incompatible term structures: FunctionApp and Constant"),
    (v(3, Nat), a, SortMismatchError, "Sort mismatch unifying v3 (Nat) with term (Ind)"),
    # after the swap the right-hand variable is named, with its sort expected
    (f(a), v(4, Bool), SortMismatchError, "Sort mismatch unifying v4 (Bool) with term (Ind)"),
    (a, Constant("a", sort=Nat), SortMismatchError, "Sort mismatch unifying constant 'a' (Ind) with (Nat)"),
    (
        f(a),
        FunctionApp(func="f", arity=1, args=(a,), return_sort=Bool),
        SortMismatchError,
        "Return sort mismatch in function unification: Ind vs Bool",
    ),
]


@pytest.mark.parametrize("t1,t2,exc,message", FAILURES)
def test_unify_terms_failures(t1, t2, exc, message):
    with pytest.raises(exc) as err:
        unify_terms(t1, t2)
    assert type(err.value) is exc
    assert str(err.value) == message


@pytest.mark.parametrize(
    "t1,t2,expected,actual",
    [
        (v(3, Nat), a, Nat, Ind),
        (f(a), v(4, Bool), Bool, Ind),
        (a, Constant("a", sort=Nat), Ind, Nat),
        (f(a), FunctionApp(func="f", arity=1, args=(a,), return_sort=Bool), Ind, Bool),
    ],
)
def test_sort_mismatch_carries_the_sorts(t1, t2, expected, actual):
    with pytest.raises(SortMismatchError) as err:
        unify_terms(t1, t2)
    assert (err.value.expected_sort, err.value.actual_sort) == (expected, actual)


def test_second_order_function_symbols():
    F = FunctionVariable("F", 0, 1)
    t = FunctionApp(func=F, arity=1, args=(x,))
    assert unify_terms(t, FunctionApp(func=F, arity=1, args=(a,))) == {x: a}
    with pytest.raises(UnificationError, match="^Function symbol/arity mismatch: 'F/1' vs 'f/1'$"):
        unify_terms(t, f(a))


def test_occur_check_sees_the_substituted_side():
    # y is bound to f(x) first, so x against y is x against f(x).
    with pytest.raises(UnificationError, match=r"^Occur-check failed: variable v0 occurs in FunctionApp\("):
        unify_terms(g(y, x), g(f(x), y))


def test_incompatible_start_binding():
    start = {v(5, Nat): a}
    # Unnoticed while no variable is bound ...
    assert unify_terms(a, a, start) == start
    # ... refused with the substitution's own message once one is.
    with pytest.raises(SortMismatchError) as err:
        unify_terms(x, b, start)
    assert str(err.value) == "Sort mismatch in substitution: variable v5 has sort Nat, but replacement term has sort Ind."
    assert start == {v(5, Nat): a}


@pytest.mark.parametrize(
    "start",
    [
        {x: x},
        {x: y, y: x},
        {z: x, x: y, y: x},
    ],
    ids=["self", "two-variable loop", "chain into a loop"],
)
def test_cyclic_start_substitution_is_refused(start):
    before = list(start.items())
    with pytest.raises(UnificationError, match=r"^Cyclic substitution: variable v\d+ depends on itself"):
        unify_terms(x, a, start)
    with pytest.raises(UnificationError, match="^Cyclic substitution"):
        unify_terms(a, a, start)
    assert list(start.items()) == before


def test_compatible_but_unequal_sorts_follow_the_module_sort_test(monkeypatch):
    Even = PrimitiveSort("Even")
    monkeypatch.setattr(subst_mod, "is_compatible", lambda e, a_: e == a_ or (e, a_) == (Nat, Even))
    # Two constants of one name and compatible sorts unify without a binding.
    assert unify_terms(Constant("k", sort=Nat), Constant("k", sort=Even), {y: b}) == {y: b}
    assert unify_terms(v(0, Nat), Constant("k", sort=Even)) == {v(0, Nat): Constant("k", sort=Even)}
    with pytest.raises(SortMismatchError):
        unify_terms(Constant("k", sort=Even), Constant("k", sort=Nat))


# ---- atoms ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "f1,f2,expected",
    [
        (P(x, b), P(a, y), [(x, a), (y, b)]),
        (P(), P(), []),
        (Equality(left=a, right=x), Equality(left=x, right=a), [(x, a)]),
    ],
)
def test_unify_formulas(f1, f2, expected):
    result = unify_formulas(f1, f2)
    assert list(result.items()) == expected


def test_unify_formulas_binding_order():
    # x is bound to y first; binding y to a then rewrites x's value.
    assert list(unify_formulas(P(x, f(x)), P(y, f(a))).items()) == [(x, a), (y, a)]


@pytest.mark.parametrize(
    "f1,f2,exc,message",
    [
        (P(x), Q(x), UnificationError, "Predicate symbol/arity mismatch: 'P/1' vs 'Q/1'"),
        (P(x), P(x, y), UnificationError, "Predicate symbol/arity mismatch: 'P/1' vs 'P/2'"),
        (Equality(left=a, right=b), Equality(left=b, right=a), UnificationError, "Constant mismatch: 'a' vs 'b'"),
        (P(x), Equality(left=x, right=a), UnificationError,
         "Unification is strictly restricted to first-order atomic formulas."),
        (Not(operand=P(x)), Not(operand=P(x)), UnificationError,
         "Unification is strictly restricted to first-order atomic formulas."),
        (And(left=P(x), right=P(y)), P(x), UnificationError,
         "Unification is strictly restricted to first-order atomic formulas."),
        (P(v(0, Nat)), P(a), SortMismatchError, "Sort mismatch unifying v0 (Nat) with term (Ind)"),
    ],
)
def test_unify_formulas_failures(f1, f2, exc, message):
    with pytest.raises(exc) as err:
        unify_formulas(f1, f2)
    assert type(err.value) is exc and str(err.value) == message


# ---- large and deep input --------------------------------------------------------------------


def _doubling_pair(n):
    xs = [v(i) for i in range(n + 1)]
    left = f(*xs[1:])
    right = f(*[g(xs[i - 1], xs[i - 1]) for i in range(1, n + 1)])
    return xs, left, right


@pytest.mark.parametrize("reverse", [False, True])
def test_exponentially_growing_bindings_stay_shared(reverse):
    # Fully substituted, the value of x_n has 2**n leaves.
    n = 300
    xs, left, right = _doubling_pair(n)
    if reverse:
        left, right = f(*reversed(left.args)), f(*reversed(right.args))
    result = unify_terms(left, right)
    assert len(result) == n
    for value in result.values():
        assert free_variables(value) == {xs[0]}
    # x_n's value, followed down its left spine, is n levels of g over x0,
    # each level one shared node. (Never printed: its tree is huge.)
    node, shared = result[xs[n]], True
    for _ in range(n):
        shared = shared and node.func == "g" and node.args[0] is node.args[1]
        node = node.args[0]
    assert shared and node is xs[0]


def test_deep_terms():
    depth = 100_000
    t1, t2 = x, a
    for _ in range(depth):
        t1, t2 = f(t1), f(t2)
    assert unify_terms(t1, t2) == {x: a}
    assert unify_formulas(P(t1), P(t2)) == {x: a}
    with pytest.raises(UnificationError, match="^Occur-check failed"):
        unify_terms(x, t1)
    with pytest.raises(UnificationError, match="^Cannot unify incompatible term structures: Constant and FunctionApp$"):
        unify_terms(f(a), t2)


def test_many_variables_bind_in_order():
    # x_i is bound to x_(i+1), which rewrites the value of x_(i-1); the last
    # binding, to b, reaches every value.
    n = 2000
    xs = [v(i) for i in range(n)]
    result = unify_terms(f(*xs), f(*xs[1:], b))
    assert list(result) == xs
    assert all(val == b for val in result.values())


class MyVar(Variable):
    pass


@pytest.mark.parametrize(
    "t1,t2,start,refused",
    [
        # bound values are rewritten by a substitution walk, which refuses
        # a node of a caller's subclass
        (x, a, {y: MyVar(7)}, True),
        # no variable bound: nothing is walked
        (a, a, {y: MyVar(7)}, False),
        # the other side is substituted only when the substitution is not empty
        (x, f(MyVar(3)), {y: a}, True),
        (x, f(MyVar(3)), None, False),
    ],
)
def test_substitution_walks_inside_unification(t1, t2, start, refused):
    if refused:
        with pytest.raises(TypeError, match="^Unsupported AST node type: MyVar$"):
            unify_terms(t1, t2, start)
    else:
        unify_terms(t1, t2, start)
