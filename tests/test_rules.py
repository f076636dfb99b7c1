"""The clause rules (standardizing apart, resolution, factoring,
paramodulation), the subterm functions, the rule records and registries."""

import dataclasses
import gc
import random
import textwrap
import weakref

import pytest

from conftest import eq, neg, pos, run_capped, run_python, run_until_interrupted
from orvanta.core.ast import Constant, Equality, FunctionApp, Not, PredicateApp, Variable, VariableKind
from orvanta.core.exceptions import SortMismatchError, UnificationError
from orvanta.core.sorts import Nat
from orvanta.core.substitutions import unify_formulas, unify_terms
from orvanta.prover.clausifier import Clause, Literal
import orvanta.prover.rules as rules
from orvanta.prover.rules import (
    InferenceRule,
    apply_rule,
    extract_atom_subterms,
    extract_subterms,
    factor_clause,
    get_reconstruction_rules,
    get_resolution_rules,
    paramodulate,
    replace_atom_subterm,
    replace_subterm,
    resolve_clauses,
    standardize_clause_variables,
)

a, b, c = (Constant(name=n) for n in "abc")
x, y, z = (Variable(id=i) for i in (0, 1, 2))


def f(*args):
    return FunctionApp(func="f", arity=len(args), args=args)


def g(*args):
    return FunctionApp(func="g", arity=len(args), args=args)


def P(*args):
    return PredicateApp(pred="P", arity=len(args), args=args)


def Q(*args):
    return PredicateApp(pred="Q", arity=len(args), args=args)


def C(*lits):
    return Clause(frozenset(lits))


def V(i, **kw):
    return Variable(id=i, **kw)


# ---- subterms -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "term, expected",
    [
        (x, [x]),
        (a, [a]),
        (f(a, g(a)), [f(a, g(a)), a, g(a), a]),
        (g(f(x), f(f(b))), [g(f(x), f(f(b))), f(x), x, f(f(b)), f(b), b]),
        (42, [42]),  # anything that is no application is a leaf
    ],
)
def test_extract_subterms_lists_every_position_in_preorder(term, expected):
    got = extract_subterms(term)
    assert got == expected
    # The listed values are the input's own objects.
    assert got[0] is term
    if isinstance(term, FunctionApp):
        assert got[1] is term.args[0]


@pytest.mark.parametrize(
    "atom, expected",
    [
        (PredicateApp(pred="R", arity=0, args=()), []),
        (eq(a, f(b)), [a, f(b), b]),
        (P(a, f(x)), [a, f(x), x]),
        (Not(P(a)), []),
        (a, []),
    ],
)
def test_extract_atom_subterms(atom, expected):
    assert extract_atom_subterms(atom) == expected


@pytest.mark.parametrize(
    "term, target, replacement, expected",
    [
        (a, a, b, [b]),
        (f(a, a), a, b, [f(b, a), f(a, b)]),
        (f(a), f(a), b, [b]),  # the root matches; nothing below it does
        (f(f(a)), f(a), f(a), [f(f(a))]),
        (g(f(a), a), a, c, [g(f(c), a), g(f(a), c)]),
        (f(x, a), b, c, []),
        (x, V(0, sort=Nat), a, []),  # same id, another sort: no match
        (f(x), x, a, [f(a)]),
    ],
)
def test_replace_subterm_one_result_per_occurrence(term, target, replacement, expected):
    got = replace_subterm(term, target, replacement)
    assert got == expected
    assert all(type(t) is type(e) for t, e in zip(got, expected))


def test_replace_subterm_shares_untouched_parts_and_the_replacement():
    term = f(a, g(b))
    r1, r2 = replace_subterm(term, b, c) + replace_subterm(term, a, c)
    assert r1.args[0] is term.args[0] and r2.args[1] is term.args[1]
    assert replace_subterm(a, a, c)[0] is c
    assert replace_subterm(f(a), a, c)[0].args[0] is c


@pytest.mark.parametrize(
    "atom, target, replacement, expected",
    [
        (P(a, f(a)), a, b, [P(b, f(a)), P(a, f(b))]),
        (eq(a, a), a, b, [eq(b, a), eq(a, b)]),  # left side first
        (P(a), P(a), b, []),  # the atom itself is never the target
        (Not(P(a)), a, b, []),
        (eq(f(a), a), f(a), b, [eq(b, a)]),
    ],
)
def test_replace_atom_subterm(atom, target, replacement, expected):
    assert replace_atom_subterm(atom, target, replacement) == expected


