import dataclasses
import pickle

import pytest

import orvanta.constructive.kripke as kripke_module
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import KripkeModel, World
from orvanta.core.ast import And, Constant, Exists, Iff, Implies, Not, Or, Variable

from conftest import P, Q, atom, w0, w1, w2

w5, w10 = World(id=5, name="w5"), World(id=10, name="w10")


def chain_model():
    """w0 <= w1 with P true at w1 only."""
    m = KripkeModel()
    m.add_relation(w0, w1)
    m.add_valuation(w1, P)
    return m


# ---- worlds -------------------------------------------------------------------


def test_world_text_forms_and_fields():
    w = World(0, "w0")
    assert repr(w) == "World(id=0, name=w0)"
    assert str(World(id=1, name="w1")) == "w1"
    assert (w.id, w.name) == (0, "w0")
    assert World.__module__ == "orvanta.constructive.kripke"


def test_world_equality_and_hash():
    a, b, c = World(1, "w1"), World(id=1, name="w1"), World(1, "w2")
    assert a == b and hash(a) == hash(b)
    assert a != c and b != c
    assert World(0, "w0") != (0, "w0")
    assert len({a, b, c}) == 2


def test_world_is_frozen_and_has_no_dict():
    w = World(0, "w0")
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.id = 3
    with pytest.raises(dataclasses.FrozenInstanceError):
        w.extra = 1
    assert not hasattr(w, "__dict__")
    assert pickle.loads(pickle.dumps(w)) == w
    assert [f.name for f in dataclasses.fields(World)] == ["id", "name"]
    assert dataclasses.replace(w, name="v") == World(0, "v")


@pytest.mark.parametrize("args", [("0", "w0"), (0, 5), (None, "w0")])
def test_world_rejects_fields_of_the_wrong_type(args):
    with pytest.raises(TypeError):
        World(*args)


