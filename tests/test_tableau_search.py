"""The tableau search as a whole: trees equal to those of a literal rendition of
the procedure, countermodels that really refute, agreement with LJT, the same
trees in every process, and deep input."""

import random

import pytest

from _tableau_reference import Reference, native_rows, reference_model, tree_rows
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import World
from orvanta.constructive.tableau import TableauNode, prove_tableau
from orvanta.core.ast import And, Iff, Implies, Not, Or, PredicateApp
from conftest import P, Q, R, run_python, w0

ATOMS = [P, Q, R]


def random_formula(rng, depth):
    if depth == 0 or rng.random() < 0.25:
        r = rng.random()
        if r < 0.04:
            return FALSUM
        if r < 0.06:
            return VERUM
        return rng.choice(ATOMS)
    k = rng.randrange(5)
    if k == 0:
        return Not(operand=random_formula(rng, depth - 1))
    return (And, Or, Implies, Iff)[k - 1](left=random_formula(rng, depth - 1), right=random_formula(rng, depth - 1))


def random_problem(rng):
    return random_formula(rng, 4), [random_formula(rng, 2) for _ in range(rng.randrange(3))]


def refutes(model, target, premises):
    return not model.evaluate(target, w0) and all(model.evaluate(p, w0) for p in premises)


@pytest.mark.parametrize("seed", range(4))
def test_trees_match_the_literal_procedure(seed):
    rng = random.Random(seed)
    for _ in range(150):
        target, premises = random_problem(rng)
        max_depth, max_worlds = rng.choice([3, 8, 30, 100]), rng.choice([1, 2, 3, 8, 50])
        closed, root, open_state = Reference(max_depth, max_worlds).prove(target, premises)
        r = prove_tableau(target, premises, max_depth=max_depth, max_worlds=max_worlds)
        assert native_rows(r.tree.root) == tree_rows(root), (target, premises, max_depth, max_worlds)
        assert r.is_valid == closed
        if closed:
            continue
        model = reference_model(open_state)
        if refutes(model, target, premises):
            assert r.countermodel.to_dict() == model.to_dict() and not r.inconclusive
        else:
            assert r.countermodel is None and r.inconclusive


def test_every_countermodel_refutes_and_verdicts_agree_with_ljt():
    try:
        from orvanta.constructive.ljt import prove_ljt
    except ImportError:
        prove_ljt = None
    rng = random.Random(20240611)
    verdicts = 0
    for _ in range(3000):
        target = random_formula(rng, 3)
        premises = [random_formula(rng, 2) for _ in range(rng.randrange(3))]
        # Deeper limits than these make some of these small problems build
        # trees of millions of nodes: the search repeats instances per world.
        r = prove_tableau(target, premises, max_depth=40, max_worlds=10)
        if r.countermodel is not None:
            assert refutes(r.countermodel, target, premises), (target, premises)
        if r.inconclusive:
            assert r.countermodel is None and not r.is_valid
            continue
        verdicts += 1
        if prove_ljt is not None:
            ljt = prove_ljt(target, premises)
            assert (ljt is not None) == r.is_valid, (target, premises)
    assert verdicts > 2700


DIGEST_SCRIPT = r"""
import hashlib, json, random
from test_tableau_search import random_problem
from orvanta.constructive.tableau import TableauNode, prove_tableau
rng = random.Random(7)
h = hashlib.sha256()
for _ in range(60):
    target, premises = random_problem(rng)
    r = prove_tableau(target, premises, max_depth=60, max_worlds=6)
    h.update(json.dumps(r.to_dict()).encode())
print(h.hexdigest())
"""


def test_same_trees_and_models_in_every_process():
    digests = set()
    for seed in ("0", "1", "12345"):
        out = run_python(DIGEST_SCRIPT, env={"PYTHONHASHSEED": seed}, check=True)
        digests.add(out.stdout.strip())
    assert len(digests) == 1


