"""The tableau prover: limits, the rule engine, clashes, countermodels and the
branch state, on the small cases whose trees are known exactly."""

import pytest

from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import KripkeModel
from orvanta.constructive.tableau import (
    Sign,
    SignedFormula,
    TableauNode,
    TableauProver,
    _BranchState,
    prove_tableau,
)
from orvanta.core.ast import And, Iff, Implies, Not, Or

from conftest import P, Q, R, atom, w0, w1, w2

S = atom("S")


def rows(result_or_node):
    """(id, rule, signed formula text, world name) of every node, pre-order."""
    root = getattr(getattr(result_or_node, "tree", None), "root", result_or_node)
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        sf = None if n.signed_formula is None else n.signed_formula.to_string()
        out.append((n.id, n.rule, sf, None if n.world is None else n.world.name))
        stack.extend(reversed(n.children))
    return out


def root_state(target, premises=()):
    st = _BranchState()
    st.add_world(w0)
    for p in premises:
        st.add_t_formula(w0, p)
    st.add_f_formula(w0, target)
    return st


def expand(target, premises=(), **limits):
    """Runs the engine from the root as `prove` does; returns (closed, open state, root node, prover)."""
    prover = TableauProver(**limits)
    st = root_state(target, premises)
    root = TableauNode(id=prover._next_node_id(), signed_formula=SignedFormula(Sign.FALSE, target, w0), rule="Target", world=w0)
    closed, open_state = prover._expand_branch(state=st, node=root, depth=1)
    return closed, open_state, root, st


# ---- prover objects and entry points ------------------------------------------------------


def test_limits_are_raised_to_one():
    p = TableauProver()
    assert (p.max_depth, p.max_worlds, p._node_counter) == (100, 50, 0)
    assert TableauProver(max_depth=50).max_depth == 50
    q = TableauProver(max_depth=0, max_worlds=-3)
    assert (q.max_depth, q.max_worlds) == (1, 1)
    assert TableauProver(max_depth=1).max_depth == 1
    assert TableauProver(max_depth=10**30).max_depth > 10**12
    with pytest.raises(TypeError):
        TableauProver(max_depth="9")


def test_node_counter():
    p = TableauProver()
    assert [p._next_node_id() for _ in range(3)] == [1, 2, 3]
    r1 = p.prove(Implies(left=P, right=P))
    assert p._node_counter == 2
    r2 = p.prove(Implies(left=P, right=P))
    assert r1.tree.root.id == r2.tree.root.id == 1


def test_valid_and_invalid_entry_points():
    r = prove_tableau(Implies(left=P, right=P))
    assert r.is_valid and r.countermodel is None and not r.inconclusive
    excluded_middle = Or(left=P, right=Not(operand=P))
    p = TableauProver()
    assert p.countermodel(excluded_middle) is not None
    assert p.is_valid(target=excluded_middle) is False
    assert p.is_valid(Implies(left=P, right=P), premises=[])


def test_premises_and_target_are_kept_as_given():
    t = Or(left=P, right=Q)
    for premises in (None, []):
        assert prove_tableau(t, premises).premises == ()
    assert prove_tableau(t).premises == ()
    p1, p2 = atom("R"), atom("R")
    r = prove_tableau(formula=t, premises=[p1, p2, p1])
    assert r.target is t and r.tree.root.signed_formula.formula is t
    assert r.premises == (p1, p2, p1) and r.premises[1] is p2


@pytest.mark.parametrize(
    "target, premises, details",
    [
        (P, [P], "Complementary clash on P at w0"),
        (And(left=P, right=Q), [And(left=P, right=Q)], "Complementary clash on (P & Q) at w0"),
        (Q, [FALSUM], "Falsum bot asserted TRUE at w0"),
        (VERUM, [], "Verum top asserted FALSE at w0"),
    ],
)
def test_immediate_clash_at_the_root(target, premises, details):
    r = prove_tableau(target, premises)
    assert r.is_valid and r.tree.get_size() == 1
    assert r.tree.root.is_closed and r.tree.root.clash_details == details


