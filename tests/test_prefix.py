"""Prefix symbols, prefixes, prefix substitutions, prefix unification and the
admissibility test of orvanta.constructive.prefix."""

import copy
import dataclasses
import itertools
import os
import pickle
import random

import pytest

from conftest import PlainMapping, run_child, run_python, run_until_interrupted

from orvanta.constructive.prefix import (
    Prefix,
    PrefixConstant,
    PrefixSubstitution,
    PrefixSymbol,
    PrefixVariable,
    is_admissible,
    unify_prefixes,
)

SANITIZED = os.environ.get("ORVANTA_SANITIZED") == "1"

c0, c1, c2, c3 = (PrefixConstant(f"c{i}") for i in range(4))
V1, V2, V3 = (PrefixVariable(f"V{i}") for i in range(1, 4))


def P(*symbols):
    return Prefix(symbols)


def S(*entries):
    """A substitution from (variable, word) pairs, in order."""
    return PrefixSubstitution(dict(entries))


def entries(subst):
    """The entries of a substitution as (name, names) pairs, in order."""
    return [(k.name, tuple(s.name for s in w)) for k, w in subst.mapping.items()]


class Tree:
    """A stand-in for a formula tree: only `tree_order` is read."""

    def __init__(self, order):
        self.tree_order = order


# ---- the module ----------------------------------------------------------------


def test_module_exports_and_loads_nothing_else_of_the_package():
    import orvanta.constructive.prefix as mod

    assert mod.__all__ == ["PrefixSymbol", "PrefixConstant", "PrefixVariable", "Prefix", "PrefixSubstitution",
                           "unify_prefixes", "is_admissible"]
    code = ("import sys, orvanta.constructive.prefix; "
            "print(sorted(m for m in sys.modules if m.startswith('orvanta.') and not m.startswith('orvanta._core')))")
    out = run_python(code, check=True)
    assert out.stdout.strip() == "['orvanta.constructive', 'orvanta.constructive.prefix']"


# ---- symbols -------------------------------------------------------------------


@pytest.mark.parametrize("a, b, equal", [
    (PrefixConstant("c1"), PrefixConstant("c1"), True),
    (PrefixVariable("V1"), PrefixVariable("V1"), True),
    (PrefixSymbol("w0"), PrefixSymbol(name="w0"), True),
    (PrefixConstant("c1"), PrefixVariable("c1"), False),
    (PrefixConstant("c1"), PrefixSymbol("c1"), False),
    (PrefixVariable("c1"), PrefixSymbol("c1"), False),
    (PrefixConstant("c1"), PrefixConstant("c2"), False),
    (PrefixConstant("c1"), "c1", False),
    (PrefixConstant(1), PrefixConstant(1.0), True),
])
def test_symbol_equality_is_by_kind_and_name_and_hash_by_name(a, b, equal):
    assert (a == b) is equal and (b == a) is equal and (a != b) is not equal
    if isinstance(b, PrefixSymbol):
        assert hash(a) == hash(b) or a.name != b.name
    assert len({a, b}) == (1 if equal else 2)


def test_symbol_texts_and_record_behaviour():
    assert str(PrefixVariable("V1")) == "V1"
    assert [repr(s) for s in (PrefixConstant("c1"), PrefixVariable("V1"), PrefixSymbol("w0"))] == [
        "PrefixConstant(name='c1')", "PrefixVariable(name='V1')", "PrefixSymbol(name='w0')"]
    assert issubclass(PrefixConstant, PrefixSymbol) and issubclass(PrefixVariable, PrefixSymbol)
    assert [f.name for f in dataclasses.fields(PrefixConstant)] == ["name"]
    with pytest.raises(dataclasses.FrozenInstanceError):
        c1.name = "c9"
    with pytest.raises(AttributeError):
        c1.extra = 1
    assert not hasattr(c1, "__dict__")
    name = "".join(["c", "1"])
    assert PrefixConstant(name).name is name


