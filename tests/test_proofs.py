"""Trust in the engine's answers: every proof it returns is re-checked step by
step by the independent checker of `_proof_checker`, and random small
problems are decided by truth tables or finite model search and compared
with the engine's verdict."""

import random
from itertools import product

import pytest

from _proof_checker import check_proof, has_model, read_clause
from conftest import a, b, c, d, eq, f, function, g, neg, pos, predicate, x, y, z
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.core.ast import Constant, PredicateApp
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.engine import ProofNotFoundError, refute_clauses

P, Q, R = predicate("P"), predicate("Q"), predicate("R")
m, i = function("m"), function("i")
e = Constant("e")


def cl(*lits):
    return Clause(frozenset(lits))


def verdict(axioms, goal=(), **limits):
    """("proved", dag) or (reason, None)."""
    try:
        return "proved", refute_clauses(axioms, goal, **limits)
    except ProofNotFoundError as e:
        return e.reason, None


# ---- proofs of known problems, checked step by step -----------------------------------------

PROBLEMS = {
    "chain": ([cl(pos(P(a))), cl(neg(P(x)), pos(P(f(x))))], [cl(neg(P(f(f(f(a))))))]),
    "factoring needed": ([cl(pos(P(x)), pos(P(y)))], [cl(neg(P(x)), neg(P(y)))]),
    "two variables": (
        [cl(pos(Q(x, f(x)))), cl(neg(Q(x, y)), neg(Q(y, z)), pos(Q(x, z)))],
        [cl(neg(Q(a, f(f(a)))))],
    ),
    "equality chain": ([cl(pos(eq(a, b))), cl(pos(eq(b, c))), cl(pos(P(a)))], [cl(neg(P(c)))]),
    "congruence": ([cl(pos(eq(a, b)))], [cl(neg(eq(f(a), f(b))))]),
    "symmetry": ([cl(pos(eq(f(x), g(x))))], [cl(neg(eq(g(a), f(a))))]),
    "equational rewriting": (
        [cl(pos(eq(f(f(x)), x))), cl(pos(P(f(a))))],
        [cl(neg(P(f(f(f(a))))))],
    ),
    "equation in a disjunction": (
        [cl(pos(eq(a, b)), pos(eq(a, c))), cl(neg(eq(a, b))), cl(pos(P(c)))],
        [cl(neg(P(a)))],
    ),
    "paramodulation from a variable side": ([cl(pos(eq(x, a)))], [cl(neg(eq(b, c)))]),
    "falsum": ([cl(pos(P(a)), pos(FALSUM)), cl(neg(P(a)))], []),
    "verum": ([], [cl(neg(VERUM))]),
    "empty input clause": ([Clause()], []),
    # One step each, citing every unit and every rewrite.
    "simplification by several units": (
        [cl(pos(P(a)), pos(Q(a)), pos(R(a, b)), pos(P(b)))],
        [cl(neg(P(x))), cl(neg(Q(a))), cl(neg(R(x, y)))],
    ),
    "rewriting by unit equations": (
        [cl(pos(eq(f(x), x))), cl(pos(eq(g(x, x), a))), cl(pos(P(f(g(f(b), b)))), pos(Q(f(f(c)))))],
        [cl(neg(P(a))), cl(neg(Q(c)))],
    ),
    "group right inverse": (
        [cl(pos(eq(m(e, x), x))), cl(pos(eq(m(i(x), x), e))), cl(pos(eq(m(m(x, y), z), m(x, m(y, z)))))],
        [cl(neg(eq(m(a, i(a)), e)))],
    ),
}


@pytest.mark.parametrize("name", sorted(PROBLEMS))
def test_known_problems_are_proved_and_every_step_checks(name):
    axioms, goal = PROBLEMS[name]
    dag = refute_clauses(axioms, goal, timeout_sec=20)
    assert check_proof(dag, axioms, goal) == len(dag.steps)
    assert dag.conclusion == Clause()
    # Only steps that lead to the empty clause: each one is used by a later one.
    used = {p for s in dag.steps for p in s.premises} | {dag.steps[-1].step_id}
    assert used == {s.step_id for s in dag.steps}


def test_checker_rejects_a_wrong_step():
    # The checker itself must catch a step that does not follow by its rule.
    from dataclasses import replace

    axioms, goal = PROBLEMS["chain"]
    dag = refute_clauses(axioms, goal)
    derived = next(i for i, s in enumerate(dag.steps) if s.rule == "BinaryResolution")
    bad = list(dag.steps)
    bad[derived] = replace(bad[derived], clause=cl(pos(P(b))))
    with pytest.raises(AssertionError, match="does not follow"):
        check_proof(type(dag)(steps=tuple(bad)), axioms, goal)


@pytest.mark.parametrize("name, rule", [("simplification by several units", "UnitSimplification"),
                                        ("rewriting by unit equations", "Demodulation")])