def test_depth_limit_one_runs_only_the_clash_test():
    assert prove_tableau(P, [P], max_depth=1).is_valid
    r = prove_tableau(Q, [P], max_depth=1)
    assert not r.is_valid and r.tree.get_size() == 1
    assert r.countermodel.to_dict() == {"worlds": ["w0"], "relations": {"w0": ["w0"]}, "valuations": {"w0": ["P"]}}
    # The single world does not force the premise: no countermodel, no verdict.
    r = prove_tableau(S, [And(left=P, right=Q)], max_depth=1)
    assert not r.is_valid and r.countermodel is None and r.inconclusive
    closed, open_state, root, st = expand(S, [And(left=P, right=Q)], max_depth=1)
    assert (closed, open_state) == (False, st) and open_state is st and st.applied_rules == set()


def test_root_node_of_every_result():
    for f in (Implies(left=P, right=P), Or(left=P, right=Q)):
        r = prove_tableau(f)
        root = r.tree.root
        assert (root.id, root.rule, root.world) == (1, "Target", w0)
        assert root.signed_formula == SignedFormula(Sign.FALSE, f, w0)
        assert root.is_closed == r.is_valid


# ---- linear rules and the search ----------------------------------------------------------


def test_true_conjunction():
    r = prove_tableau(P, [And(left=P, right=Q)])
    assert rows(r) == [(1, "Target", "F(P, w0)", "w0"), (2, "T_And", "T((P & Q), w0)", "w0")]
    assert r.is_valid and r.tree.root.children[0].clash_details == "Complementary clash on P at w0"
    assert prove_tableau(P, [And(left=P, right=Q)], max_depth=2).is_valid


def test_false_disjunction():
    r = prove_tableau(Or(left=P, right=Q), [Q])
    assert rows(r)[1] == (2, "F_Or", "F((P | Q), w0)", "w0") and r.is_valid
    closed, open_state, root, st = expand(Or(left=P, right=Q))
    assert not closed and open_state is st
    assert st.f_formulas[w0] == {Or(left=P, right=Q), P, Q}
    assert st.applied_rules == {("F_Or", Or(left=P, right=Q), w0)}


def test_priority_and_no_repetition():
    r = prove_tableau(Or(left=R, right=S), [And(left=P, right=Q)])
    assert [x[1] for x in rows(r)] == ["Target", "T_And", "F_Or"]
    assert not any(n.is_closed for n in (r.tree.root, r.tree.root.children[0]))
    r = prove_tableau(S, [And(left=P, right=Q), And(left=P, right=Q)])
    assert [x[1] for x in rows(r)] == ["Target", "T_And"]


def test_depth_limit_cuts_a_branch_midway():
    inner = And(left=Q, right=R)
    closed, open_state, root, st = expand(S, [And(left=P, right=inner)], max_depth=2)
    assert not closed and [x[1] for x in rows(root)] == ["Target", "T_And"]
    assert {P, inner} <= st.t_formulas[w0] and Q not in st.t_formulas[w0]
    assert not root.is_closed and not root.children[0].is_closed


@pytest.mark.parametrize("negation", [Not(operand=P), Implies(left=P, right=FALSUM)])
def test_true_negation(negation):
    r = prove_tableau(Q, [negation, P])
    assert rows(r)[1][:2] == (2, "T_Not") and rows(r)[1][3] == "w0"
    assert r.is_valid and len(rows(r)) == 2


def test_true_negation_once_per_successor():
    closed, open_state, root, st = expand(Implies(left=Q, right=P), [Not(operand=P)])
    assert not closed
    assert rows(root) == [
        (1, "Target", "F((Q => P), w0)", "w0"),
        (2, "T_Not", "T(~P, w0)", "w0"),
        (3, "F_Imp (w0 <= w1)", "F((Q => P), w0)", "w1"),
        (4, "T_Not", "T(~P, w0)", "w1"),
        (5, "T_Not", "T(~P, w1)", "w1"),
    ]
    notp, imp = Not(operand=P), Implies(left=Q, right=P)
    assert open_state.applied_rules == {
        ("T_Not", notp, w0, w0), ("F_Imp", imp, w0), ("T_Not", notp, w0, w1), ("T_Not", notp, w1, w1),
    }
    assert not prove_tableau(imp, [notp]).is_valid