def test_rebuilt_nodes_are_plain_nodes_of_the_atoms_class():
    class MyApp(FunctionApp):
        pass

    class MyPred(PredicateApp):
        pass

    t = MyApp(func="f", arity=1, args=(a,))
    (r,) = replace_subterm(t, a, b)
    assert type(r) is FunctionApp and r == f(b)
    (p,) = replace_atom_subterm(MyPred(pred="P", arity=1, args=(t,)), a, b)
    assert type(p) is PredicateApp and type(p.args[0]) is FunctionApp


def chain(depth, leaf=a, sym="f"):
    t = leaf
    for _ in range(depth):
        t = FunctionApp(func=sym, arity=1, args=(t,))
    return t


def test_deep_terms_are_walked_without_recursion():
    n = 100_000
    t = chain(n)
    subs = extract_subterms(t)
    assert len(subs) == n + 1 and subs[-1] is a
    assert len(extract_atom_subterms(P(t))) == n + 1
    (r,) = replace_subterm(t, a, b)
    assert r == chain(n, b)
    assert replace_atom_subterm(eq(t, t), chain(n - 1), c) == [eq(f(c), t), eq(t, f(c))]
    # The rules on clauses over such terms.
    (res,) = resolve_clauses(C(pos(P(t))), C(neg(P(chain(n, x)))))
    assert res[0] == Clause() and res[1] == {x: a}


def shared_tower(levels):
    """A term of 2**levels positions built from `levels` + 1 distinct nodes."""
    t = a
    for _ in range(levels):
        t = f(t, t)
    return t


@pytest.mark.parametrize(
    "call, step",
    [
        (lambda t: extract_subterms(t), "extract_subterms"),
        (lambda t: extract_atom_subterms(P(b, t)), "extract_atom_subterms"),
        (lambda t: replace_subterm(t, a, b), "replace_subterm"),
        (lambda t: replace_atom_subterm(eq(t, b), a, b), "replace_atom_subterm"),
        (lambda t: paramodulate(C(pos(eq(a, b))), C(pos(P(t)))), "extract_atom_subterms"),
    ],
)
def test_results_too_large_for_memory_are_refused_up_front(call, step):
    # 2**70 occurrences of `a` and 2**71 - 1 positions in all
    with pytest.raises(MemoryError, match=step + r": about (1\.18|2\.36)e\+21 \w+ would not fit in memory$"):
        call(shared_tower(70))


def test_shared_terms_are_counted_once_per_distinct_node():
    t = shared_tower(40)  # 2**40 positions
    assert replace_subterm(t, c, b) == []  # no occurrence: found without walking every position
    assert replace_atom_subterm(P(t, c), c, b) == [P(t, b)]
    t = f(shared_tower(12), b)  # 8192 positions: larger than a walk of the tree
    assert len(extract_subterms(t)) == 2 ** 13 + 1
    got = replace_subterm(t, a, c)
    assert len(got) == 2 ** 12 and got[0].args[1] is b and got[-1] != got[0]


# ---- standardizing apart ----------------------------------------------------------------------


def test_standardize_keeps_both_clauses_when_either_is_ground():
    ground, open_ = C(pos(P(a))), C(pos(P(x)))
    for c1, c2 in [(ground, open_), (open_, ground), (ground, ground)]:
        r1, r2, mapping = standardize_clause_variables(c1, c2)
        assert r1 is c1 and r2 is c2 and mapping == {}


@pytest.mark.parametrize(
    "c1, c2, renaming",
    [
        # No variable in common: renamed all the same.
        (C(pos(P(x))), C(pos(Q(y, z))), {y: V(4), z: V(5)}),  # offset 3
        # Offset 1 + max(3, 1) = 4.
        (C(pos(P(V(1))), pos(Q(V(3)))), C(neg(P(V(1)))), {V(1): V(5)}),
        # Ids are shifted, never compacted: 5 + (5 + 1).
        (C(pos(P(V(3)))), C(pos(P(V(5)))), {V(5): V(11)}),
        # Sort and kind are kept; ids are compared whatever the sort.
        (C(pos(P(V(7, sort=Nat)))), C(pos(P(V(2, kind=VariableKind.PREDICATE)))),
         {V(2, kind=VariableKind.PREDICATE): V(10, kind=VariableKind.PREDICATE)}),
    ],
)
def test_standardize_shifts_the_second_clauses_ids(c1, c2, renaming):
    r1, r2, mapping = standardize_clause_variables(c1=c1, c2=c2)
    assert r1 is c1
    assert mapping == renaming
    assert all(type(k) is Variable and type(v) is Variable for k, v in mapping.items())
    assert r2 == c2.substitute(renaming)
    assert not (r1.free_variables() & r2.free_variables())


