"""Literals and clauses: construction and caches, equality and merging,
tautologies, texts, substitution, the record protocol, caller subclasses,
hostile and deep input, and the order of literals across processes."""

import dataclasses
import gc
import itertools
import weakref

import pytest

from conftest import a, b, atom, eq, f, neg, predicate, run_python, x, y, z
from orvanta.core.ast import Constant, Not, PredicateApp, Variable
from orvanta.core.exceptions import InvalidFormulaError, SortMismatchError
from orvanta.core.sorts import PrimitiveSort
import orvanta.prover.clausifier as clausifier
from orvanta.prover.clausifier import Clause, Literal

Pp, Qp = predicate("P"), predicate("Q")


def lit(atom_, positive=True):
    return Literal(atom_, positive)


def clause(*lits):
    return Clause(frozenset(lits))


# ---- construction, equality, caches -------------------------------------------------------------


def test_empty_clause():
    e = Clause()
    assert (e.is_empty, e.is_unit, e.is_tautology) == (True, False, False)
    assert e.free_variables() == set() and e.literals == frozenset()
    assert e.to_string() == str(e) == "\u25a1"
    assert e == Clause(frozenset()) == Clause(literals=frozenset()) and hash(e) == hash(Clause(frozenset()))
    assert repr(e) == "Clause(literals=frozenset())"


def test_literal_sign_negation_and_equality():
    p = Literal(Pp(x))
    assert p.positive is True and p == Literal(Pp(x), True) == Literal(atom=Pp(x), positive=True)
    n = p.negate()
    assert n.positive is False and n.atom is p.atom and n != p
    back = n.negate()
    assert back == p and back is not p and hash(back) == hash(p)
    # Built separately over equal atoms: equal, hashed alike, merged in a clause.
    q = Literal(Pp(Variable(0)))
    assert q == p and hash(q) == hash(p) == p._hash_cache
    c = clause(p, q)
    assert c.is_unit and len(c.literals) == 1
    assert Literal(Pp(x)) != Pp(x) and Clause() != frozenset()


@pytest.mark.parametrize(
    "lits, tautology",
    [
        ([lit(Pp(x)), neg(Pp(x))], True),
        ([lit(Pp(x)), neg(Pp(y))], False),
        ([lit(eq(a, b)), neg(eq(b, a))], False),  # equations as written
        ([lit(eq(a, a))], False),
        ([neg(eq(a, b)), lit(Qp(a)), lit(eq(a, b))], True),
        ([lit(Pp(f(x))), lit(Qp(x)), neg(Qp(x)), neg(Pp(x))], True),
        ([lit(Pp(x)), lit(Qp(x)), neg(atom("P", x, x))], False),
    ],
)
def test_tautology_flag(lits, tautology):
    c = Clause(frozenset(lits))
    assert c.is_tautology is tautology and c._is_tautology is tautology
    # Construction keeps tautologies: nothing is dropped.
    assert c.literals == frozenset(lits)


@pytest.mark.parametrize(
    "value, expected",
    [
        (lambda: lit(Pp(x)), {x}),
        (lambda: neg(eq(f(x, y), z)), {x, y, z}),
        (lambda: lit(Qp(a)), set()),
        (lambda: clause(lit(Pp(x)), neg(Qp(y)), lit(Pp(f(x)))), {x, y}),
        (lambda: clause(lit(eq(a, b)), neg(Qp(a))), set()),
        (lambda: lit(Not(Pp(x))), {x}),  # any node is taken as an atom
    ],
)
def test_free_variables_are_fresh_copies(value, expected):
    v = value()
    first, second = v.free_variables(), v.free_variables()
    assert first == second == expected and first is not second
    first.clear()
    first.add(Variable(99))
    assert v.free_variables() == expected and v._free_vars == frozenset(expected)


# ---- texts ----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, text",
    [
        (lambda: lit(Pp(x)), repr(Pp(x))),
        (lambda: neg(Pp(x)), "\u00ac" + repr(Pp(x))),
        (lambda: lit(eq(a, f(x))), repr(a) + " = " + repr(f(x))),
        (lambda: neg(eq(a, f(x))), repr(a) + " \u2260 " + repr(f(x))),
        (lambda: neg(Not(Pp(x))), "\u00ac" + repr(Not(Pp(x)))),
        (lambda: clause(neg(Qp(x)), lit(Pp(x))), repr(Pp(x)) + " \u2228 \u00ac" + repr(Qp(x))),
        # Sorted by code point: equations ("Constant(...") before positive
        # predicate literals, negative predicate literals last.
        (
            lambda: clause(neg(Pp(a)), lit(Qp(a)), neg(eq(a, b))),
            " \u2228 ".join([repr(a) + " \u2260 " + repr(b), repr(Qp(a)), "\u00ac" + repr(Pp(a))]),
        ),
    ],
)
def test_texts(value, text):
    v = value()
    assert v.to_string() == str(v) == text