def test_linear_nodes_take_their_childs_flag():
    r = prove_tableau(Implies(left=P, right=Implies(left=Q, right=P)))
    node = r.tree.root
    while node.children:
        assert len(node.children) == 1 and node.is_closed == node.children[0].is_closed
        node = node.children[0]


# ---- world-creating rules -----------------------------------------------------------------------


def test_false_implication_creates_a_world():
    r = prove_tableau(Implies(left=P, right=P))
    assert rows(r) == [(1, "Target", "F((P => P), w0)", "w0"), (2, "F_Imp (w0 <= w1)", "F((P => P), w0)", "w1")]
    child = r.tree.root.children[0]
    assert child.clash_details == "Complementary clash on P at w1" and child.world.id == 1
    r = prove_tableau(Implies(left=P, right=Implies(left=Q, right=P)))
    assert [x[1] for x in rows(r)] == ["Target", "F_Imp (w0 <= w1)", "F_Imp (w1 <= w2)"] and r.is_valid


def test_false_negation_creates_a_world():
    closed, open_state, root, st = expand(Or(left=P, right=Not(operand=P)))
    assert not closed and [x[1] for x in rows(root)] == ["Target", "F_Or", "F_Not (w0 <= w1)"]
    assert st.worlds == [w0, w1]
    assert P not in st.t_formulas[w0] and P in st.t_formulas[w1]
    assert P in st.f_formulas[w0] and FALSUM in st.f_formulas[w1]
    closed, _, root, st = expand(Implies(left=P, right=FALSUM))
    assert not closed and rows(root)[1][1] == "F_Not (w0 <= w1)"
    assert P in st.t_formulas[w1] and FALSUM in st.f_formulas[w1]


def test_false_implication_before_false_negation():
    r = prove_tableau(Or(left=Not(operand=P), right=Implies(left=Q, right=R)))
    assert [x[1] for x in rows(r)] == ["Target", "F_Or", "F_Imp (w0 <= w1)", "F_Not (w0 <= w2)"]
    assert r.countermodel.to_dict()["worlds"] == ["w0", "w1", "w2"]


def test_world_limit_blocks_world_creation():
    r = prove_tableau(Implies(left=P, right=P), max_worlds=1)
    assert r.tree.get_size() == 1 and not r.is_valid
    # The single world does not refute a valid formula.
    assert r.countermodel is None and r.inconclusive
    target = Implies(left=P, right=Implies(left=Q, right=P))
    closed, open_state, root, st = expand(target, max_worlds=2)
    assert not closed and [x[1] for x in rows(root)] == ["Target", "F_Imp (w0 <= w1)"]
    assert st.applied_rules == {("F_Imp", target, w0)}


def test_world_limit_three_on_double_negation_elimination():
    nnp = Not(operand=Not(operand=P))
    closed, open_state, root, st = expand(Implies(left=nnp, right=P), max_worlds=3)
    assert not closed
    assert rows(root)[1:] == [
        (2, "F_Imp (w0 <= w1)", "F((~~P => P), w0)", "w1"),
        (3, "T_Not", "T(~~P, w1)", "w1"),
        (4, "F_Not (w1 <= w2)", "F(~P, w1)", "w2"),
        (5, "T_Not", "T(~~P, w1)", "w2"),
        (6, "T_Not", "T(~~P, w2)", "w2"),
    ]
    assert st.worlds == [w0, w1, w2]


def test_sibling_branches_reuse_world_names():
    r = prove_tableau(And(left=Implies(left=P, right=P), right=Implies(left=Q, right=Q)))
    assert r.is_valid
    assert [(x[0], x[1], x[3]) for x in rows(r)] == [
        (1, "Target", "w0"), (2, "F_And_L", "w0"), (3, "F_Imp (w0 <= w1)", "w1"),
        (4, "F_And_R", "w0"), (5, "F_Imp (w0 <= w1)", "w1"),
    ]


# ---- branching rules ----------------------------------------------------------------------------