def test_checker_rejects_a_wrong_simplification(name, rule):
    # A simplification cites every clause it used: without one of them, or
    # with a literal it did not make, the step does not follow.
    from dataclasses import replace

    axioms, goal = PROBLEMS[name]
    dag = refute_clauses(axioms, goal)
    k, step = max(((k, s) for k, s in enumerate(dag.steps) if s.rule == rule), key=lambda ks: len(ks[1].premises))
    assert len(step.premises) > 2
    extra = frozenset(step.clause.literals) | {pos(P(d))}
    for wrong in (replace(step, premises=step.premises[:-1]), replace(step, clause=Clause(extra))):
        steps = list(dag.steps)
        steps[k] = wrong
        with pytest.raises(AssertionError, match="does not follow"):
            check_proof(type(dag)(steps=tuple(steps)), axioms, goal)


# ---- random propositional problems against truth tables -------------------------------------

ATOMS = [PredicateApp(pred=n, arity=0, args=()) for n in "ABCDE"]


def random_cnf(rng, natoms, nclauses, width):
    clauses = []
    for _ in range(nclauses):
        k = rng.randint(1, width)
        lits = {Literal(atom=rng.choice(ATOMS[:natoms] + [FALSUM, VERUM] * (rng.random() < 0.1)),
                        positive=rng.random() < 0.5) for _ in range(k)}
        clauses.append(Clause(frozenset(lits)))
    return clauses


def truth_table_sat(clauses):
    names = sorted({lit.atom.pred for c in clauses for lit in c.literals} - {"_bot", "_top"})
    for values in product((False, True), repeat=len(names)):
        val = dict(zip(names, values), _bot=False, _top=True)
        if all(any(val[lit.atom.pred] == lit.positive for lit in c.literals) for c in clauses):
            return True
    return False


@pytest.mark.parametrize("seed", range(60))
def test_random_propositional_problems_agree_with_truth_tables(seed):
    rng = random.Random(seed)
    clauses = random_cnf(rng, natoms=rng.randint(2, 5), nclauses=rng.randint(2, 14), width=3)
    result, dag = verdict(clauses)
    expected = "saturated" if truth_table_sat(clauses) else "proved"
    assert result == expected
    if dag is not None:
        check_proof(dag, clauses)


# ---- random ground equational problems against all models ----------------------------------


def random_ground_eq(rng):
    consts = [a, b, c, d]
    atoms = [eq(u, v) for u in consts for v in consts if u != v] + [P(u) for u in consts]
    clauses = []
    for _ in range(rng.randint(2, 8)):
        k = rng.randint(1, 3)
        clauses.append(Clause(frozenset(Literal(atom=rng.choice(atoms), positive=rng.random() < 0.55)
                                        for _ in range(k))))
    return clauses


@pytest.mark.parametrize("seed", range(40))
def test_random_ground_equational_problems_agree_with_model_search(seed):
    # Over four constants and no functions, every model has a submodel of at
    # most four elements, so the search below decides satisfiability.
    clauses = random_ground_eq(random.Random(1000 + seed))
    result, dag = verdict(clauses)
    expected = "saturated" if has_model([read_clause(c) for c in clauses], max_size=4) else "proved"
    assert result == expected
    if dag is not None:
        check_proof(dag, clauses)


# ---- random first-order problems: soundness against small models ----------------------------


def random_fol(rng, equality):
    vars_ = [x, y]
    def term(depth):
        r = rng.random()
        if depth > 0 and r < 0.25:
            return f(term(depth - 1))
        if r < 0.6:
            return rng.choice(vars_)
        return rng.choice([a, b])
    def atom():
        r = rng.random()
        if equality and r < 0.3:
            return eq(term(1), term(1))
        if r < 0.65:
            return P(term(1))
        return Q(term(1), term(1))
    clauses = []
    for _ in range(rng.randint(2, 6)):
        clauses.append(Clause(frozenset(Literal(atom=atom(), positive=rng.random() < 0.5)
                                        for _ in range(rng.randint(1, 3)))))
    return clauses


@pytest.mark.parametrize("equality", [False, True])
def test_random_first_order_problems_are_sound(equality):
    rng = random.Random(7 + equality)
    proved = 0
    for _ in range(50):
        clauses = random_fol(rng, equality)
        result, dag = verdict(clauses, max_steps=300, timeout_sec=2)
        model = has_model([read_clause(c) for c in clauses], max_size=2)
        if result == "proved":
            proved += 1
            assert not model, clauses
            check_proof(dag, clauses)
        elif result == "saturated":
            # Saturation claims satisfiability; a refutation would need some
            # unsatisfiable set of ground instances, which no model of size 2 has.
            pass
    assert proved >= 5  # the generator makes both kinds
