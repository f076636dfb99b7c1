"""KripkeModel on live containers: what each operation reads, how its steps
land in the caller's containers when something fails part-way, subclasses
that replace the methods an operation goes through, and interruption."""

import sys
import time

import pytest

from orvanta.constructive.kripke import KripkeModel, World
from orvanta.core.ast import And, Iff, Implies, Not

from conftest import atom


P, Q = atom("P"), atom("Q")
w0, w1, w2, w5, w9 = (World(id=i, name="w%d" % i) for i in (0, 1, 2, 5, 9))


def chain(cls=KripkeModel):
    """w0 <= w1 <= w2 with P true from w1 upward."""
    m = cls()
    m.add_relation(w0, w1)
    m.add_relation(w1, w2)
    m.add_valuation(w1, P)
    return m


class Flaky:
    """A value whose hash works `ok` times and raises from then on."""

    def __init__(self, ok=10**9):
        self.ok, self.calls = ok, 0

    def __hash__(self):
        self.calls += 1
        if self.calls > self.ok:
            raise RuntimeError("hash refused")
        return 7

    def __eq__(self, other):
        return self is other


class Clash:
    """Hashes like a Flaky and raises when compared with one."""

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if isinstance(other, Flaky):
            raise RuntimeError("compare refused")
        return self is other


def snap(m):
    """The model's containers, with every Flaky shown as one marker."""
    tag = lambda x: "<f>" if isinstance(x, Flaky) else x  # noqa: E731
    return (tuple(m.worlds),
            {k: frozenset(map(tag, v)) for k, v in m.relations.items()},
            {k: frozenset(map(tag, v)) for k, v in m.valuations.items()})


# ---- queries read only what they need and see every change -------------------------


class Unreadable:
    """A container that fails the test when anything reads it."""

    def __iter__(self):
        raise AssertionError("an unrelated entry was read")

    def __contains__(self, item):
        raise AssertionError("an unrelated entry was read")


@pytest.mark.parametrize(
    "query, expected",
    [
        (lambda m: m.is_accessible(w0, w2), True),
        (lambda m: m.is_accessible(w2, w0), False),
        (lambda m: m.accessible_worlds(w1), {w1, w2}),
        (lambda m: m.evaluate(P, w1), True),
        (lambda m: m.evaluate(Not(operand=Not(operand=P)), w0), True),
        (lambda m: m.evaluate(Implies(left=P, right=Q), w0), False),
        (lambda m: m.evaluate(Iff(left=P, right=P), w1), True),
    ],
)
def test_queries_leave_unrelated_entries_unread(query, expected):
    m = chain()
    m.relations[w9] = Unreadable()
    m.valuations[w9] = Unreadable()
    assert query(m) == expected


@pytest.mark.parametrize(
    "change, query, expected",
    [
        (lambda m: m.relations[w2].add(w0), lambda m: m.is_accessible(w2, w0), True),
        (lambda m: m.relations.pop(w1), lambda m: m.accessible_worlds(w1), {w1}),
        (lambda m: setattr(m, "relations", {}), lambda m: m.is_accessible(w0, w0), False),
        (lambda m: m.valuations[w0].add(Q), lambda m: m.evaluate(Q, w0), True),
        (lambda m: m.valuations[w2].discard(P), lambda m: m.evaluate(Not(operand=Not(operand=P)), w0), False),
        (lambda m: setattr(m, "valuations", {w0: {P}}), lambda m: m.evaluate(P, w1), False),
        (lambda m: m.worlds.clear(), lambda m: (m.add_world(w1), m.worlds)[1], [w1]),
    ],
)
def test_each_call_sees_the_containers_as_they_are(change, query, expected):
    m = chain()
    query(m)  # a first call, so nothing read then may be reused
    change(m)
    assert query(m) == expected