@pytest.mark.parametrize("name", ["a\x00b", "\udc80x", "é.ü", ""])
def test_symbol_names_come_back_whole(name):
    s = PrefixConstant(name)
    assert s.name == name and str(s) == name and repr(s) == f"PrefixConstant(name={name!r})"
    assert s == PrefixConstant(name) and hash(s) == hash(PrefixConstant(name))
    assert P(s, s).to_string() == f"{name}.{name}"
    assert S((PrefixVariable(name), (s,))).to_dict() == {name: name}


class Raising:
    def __eq__(self, other):
        raise ValueError("no eq")

    def __hash__(self):
        raise KeyError("no hash")


def test_hostile_names_raise_the_hosts_errors_where_used():
    bad = PrefixVariable(Raising())  # nothing is asked at construction
    assert bad == bad
    with pytest.raises(KeyError):
        hash(bad)
    with pytest.raises(ValueError, match="no eq"):
        bad == PrefixVariable(Raising())
    with pytest.raises(KeyError):
        unify_prefixes(P(bad), P(c1))  # the binding step looks the variable up
    with pytest.raises(TypeError, match="non-string"):
        str(PrefixConstant(7))
    assert repr(PrefixConstant(7)) == "PrefixConstant(name=7)"


def test_caller_subclasses_are_their_own_kind():
    class Mine(PrefixConstant):
        pass

    class Loose(PrefixVariable):
        def __eq__(self, other):
            return isinstance(other, PrefixVariable) and self.name == other.name

        __hash__ = PrefixVariable.__hash__

    m = Mine("c1")
    assert repr(m) == f"{Mine.__qualname__}(name='c1')" and m != c1 and c1 != m and m == Mine("c1")
    assert P(m, c1).constants() == {m, c1}
    assert unify_prefixes(P(m), P(c1)) == [] and len(unify_prefixes(P(m), P(Mine("c1")))) == 1
    # A subclass's own equality is the one the search uses.
    assert Loose("V1") == V1
    assert [entries(s) for s in unify_prefixes(P(Loose("V1"), c1), P(V1, c1))] == [[]]
    m.note = "kept"
    assert m.note == "kept"


# ---- prefixes ------------------------------------------------------------------


def test_prefix_construction_normalises_to_a_tuple():
    t = (c0, V1)
    assert Prefix(t).symbols is t

    class Tup(tuple):
        pass

    sub = Tup(t)
    assert Prefix(sub).symbols is sub
    for given in ([c0, V1], iter([c0, V1]), (s for s in t)):
        p = Prefix(given)
        assert type(p.symbols) is tuple and p.symbols == t
        assert p == Prefix(t) and hash(p) == hash(Prefix(t))
    assert Prefix().symbols == () and Prefix(symbols=[c1]).symbols == (c1,)
    with pytest.raises(TypeError, match="not iterable"):
        Prefix(5)
    with pytest.raises(dataclasses.FrozenInstanceError):
        Prefix(t).symbols = ()
    assert Prefix((1, "x")).symbols == (1, "x")  # elements are not checked


def test_empty_prefix():
    e = Prefix()
    assert len(e) == 0 and not e and str(e) == "eps" and e.to_string() == "eps"
    assert e.constants() == set() and e.variables() == set()
    assert repr(e) == "Prefix(symbols=())"


@pytest.mark.parametrize("idx, expected", [
    (0, c0), (-1, c2), (1, V1),
    (slice(0, 2), "c0.V1"), (slice(1, 1), "eps"), (slice(None, None, -1), "c2.V1.c0"),
    (slice(-2, None), "V1.c2"), (slice(None, None, 2), "c0.c2"),
])
def test_prefix_indexing_and_slicing(idx, expected):
    p = P(c0, V1, c2)
    got = p[idx]
    if isinstance(expected, str):
        assert type(got) is Prefix and str(got) == expected
    else:
        assert got is expected
    assert str(p) == "c0.V1.c2"