def test_standardize_many_variables_exactly():
    # Every id shifted by the same offset, whatever the number of variables
    # (a renaming of n variables costs linear time).
    n = 200_000
    vs = tuple(V(i) for i in range(n))
    c1, c2 = C(pos(PredicateApp(pred="P", arity=n, args=vs))), C(neg(PredicateApp(pred="P", arity=n, args=vs)))
    r1, r2, mapping = standardize_clause_variables(c1, c2)
    assert r1 is c1 and len(mapping) == n
    assert all(mapping[v] == V(v.id + n) for v in vs)
    (lit,) = r2.literals
    assert not lit.positive and lit.atom.args == tuple(V(i) for i in range(n, 2 * n))


def test_ctrl_c_stops_a_long_standardizing_apart():
    after = run_until_interrupted(
        """
        from orvanta.core.ast import PredicateApp, Variable
        from orvanta.prover.clausifier import Clause, Literal
        from orvanta.prover.rules import standardize_clause_variables

        n = 100_000
        vs = tuple(Variable(id=i) for i in range(n))
        c1 = Clause(frozenset([Literal(PredicateApp(pred="P", arity=1, args=(vs[0],)), True)]))
        # 64 atoms of 100,000 variables, each renamed
        c2 = Clause(frozenset(Literal(PredicateApp(pred="Q%d" % i, arity=n, args=vs), False) for i in range(64)))
        """,
        "standardize_clause_variables(c1, c2)",
        '"done"',
    )
    assert after == "done"


# ---- resolution -----------------------------------------------------------------------------


def test_resolve_unit_clauses_with_a_shared_variable():
    p, n = pos(P(x)), neg(P(x))
    (res,) = resolve_clauses(C(p), C(n))
    resolvent, mgu, (l1, l2) = res
    assert resolvent == Clause() and resolvent.is_empty
    assert l1 is p and l2 == neg(P(V(1)))
    assert mgu == {x: V(1)}


@pytest.mark.parametrize(
    "c1, c2, expected",
    [
        # Equal signs never resolve; different predicates are skipped.
        (C(pos(P(a))), C(pos(P(a))), []),
        (C(pos(P(a))), C(neg(Q(a))), []),
        (C(pos(P(a))), C(neg(P(a, a))), []),
        # Empty clauses on either side.
        (Clause(), C(pos(P(a))), []),
        (C(pos(P(a))), Clause(), []),
        # The unifier reaches the remaining literals of both clauses.
        (C(pos(P(x)), pos(Q(x))), C(neg(P(a)), pos(Q(b))), [(C(pos(Q(a)), pos(Q(b))), {x: a})]),
        # Equations: side by side only, never swapped.
        (C(pos(eq(a, x))), C(neg(eq(a, b))), [(Clause(), {x: b})]),
        (C(pos(eq(a, b))), C(neg(eq(b, a))), []),
        # Tautological resolvents are kept.
        (C(pos(P(a)), pos(Q(a))), C(neg(P(a)), neg(Q(a))),
         [(C(pos(Q(a)), neg(Q(a))), {}), (C(pos(P(a)), neg(P(a))), {})]),
        # A sort clash is a unification failure: the pair is skipped.
        (C(pos(P(V(0, sort=Nat)))), C(neg(P(a))), []),
        # Literals that become equal merge.
        (C(pos(P(x)), pos(Q(x))), C(neg(P(y)), pos(Q(y))), [(C(pos(Q(V(3)))), {x: V(3)})]),
    ],
)
def test_resolution_table(c1, c2, expected):
    got = resolve_clauses(c1, c2)
    # The order among pairs follows the clauses' literal order.
    assert sorted(((r, m) for r, m, _ in got), key=str) == sorted(expected, key=str)
    for r, m, (l1, l2) in got:
        assert l1 in c1.literals and l1.positive != l2.positive
        assert unify_formulas(l1.atom, l2.atom) == m


def test_resolving_a_ground_tautology_with_itself_gives_it_once():
    taut = C(pos(P(a)), neg(P(a)))
    ((r, m, (l1, l2)),) = resolve_clauses(taut, taut)
    assert r == taut and m == {}
    assert {l1, l2} == taut.literals


def test_resolving_a_clause_with_itself_renames_the_copy():
    cl = C(pos(P(x)), neg(P(f(x))))
    got = resolve_clauses(cl, cl)
    assert {r: m for r, m, _ in got} == {
        C(pos(P(V(1))), neg(P(f(f(V(1)))))): {x: f(V(1))},
        C(pos(P(x)), neg(P(f(f(x))))): {V(1): f(x)},
    }