def test_module_surface():
    assert kripke_module.__all__ == ["World", "KripkeModel"]
    for name in ("Formula", "PredicateApp", "Not", "And", "Or", "Implies", "Iff", "to_string",
                 "FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "dataclass"):
        assert hasattr(kripke_module, name)


# ---- building models ------------------------------------------------------------


def test_empty_model():
    m = KripkeModel()
    assert (m.worlds, m.relations, m.valuations) == ([], {}, {})
    assert KripkeModel() != KripkeModel()


def test_add_world_is_idempotent_and_keeps_what_was_added():
    m = KripkeModel()
    m.add_world(w0)
    m.add_valuation(w0, P)
    m.add_world(w0)
    assert m.worlds == [w0]
    assert m.relations == {w0: {w0}}
    assert m.valuations == {w0: {P}}


def test_add_relation_closes_reflexively():
    m = KripkeModel()
    m.add_relation(w0, w1)
    assert m.worlds == [w0, w1]
    assert m.relations == {w0: {w0, w1}, w1: {w1}}
    assert m.valuations == {w0: set(), w1: set()}


@pytest.mark.parametrize("edges", [[(w1, w2), (w0, w1)], [(w0, w1), (w1, w2)]])
def test_closure_does_not_depend_on_call_order(edges):
    m = KripkeModel()
    for s, t in edges:
        m.add_relation(s, t)
    assert m.relations[w0] == {w0, w1, w2}
    assert m.relations[w1] == {w1, w2}


def test_valuation_is_monotone_both_ways_round():
    m = KripkeModel()
    m.add_valuation(w0, P)
    m.add_relation(w0, w1)
    assert P in m.valuations[w1]
    m.add_valuation(w1, Q)
    assert m.valuations == {w0: {P}, w1: {P, Q}}


def test_cycle_gives_equal_valuations():
    m = KripkeModel()
    m.add_relation(w0, w1)
    m.add_relation(w1, w0)
    assert m.relations[w0] == m.relations[w1] == {w0, w1}
    m.add_valuation(w1, P)
    assert m.valuations[w0] == m.valuations[w1] == {P}


def test_add_valuation_on_a_new_world_and_compound_formulas():
    m = KripkeModel()
    m.add_valuation(w5, P)
    assert m.worlds == [w5] and m.relations == {w5: {w5}} and m.valuations == {w5: {P}}
    m = chain_model()
    pq = And(left=P, right=Q)
    m.add_valuation(w0, pq)
    assert pq in m.valuations[w0] and pq in m.valuations[w1]


def test_accessibility_of_unseen_worlds():
    m = KripkeModel()
    assert not m.is_accessible(w0, w0)
    assert m.accessible_worlds(w0) == {w0}
    m.add_world(w0)
    assert m.is_accessible(w0, w0)
    got = m.accessible_worlds(w0)
    got.add(w1)
    assert m.relations[w0] == {w0}


def test_constructor_copies_one_level_and_closes_nothing():
    rel = {w0: {w1}}
    worlds = [w0, w1]
    m = KripkeModel(worlds=worlds, relations=rel)
    rel[w0].add(w2)
    worlds.append(w2)
    assert m.worlds == [w0, w1] and m.relations == {w0: {w1}}
    assert not m.is_accessible(w0, w0)
    m.add_relation(w1, w1)
    assert m.relations == {w0: {w0, w1}, w1: {w1}}
    assert KripkeModel(worlds=[w0, w0]).worlds == [w0, w0]


def test_unlisted_worlds_serve_as_intermediates_only():
    # w9 occurs only in the relation: it links w0 to w2 but gets no closure of its own.
    w9 = World(9, "w9")
    m = KripkeModel(worlds=[w0], relations={w0: {w9}, w9: {w2}}, valuations={w0: {P}})
    m.add_relation(w0, w0)
    assert m.relations[w0] == {w0, w9, w2}
    assert m.relations[w9] == {w2}
    assert m.valuations[w9] == {P} and m.valuations[w2] == {P}


def test_caller_changes_to_the_containers_are_seen():
    m = chain_model()
    assert not m.evaluate(Not(operand=P), w1)
    m.valuations[w1].discard(P)
    assert m.evaluate(Not(operand=P), w0)
    m.relations[w1].add(w2)
    m.add_relation(w0, w1)  # recloses from the current containers
    assert w2 in m.relations[w0]
    assert m.worlds == [w0, w1]  # w2 occurs only in the relation


def test_operations_reject_non_worlds():
    m = KripkeModel()
    with pytest.raises(TypeError):
        m.add_world("w0")
    m.relations["w0"] = set()
    with pytest.raises(TypeError):
        m.evaluate(P, w0)


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.add_world([1]),  # unhashable: would be listed before its entries fail
        lambda m: m.add_world("w1"),
        lambda m: m.add_relation(w0, 1),
        lambda m: m.add_valuation(("w", 1), Q),
        lambda m: m.evaluate(Not(operand=P), "w1"),  # a name where the world belongs: no answer
        lambda m: m.is_accessible(w0, "w1"),
        lambda m: m.accessible_worlds(0),
    ],
)
def test_a_value_that_is_not_a_world_is_refused_before_any_change(call):
    m = chain_model()
    before = m.to_dict()
    with pytest.raises(TypeError, match="must be a World, got <class "):
        call(m)
    assert m.to_dict() == before and m.worlds == [w0, w1]


# ---- forcing ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "formula, forced",
    [
        (P, False),
        (Not(operand=P), True),
        (Implies(left=P, right=P), True),
        (Or(left=P, right=Not(operand=P)), True),
        (FALSUM, False),
        (VERUM, True),
    ],
)
def test_unseen_world_is_a_single_empty_world(formula, forced):
    assert KripkeModel().evaluate(formula, w0) is forced


@pytest.mark.parametrize(
    "formula, world, forced",
    [
        (P, w0, False),
        (Not(operand=P), w0, False),
        (Or(left=P, right=Not(operand=P)), w0, False),
        (Not(operand=Not(operand=P)), w0, True),
        (Implies(left=P, right=P), w0, True),
        (Implies(left=P, right=Q), w0, False),
        (P, w1, True),
        (Not(operand=P), w1, False),
        (Iff(left=P, right=Q), w0, False),
        (Iff(left=P, right=Q), w1, False),
    ],
)
def test_forcing_in_a_two_world_chain(formula, world, forced):
    assert chain_model().evaluate(formula=formula, world=world) is forced


def test_equivalence_forced_where_both_sides_agree():
    m = chain_model()
    m.add_valuation(w1, Q)
    assert m.evaluate(Iff(left=P, right=Q), w0) and m.evaluate(Iff(left=P, right=Q), w1)


def test_atoms_are_looked_up_by_value():
    m = KripkeModel()
    m.add_valuation(w0, P)
    assert m.evaluate(atom("P"), w0)


def test_empty_accessible_set_forces_every_negation_and_implication():
    m = KripkeModel(worlds=[w0], relations={w0: set()}, valuations={w0: {P}})
    assert m.evaluate(P, w0) and m.evaluate(Not(operand=P), w0)
    assert m.evaluate(Implies(left=VERUM, right=FALSUM), w0)


