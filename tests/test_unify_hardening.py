"""Starting substitutions that are not idempotent: only a cycle of variable
bindings (which would make dereferencing run without end) is refused; every
other starting substitution gives exactly the result of the plain recursive
algorithm, checked against a small rendition of it on generated cases. Where
that algorithm would recurse without end, RecursionError is raised at once."""

import random

import pytest

from orvanta.core.ast import Constant, FunctionApp, Variable, free_variables
from orvanta.core.exceptions import UnificationError
from orvanta.core.substitutions import unify_terms

VARS = [Variable(i) for i in range(5)]
x, y, z, u, w = VARS
a, b = Constant("a"), Constant("b")


def f(*args):
    return FunctionApp(func="f", arity=len(args), args=tuple(args))


def g(*args):
    return FunctionApp(func="g", arity=len(args), args=tuple(args))


# ---- the plain algorithm, one sort, written as directly as possible ---------------------


def _subst(t, s):
    if isinstance(t, Variable):
        return s.get(t, t)
    if isinstance(t, FunctionApp):
        return FunctionApp(func=t.func, arity=t.arity, args=tuple(_subst(c, s) for c in t.args))
    return t


def _deref(t, s):
    while isinstance(t, Variable) and t in s:
        t = s[t]
    return t


def plain_unify(t1, t2, s):
    s = dict(s)
    t1, t2 = _deref(t1, s), _deref(t2, s)
    if t1 == t2:
        return s
    if isinstance(t1, Variable):
        t2 = _subst(t2, s)
        if t1 in free_variables(t2):
            raise UnificationError(f"Occur-check failed: variable v{t1.id} occurs in {t2!r}")
        s[t1] = t2
        for k in list(s):
            if k != t1:
                s[k] = _subst(s[k], {t1: t2})
        return s
    if isinstance(t2, Variable):
        return plain_unify(t2, t1, s)
    if isinstance(t1, Constant) and isinstance(t2, Constant):
        raise UnificationError(f"Constant mismatch: '{t1.name}' vs '{t2.name}'")
    if isinstance(t1, FunctionApp) and isinstance(t2, FunctionApp):
        if t1.func != t2.func or t1.arity != t2.arity:
            raise UnificationError(
                f"Function symbol/arity mismatch: '{t1.func}/{t1.arity}' vs '{t2.func}/{t2.arity}'"
            )
        for p, q in zip(t1.args, t2.args):
            s = plain_unify(p, q, s)
        return s
    raise UnificationError(
        f"Cannot unify incompatible term structures: {type(t1).__name__} and {type(t2).__name__}"
    )


def outcome(fn, *args):
    try:
        return "ok", list(fn(*args).items())
    except UnificationError as e:
        return "error", str(e)
    except RecursionError:
        return "recursion", None


def variable_cycle(s):
    for start in s:
        seen, t = set(), start
        while isinstance(t, Variable) and t in s:
            if t in seen:
                return True
            seen.add(t)
            t = s[t]
    return False


def random_term(rng, depth):
    if depth == 0 or rng.random() < 0.4:
        return rng.choice(VARS + [a, b])
    if rng.random() < 0.5:
        return f(random_term(rng, depth - 1))
    return g(random_term(rng, depth - 1), random_term(rng, depth - 1))


# ---- tests -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "t1,t2,start,expected",
    [
        (y, a, {x: f(x)}, [(x, f(x)), (y, a)]),
        (y, a, {x: f(y), y: g(x, x)}, "Cannot unify incompatible term structures: FunctionApp and Constant"),
        (z, a, {x: f(y), y: g(x, x)}, [(x, f(y)), (y, g(x, x)), (z, a)]),
        # x dereferences to f(x); z is bound to it with the start applied once.
        (z, x, {x: f(x)}, [(x, f(x)), (z, f(f(x)))]),
        # y dereferences through x to f(y); the start applied once makes it f(x).
        (f(z), f(y), {x: f(y), y: x}, [(x, f(y)), (y, x), (z, f(x))]),
        (y, x, {x: f(y)}, "Occur-check failed: variable v1 occurs in " + repr(f(y))),
        # Both sides unfold to f(f(f(...))) for ever.
        (x, y, {x: f(x), y: f(y)}, RecursionError),
        (f(x, z), f(y, a), {x: g(x, y), y: g(y, z)}, RecursionError),
    ],
    ids=["own value", "through a term", "untouched loop", "deref into a loop", "swap", "occur check",
         "endless unfolding", "endless through two"],
)
def test_self_dependent_start_follows_the_plain_algorithm(t1, t2, start, expected):
    before = list(start.items())
    got = outcome(unify_terms, t1, t2, start)
    if expected is RecursionError:
        assert got == ("recursion", None)
    else:
        assert got == (("error", expected) if isinstance(expected, str) else ("ok", expected))
    assert got == outcome(plain_unify, t1, t2, start)
    assert list(start.items()) == before


@pytest.mark.parametrize("seed", range(4))
def test_generated_starts_agree_with_the_plain_algorithm(seed):
    rng = random.Random(seed)
    checked = refused_before = 0
    while checked < 150:
        keys = rng.sample(VARS, rng.randint(1, 4))
        start = {k: random_term(rng, 2) for k in keys}
        if variable_cycle(start):
            continue
        t1, t2 = random_term(rng, 3), random_term(rng, 3)
        expected = outcome(plain_unify, t1, t2, start)
        got = outcome(unify_terms, t1, t2, start)
        assert got == expected, (t1, t2, start)
        checked += 1
        refused_before += got[0] == "error" and got[1].startswith("Cyclic")
    assert refused_before == 0


def test_only_a_cycle_that_dereferencing_meets_is_named():
    # z leads into the loop of x and y; the message names a variable of the loop.
    with pytest.raises(UnificationError, match=r"^Cyclic substitution: variable v[01] depends on itself"):
        unify_terms(z, a, {z: x, x: y, y: x})