def test_false_conjunction_halves():
    r = prove_tableau(And(left=P, right=Q), [P])
    assert [x[1] for x in rows(r)] == ["Target", "F_And_L", "F_And_R"] and not r.tree.root.is_closed
    r = prove_tableau(And(left=Q, right=P), [P])
    assert [x[1] for x in rows(r)] == ["Target", "F_And_L"]
    assert all(n.signed_formula.formula != P for n in r.tree.root.children)
    r = prove_tableau(And(left=P, right=Q), [P, Q])
    assert r.is_valid and r.tree.root.is_closed


def test_true_implication_modus_ponens():
    r = prove_tableau(Q, [Implies(left=P, right=Q), P])
    assert rows(r) == [
        (1, "Target", "F(Q, w0)", "w0"),
        (2, "T_Imp_F (w0)", "F(P, w0)", "w0"),
        (3, "T_Imp_T (w0)", "T(Q, w0)", "w0"),
    ]
    assert r.is_valid


def test_true_implication_applied_per_successor_and_never_to_negations():
    imp, neg = Implies(left=P, right=Q), Implies(left=R, right=FALSUM)
    closed, open_state, root, st = expand(Implies(left=S, right=Q), [imp, neg])
    assert not closed
    t_imp = {s for s in open_state.applied_rules if s[0] == "T_Imp"}
    assert {s[1] for s in t_imp} == {imp}
    assert {(s[2], s[3]) for s in t_imp} == {(w0, w0), (w0, w1), (w1, w1)}
    assert ("T_Not", neg, w0, w0) in open_state.applied_rules


def test_split_at_the_depth_limit():
    r = prove_tableau(And(left=P, right=Q), max_depth=2)
    assert [x[1] for x in rows(r)] == ["Target", "F_And_L"]
    r = prove_tableau(And(left=P, right=Q), [P], max_depth=2)
    assert [x[1] for x in rows(r)] == ["Target", "F_And_L", "F_And_R"] and not r.is_valid


def test_false_formulas_stay_where_they_are_asserted():
    pq = And(left=P, right=Q)
    st = _BranchState()
    st.add_relation(w0, w1)
    st.add_f_formula(w0, pq)
    st.add_f_formula(w1, pq)
    prover = TableauProver()
    root = TableauNode(id=1)
    prover._expand_branch(st, root, 1)
    assert {s for s in st.applied_rules if s[0] == "F_And"} == {("F_And", pq, w0)}


# ---- equivalence rules ---------------------------------------------------------------------------


def test_false_equivalence_splits_into_implications():
    r = prove_tableau(Iff(left=P, right=P))
    assert r.is_valid and len(r.tree.root.children) == 2
    assert rows(r) == [
        (1, "Target", "F((P <=> P), w0)", "w0"),
        (2, "F_Iff_L", "F((P => P), w0)", "w0"),
        (3, "F_Imp (w0 <= w1)", "F((P => P), w0)", "w1"),
        (4, "F_Iff_R", "F((P => P), w0)", "w0"),
        (5, "F_Imp (w0 <= w1)", "F((P => P), w0)", "w1"),
    ]
    assert (r.tree.get_size(), r.tree.get_depth()) == (5, 3)
    r = prove_tableau(Iff(left=P, right=Q))
    assert [x[1] for x in rows(r)] == ["Target", "F_Iff_L", "F_Imp (w0 <= w1)"]
    assert r.countermodel.to_dict()["valuations"] == {"w0": [], "w1": ["P"]}


def test_true_equivalence():
    r = prove_tableau(Q, [Iff(left=P, right=Q), P])
    assert r.is_valid and rows(r)[1][:3] == (2, "T_Iff", "T((P <=> Q), w0)")
    r = prove_tableau(S, [Iff(left=P, right=P)])
    assert [x[1] for x in rows(r)].count("T_Iff") == 1
    closed, open_state, root, st = expand(S, [Iff(left=P, right=P)])
    assert {Implies(left=P, right=P)} <= open_state.t_formulas[w0]