@pytest.mark.parametrize("idx, error", [(3, IndexError), (-4, IndexError), ("a", TypeError), (None, TypeError)])
def test_prefix_index_errors(idx, error):
    with pytest.raises(error):
        P(c0, V1, c2)[idx]


def test_prefix_operations():
    p = P(c0)
    q = p.append(c1)
    assert str(q) == "c0.c1" and str(p) == "c0" and q.symbols == (c0, c1)
    assert P(V1, c1, V1).variables() == {V1} and P(V1, c1, V1).constants() == {c1}
    w0 = PrefixSymbol(name="w0")
    assert P(c0, w0).constants() == {c0} and P(c0, w0).variables() == set() and str(P(c0, w0)) == "c0.w0"
    assert str(P(c0, PrefixVariable("V1"))) == str(P(c0, PrefixConstant("V1"))) == "c0.V1"
    assert P(c0, PrefixVariable("V1")) != P(c0, PrefixConstant("V1"))
    assert P(c0, V1) != P(c0) and P(c0, V1) != (c0, V1)
    assert repr(P(c0, V1)) == "Prefix(symbols=(PrefixConstant(name='c0'), PrefixVariable(name='V1')))"
    assert repr(P(c0)) == "Prefix(symbols=(PrefixConstant(name='c0'),))"
    assert list(P(c0, V1)) == [c0, V1]


def test_a_symbol_compared_with_another_element_answers_as_the_host_does():
    # Run in a child: a symbol against an element that is no symbol used to
    # compare without end (and without answering Ctrl-C).
    out = run_child(
        """
        from orvanta.constructive.prefix import Prefix, PrefixConstant
        from conftest import P
        c0 = PrefixConstant("c0")

        class Same:
            def __eq__(self, other):
                return True

        print(Prefix((c0,)) == Prefix(("c0",)), Prefix(("c0",)) == Prefix((c0,)), Prefix((c0,)) == Prefix((P,)))
        print(Prefix((c0,)) == Prefix((Same(),)), Prefix((Same(),)) == Prefix((c0,)))
        """,
        timeout=120,
    )
    assert out.split() == ["False", "False", "False", "True", "True"]


def test_a_prefix_subclass_prints_through_its_own_to_string():
    class Named(Prefix):
        def to_string(self):
            return "<" + super().to_string() + ">"

    p = Named((c0, V1))
    assert str(p) == "<c0.V1>" and p != P(c0, V1) and type(p[0:1]) is Prefix and type(p.append(c1)) is Prefix
    assert repr(p) == f"{Named.__qualname__}(symbols=(PrefixConstant(name='c0'), PrefixVariable(name='V1')))"


@pytest.mark.parametrize("symbols, error, message", [
    ((c0, 1), AttributeError, "'int' object has no attribute 'name'"),
    ((PrefixConstant(3),), TypeError, "sequence item 0: expected str instance, int found"),
])
def test_prefix_text_of_odd_elements_fails_like_a_join(symbols, error, message):
    with pytest.raises(error, match=message):
        Prefix(symbols).to_string()


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda o: pickle.loads(pickle.dumps(o))])
def test_copies_and_pickles_are_equal_values(copier):
    for value in (c1, V1, PrefixSymbol("w0"), P(c0, V1), Prefix(), S((V1, (c1,)))):
        twin = copier(value)
        assert twin == value and type(twin) is type(value)


# ---- substitutions -------------------------------------------------------------


def test_empty_substitution_and_default_mappings():
    s, t = PrefixSubstitution(), PrefixSubstitution()
    assert s.mapping == {} and s.get(V1) is None and s.to_dict() == {}
    p = P(c0, V1)
    assert s.apply(p) == p and s.apply(p) is not p
    s.mapping[V1] = (c1,)
    assert t.mapping == {} and s.get(V1) == (c1,)  # the caller's entry is read live
    assert repr(PrefixSubstitution({V1: ()})) == "PrefixSubstitution(mapping={PrefixVariable(name='V1'): ()})"
    with pytest.raises(TypeError, match="unhashable"):
        hash(s)