# ---- factoring ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "clause, expected",
    [
        (C(pos(P(x)), pos(P(a))), [(C(pos(P(a))), {x: a})]),
        (C(pos(P(x)), neg(P(a))), []),  # opposite signs never factor
        (Clause(), []),
        (C(pos(P(x))), []),
        (C(pos(P(a)), pos(P(b))), []),
        (C(pos(P(x)), pos(P(a)), pos(Q(b))), [(C(pos(P(a)), pos(Q(b))), {x: a})]),
        # Each pair is tried once, equal factors reported once.
        (C(pos(P(x)), pos(P(a)), pos(P(b))), [(C(pos(P(a)), pos(P(b))), None)]),
        (C(pos(P(x, y)), pos(P(y, x)), pos(P(a, b))), None),
    ],
)
def test_factoring_table(clause, expected):
    got = factor_clause(clause)
    factors = [r for r, _ in got]
    assert len(set(factors)) == len(factors)
    assert all(len(r.literals) < len(clause.literals) for r in factors)
    assert all(clause.substitute(m) == r for r, m in got)
    if expected is None:
        return
    assert len(got) == len(expected)
    for (r, m), (er, em) in zip(got, expected):
        assert r == er
        assert em is None or m == em


def test_factoring_by_keyword_and_a_factor_never_as_large_as_the_clause():
    # x and f(x) do not unify (occur check); P(x) with P(y) and P(y) with
    # P(f(x)) do.
    cl = C(pos(P(x)), pos(P(f(x))), pos(P(y)))
    got = factor_clause(c=cl)
    assert 1 <= len(got) <= 2 and all(len(r.literals) == 2 for r, _ in got)
    assert all(cl.substitute(m) == r for r, m in got)


# ---- paramodulation -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "c1, c2, expected",
    [
        (C(pos(P(a))), C(neg(Q(b))), []),
        (C(pos(eq(a, b))), C(pos(P(a))), [(C(pos(P(b))), {})]),
        (C(pos(eq(x, a))), C(pos(P(f(b)))), [(C(pos(P(a))), {x: f(b)}), (C(pos(P(f(a)))), {x: b})]),
        (C(pos(eq(a, b))), C(pos(P(a, a))), [(C(pos(P(b, a))), {}), (C(pos(P(a, b))), {})]),
        (C(pos(eq(a, b))), C(neg(eq(a, c))), [(C(neg(eq(b, c))), {})]),
        (C(pos(eq(a, b))), C(pos(P(a)), pos(P(b))), [(C(pos(P(b))), {}), (C(pos(P(a))), {})]),
        (C(pos(eq(a, b)), pos(Q())), C(pos(P(a))), [(C(pos(P(b)), pos(Q())), {})]),
        (C(pos(eq(a, b))), C(pos(eq(b, c))), [(C(pos(eq(a, c))), {})]),
        # A negative equation is never used as an equation.
        (C(neg(eq(a, b))), C(pos(P(a))), []),
        # Variable positions are never rewritten.
        (C(pos(eq(a, b))), C(pos(P(x))), []),
        # The unifier binds the subterm's variables towards the equation's.
        (C(pos(eq(f(x), a))), C(pos(P(f(b)))), [(C(pos(P(a))), {x: b})]),
    ],
)
def test_paramodulation_table(c1, c2, expected):
    assert paramodulate(c1, c2) == expected


def test_paramodulants_of_one_unification_share_its_unifier_object():
    got = paramodulate(C(pos(eq(x, a))), C(pos(P(f(b), f(b)))))
    # x = f(b): both occurrences of f(b) rewritten, one unifier; then x = b.
    assert [r for r, _ in got] == [C(pos(P(a, f(b)))), C(pos(P(f(b), a))), C(pos(P(f(a), f(b)))),
                                   C(pos(P(f(b), f(a))))]
    assert got[0][1] is got[1][1] and got[2][1] is got[3][1] and got[0][1] is not got[2][1]
    assert got[0][1] == {x: f(b)} and got[2][1] == {x: b}


def test_paramodulating_a_clause_into_itself():
    ground = C(pos(eq(f(a), a)))
    assert paramodulate(ground, ground) == [
        (C(pos(eq(a, a))), {}), (C(pos(eq(f(f(a)), a))), {}), (C(pos(eq(f(a), f(a)))), {})]
    open_ = C(pos(eq(f(x), x)))
    assert paramodulate(open_, open_) == [
        (C(pos(eq(x, x))), {V(1): x}), (C(pos(eq(f(f(V(1))), V(1)))), {x: f(V(1))})]