def test_true_equivalence_at_every_world_above():
    iff = Iff(left=P, right=Q)
    st = _BranchState()
    st.add_relation(w0, w1)
    st.add_t_formula(w0, iff)
    root = TableauNode(id=1)
    closed, open_state = TableauProver()._expand_branch(st, root, 1)
    assert {("T_Iff", iff, w0), ("T_Iff", iff, w1)} <= open_state.applied_rules


def test_equivalence_with_falsum():
    r = prove_tableau(S, [Iff(left=P, right=FALSUM), P])
    assert r.is_valid
    closed, _, root, _ = expand(Iff(left=P, right=FALSUM))
    labels = [x[1] for x in rows(root)]
    assert labels[:3] == ["Target", "F_Iff_L", "F_Not (w0 <= w1)"]


# ---- clash detection and countermodel extraction ------------------------------------------------


def state(worlds=(), edges=(), t=(), f=()):
    st = _BranchState()
    for w in worlds:
        st.add_world(w)
    for a, b in edges:
        st.add_relation(a, b)
    for w, x in t:
        st.add_t_formula(w, x)
    for w, x in f:
        st.add_f_formula(w, x)
    return st


@pytest.mark.parametrize(
    "st, expected",
    [
        (state(), None),
        (state([w0], t=[(w0, FALSUM)], f=[(w0, VERUM)]), (w0, FALSUM, "Falsum bot asserted TRUE at w0")),
        (state([w0], f=[(w0, VERUM)], t=[(w0, P)]), (w0, VERUM, "Verum top asserted FALSE at w0")),
        (state([w0, w1], t=[(w0, P), (w1, FALSUM)], f=[(w0, P)]), (w0, P, "Complementary clash on P at w0")),
        (state([w0, w1, w2], t=[(w2, Or(left=P, right=Q))], f=[(w2, Or(left=P, right=Q))]),
         (w2, Or(left=P, right=Q), "Complementary clash on (P | Q) at w2")),
        (state([w0], t=[(w0, VERUM)], f=[(w0, FALSUM)]), None),
        (state([w0, w1], t=[(w0, P)], f=[(w1, P)]), None),
    ],
)
def test_check_clash(st, expected):
    assert TableauProver()._check_clash(st) == expected


class StepProver(TableauProver):
    """Takes the step path: every step goes through the object's own methods."""

    def _next_node_id(self):
        return super()._next_node_id()


class Snooping(TableauProver):
    """Notes what the branch being expanded holds when a node's id is drawn."""

    def __init__(self, **limits):
        super().__init__(**limits)
        self.expanding, self.seen = None, []

    def _expand_branch(self, state, node, depth):
        self.expanding = state
        return super()._expand_branch(state, node, depth)

    def _next_node_id(self):
        st = self.expanding
        if st is not None:
            self.seen.append((len(st.worlds), set().union(*st.t_formulas.values()),
                              set().union(*st.f_formulas.values())))
        return super()._next_node_id()


@pytest.mark.parametrize(
    "premises, target, before_the_child",
    [
        # Linear rules make their node first, then assert.
        ([And(left=P, right=Q)], R, (1, {And(left=P, right=Q)}, {R})),
        ([Not(operand=P)], Q, (1, {Not(operand=P)}, {Q})),
        # T_Iff asserts its implications first.
        ([Iff(left=P, right=Q)], R,
         (1, {Iff(left=P, right=Q), Implies(left=P, right=Q), Implies(left=Q, right=P)}, {R})),
        # F_Imp and F_Not create their world and assert there first.
        ([], Implies(left=P, right=Q), (2, {P}, {Implies(left=P, right=Q), Q})),
        ([], Not(operand=P), (2, {P}, {Not(operand=P), FALSUM})),
    ],
)
def test_the_step_path_draws_each_id_where_the_rule_says(premises, target, before_the_child):
    p = Snooping(max_depth=2)
    r = p.prove(target, premises)
    assert p.seen == [before_the_child] and r.tree.get_size() == 2