@pytest.mark.parametrize("start, var, term, expected", [
    ([], V1, (c1,), [("V1", ("c1",))]),
    ([(V1, (c1, V2))], V2, (c2, c0), [("V1", ("c1", "c2", "c0")), ("V2", ("c2", "c0"))]),
    ([(V1, (V2, c1))], V2, (), [("V1", ("c1",)), ("V2", ())]),
    ([(V1, (c1,))], V2, (V1,), [("V1", ("c1",)), ("V2", ("V1",))]),
    ([(V1, (c1,)), (V2, (V1,))], V1, (c2,), [("V1", ("c2",)), ("V2", ("c2",))]),
    ([(V1, (V2, V2))], V2, (c1, c2), [("V1", ("c1", "c2", "c1", "c2")), ("V2", ("c1", "c2"))]),
])
def test_bind(start, var, term, expected):
    s = S(*start)
    before = entries(s)
    r = s.bind(var, term)
    assert entries(r) == expected and entries(s) == before
    assert r.mapping[var] is term  # stored as given
    assert all(type(w) is tuple for k, w in r.mapping.items() if k != var)


@pytest.mark.parametrize("subst, prefix, expected", [
    ([(V1, (V2,)), (V2, (c1,))], (c0, V1), "c0.V2"),  # one pass
    ([(V1, (c1,))], (c0, V1), "c0.c1"),
    ([(V1, ())], (c0, V1, V2), "c0.V2"),
    ([(V1, (c1,))], (c0, PrefixConstant("V1")), "c0.V1"),
    ([(c0, (c1,))], (c0, V1), "c0.V1"),  # a constant key is never looked up
])
def test_apply(subst, prefix, expected):
    assert S(*subst).apply(Prefix(prefix)).to_string() == expected


def test_to_dict_copy_and_equality():
    assert S((V1, (c1,))).to_dict() == {"V1": "c1"}
    assert S((V1, ())).to_dict() == {"V1": ""}
    d = S((V2, (c0, c1)), (V1, (c2,))).to_dict()
    assert list(d.items()) == [("V2", "c0.c1"), ("V1", "c2")]
    s = S((V1, (c1,)))
    c = s.copy()
    assert c == s and c.mapping is not s.mapping and c.mapping[V1] is s.mapping[V1]
    c.mapping[V2] = ()
    assert V2 not in s.mapping
    assert S((V1, (c1,)), (V2, ())) == S((V2, ()), (V1, (c1,))) and S((V1, (c1,))) != S((V1, (c2,)))


# ---- unification ---------------------------------------------------------------