def test_a_lookup_reads_only_what_it_needs():
    # Every entry but the ones asked about holds values no operation could read
    # as a model: a lookup that read the whole model would fail on them.
    ws = [World(i, "w%d" % i) for i in range(800)]
    relations = {w: {"junk"} for w in ws}
    relations[ws[0]] = set(ws)
    m = KripkeModel(worlds=ws, relations=relations, valuations={w: {"junk"} for w in ws})
    m.relations["junk"] = {1}
    assert m.is_accessible(ws[0], ws[-1]) and not m.is_accessible(ws[1], ws[0])
    assert m.accessible_worlds(ws[0]) == set(ws)
    with pytest.raises(TypeError):
        m.add_relation(ws[0], ws[1])  # the closure reads every entry


# ---- steps land whole, in order ------------------------------------------------------------


def prefixes_of_add_valuation(build, world):
    """Every state add_valuation(world, <f>) passes through, step by step."""
    twin, token = build(), Flaky()
    states = [snap(twin)]
    twin.add_world(world)
    states.append(snap(twin))
    twin.valuations[world].add(token)
    states.append(snap(twin))
    twin.add_valuation(world, token)
    states.append(snap(twin))
    return states


@pytest.mark.parametrize("build, world", [(KripkeModel, w5), (chain, w0), (chain, w2)])
@pytest.mark.parametrize("ok", range(4))
def test_add_valuation_stops_between_steps_when_a_hash_raises(build, world, ok):
    states = prefixes_of_add_valuation(build, world)
    m, f = build(), Flaky(ok)
    try:
        m.add_valuation(world, f)
    except RuntimeError:
        assert snap(m) in states[:-1]
        assert world in m.relations and world in m.valuations
    else:
        assert ok > 0
        assert snap(m) == states[-1]


def test_add_valuation_takes_back_a_spreading_step_that_fails_part_way():
    m = chain()
    m.valuations[w2].add(Clash())
    before = {k: set(v) for k, v in m.valuations.items()}
    f = Flaky(ok=2)  # one hash per step: taking a step back needs none
    with pytest.raises(RuntimeError, match="compare refused"):
        m.add_valuation(w0, f)
    assert [x for x in m.valuations[w0] if x is f] == [f] and len(m.valuations[w0]) == len(before[w0]) + 1
    assert m.valuations[w1] == before[w1] and m.valuations[w2] == before[w2]


def prefixes_of_add_relation(build, source, target):
    twin = build()
    states = [snap(twin)]
    for step in (lambda: twin.add_world(source), lambda: twin.add_world(target),
                 lambda: twin.relations[source].add(target), twin._compute_transitive_closure,
                 twin._enforce_monotonicity):
        step()
        states.append(snap(twin))
    return states


@pytest.mark.parametrize("ok", range(4))
def test_add_relation_spreads_a_valuation_whole_or_not_at_all(ok):
    def build(f):
        m = KripkeModel()
        m.add_relation(w1, w2)
        m.valuations[w0] = {f}
        return m

    states = prefixes_of_add_relation(lambda: build(Flaky()), w0, w1)
    f = Flaky()
    m = build(f)
    f.ok = f.calls + ok
    try:
        m.add_relation(w0, w1)
    except RuntimeError:
        assert snap(m) in states[:-1]
    else:
        assert ok > 0
        assert snap(m) == states[-1]


# ---- subclasses ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "formula, world, calls",
    [
        (And(left=Not(operand=Q), right=Not(operand=Q)), w0, 2),
        (Not(operand=Not(operand=P)), w1, 3),
        (Iff(left=Q, right=Q), w2, 2),
    ],
)
def test_accessible_sets_are_asked_for_afresh(formula, world, calls):
    class Counting(KripkeModel):
        asked = 0

        def accessible_worlds(self, w):
            type(self).asked += 1
            return super().accessible_worlds(w)

    m = chain(Counting)
    Counting.asked = 0
    m.evaluate(formula, world)
    assert Counting.asked == calls


class Flat(KripkeModel):
    """Sees every world as reaching itself alone."""

    def accessible_worlds(self, world):
        return {world}