def test_paramodulation_into_a_deep_term_is_counted_before_it_is_built():
    # {x = a} into Q(f^n(x)): one result per application, each rebuilding
    # the applications above it, n**2 / 2 nodes in all.
    def deep(n, base):
        t = base
        for _ in range(n):
            t = f(t)
        return t

    got = paramodulate(C(pos(eq(x, a))), C(pos(Q(deep(4, x)))))
    assert got == [(C(pos(Q(deep(4 - k, a)))), {x: deep(k, V(1))}) for k in range(4, 0, -1)]
    out, err = run_capped(
        """
        from test_rules import C, V, a, eq, f, pos, Q, x
        from orvanta.prover.rules import paramodulate
        t = V(0)
        for _ in range(100_000):
            t = f(t)
        try:
            paramodulate(C(pos(eq(x, a))), C(pos(Q(t))))
            print("built")
        except MemoryError as e:
            print(e)
        """
    )
    assert out.startswith("paramodulate: the results would hold up to 100000 clauses with 5000050000 new term "
                          "nodes (about "), err
    assert out.rstrip().endswith("bytes), more than the memory available"), err


def test_substitution_keeps_shared_subterms_shared():
    # A resolvent over a term of 2**60 positions made of 61 nodes: built
    # with its sharing, not unfolded into a tree.
    out, err = run_capped(
        """
        from test_rules import C, P, a, f, neg, pos, y
        from orvanta.prover.rules import resolve_clauses

        t = y
        for _ in range(60):
            t = f(t, t)
        ((res, mgu, _),) = resolve_clauses(C(pos(P(a))), C(neg(P(y)), pos(P(t))))
        (lit,) = res.literals
        t = lit.atom.args[0]
        for _ in range(60):
            assert t.args[0] is t.args[1]
            t = t.args[0]
        print(t == a, mgu == {y: a})
        """
    )
    assert out == "True True\n", err


# ---- errors: skipped or passed on -------------------------------------------------------------


class Raising:
    """A constant's name whose comparison raises."""

    def __init__(self, exc):
        self.exc = exc

    def __eq__(self, other):
        raise self.exc("compared")

    def __hash__(self):
        return 7

    def __repr__(self):
        return "Raising()"


class MyUnificationError(UnificationError):
    pass


@pytest.mark.parametrize("exc", [UnificationError, MyUnificationError, SortMismatchError])
@pytest.mark.parametrize(
    "rule",
    [
        lambda k: resolve_clauses(C(pos(P(k)), pos(Q(a))), C(neg(P(c)), neg(Q(a)))),
        lambda k: factor_clause(C(pos(P(k)), pos(P(c)), pos(Q(x)), pos(Q(a)))),
        lambda k: paramodulate(C(pos(eq(c, b))), C(pos(P(k)), pos(Q(c)))),
    ],
)
def test_unification_errors_skip_only_the_pair(rule, exc):
    k = Constant(name=Raising(exc))
    got = rule(k)
    assert len(got) == 1  # the other pair still gives its result


@pytest.mark.parametrize("exc", [ValueError, KeyError])
@pytest.mark.parametrize(
    "rule",
    [
        lambda k: resolve_clauses(C(pos(P(k))), C(neg(P(c)))),
        lambda k: factor_clause(C(pos(P(k)), pos(P(c)))),
        lambda k: paramodulate(C(pos(eq(c, b))), C(pos(P(k)))),
    ],
)
def test_other_errors_reach_the_caller(rule, exc):
    with pytest.raises(exc, match="compared"):
        rule(Constant(name=Raising(exc)))


def test_a_failed_assertion_while_building_a_result_is_passed_on():
    # A literal over a non-atomic formula cannot be substituted.
    odd = Literal(Not(P(x)), True)
    with pytest.raises(AssertionError):
        resolve_clauses(C(pos(Q(x)), odd), C(neg(Q(a))))
    # Unifying it is a unification failure like any other: skipped.
    assert resolve_clauses(C(odd), C(Literal(Not(P(a)), False))) == []


class OwnConstant(Constant):
    pass


def test_errors_of_the_substitution_are_passed_on():
    # The substitution dispatches on exact node classes and refuses a
    # caller's subclass with TypeError; a rule that substitutes into such an
    # atom passes that on, as it does for any error other than a unification
    # failure.
    own = OwnConstant(name="k")
    with pytest.raises(TypeError, match="OwnConstant"):
        resolve_clauses(C(pos(P(x)), pos(Q(own, x))), C(neg(P(a))))
    with pytest.raises(TypeError, match="OwnConstant"):
        factor_clause(C(pos(P(x)), pos(P(a)), pos(Q(own, x))))
    # Nothing to substitute: no error.
    assert resolve_clauses(C(pos(P(a)), pos(Q(own))), C(neg(P(a)))) == [
        (C(pos(Q(own))), {}, (pos(P(a)), neg(P(a))))]


@pytest.mark.parametrize(
    "call, attr",
    [
        (lambda: resolve_clauses(C(pos(P(a))), 5), "free_variables"),
        (lambda: standardize_clause_variables(None, Clause()), "free_variables"),
        (lambda: factor_clause([pos(P(a))]), "literals"),
        (lambda: paramodulate("c", Clause()), "free_variables"),
    ],
)
def test_arguments_that_are_no_clauses(call, attr):
    with pytest.raises(AttributeError, match=attr):
        call()