@pytest.mark.parametrize("p1, p2, start, expected", [
    ((c0, V1), (c0, c1), [], [[("V1", ("c1",))]]),
    ((c0, V1, V2), (c0, c1), [], [[("V1", ()), ("V2", ("c1",))], [("V1", ("c1",)), ("V2", ())]]),
    ((c0, c1), (c0, c2), [], []),
    ((c0, c1), (c0,), [], []),
    ((c0, V1), (c0,), [], [[("V1", ())]]),
    ((c0,), (c0, V1), [], [[("V1", ())]]),
    ((c0, V1), (c0, V1), [], [[]]),
    ((c0, V1), (c0, c2), [(V1, (c1,))], []),
    ((V1,), (c1, V1), [], []),
    ((V1,), (V2,), [], [[("V1", ()), ("V2", ())], [("V1", ("V2",))]]),
    ((V1,), (V2, V1), [], [[("V1", ()), ("V2", ())], [("V1", ()), ("V2", ())]]),
    ((c0, c1, V1), (c0, V1, V2), [], [[("V1", ()), ("V2", ("c1",))], [("V1", ()), ("V2", ("c1", "V1"))],
                                      [("V1", ("c1",)), ("V2", ("c1",))]]),
    ((c0, V2), (c0, c2), [(V1, (c1,))], [[("V1", ("c1",)), ("V2", ("c2",))]]),
    ((PrefixSymbol("w"), V1), (c0,), [], []),
    ((c1, V1), (V2, c2), [], [[("V2", ("c1",)), ("V1", ("c2",))]]),
    # After a constant met a variable, the first word's variable is bound.
    ((c0, c1, V1), (c0, V2, V3), [], [[("V2", ()), ("V3", ("c1",)), ("V1", ())], [("V2", ()), ("V3", ("c1", "V1"))],
                                      [("V2", ("c1",)), ("V1", ()), ("V3", ())], [("V2", ("c1",)), ("V1", ("V3",))],
                                      [("V2", ("c1", "V1")), ("V3", ())]]),
    ((V1, c1), (c2, V2), [], [[("V1", ("c2",)), ("V2", ("c1",))]]),
])
def test_unify_prefixes_results_in_order(p1, p2, start, expected):
    subst = S(*start) if start else None
    before = entries(subst) if subst else None
    result = unify_prefixes(Prefix(p1), Prefix(p2), subst)
    assert [entries(r) for r in result] == expected
    assert all(type(r) is PrefixSubstitution for r in result)
    assert len({id(r) for r in result}) == len(result)
    if subst is not None:
        assert entries(subst) == before and all(r is not subst for r in result)


def test_unify_start_substitution_is_a_copy():
    subst = S((V1, (c1,)))
    [r] = unify_prefixes(P(c0, V1), P(c0, c1), subst)
    assert r == subst and r is not subst and r.mapping is not subst.mapping
    [r] = unify_prefixes(p1=P(c0, V1), p2=P(c0, V1), subst=PrefixSubstitution())
    assert r.mapping == {}


def test_unifiers_make_the_prefixes_equal_after_two_applications():
    p1, p2 = P(c0, c1, V1), P(c0, V1, V2)
    second = unify_prefixes(p1, p2)[1]
    assert (str(second.apply(p1)), str(second.apply(p2))) == ("c0.c1", "c0.c1.V1")
    assert second.apply(second.apply(p1)) == second.apply(second.apply(p2)) == P(c0, c1)


def reference_unify(p1, p2, start):
    """The search written out directly on plain dictionaries."""

    def bind(cur, var, term):
        new = {k: tuple(x for y in w for x in (term if y == var else (y,))) for k, w in cur.items()}
        new[var] = term
        return new

    def inst(word, cur):
        return tuple(x for y in word for x in (cur[y] if isinstance(y, PrefixVariable) and y in cur else (y,)))

    def search(w1, w2, cur):
        while w1 and w2 and w1[0] == w2[0]:
            w1, w2 = w1[1:], w2[1:]
        if not w1 and not w2:
            return [cur]
        if not w1 or not w2:
            own, left = (w1, True) if w1 else (w2, False)
            s = own[0]
            if not isinstance(s, PrefixVariable):
                return []
            if s in cur:
                rest = cur[s] + own[1:]
            else:
                cur = bind(cur, s, ())
                rest = inst(own[1:], cur)
            return search(rest, (), cur) if left else search((), rest, cur)
        s1, s2 = w1[0], w2[0]
        if not isinstance(s1, PrefixVariable) and not isinstance(s2, PrefixVariable):
            return []
        left = isinstance(s1, PrefixVariable)
        s, own, other = (s1, w1, w2) if left else (s2, w2, w1)
        if s in cur:
            rest = cur[s] + own[1:]
            return search(rest, other, cur) if left else search(other, rest, cur)
        out = []
        new = bind(cur, s, ())
        rest = inst(own[1:], new)
        out += search(rest, other, new) if left else search(other, rest, new)
        for k in range(1, len(other) + 1):
            if s in other[:k]:
                continue
            new = bind(cur, s, other[:k])
            a, b = inst(own[1:], new), inst(other[k:], new)
            out += search(a, b, new) if left else search(b, a, new)
        return out

    return search(inst(p1, start), inst(p2, start), dict(start))