def test_reprs_show_the_declared_fields_only():
    p = lit(Pp(x))
    assert repr(p) == f"Literal(atom={Pp(x)!r}, positive=True)"
    assert repr(neg(Pp(x))) == f"Literal(atom={Pp(x)!r}, positive=False)"
    assert repr(clause(p)) == f"Clause(literals=frozenset({{{p!r}}}))"
    assert repr([p]) == f"[{p!r}]"


# ---- substitution ---------------------------------------------------------------------------------


def test_substitution_by_empty_mapping_returns_the_receiver():
    p, c = lit(Pp(x)), clause(lit(Pp(x)), neg(Qp(y)))
    for v in (p, c):
        assert v.substitute({}) is v
    # A mapping none of whose variables occurs: a new, equal object.
    for v in (p, c):
        s = v.substitute({z: a})
        assert s == v and s is not v


@pytest.mark.parametrize(
    "lits, mapping, expected",
    [
        ([lit(Pp(x)), lit(Pp(y))], {x: y}, [lit(Pp(y))]),
        ([lit(Pp(x)), neg(Pp(y))], {x: y}, [lit(Pp(y)), neg(Pp(y))]),
        ([lit(eq(x, f(y))), neg(Qp(x))], {x: a, y: b}, [lit(eq(a, f(b))), neg(Qp(a))]),
    ],
)
def test_clause_substitution(lits, mapping, expected):
    before = dict(mapping)
    result = Clause(frozenset(lits)).substitute(mapping)
    assert result == Clause(frozenset(expected))
    assert result.is_tautology == Clause(frozenset(expected)).is_tautology
    assert result.free_variables() == set().union(*(l.free_variables() for l in expected))
    assert mapping == before


def test_substitution_errors_pass_through():
    bad = {x: Constant("c", sort=PrimitiveSort("S"))}
    for v in (lit(Pp(x)), clause(lit(Qp(a)), neg(Pp(x)))):
        with pytest.raises(SortMismatchError) as info:
            v.substitute(bad)
        assert str(info.value).startswith("Sort mismatch in substitution: variable v0 has sort")
    # A literal over a node that is no atom: an assertion without message.
    for node in (Not(Pp(x)), x):
        with pytest.raises(AssertionError) as info:
            lit(node).substitute({x: y})
        assert info.value.args == ()
    with pytest.raises(AssertionError):
        clause(lit(Pp(x)), lit(Not(Pp(x)))).substitute({x: y})


def test_substitution_calls_the_module_function(monkeypatch):
    seen = []

    def fake(formula, mapping):
        seen.append((formula, mapping))
        return Qp(a)

    monkeypatch.setattr(clausifier, "substitute_formula", fake)
    assert lit(Pp(x), False).substitute({x: y}) == neg(Qp(a))
    assert clause(lit(Pp(x)), lit(Pp(y))).substitute({x: y}) == clause(lit(Qp(a)))
    assert len(seen) == 3 and seen[0] == (Pp(x), {x: y})


# ---- the record protocol --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, name",
    [(lambda: lit(Pp(x)), "positive"), (lambda: lit(Pp(x)), "atom"), (lambda: lit(Pp(x)), "other"),
     (lambda: Clause(), "literals"), (lambda: Clause(), "_hash_cache"), (lambda: Clause(), "other")],
)
def test_frozen(value, name):
    v = value()
    with pytest.raises(dataclasses.FrozenInstanceError):
        setattr(v, name, 1)
    with pytest.raises(dataclasses.FrozenInstanceError):
        delattr(v, name)


def test_record_declarations():
    assert [fl.name for fl in dataclasses.fields(Literal)] == ["atom", "positive", "_hash_cache", "_free_vars"]
    assert [fl.name for fl in dataclasses.fields(Clause)] == ["literals", "_hash_cache", "_is_tautology", "_free_vars"]
    assert [fl.name for fl in dataclasses.fields(Clause) if fl.init and fl.compare] == ["literals"]
    assert Literal.__match_args__ == ("atom", "positive") and Clause.__match_args__ == ("literals",)
    assert Literal.__module__ == Clause.__module__ == "orvanta.prover.clausifier"
    p = lit(Pp(x))
    assert dataclasses.replace(p, positive=False) == neg(Pp(x))
    given = frozenset({p})
    assert Clause(given).literals is given
    with pytest.raises(TypeError):
        Literal()
    with pytest.raises(TypeError):
        Literal(Pp(x), True, 1)


def test_caller_subclass():
    class Mine(Literal):
        def to_string(self):
            return "mine"

    m = Mine(Pp(x))
    assert m != lit(Pp(x)) and lit(Pp(x)) != m
    assert str(m) == "mine" and repr(m).startswith(type(m).__qualname__ + "(atom=")
    assert type(m.negate()) is Literal and m.negate() == neg(Pp(x))
    c = clause(m, neg(Qp(x)))
    assert c.to_string() == "mine \u2228 \u00ac" + repr(Qp(x)) and len(c.literals) == 2
    m.note = 1  # a subclass may carry attributes of its own
    assert m.note == 1


# ---- hostile input ------------------------------------------------------------------------------