class QEverywhere(KripkeModel):
    """Takes Q to be forced at every world."""

    def evaluate(self, formula, world):
        return formula == Q or super().evaluate(formula, world)


class Unlisted(KripkeModel):
    """Gives worlds their entries but never lists them."""

    def add_world(self, world):
        self.relations.setdefault(world, set()).add(world)
        self.valuations.setdefault(world, set())


@pytest.mark.parametrize(
    "cls, query, plain, replaced",
    [
        (Flat, lambda m: m.evaluate(Not(operand=P), w0), False, True),
        (Flat, lambda m: (m.add_valuation(w0, Q), Q in m.valuations[w2])[1], True, False),
        (QEverywhere, lambda m: m.evaluate(Implies(left=P, right=Q), w0), False, True),
        (QEverywhere, lambda m: m.evaluate(Iff(left=P, right=Q), w1), False, True),
        (Unlisted, lambda m: (m.add_relation(w2, w9), m.worlds)[1], [w0, w1, w2, w9], []),
    ],
)
def test_replaced_methods_decide_the_outcome(cls, query, plain, replaced):
    assert query(chain()) == plain
    assert query(chain(cls)) == replaced


class Plain(KripkeModel):
    pass


@pytest.mark.parametrize(
    "op",
    [
        lambda m: m.add_relation(w2, w0),
        lambda m: m.add_valuation(w0, Q),
        lambda m: m.add_world(w9),
        lambda m: (m.evaluate(Implies(left=Not(operand=Q), right=P), w0), m.accessible_worlds(w1)),
    ],
)
def test_a_subclass_that_replaces_nothing_behaves_like_the_model(op):
    a, b = chain(), chain(Plain)
    assert op(a) == op(b)
    assert snap(a) == snap(b) and list(a.valuations) == list(b.valuations)


@pytest.mark.parametrize("limit", [None, 1_000_000])
def test_deep_formulas_through_a_replaced_evaluate_stop_cleanly(limit):
    # With a raised recursion limit, the C stack is what runs out: still a
    # RecursionError, never a crash.
    f = P
    for _ in range(300_000):
        f = Not(operand=f)
    m = chain(QEverywhere)
    old = sys.getrecursionlimit()
    sys.setrecursionlimit(limit or old)
    try:
        with pytest.raises(RecursionError):
            m.evaluate(f, w0)
    finally:
        sys.setrecursionlimit(old)
    assert m.evaluate(Not(operand=Not(operand=P)), w0)


# ---- interruption ---------------------------------------------------------------------------


def big_chain(n):
    ws = [World(i, "w%d" % i) for i in range(n)]
    return KripkeModel(worlds=ws, relations={w: {ws[i + 1]} for i, w in enumerate(ws[:-1])},
                       valuations={ws[0]: {P}}), ws


def test_closing_a_large_model_can_be_interrupted(alarm):
    m, ws = big_chain(3000)
    alarm(0.05)
    with pytest.raises(KeyboardInterrupt):
        m.add_relation(ws[0], ws[0])
    # Stopped inside the closure (reading, computing or adding back): the
    # step left nothing behind, the steps before it stay.
    assert m.relations[ws[0]] == {ws[0], ws[1]}
    assert all(m.relations[w] == {ws[i + 1]} for i, w in enumerate(ws[1:-1], 1))
    assert ws[-1] not in m.relations


def test_evaluating_a_large_formula_can_be_interrupted(alarm):
    m, ws = big_chain(3000)
    m.relations[ws[0]] = set(ws)
    m.valuations = {w: {P, Q} for w in ws}
    f = Q
    for _ in range(3000):
        f = Implies(left=P, right=f)
    alarm(0.05)
    t = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        m.evaluate(f, ws[0])
    # Left to finish, the call takes over 20 s here (several times that under
    # the sanitizers); stopped inside, it ends within milliseconds of the signal.
    assert time.perf_counter() - t < 8.0