def random_problems(count, seed):
    rng = random.Random(seed)
    alphabet = [c0, c1, c2, V1, V2, V3, PrefixVariable("V4")]
    for _ in range(count):
        words = [tuple(rng.choice(alphabet) for _ in range(rng.randint(0, 4))) for _ in range(2)]
        start = {}
        if rng.random() < 0.3:  # bound words of constants only meet the contract
            start[V3] = tuple(rng.choice([c0, c1, c2]) for _ in range(rng.randint(0, 2)))
        yield words[0], words[1], start


def test_unify_prefixes_matches_the_plain_search_on_random_problems():
    for w1, w2, start in random_problems(1500, 7):
        got = unify_prefixes(Prefix(w1), Prefix(w2), PrefixSubstitution(dict(start)) if start else None)
        want = reference_unify(w1, w2, start)
        assert [list(r.mapping.items()) for r in got] == [list(d.items()) for d in want], (w1, w2, start)
        for r in got:  # every unifier equalises the words within two applications
            once = [r.apply(r.apply(Prefix(w))) for w in (w1, w2)]
            assert once[0] == once[1]


def test_a_caller_substitution_class_is_copied_through_its_own_copy():
    class Logged(PrefixSubstitution):
        calls = []

        def copy(self):
            self.calls.append("copy")
            return PrefixSubstitution(dict(self.mapping))

    [r] = unify_prefixes(P(c0, V1), P(c0, c1), Logged({V2: ()}))
    assert Logged.calls == ["copy"] and entries(r) == [("V2", ()), ("V1", ("c1",))]


def test_a_tuple_argument_reaches_the_callers_method_as_one_argument():
    # A mapping that is no dict is asked `get(key)`, and a caller's start
    # `apply(prefix)`, with a tuple passed whole (not spread into arguments).
    assert PrefixSubstitution(PlainMapping({V1: (c1,)})).get((V1, c0)) is None
    assert PrefixSubstitution(PlainMapping({(V1, c0): (c1,)})).get((V1, c0)) == (c1,)

    class Own(PrefixSubstitution):
        def apply(self, prefix):
            return PrefixSubstitution.apply(self, prefix)

    with pytest.raises(AttributeError, match="'tuple' object has no attribute 'symbols'"):
        unify_prefixes((c0, V1), P(c0), Own({}))


@pytest.mark.parametrize("subst, message", [
    ({V1: (c1,)}, "'dict' object has no attribute 'apply'"),
    (5, "'int' object has no attribute 'copy'"),
])
def test_a_start_that_is_no_substitution_fails_where_it_is_used(subst, message):
    with pytest.raises(AttributeError, match=message):
        unify_prefixes(P(c0), P(c0), subst)


@pytest.mark.parametrize("p1, p2, message", [
    (None, P(c0), "'NoneType' object has no attribute 'symbols'"),
    (P(c0), (c0,), "'tuple' object has no attribute 'symbols'"),
])
def test_a_prefix_argument_that_is_no_prefix_fails_where_it_is_read(p1, p2, message):
    with pytest.raises(AttributeError, match=message):
        unify_prefixes(p1, p2)


def test_a_start_substitution_that_leads_back_to_itself_is_refused():
    subst = S((V1, (c1, V1)), (V2, (c1, V2)))
    with pytest.raises(RecursionError):
        unify_prefixes(P(V1), P(V2), subst)
    # Outside the contract but finite: answered.
    assert unify_prefixes(P(c0), P(c0), subst)[0] == subst