# ---- against a plain reference ------------------------------------------------------------


def _reference_resolve(c1, c2):
    a_, b_, _ = standardize_clause_variables(c1, c2)
    out = set()
    for l1 in a_.literals:
        for l2 in b_.literals:
            if l1.positive == l2.positive:
                continue
            try:
                m = unify_formulas(l1.atom, l2.atom)
            except UnificationError:
                continue
            out.add(Clause((a_.literals - {l1}) | (b_.literals - {l2})).substitute(m))
    return out


def _reference_factors(cl):
    """For each pair of literals that factors, its factor with the pair taken
    in either order."""
    lits, out = list(cl.literals), []
    for i in range(len(lits)):
        for j in range(i + 1, len(lits)):
            if lits[i].positive != lits[j].positive:
                continue
            both = set()
            for l1, l2 in ((lits[i], lits[j]), (lits[j], lits[i])):
                try:
                    r = cl.substitute(unify_formulas(l1.atom, l2.atom))
                except UnificationError:
                    continue
                if len(r.literals) < len(cl.literals):
                    both.add(r)
            if both:
                out.append(both)
    return out


def _reference_paramodulate(c1, c2):
    out = set()
    for cla, clb in ((c1, c2), (c2, c1)):
        cla, clb, _ = standardize_clause_variables(cla, clb)
        for le in cla.literals:
            if not (le.positive and isinstance(le.atom, Equality)):
                continue
            for lhs, rhs in ((le.atom.left, le.atom.right), (le.atom.right, le.atom.left)):
                for lt in clb.literals:
                    for s in extract_atom_subterms(lt.atom):
                        if isinstance(s, Variable):
                            continue
                        try:
                            m = unify_terms(s, lhs)
                        except UnificationError:
                            continue
                        for new in replace_atom_subterm(lt.atom, s, rhs):
                            lits = (cla.literals - {le}) | (clb.literals - {lt}) | {Literal(new, lt.positive)}
                            out.add(Clause(lits).substitute(m))
    return out


def random_clause(rng, leaves=(x, y, a, b)):
    def term(d):
        r = rng.random()
        if d == 0 or r < 0.35:
            return rng.choice(leaves)
        return f(term(d - 1)) if r < 0.7 else g(term(d - 1), term(d - 1))

    def lit():
        if rng.random() < 0.3:
            atom = eq(term(2), term(2))
        else:
            atom = rng.choice([P(term(2)), Q(term(2), term(1))])
        return Literal(atom, rng.random() < 0.5)

    return Clause(frozenset(lit() for _ in range(rng.randint(1, 3))))


class Name(str):
    """A text of a caller's class: held as a host value."""


@pytest.mark.parametrize(
    "leaves",
    [
        (x, y, a, b),
        # Host values, and variables without a compact key: the rules take
        # their general paths.
        (x, y, Constant(name=Name("a")), Constant(name=Name("b"))),
        (V(2 ** 59), V(2 ** 59 + 1), a, b),
    ],
    ids=["plain", "host-values", "large-ids"],
)
def test_rules_agree_with_a_plain_reference_on_random_clauses(leaves):
    rng = random.Random(7)
    clauses = [random_clause(rng, leaves) for _ in range(60)]
    for c1, c2 in zip(clauses, clauses[1:] + clauses[:1]):
        for native, reference in [(resolve_clauses(c1, c2), _reference_resolve(c1, c2)),
                                  (paramodulate(c1, c2), _reference_paramodulate(c1, c2))]:
            derived = [r[0] for r in native]
            assert len(derived) == len(set(derived))
            assert set(derived) == reference
        # A factor's unifier depends on the order the pair is taken in.
        factors = [r for r, _ in factor_clause(c1)]
        assert len(factors) == len(set(factors))
        pairs = _reference_factors(c1)
        assert all(any(r in both for both in pairs) for r in factors)
        assert all(both & set(factors) for both in pairs)


DETERMINISM_SCRIPT = textwrap.dedent(
    """
    import random
    from test_rules import random_clause
    from orvanta.prover.rules import resolve_clauses, factor_clause, paramodulate
    rng = random.Random(3)
    cs = [random_clause(rng) for _ in range(30)]
    for c1, c2 in zip(cs, cs[1:]):
        for res in (resolve_clauses(c1, c2), factor_clause(c1), paramodulate(c1, c2)):
            print([(str(r[0]), sorted(map(repr, r[1].items()))) for r in res])
    """
)