@pytest.mark.parametrize("prover_class", [TableauProver, StepProver])
def test_a_world_listed_by_a_step_is_tested_for_clashes(prover_class):
    # w1 holds P true and false but is not listed yet; T_Imp at w0 lists it in both halves,
    # and the right half adds nothing new there.
    pq = Implies(left=P, right=Q)
    st = _BranchState(worlds=[w0], relations={w0: {w1}}, t_formulas={w0: {pq}, w1: {P, Q}},
                      f_formulas={w0: set(), w1: {P}})
    root = TableauNode(id=1)
    closed, open_state = prover_class()._expand_branch(st, root, 1)
    assert (closed, open_state, root.is_closed) == (True, None, True)
    assert [(c.rule, c.is_closed, c.clash_details) for c in root.children] == [
        ("T_Imp_F (w1)", True, "Complementary clash on P at w1"),
        ("T_Imp_T (w1)", True, "Complementary clash on P at w1"),
    ]


def test_extract_countermodel():
    st = state([w0], edges=[(w0, w1)], t=[(w1, P), (w1, And(left=P, right=Q)), (w1, VERUM), (w1, FALSUM)], f=[(w0, Q)])
    m = TableauProver()._extract_countermodel(st)
    assert isinstance(m, KripkeModel)
    assert m.worlds == [w0, w1]
    assert m.relations == {w0: {w0, w1}, w1: {w1}}
    assert m.valuations == {w0: set(), w1: {P}}
    m = TableauProver()._extract_countermodel(state([w0]))
    assert m.to_dict() == {"worlds": ["w0"], "relations": {"w0": ["w0"]}, "valuations": {"w0": []}}
    assert st.worlds == [w0, w1]


def test_countermodels_refute_their_targets():
    for target, premises in [
        (Or(left=P, right=Not(operand=P)), []),
        (Implies(left=Not(operand=Not(operand=P)), right=P), []),
        (Or(left=Implies(left=P, right=Q), right=Implies(left=Q, right=P)), []),
        (Q, [Implies(left=P, right=Q)]),
    ]:
        r = prove_tableau(target, premises)
        m = r.countermodel
        assert not r.is_valid and m is not None
        assert not m.evaluate(target, w0) and all(m.evaluate(p, w0) for p in premises)


def test_a_branch_cut_by_a_limit_is_no_countermodel():
    # Valid, but every new world asks for another one: the search is always cut.
    target = Implies(left=Not(operand=Implies(left=P, right=Q)), right=Not(operand=Q))
    p = TableauProver()
    r = p.prove(target)
    assert not r.is_valid and r.countermodel is None and r.inconclusive
    assert "Status: UNKNOWN (Search Limit Reached)" in r.to_string().split("\n")
    assert "Countermodel" not in r.to_string()
    assert p.countermodel(target) is None and p.is_valid(target) is False
    assert r.tree.get_depth() == 100


# ---- branch states --------------------------------------------------------------------------------


def test_new_states_share_no_containers():
    a, b = _BranchState(), _BranchState()
    assert (a.worlds, a.relations, a.t_formulas, a.f_formulas, a.applied_rules) == ([], {}, {}, {}, set())
    a.worlds.append(w0)
    a.applied_rules.add(("x",))
    assert b.worlds == [] and b.applied_rules == set()
    given = []
    assert _BranchState(worlds=given).worlds is given
    with pytest.raises(TypeError):
        hash(a)


def test_branch_world_registration():
    st = _BranchState()
    st.add_world(w0)
    st.add_t_formula(w0, P)
    st.add_world(w0)
    assert st.worlds == [w0] and st.relations == {w0: {w0}} and st.t_formulas[w0] == {P} and st.f_formulas[w0] == set()
    st2 = _BranchState()
    st2.add_t_formula(w1, P)
    assert st2.worlds == [w1] and st2.relations == {w1: {w1}} and st2.t_formulas == {w1: {P}} and st2.f_formulas == {w1: set()}
    st3 = _BranchState()
    st3.add_f_formula(w1, P)
    assert st3.worlds == [w1] and st3.f_formulas == {w1: {P}}