@pytest.mark.parametrize("value", [3, None, "P", object(), 2.5])
def test_non_node_atom(value):
    with pytest.raises(InvalidFormulaError) as info:
        Literal(value)
    assert info.value.args == ("Unsupported AST node type: " + repr(type(value)),)


@pytest.mark.parametrize(
    "literals, error",
    [([lit(Pp(x))], TypeError), ({lit(Pp(x))}, TypeError), ((lit(Pp(x)), 3), TypeError),
     (frozenset({Pp(x)}), TypeError), (5, TypeError)],
)
def test_clause_of_other_values(literals, error):
    with pytest.raises(error):
        Clause(literals)


def test_hashable_iterables_are_taken_as_sets():
    p = lit(Pp(x))
    assert Clause((p, neg(Qp(x)), p)) == clause(p, neg(Qp(x)))


class Raising:
    """A sort whose equality or hash raises."""

    name = "R"

    def __init__(self, on):
        self.on = on

    def __eq__(self, other):
        if self.on == "eq":
            raise RuntimeError("eq")
        return isinstance(other, Raising)

    def __hash__(self):
        if self.on == "hash":
            raise RuntimeError("hash")
        return 7

    def __repr__(self):
        return "Raising()"


def test_host_errors_propagate():
    v1, v2 = Variable(5, sort=Raising("eq")), Variable(5, sort=Raising("eq"))
    l1, l2 = lit(Pp(v1)), lit(Pp(v2))
    for action in (lambda: l1 == l2, lambda: clause(l1, l2), lambda: Clause((l1, l2)),
                   lambda: clause(l1, neg(Pp(v2)))):
        with pytest.raises(RuntimeError, match="eq"):
            action()
    with pytest.raises(RuntimeError, match="hash"):
        Literal(Pp(Variable(6, sort=Raising("hash"))))
    # As in a set, equality is asked only where hashes agree: the variables
    # of these literals are merged without calling the raising __eq__.
    c = clause(lit(Pp(v1)), lit(Qp(v1)), neg(Pp(x)))
    assert len(c.literals) == 3


# ---- deep input -----------------------------------------------------------------------------------


def deep_term(leaf, depth=100_000):
    t = leaf
    for _ in range(depth):
        t = f(t)
    return t


def test_deep_atoms():
    t1, t2 = deep_term(x), deep_term(x)
    p, n = lit(Pp(t1)), neg(Pp(t2))
    c = clause(p, n, lit(Pp(deep_term(a))))
    assert c.is_tautology and len(c.literals) == 3 and c.free_variables() == {x}
    assert p == n.negate() and hash(p) == hash(n.negate())
    text = c.to_string()
    assert text.count(" \u2228 ") == 2 and len(text) > 3 * 100_000
    assert len(repr(c)) > len(text)
    assert c.substitute({x: b}).free_variables() == set()
    deep_not = Pp(x)
    for _ in range(100_000):
        deep_not = Not(deep_not)
    assert lit(deep_not).free_variables() == {x}
    del c, p, n, t1, t2, deep_not


# ---- order across processes -----------------------------------------------------------------------

SESSION = """
import itertools
from orvanta.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable
from orvanta.prover.clausifier import Clause, Literal

x, y = Variable(0), Variable(1)
a, b = Constant("a"), Constant("b")
def A(p, *args):
    return PredicateApp(p, len(args), tuple(args))
lits = [Literal(A("P", x)), Literal(A("Q", x, y), False), Literal(Equality(a, FunctionApp("f", 1, (y,)))),
        Literal(A("P", a), False), Literal(A("P", FunctionApp("g", 2, (x, b)))), Literal(A("R"))]
reprs = {repr(Clause(frozenset(p))) for p in itertools.permutations(lits)}
assert len(reprs) == 1
c = Clause(frozenset(lits))
print(reprs.pop())
print(c.to_string())
print(Clause(tuple(reversed(lits))).substitute({x: b, y: a}))
"""


def test_texts_and_order_do_not_depend_on_the_hash_seed():
    outs = []
    for seed in ("0", "1", "4242"):
        proc = run_python(SESSION, env={"PYTHONHASHSEED": seed}, timeout=120)
        assert proc.returncode == 0, proc.stderr
        outs.append(proc.stdout)
    assert outs[0] == outs[1] == outs[2] and outs[0].count("\n") == 3


LEAKS = """
import gc, weakref
from orvanta.core.ast import PredicateApp, Variable
from orvanta.prover.clausifier import Clause, Literal

class Box:
    pass

box = Box()
lit = Literal(PredicateApp("P", 1, (Variable(0, sort=box),)))
box.back = Clause(frozenset({lit, lit.negate()}))
probe = weakref.ref(box)
del box, lit
gc.collect()
print("collected" if probe() is None else "alive")
c = Clause(frozenset({Literal(PredicateApp("P", 1, (Variable(0),)))}))
print(c.substitute({Variable(0): Variable(1)}), c.literals)
"""


def test_cycles_are_collected_and_nothing_leaks():
    proc = run_python(LEAKS, env={"PYTHONWARNINGS": None}, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("collected")
    assert "leaked" not in proc.stderr, proc.stderr