def test_results_are_the_same_under_every_hash_seed():
    outs = set()
    for seed in ("0", "1", "12345"):
        run = run_python(DETERMINISM_SCRIPT, env={"PYTHONHASHSEED": seed}, timeout=120)
        assert run.returncode == 0, run.stderr
        outs.add(run.stdout)
    assert len(outs) == 1


def test_ctrl_c_stops_a_long_resolution():
    setup = """
        from orvanta.core.ast import Constant, FunctionApp, PredicateApp
        from orvanta.prover.clausifier import Clause, Literal
        from orvanta.prover.rules import resolve_clauses

        def deep(leaf):
            t = leaf
            for _ in range(100_000):
                t = FunctionApp(func="f", arity=1, args=(t,))
            return t

        # Every pair fails to unify only at the bottom of the deep terms.
        s1, s2 = deep(Constant(name="a")), deep(Constant(name="b"))
        def P(*args):
            return PredicateApp(pred="P", arity=2, args=args)
        c1 = Clause(frozenset(Literal(P(s1, Constant(name="c%d" % i)), True) for i in range(600)))
        c2 = Clause(frozenset(Literal(P(s2, Constant(name="d%d" % i)), False) for i in range(600)))
    """
    assert run_until_interrupted(setup, "resolve_clauses(c1, c2)", "len(resolve_clauses(c1, Clause(frozenset())))") == "0"


# ---- rule records and registries ----------------------------------------------------------


def test_resolution_registry():
    r1, r2 = get_resolution_rules(), get_resolution_rules()
    assert r1 is not r2 and r1 == r2
    assert [(r.name, r.description, r.rule_type) for r in r1] == [
        ("BinaryResolution", "Resolve complementary literals", "resolution"),
        ("Factoring", "Merge unifiable literals in same clause", "resolution"),
        ("Paramodulation", "Equality subterm rewriting", "resolution"),
    ]
    assert [r.apply for r in r1] == [resolve_clauses, factor_clause, paramodulate]
    assert r1[0].apply is rules.resolve_clauses and hash(r1[2]) == hash(r2[2])


def test_resolution_registry_looks_the_functions_up_when_called(monkeypatch):
    def mine(c1, c2):
        return []

    monkeypatch.setattr(rules, "paramodulate", mine)
    assert get_resolution_rules()[2].apply is mine


RECONSTRUCTION = [
    ("Axiom", "Premise or hypothesis assumption"),
    ("NegatedGoal", "Clausified negation of target theorem"),
    ("ModusPonens", "A, A \u27f9 B  \u22a2  B"),
    ("UniversalInstantiation", "\u2200x P(x)  \u22a2  P(t)"),
    ("ExistentialIntroduction", "P(t)  \u22a2  \u2203x P(x)"),
    ("AndIntroduction", "A, B  \u22a2  A \u2227 B"),
    ("AndElimination", "A \u2227 B  \u22a2  A (or B)"),
    ("OrIntroduction", "A  \u22a2  A \u2228 B"),
    ("OrElimination", "A \u2228 B, A \u27f9 C, B \u27f9 C  \u22a2  C"),
    ("DoubleNegationElimination", "\u00ac\u00acA  \u22a2  A"),
    ("Contradiction", "A, \u00acA  \u22a2  \u22a5"),
    ("ResolutionTraceStep", "CNF trace resolution inference"),
]


def test_reconstruction_registry():
    r1, r2 = get_reconstruction_rules(), get_reconstruction_rules()
    assert [(r.name, r.description, r.rule_type) for r in r1] == [(n, d, "reconstruction") for n, d in RECONSTRUCTION]
    assert len(r1[2].description) == 14
    # Each call makes new stubs: equal texts, unequal records.
    assert all(p != q for p, q in zip(r1, r2))
    assert len({id(r.apply) for r in r1 + r2}) == 24
    for r in r1:
        assert r.apply() == [] and r.apply(1, 2, 3) == []
        assert r.apply() is not r.apply()
        with pytest.raises(TypeError):
            r.apply(context=1)


def test_apply_rule():
    c1, c2 = C(pos(eq(a, b))), C(pos(P(a)))
    bres, fac, para = get_resolution_rules()
    assert apply_rule(para, [c1, c2]) == paramodulate(c1, c2)
    assert apply_rule(bres, [C(pos(P(a))), C(neg(P(a)))], {}) == [(Clause(), {}, (pos(P(a)), neg(P(a))))]
    assert apply_rule(fac, premises=[C(pos(P(x)), pos(P(a)))]) == [(C(pos(P(a))), {x: a})]
    for r in get_reconstruction_rules():
        assert apply_rule(r, []) == [] and apply_rule(r, [1, 2, 3], {}) == []
        with pytest.raises(TypeError):
            apply_rule(r, [], {"signature": None})

    calls = []
    result = []

    def apply(*args, **kw):
        calls.append((args, dict(kw)))
        kw["added"] = True
        return result

    context = {"signature": "S"}
    rule = InferenceRule("N", "d", "resolution", apply)
    assert apply_rule(rule, [1, 2], context) is result
    assert calls == [((1, 2), {"signature": "S"})] and context == {"signature": "S"}

    def failing(*args):
        raise LookupError("inside")

    with pytest.raises(LookupError, match="inside"):
        apply_rule(InferenceRule("N", "d", "t", failing), [])