def test_deep_input_and_large_limits():
    # A chain of nested implications needs one world and one level per antecedent.
    n = 1000
    atoms = [PredicateApp(pred="A%d" % i, arity=0, args=()) for i in range(n)]
    f = atoms[0]
    for a in reversed(atoms):
        f = Implies(left=a, right=f)
    r = prove_tableau(f, max_depth=10 * n, max_worlds=10 * n)
    assert r.is_valid and r.tree.get_depth() == n + 1 and r.tree.get_size() == n + 1
    # A long conjunction is taken apart one level per step.
    g = P
    for _ in range(120000):
        g = And(left=Q, right=g)
    r = prove_tableau(P, [g], max_depth=10**9)
    assert r.is_valid and r.tree.get_depth() == 120001
    # A tree this large is built outside the cyclic collector; it is still an
    # ordinary tree of records.
    last = r.tree.root
    while last.children:
        last = last.children[0]
    last.children.append(TableauNode(0, rule="added"))
    assert r.tree.get_size() == 120002 and last.children[0].rule == "added"
    # Very deep formulas that no rule ever opens.
    h = P
    for _ in range(100000):
        h = Or(left=h, right=Q)
    r = prove_tableau(R, [Not(operand=Not(operand=h))], max_depth=5)
    assert not r.is_valid and r.tree.get_depth() == 5


def to_reference(state):
    """A reference state with the same contents, each set walked in the order
    the native engine reads the Python set in."""
    from _tableau_reference import State

    st = State()
    st.worlds = list(state.worlds)
    st.rel = {w: dict.fromkeys(s) for w, s in state.relations.items()}
    st.t = {w: dict.fromkeys(s) for w, s in state.t_formulas.items()}
    st.f = {w: dict.fromkeys(s) for w, s in state.f_formulas.items()}
    st.applied = set(state.applied_rules)
    return st


def state_contents(worlds, rel, t, f, applied):
    freeze = lambda d: {w: frozenset(s) for w, s in d.items()}
    return list(worlds), freeze(rel), freeze(t), freeze(f), set(applied)


@pytest.mark.parametrize("seed", range(3))
def test_expanding_a_given_branch_state_matches_the_literal_procedure(seed):
    from orvanta.constructive.tableau import TableauProver, _BranchState

    rng = random.Random(100 + seed)
    worlds = [World(i, "w%d" % i) for i in range(4)]
    for _ in range(150):
        st = _BranchState()
        for _ in range(rng.randrange(1, 6)):
            op = rng.randrange(4)
            a, b = rng.choice(worlds[:3]), rng.choice(worlds[:3])
            if op == 0:
                st.add_relation(a, b)
            elif op == 1:
                st.add_f_formula(a, random_formula(rng, 3))
            else:
                st.add_t_formula(a, random_formula(rng, 2))
        if rng.random() < 0.3 and st.t_formulas:
            w = rng.choice(list(st.t_formulas))
            for f in list(st.t_formulas[w])[:2]:
                st.applied_rules.add(("T_And", f, w))
                st.applied_rules.add(("T_Imp", f, w, w))
        ref_state = to_reference(st)
        max_depth, max_worlds = rng.choice([2, 6, 20]), rng.choice([2, 4, 8])
        ref = Reference(max_depth, max_worlds)
        ref_root = {"id": 0, "sf": None, "rule": "", "world": w0, "children": [], "closed": False, "clash": None}
        ref_closed, ref_open = ref.expand(ref_state, ref_root, 1)

        prover = TableauProver(max_depth=max_depth, max_worlds=max_worlds)
        root = TableauNode(0, world=w0)
        closed, open_state = prover._expand_branch(st, root, 1)

        assert closed == ref_closed and root.is_closed == ref_closed
        assert native_rows(root) == tree_rows(ref_root)
        assert prover._node_counter == ref.counter
        assert state_contents(st.worlds, st.relations, st.t_formulas, st.f_formulas, st.applied_rules) == \
            state_contents(ref_state.worlds, ref_state.rel, ref_state.t, ref_state.f, ref_state.applied)
        if closed:
            assert open_state is None
        else:
            assert (open_state is st) == (ref_open is ref_state)
            assert state_contents(open_state.worlds, open_state.relations, open_state.t_formulas,
                                  open_state.f_formulas, open_state.applied_rules) == \
                state_contents(ref_open.worlds, ref_open.rel, ref_open.t, ref_open.f, ref_open.applied)
