"""The engine against an independent oracle on random small clause sets.

Every set is decided again by `_ground_oracle`: exactly for sets without
function symbols (all ground instances over the constants), and in the
"unsatisfiable" direction for sets with one unary function (instances up to
a depth). "saturated" on a set the oracle refutes, a proof of a set the
oracle satisfies, or a proof whose steps do not follow by their rules is a
fault; the message names the seed and the clauses."""

import random

import pytest

from _ground_oracle import SAT, UNKNOWN, UNSAT, ground_status
from _proof_checker import check_proof, read_clause
from conftest import a, atom, b, f, predicate, x, y, z
from orvanta.config import SolverConfig
from orvanta.core.ast import Equality
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.engine import ProofNotFoundError, refute_clauses

Q, R = predicate("Q"), predicate("R")
PROPS = (atom("p"), atom("q"))


def random_clause_set(rng, functions, equality):
    """Half of the sets: 3 to 5 clauses of 2 or 3 literals, the other half 4
    to 8 clauses of 1 to 3 literals; atoms p, q, Q/1, rarely R/2 (and =
    when `equality`) over x, y, z, one or two constants and, when
    `functions`, f/1 nested at most twice. Few symbols and many variables
    make literals that merge under a substitution common."""
    consts = [a, b][: rng.randint(1, 2)]
    nclauses, nlits = ((3, 5), (2, 3)) if rng.random() < 0.5 else ((4, 8), (1, 3))

    def term(depth):
        r = rng.random()
        if functions and depth > 0 and r < 0.3:
            return f(term(depth - 1))
        return rng.choice((x, y, z)) if r < 0.65 else rng.choice(consts)

    def random_atom():
        r = rng.random()
        if equality and r < 0.3:
            return Equality(left=term(2), right=term(2))
        if r < 0.3:
            return rng.choice(PROPS)
        if r < 0.95:
            return Q(term(2))
        return R(term(1), term(1))

    clauses = []
    for _ in range(rng.randint(*nclauses)):
        lits = {Literal(random_atom(), rng.random() < 0.5) for _ in range(rng.randint(*nlits))}
        clauses.append(Clause(frozenset(lits)))
    return clauses


def run_engine(axioms, goal, config=None):
    """"unsat" with the checked proof, "sat" on saturation, "unknown" at a limit."""
    try:
        dag = refute_clauses(axioms, goal, max_steps=500, timeout_sec=20, config=config)
    except ProofNotFoundError as e:
        return SAT if e.reason == "saturated" else UNKNOWN
    check_proof(dag, axioms, goal)
    return UNSAT


SHAPES = {
    "function-free": (False, False),
    "function-free with equality": (False, True),
    "one unary function": (True, False),
    "one unary function with equality": (True, True),
}


# The search options one at a time (each with fewer sets), and every one
# that departs from the defaults at once.
CONFIGS = {
    "defaults": (SolverConfig(), 1000),
    "no selection": (SolverConfig(prover_selection="none"), 250),
    "heaviest selection with equality": (SolverConfig(prover_selection="heaviest_always"), 250),
    "selection unless a positive literal dominates": (SolverConfig(prover_selection="unless_positive_maximal"), 250),
    "no ordering checks": (SolverConfig(prover_ordering_checks=False), 250),
    "ordering checks": (SolverConfig(prover_ordering_checks=True), 250),
    "backward rewriting": (SolverConfig(prover_backward_rewriting=True), 250),
    "no backward rewriting": (SolverConfig(prover_backward_rewriting=False), 250),
    "ground check": (SolverConfig(prover_ground_check=True), 250),
    "no ground check": (SolverConfig(prover_ground_check=False), 250),
    "schedule": (SolverConfig(prover_schedule=True), 250),
    "no schedule": (SolverConfig(prover_schedule=False), 250),
    "frequent symbols heavy": (SolverConfig(prover_kbo_weights="frequency"), 250),
    "goal queue, little age": (SolverConfig(prover_pick_ratio=(3, 2, 1)), 250),
    "age only": (SolverConfig(prover_pick_ratio=(0, 0, 1)), 250),
    "variable equations selected": (SolverConfig(prover_select_var_equations=True), 250),
    "clause weight by size alone": (SolverConfig(prover_goal_symbol_weights=False, prover_positive_literal_weights=False),
                                    250),
    "forward simplification": (SolverConfig(prover_forward_simplification=True), 250),
    "symmetric equations": (SolverConfig(prover_symmetric_equations=True), 250),
    "subsumption resolution": (SolverConfig(prover_subsumption_resolution=True), 250),
    "backward unit simplification": (SolverConfig(prover_backward_unit_simplification=True), 250),
    "no backward unit simplification": (SolverConfig(prover_backward_unit_simplification=False), 250),
}


@pytest.mark.parametrize("config_name", sorted(CONFIGS))
@pytest.mark.parametrize("shape", sorted(SHAPES))
def test_engine_agrees_with_the_ground_oracle(shape, config_name):
    functions, equality = SHAPES[shape]
    config, count = CONFIGS[config_name]
    base = sorted(SHAPES).index(shape) * 100_000 + (0 if config_name == "defaults" else 50_000)
    faults, decided = [], 0
    for seed in range(base, base + count):
        rng = random.Random(seed)
        clauses = random_clause_set(rng, functions, equality)
        split = rng.randint(0, len(clauses))
        axioms, goal = clauses[:split], clauses[split:]
        try:
            ours = run_engine(axioms, goal, config)
        except AssertionError as e:
            faults.append((seed, "bad proof", str(e)))
            continue
        oracle = ground_status([read_clause(cl) for cl in clauses], depth=1 if equality else 2)
        decided += ours != UNKNOWN and oracle != UNKNOWN
        if UNKNOWN not in (ours, oracle) and ours != oracle:
            faults.append((seed, f"engine {ours}, oracle {oracle}", [cl.to_string() for cl in clauses]))
        elif ours == UNKNOWN and oracle == UNSAT and not functions:
            # A refutation of these sets takes a few dozen given clauses.
            faults.append((seed, "no refutation within the step limit", [cl.to_string() for cl in clauses]))
    assert not faults, faults[:5]
    assert decided >= count // 20