def test_short_circuits_and_unknown_kinds():
    m = chain_model()
    quantified = Exists(variable=Variable(0), body=P)
    for w in (w0, w1):
        assert not m.evaluate(And(left=FALSUM, right=quantified), w)
        assert m.evaluate(Or(left=VERUM, right=quantified), w)
        assert not m.evaluate(quantified, w)
    m.add_valuation(w0, And(left=P, right=Q))
    assert not m.evaluate(And(left=P, right=Q), w0)


def test_deep_formulas_evaluate_without_exhausting_the_stack():
    f = P
    for _ in range(200_000):
        f = And(left=VERUM, right=f)
    m = chain_model()
    assert not m.evaluate(f, w0) and m.evaluate(f, w1)
    g = Q
    for _ in range(50_000):
        g = Implies(left=P, right=g)
    assert not m.evaluate(g, w0) and not m.evaluate(g, w1)
    assert m.evaluate(Implies(left=Q, right=g), w0)


# ---- renderings ---------------------------------------------------------------------


def test_model_text_example():
    assert chain_model().to_string() == "\n".join(
        [
            "Kripke Model (W, <=, V):",
            "  Worlds: w0, w1",
            "  Accessibility Relation (<=):",
            "    w0 <= {w0, w1}",
            "    w1 <= {w1}",
            "  Valuations V(w):",
            "    V(w0) = {empty}",
            "    V(w1) = {P}",
        ]
    )


def test_empty_and_single_world_renderings():
    m = KripkeModel()
    assert str(m) == m.to_string() == "Kripke Model (W, <=, V):\n  Worlds: empty\n  Accessibility Relation (<=):\n  Valuations V(w):"
    assert m.to_dict() == {"worlds": [], "relations": {}, "valuations": {}}
    m.add_world(w0)
    lines = m.to_string().split("\n")
    assert lines[3] == "    w0 <= {w0}" and lines[5] == "    V(w0) = {empty}"
    assert m.to_dict() == {"worlds": ["w0"], "relations": {"w0": ["w0"]}, "valuations": {"w0": []}}


def test_names_sorted_as_text_and_worlds_in_order_of_addition():
    m = KripkeModel()
    m.add_relation(w2, w10)
    m.add_relation(w10, w1)
    lines = m.to_string().split("\n")
    assert lines[1] == "  Worlds: w2, w10, w1"
    assert lines[3:6] == ["    w2 <= {w1, w10, w2}", "    w10 <= {w1, w10}", "    w1 <= {w1}"]
    assert list(m.to_dict()["relations"]) == ["w2", "w10", "w1"]


def test_renderings_of_constructor_input():
    w9 = World(9, "w9")
    m = KripkeModel(worlds=[w0, w1], relations={w0: {w9}})
    lines = m.to_string().split("\n")
    assert lines[3:5] == ["    w0 <= {w9}", "    w1 <= {}"]
    assert lines[6:] == ["    V(w0) = {empty}", "    V(w1) = {empty}"]
    assert m.to_dict()["relations"] == {"w0": ["w9"], "w1": []}


def test_valuation_texts_are_printed_and_sorted():
    m = KripkeModel()
    m.add_valuation(w0, Q)
    m.add_valuation(w0, FALSUM)
    m.add_valuation(w0, And(left=P, right=Q))
    assert m.to_string().split("\n")[-1] == "    V(w0) = {(P & Q), Q, _bot}"
    assert m.to_dict()["valuations"]["w0"] == ["(P & Q)", "Q", "_bot"]


def test_to_dict_is_new_and_duplicate_names_keep_the_last_value():
    m = chain_model()
    d = m.to_dict()
    d["worlds"].append("x")
    d["relations"]["w0"].append("x")
    assert m.to_dict() == {"worlds": ["w0", "w1"], "relations": {"w0": ["w0", "w1"], "w1": ["w1"]},
                           "valuations": {"w0": [], "w1": ["P"]}}
    twin = World(7, "w0")
    m2 = KripkeModel(worlds=[w0, w1, twin], relations={w0: {w0}, twin: {twin, w1}})
    d2 = m2.to_dict()
    assert d2["worlds"] == ["w0", "w1", "w0"]
    assert list(d2["relations"]) == ["w0", "w1"] and d2["relations"]["w0"] == ["w0", "w1"]