def test_inference_rule_is_a_frozen_record():
    rule = InferenceRule(name="N", description="d", rule_type="resolution", apply=len)
    assert [fl.name for fl in dataclasses.fields(rule)] == ["name", "description", "rule_type", "apply"]
    assert InferenceRule("N", "d", "resolution", len) == rule
    assert InferenceRule("N", "d", "resolution", abs) != rule
    assert hash(rule) == hash(("N", "d", "resolution", len))
    assert repr(rule) == "InferenceRule(name='N', description='d', rule_type='resolution', apply=%r)" % len
    assert InferenceRule.__module__ == "orvanta.prover.rules"
    with pytest.raises(dataclasses.FrozenInstanceError):
        rule.name = "M"
    with pytest.raises(TypeError):
        InferenceRule("N", "d", "resolution")
    unhashable = InferenceRule("N", "d", "t", [])
    with pytest.raises(TypeError):
        hash(unhashable)


def test_a_subclass_whose_apply_is_its_own_method():
    class SelfApplying(InferenceRule):
        def __init__(self):
            super().__init__(name="S", description="d", rule_type="resolution", apply=self.run)

        def run(self, *premises, signature=None):
            return [premises, signature]

    rule = SelfApplying()
    assert apply_rule(rule, [1], {"signature": 2}) == [(1,), 2]
    text = repr(rule)
    assert text.startswith("test_a_subclass_whose_apply_is_its_own_method.<locals>.SelfApplying(name='S'")
    assert "of ...>" in text
    rule.extra = 1  # a subclass may hold attributes of its own; the fields stay frozen
    with pytest.raises(dataclasses.FrozenInstanceError):
        rule.apply = None
    ref = weakref.ref(rule)
    del rule
    gc.collect()
    assert ref() is None


def test_module_surface():
    assert not hasattr(rules, "__all__")
    for name in ["Term", "Variable", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not", "And", "Or",
                 "Implies", "Iff", "Forall", "Exists", "free_variables", "unify_formulas", "unify_terms",
                 "UnificationError", "substitute_formula", "substitute_term", "Clause", "Literal"]:
        assert hasattr(rules, name), name
    assert rules.UnificationError is UnificationError and rules.Clause is Clause
    names = [n for n in vars(rules) if n in (
        "InferenceRule", "standardize_clause_variables", "resolve_clauses", "factor_clause", "extract_subterms",
        "extract_atom_subterms", "replace_subterm", "replace_atom_subterm", "paramodulate", "get_resolution_rules",
        "get_reconstruction_rules", "apply_rule")]
    assert names == ["InferenceRule", "standardize_clause_variables", "resolve_clauses", "factor_clause",
                     "extract_subterms", "extract_atom_subterms", "replace_subterm", "replace_atom_subterm",
                     "paramodulate", "get_resolution_rules", "get_reconstruction_rules", "apply_rule"]


def test_a_session_using_the_rules_leaks_nothing():
    script = textwrap.dedent(
        """
        import gc
        from orvanta.core.ast import Constant, Equality, PredicateApp, Variable
        from orvanta.prover.clausifier import Clause, Literal
        from orvanta.prover.rules import (InferenceRule, apply_rule, get_reconstruction_rules,
                                          get_resolution_rules)

        class Rule(InferenceRule):
            def __init__(self):
                super().__init__(name="R", description="d", rule_type="resolution", apply=self.run)

            def run(self, *premises):
                return list(premises)

        x, a = Variable(id=0), Constant(name="a")
        c1 = Clause(frozenset([Literal(PredicateApp(pred="P", arity=1, args=(x,))),
                               Literal(Equality(left=x, right=a))]))
        c2 = Clause(frozenset([Literal(PredicateApp(pred="P", arity=1, args=(a,)), False)]))
        for rule in get_resolution_rules():
            apply_rule(rule, [c1, c2] if rule.name != "Factoring" else [c1])
        for rule in get_reconstruction_rules() + [Rule()]:
            apply_rule(rule, [c1])
        cycle = Rule()
        del cycle
        gc.collect()
        """
    )
    proc = run_python(script, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "leaked" not in proc.stderr, proc.stderr