def test_exploding_unifier_lists_are_refused_before_memory_runs_out():
    if SANITIZED:
        pytest.skip("slow under the sanitizers")
    vs = [PrefixVariable(f"X{i}") for i in range(16)]
    cs = [PrefixConstant(f"k{i}") for i in range(16)]
    with pytest.raises(MemoryError, match="prefix unification"):
        unify_prefixes(Prefix(vs), Prefix(cs))
    assert len(unify_prefixes(Prefix(vs[:6]), Prefix(cs[:6]))) == 462  # C(11, 5)


def test_deep_prefixes():
    n = 100_000
    cs = [PrefixConstant(f"c{i}") for i in range(n)]
    p1, p2 = Prefix(cs + [V1]), Prefix(cs + [PrefixConstant("z")])
    assert len(p1) == n + 1 and p1 == Prefix(list(p1.symbols)) and hash(p1) == hash(Prefix(list(p1.symbols)))
    assert str(p1).endswith(".c99999.V1") and repr(p1).endswith("PrefixVariable(name='V1')))")
    assert [entries(r) for r in unify_prefixes(p1, p2)] == [[("V1", ("z",))]]
    assert unify_prefixes(p1, p1) == [PrefixSubstitution()]
    vs = [PrefixVariable(f"V{i}") for i in range(3000)]
    [r] = unify_prefixes(Prefix(vs), Prefix())
    assert list(r.mapping) == vs and all(w == () for w in r.mapping.values())
    chain = Tree({cs[i]: {cs[i + 1]} for i in range(n - 1)})
    assert is_admissible(chain, S((V1, tuple(cs))))
    assert not is_admissible(chain, S((cs[0], (cs[-1],))))


# ---- admissibility -------------------------------------------------------------


ORDER = {c0: {c1}, c1: {V1, c2}, c2: {V2}, V1: set(), V2: set()}


@pytest.mark.parametrize("order, subst, admissible", [
    ({c0: {c1}, c1: {V1}, V1: set()}, [], True),
    (ORDER, [(V1, ())], True),
    (ORDER, [(V1, (V1,))], True),
    (ORDER, [(V1, (c1, V1))], True),
    (ORDER, [(V1, (V2,)), (V2, (V1,))], False),
    (ORDER, [(V1, (c2,))], True),  # c2 is not below V1
    (ORDER, [(V1, (c0, c1))], True),  # above it
    (ORDER, [(V2, (V1,)), (V1, (c2,))], True),
    (ORDER, [(c1, (V2,))], False),  # V2 lies below c1
    (ORDER, [(V1, (c3, PrefixConstant("new")))], True),  # symbols outside the tree
    ({c0: {c1}, c1: {c0}}, [], False),
    ({c0: {c0}}, [], False),
    ({c0: [c1, c1], c1: []}, [(c0, (c1,))], False),
    ({c0: {c1}}, [(c0, (c1,))], False),  # through a successor that is no key
    ({c0: {c1}, c1: {c2}}, [(V1, (c2,))], True),
])
def test_is_admissible(order, subst, admissible):
    tree = Tree({k: (set(v) if isinstance(v, set) else v) for k, v in order.items()})
    before = {k: set(v) for k, v in tree.tree_order.items()}
    s = S(*subst)
    mapping_before = list(s.mapping.items())
    assert is_admissible(tree, s) is admissible
    assert is_admissible(tree=tree, subst=s) is admissible
    assert {k: set(v) for k, v in tree.tree_order.items()} == before and list(s.mapping.items()) == mapping_before