@pytest.mark.parametrize("call", [
    lambda st: st.add_world([1]),
    lambda st: st.add_world("w1"),
    lambda st: st.add_relation(w0, 1),
    lambda st: st.add_t_formula("w0", P),
    lambda st: st.add_f_formula(None, P),
])
def test_branch_operations_refuse_a_value_that_is_not_a_world(call):
    st = state([w0], t=[(w0, P)])
    with pytest.raises(TypeError, match="must be a World, got <class "):
        call(st)
    assert (st.worlds, st.relations, st.t_formulas, st.f_formulas) == ([w0], {w0: {w0}}, {w0: {P}}, {w0: set()})


def test_branch_relation_and_propagation():
    st = state([w0], t=[(w0, P)], f=[(w0, Q)], edges=[(w0, w1)])
    assert st.worlds == [w0, w1] and st.relations == {w0: {w0, w1}, w1: {w1}}
    assert st.t_formulas[w1] == {P} and st.f_formulas[w1] == set()
    st.add_t_formula(w0, R)
    st.add_t_formula(w1, S)
    assert st.t_formulas == {w0: {P, R}, w1: {P, R, S}}


def test_branch_relation_closes_towards_the_target_only():
    st = state(edges=[(w0, w1)], t=[(w0, P), (w1, Q)])
    st.add_relation(w1, w2)
    assert st.relations[w0] == {w0, w1, w2} and st.relations[w1] == {w1, w2}
    assert st.t_formulas[w2] == {P, Q}
    st = state(edges=[(w1, w2), (w0, w1)], t=[])
    st2 = state(edges=[(w1, w2)])
    st2.add_t_formula(w0, P)
    st2.add_relation(w0, w1)
    assert st.relations[w0] == {w0, w1}
    assert P in st2.t_formulas[w1] and P not in st2.t_formulas[w2]
    before = (list(st.worlds), {k: set(v) for k, v in st.relations.items()})
    st.add_relation(w0, w0)
    st.add_t_formula(w0, P)
    st.add_t_formula(w0, P)
    assert (st.worlds, st.relations) == before


def test_branch_copy_is_independent():
    s = state([w0], t=[(w0, P)])
    s.applied_rules.add(("T_And", And(left=P, right=Q), w0))
    s.applied_rules.add(("anything",))
    c = s.copy()
    assert type(c) is _BranchState and c == s and c is not s
    c.add_relation(w0, w1)
    c.add_f_formula(w0, Q)
    c.applied_rules.add(("more",))
    assert s.worlds == [w0] and s.relations == {w0: {w0}} and s.f_formulas == {w0: set()}
    assert len(s.applied_rules) == 2
    s.add_t_formula(w0, R)
    assert R not in c.t_formulas[w0]
    assert c.worlds == [w0, w1]


def test_expand_branch_extends_the_state_in_place_up_to_the_first_split():
    target = And(left=P, right=Or(left=Q, right=R))
    prover = TableauProver()
    st = root_state(target, [And(left=S, right=S)])
    root = TableauNode(id=1)
    closed, open_state = prover._expand_branch(st, root, 1)
    assert not closed and open_state is not st
    # The root state holds the linear step and the split's signature, nothing of either half.
    assert ("T_And", And(left=S, right=S), w0) in st.applied_rules
    assert ("F_And", target, w0) in st.applied_rules
    assert P not in st.f_formulas[w0]
    assert P in open_state.f_formulas[w0] and ("F_And", target, w0) in open_state.applied_rules
    assert root.children[0].rule == "T_And" and prover._node_counter == 2


def test_expand_branch_keeps_foreign_signatures():
    st = root_state(And(left=P, right=Q))
    st.applied_rules.add(("not a rule", 1))
    closed, open_state = TableauProver()._expand_branch(st, TableauNode(id=1), 1)
    assert ("not a rule", 1) in open_state.applied_rules and ("not a rule", 1) in st.applied_rules


def test_expand_branch_honours_applied_signatures():
    target = Or(left=P, right=Q)
    st = root_state(target)
    st.applied_rules.add(("F_Or", target, w0))
    root = TableauNode(id=1)
    closed, open_state = TableauProver()._expand_branch(st, root, 1)
    assert not closed and open_state is st and root.children == []