def test_formula_tree_connections_close_admissibly():
    from orvanta.constructive.matrix import FormulaTree
    from orvanta.core.ast import Implies, PredicateApp

    a, b = (PredicateApp(pred=n, arity=0, args=()) for n in "AB")
    tree = FormulaTree(target=Implies(left=a, right=a))
    assert is_admissible(tree, PrefixSubstitution())
    true_a, false_a = tree.leaves
    [u] = unify_prefixes(true_a.prefix, false_a.prefix)
    assert entries(u) == [("V1", ())] and is_admissible(tree, u)
    # a -> (b -> a): the true a sits at c0.c1.V1, the false a below c2 at c0.c1.c2;
    # V1 may take c2 (a world above it), but not a word that leads back below V1.
    tree = FormulaTree(target=Implies(left=a, right=Implies(left=b, right=a)))
    leaves = {(l.formula.pred, l.polarity): l for l in tree.leaves}
    unifiers = unify_prefixes(leaves["A", 1].prefix, leaves["A", 0].prefix)
    assert [entries(u) for u in unifiers] == [[("V1", ("c2",))]] and is_admissible(tree, unifiers[0])
    v1 = leaves["A", 1].symbol
    assert not is_admissible(tree, S((leaves["B", 1].symbol, (v1,)), (v1, (leaves["B", 1].symbol,))))


def test_is_admissible_reads_only_the_attributes_it_needs():
    with pytest.raises(AttributeError, match="tree_order"):
        is_admissible(object(), PrefixSubstitution())
    with pytest.raises(AttributeError, match="mapping"):
        is_admissible(Tree({}), object())
    with pytest.raises(KeyError):
        is_admissible(Tree({PrefixVariable(Raising()): set()}), PrefixSubstitution())


# ---- the process ---------------------------------------------------------------


def test_results_do_not_depend_on_the_hash_seed():
    code = """
        from orvanta.constructive.prefix import *
        cs = [PrefixConstant(f"c{i}") for i in range(5)]
        vs = [PrefixVariable(f"V{i}") for i in range(5)]
        out = [sorted(map(str, Prefix(cs + vs).constants())), [str(s) for s in Prefix(cs + vs + cs).variables()]]
        out.append([r.to_dict() for r in unify_prefixes(Prefix(vs[:3] + cs[:1]), Prefix(cs[:2] + vs[3:]))])
        out.append(hash(cs[0]))
        print(out)
    """
    outs = {run_python(code, env={"PYTHONHASHSEED": seed, "PYTHONWARNINGS": None}).stdout for seed in ("0", "1", "12345")}
    assert len(outs) == 1 and outs.pop().startswith("[")


def test_ctrl_c_interrupts_a_long_unification():
    setup = """
        from orvanta.constructive.prefix import *
        vs = [PrefixVariable(f"V{i}") for i in range(40)]
        cs = [PrefixConstant(f"c{i}") for i in range(40)]
    """
    work = 'unify_prefixes(Prefix(vs + cs[:1]), Prefix(cs + [PrefixConstant("z")]))'
    after = run_until_interrupted(setup, work, "len(unify_prefixes(Prefix(vs[:2]), Prefix(cs[:2])))", pause=0.5)
    assert after == "3"


def test_a_session_with_cycles_through_names_leaves_nothing_behind():
    code = """
        import gc
        from orvanta.constructive.prefix import *
        box = []
        s = PrefixVariable(box)          # a name that leads back to its symbol
        box.append(s)
        inner = []
        p = Prefix((PrefixConstant("c0"), inner))
        inner.append(p)                  # an element that leads back to its prefix
        texts = [repr(s), repr(p)]
        r = unify_prefixes(Prefix((PrefixConstant("c0"), PrefixVariable("V1"))), Prefix((PrefixConstant("c0"),)))
        texts += [str(r), str(r[0].to_dict()), str(is_admissible(type("T", (), {"tree_order": {}}), r[0]))]
        del box, s, inner, p, r
        gc.collect()
        print(len(texts))
    """
    proc = run_python(code, env={"PYTHONWARNINGS": None})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "5"
    assert not [line for line in proc.stderr.splitlines() if "leaked" in line], proc.stderr
