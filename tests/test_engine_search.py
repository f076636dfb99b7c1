"""The engine's search options: each keeps the proofs checkable and the
calculus complete, the two problems that made them saturate, and the
options' own checks."""

import pytest

from _proof_checker import check_proof
from conftest import a, all_, b, c, d, eq, ex, f, function, g, imp, predicate, x, y, z
from orvanta.config import SolverConfig
from orvanta.core.ast import And, Constant, Equality, Exists, Forall, Iff, Not, Or
from orvanta.core.signature import Signature
from orvanta.prover.clausifier import Clause, Literal, to_cnf
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses

P, Q, R, S = predicate("P"), predicate("Q"), predicate("R"), predicate("S")
person, parent = predicate("cperson"), predicate("rparent")


# Each option away from its default, alone, and every option at once.
OPTIONS = {
    "selection none": dict(prover_selection="none"),
    "selection heaviest": dict(prover_selection="heaviest"),
    "selection heaviest_always": dict(prover_selection="heaviest_always"),
    "selection unless_positive_maximal": dict(prover_selection="unless_positive_maximal"),
    "frequent symbols heavy": dict(prover_kbo_weights="frequency"),
    "ordering checks on": dict(prover_ordering_checks=True),
    "ordering checks off": dict(prover_ordering_checks=False),
    "backward rewriting on": dict(prover_backward_rewriting=True),
    "backward rewriting off": dict(prover_backward_rewriting=False),
    "ground check on": dict(prover_ground_check=True),
    "ground check off": dict(prover_ground_check=False),
    "schedule on": dict(prover_schedule=True),
    "schedule off": dict(prover_schedule=False),
    "forward simplification on": dict(prover_forward_simplification=True),
    "forward simplification off": dict(prover_forward_simplification=False),
    "symmetric equations on": dict(prover_symmetric_equations=True),
    "symmetric equations off": dict(prover_symmetric_equations=False),
    "subsumption resolution on": dict(prover_subsumption_resolution=True),
    "subsumption resolution off": dict(prover_subsumption_resolution=False),
    "backward unit simplification on": dict(prover_backward_unit_simplification=True),
    "backward unit simplification off": dict(prover_backward_unit_simplification=False),
    "goal queue first": dict(prover_pick_ratio=(4, 1, 1)),
    "age only": dict(prover_pick_ratio=(0, 0, 1)),
    "axiom selection on": dict(prover_axiom_selection=True),
    "axiom selection off": dict(prover_axiom_selection=False),
    "variable equations selected": dict(prover_select_var_equations=True),
    "literals no positive literal matches selected first": dict(prover_select_avoid_positive=True),
    "a short search for saturation": dict(prover_saturation_search=True),
    "no short search for saturation": dict(prover_saturation_search=False),
    "every symbol of one weight": dict(prover_goal_symbol_weights=False),
    "positive literals as heavy as negative": dict(prover_positive_literal_weights=False),
    "the former pick ratio": dict(prover_pick_ratio=(1, 4, 1)),
    "all on": dict(prover_selection="unless_positive_maximal", prover_kbo_weights="frequency",
                   prover_ordering_checks=True, prover_backward_rewriting=True, prover_ground_check=True,
                   prover_schedule=True, prover_pick_ratio=(2, 3, 1), prover_select_var_equations=True,
                   prover_goal_symbol_weights=True, prover_positive_literal_weights=True,
                   prover_forward_simplification=True, prover_symmetric_equations=True,
                   prover_subsumption_resolution=True, prover_backward_unit_simplification=True,
                   prover_select_avoid_positive=True, prover_saturation_search=True),
}

# Theorems whose proofs go through the rules the options restrict: selected
# literals, paramodulation into and from both sides, rewriting by unit
# equations (also of clauses kept before the equation), equality factoring.
THEOREMS = {
    "syllogism": (Q(a), [all_(x, imp(P(x), Q(x))), P(a)]),
    "transitive closure": (
        R(a, c),
        [all_(x, all_(y, all_(z, imp(And(left=R(x, y), right=R(y, z)), R(x, z))))), R(a, b), R(b, c)],
    ),
    "congruence": (eq(f(b), f(a)), [eq(a, b)]),
    "rewriting kept clauses": (
        P(c),
        [all_(x, Or(left=P(f(f(x))), right=Q(g(x)))), all_(x, Not(operand=Q(x))), all_(x, eq(f(x), x)),
         eq(g(c), c)],
    ),
    "equality factoring": (
        None,
        [all_(x, Or(left=eq(x, a), right=eq(x, b))), Not(operand=eq(a, b)), Not(operand=eq(c, a)),
         Not(operand=eq(c, b))],
    ),
    "definition by equivalence": (
        ex(x, Q(x)),
        [all_(x, Iff(left=Q(x), right=ex(y, And(left=R(x, y), right=P(y))))), R(a, b), P(b)],
    ),
    "equations the other way round": (
        None,
        [Not(operand=eq(a, b)), all_(x, Or(left=eq(b, a), right=P(x))), Not(operand=P(c))],
    ),
    "a kept clause cut by a later unit": (
        None,
        [Or(left=Not(operand=P(f(a))), right=Not(operand=Q(b))), Q(b), P(f(a))],
    ),
    "a rule whose conclusion is maximal": (
        None,
        [all_(x, all_(y, all_(z, imp(And(left=S(x, y), right=R(z, x)), R(z, y))))), Not(operand=R(c, b)), S(a, b),
         R(c, a)],
    ),
    "an equation between variables": (
        None,
        [all_(x, all_(y, Or(left=Not(operand=eq(x, y)), right=R(x, f(y))))), all_(x, Not(operand=R(x, f(x))))],
    ),
    "function-free, refuted": (
        None,
        [all_(x, Or(left=eq(a, x), right=eq(b, x))), P(a), Not(operand=P(b)), P(c), Not(operand=P(c))],
    ),
}


def checked(target, premises, config):
    dag = TheoremProver(signature=Signature(), config=config).prove(target=target, premises=premises)
    check_proof(dag, premises=premises, target=target)
    return dag


@pytest.mark.parametrize("option", sorted(OPTIONS))
def test_every_option_keeps_the_proofs_checkable(option):
    config = SolverConfig(prover_max_steps=100_000, prover_timeout_sec=60, **OPTIONS[option])
    for name, (target, premises) in THEOREMS.items():
        dag = checked(target, premises, config)
        assert dag.steps, name


@pytest.mark.parametrize("weights, rewritten, into", [
    ("one", "~P(g(b))", "~P(a)"),
    ("frequency", "P(a)", "P(g(b))"),
])
def test_symbol_weights_orient_equations(weights, rewritten, into):
    # g and b occur twice, c three times, a five times: weighing every
    # symbol 1, g(b) = a rewrites g(b) into a; with frequent symbols heavy
    # (g and b 1, c 2, a 3), a is rewritten into g(b).
    premises = [eq(g(b), a), P(a), Q(a), R(a, a), Q(c), R(c, c)]
    config = SolverConfig(prover_kbo_weights=weights, prover_schedule=False, prover_pick_ratio=(0, 0, 1))
    dag = checked(P(g(b)), premises, config)
    text = {s.step_id: s.to_dict()["clause"] for s in dag.steps}
    assert any(s.rule == "Demodulation" and text[s.premises[0]] == rewritten and text[s.step_id] == into
               for s in dag.steps), dag.to_string()


def test_backward_rewriting_rewrites_kept_clauses():
    # f(x) = x comes after P(f(f(x))) | Q(g(x)) was kept (it is heavier, the
    # queue takes lighter clauses first only with the weight queue). The unit
    # ~Q(x) would cut Q(g(x)) from it first and send it back to the queue.
    target, premises = THEOREMS["rewriting kept clauses"]
    config = SolverConfig(prover_backward_rewriting=True, prover_pick_ratio=(0, 0, 1),
                          prover_backward_unit_simplification=False)
    dag = checked(target, premises, config)
    assert dag.stats["rewritten_back"] >= 1
    # Rewriting is recorded as simplification steps, never as paramodulations
    # from the unit.
    assert any(s.rule == "Demodulation" for s in dag.steps)


# Satisfiable problems that a saturation prover answers at once but that
# grow without end under a careless search: a definition by equivalence
# with an existential (each person has a parent who is a person), where
# selecting ~cperson(x) in ~cperson(x) | cperson(f(x)) nests f forever; and
# a single clause of variable equations.
SATISFIABLE = {
    "parent of a person": (
        [all_(x, Iff(left=person(x), right=ex(y, And(left=parent(x, y), right=person(y))))), person(a)],
        dict(prover_selection="unless_positive_maximal"),
    ),
    "a = y | b = y": ([all_(y, Or(left=eq(a, y), right=eq(b, y)))], dict(prover_ground_check=True)),
    # Ground with equations: the schedule's ground searches (the first with
    # frequent symbols heavy), or one search as the options say.
    "a ground table": ([Or(left=eq(f(a), a), right=eq(f(a), b)), Or(left=eq(f(b), a), right=eq(f(b), b)),
                        Not(operand=eq(a, b)), Not(operand=eq(f(a), f(b)))],
                       dict(prover_schedule=False)),
}


# The simplifications that delete or shorten clauses, all at once.
SIMPLIFICATIONS = dict(prover_forward_simplification=True, prover_symmetric_equations=True,
                       prover_subsumption_resolution=True)


@pytest.mark.parametrize("name", sorted(SATISFIABLE))
@pytest.mark.parametrize("setting", ["defaults", "the option alone", "simplifications"])
def test_small_satisfiable_problems_saturate(name, setting):
    premises, option = SATISFIABLE[name]
    extra = {"defaults": {}, "the option alone": option, "simplifications": SIMPLIFICATIONS}[setting]
    config = SolverConfig(prover_max_steps=10**9, prover_timeout_sec=60, **extra)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=premises)
    assert info.value.reason == ProofNotFoundError.SATURATED
    assert info.value.stats["given_clauses"] < 100


# ~M(x) | ~M(y) | ~Pp(z) | M(e(x, y)): z keeps M(e(x, y)) from being greater
# than every negative literal, so a literal is selected; ~M(x) would feed
# M(e(a, a)), M(e(a, e(a, a))), ... forever, ~Pp(z) (a predicate the clause
# has no positive literal of) ends it at once.
M_, Pp_, e_ = predicate("M"), predicate("Pp"), function("e")
COMPOSITION = [all_(x, all_(y, all_(z, imp(And(left=M_(x), right=And(left=M_(y), right=Pp_(z))), M_(e_(x, y)))))),
               M_(a), Pp_(b)]


def test_a_side_condition_is_selected_before_the_premises_of_a_composition():
    config = SolverConfig(prover_select_avoid_positive=True, prover_max_steps=10**9, prover_timeout_sec=60)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=COMPOSITION)
    assert info.value.reason == ProofNotFoundError.SATURATED
    assert info.value.stats["given_clauses"] < 100


def test_the_short_search_after_the_first_answers_saturated():
    # The first search composes until its share of the time is up (a
    # second), then the short search saturates at once.
    config = SolverConfig(prover_saturation_search=True, prover_max_steps=10**9, prover_timeout_sec=2)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=COMPOSITION)
    assert info.value.reason == ProofNotFoundError.SATURATED


def test_symmetric_equations_cut_literals_written_the_other_way_round():
    # b = a | P(x) against the unit ~(a = b): the literal goes, through the
    # unit written ~(b = a), itself recorded as a resolution with the
    # symmetry of equality (from transitivity and x = x).
    target, premises = THEOREMS["equations the other way round"]
    config = SolverConfig(prover_symmetric_equations=True, prover_schedule=False)
    dag = checked(target, premises, config)
    texts = [s.to_string() for s in dag.steps]
    assert any("UnitSimplification" in t and t.split("]")[1].strip().startswith("P(") for t in texts), texts


def test_subsumption_resolution_cuts_a_literal_by_resolution():
    # Q(a) | P(a) | R(a) loses Q(a) against ~Q(x) | P(x): the resolvent is a
    # proper subset of the clause.
    premises = [all_(x, Or(left=Not(operand=Q(x)), right=P(x))), Or(left=Q(a), right=Or(left=P(a), right=R(a))),
                Not(operand=P(a)), Not(operand=R(a))]
    config = SolverConfig(prover_subsumption_resolution=True, prover_schedule=False, prover_pick_ratio=(0, 0, 1))
    dag = checked(None, premises, config)
    clauses = {s.step_id: frozenset(map(str, s.clause.literals)) for s in dag.steps}
    assert any(s.rule == "BinaryResolution" and len(s.premises) == 2 and clauses[s.step_id] < clauses[s.premises[0]]
               for s in dag.steps)


@pytest.mark.parametrize("on", [False, True], ids=["off", "on"])
def test_backward_unit_simplification_cuts_kept_clauses(on):
    # ~P(f(a)) | ~Q(b) is kept with ~P(f(a)) selected before the unit Q(b)
    # comes: only a simplification of the kept clause by the later unit
    # reaches ~P(f(a)) without resolving on the selected literal first.
    target, premises = THEOREMS["a kept clause cut by a later unit"]
    config = SolverConfig(prover_backward_unit_simplification=on, prover_schedule=False, prover_pick_ratio=(0, 0, 1))
    dag = checked(target, premises, config)
    rules = {s.step_id: s.rule for s in dag.steps}
    cut_kept = [s for s in dag.steps if s.rule == "UnitSimplification" and rules[s.premises[0]] == "Axiom"
                and len(s.clause.literals) == 1]
    assert bool(cut_kept) == on, dag.to_string()


def test_a_schedule_answers_with_its_second_search():
    # Selecting ~cperson(x) nests Skolem terms until the first search's share
    # of the time is spent; the second search selects otherwise and
    # saturates.
    premises, _ = SATISFIABLE["parent of a person"]
    config = SolverConfig(prover_selection="heaviest_always", prover_schedule=True, prover_timeout_sec=1.0,
                          prover_max_steps=10**9)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=premises)
    assert info.value.reason == ProofNotFoundError.SATURATED
    # The step limit counts the given clauses of every search.
    config = SolverConfig(prover_selection="heaviest_always", prover_schedule=True, prover_timeout_sec=1.0,
                          prover_max_steps=50)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=premises)
    assert info.value.reason == ProofNotFoundError.STEP_LIMIT
    assert info.value.stats["given_clauses"] <= 50


def test_the_ground_check_is_made_only_where_it_decides():
    config = SolverConfig(prover_ground_check=True, prover_max_steps=200)
    # Function-free and unsatisfiable: the ground set refutes, the search
    # finds the proof (checked).
    dag = checked(None, [all_(x, Or(left=P(x), right=Q(x))), Not(operand=P(a)), all_(x, Not(operand=Q(x)))], config)
    assert dag.steps
    # A function symbol: no ground check; a search that selects ~P(x) runs
    # into its limit.
    endless = SolverConfig(prover_ground_check=True, prover_max_steps=200, prover_selection="heaviest_always",
                           prover_schedule=False)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=endless).prove(target=None, premises=[P(a), all_(x, imp(P(x), P(f(x))))])
    assert info.value.reason == ProofNotFoundError.STEP_LIMIT
    # Clauses as input, function-free and satisfiable.
    clause = Clause(frozenset({Literal(eq(a, y)), Literal(eq(b, y))}))
    with pytest.raises(ProofNotFoundError) as info:
        refute_clauses([clause], config=config)
    assert info.value.reason == ProofNotFoundError.SATURATED


def test_the_ground_check_reports_every_statistic_of_its_search():
    # Ground and function-free, so the check's search runs on these very
    # clauses, and b = c, once given, rewrites a kept clause back.
    e = Constant("e")
    clauses = [cl for formula in [eq(a, b), Or(left=eq(c, d), right=eq(c, e)), eq(b, c), Not(operand=eq(a, e))]
               for cl in to_cnf(formula)]

    def saturated(ground_check):
        with pytest.raises(ProofNotFoundError) as info:
            refute_clauses(clauses, config=SolverConfig(prover_ground_check=ground_check), timeout_sec=60)
        assert info.value.reason == ProofNotFoundError.SATURATED
        return info.value.stats

    alone, checked = saturated(False), saturated(True)
    assert alone["rewritten_back"] > 0
    # The call's work is the check's search, and the clauses it stored itself
    # before the check.
    assert checked["kept"] > alone["kept"]
    assert {k: v for k, v in checked.items() if k not in ("kept", "seconds")} == \
        {k: v for k, v in alone.items() if k not in ("kept", "seconds")}


@pytest.mark.parametrize("field, value, error, message", [
    ("prover_selection", "best", ValueError, "prover_selection must be one of none, heaviest"),
    ("prover_selection", 1, TypeError, "prover_selection must be a str"),
    ("prover_kbo_weights", "arity", ValueError, "prover_kbo_weights must be one of one, frequency, got 'arity'"),
    ("prover_kbo_weights", 1, TypeError, "prover_kbo_weights must be a str"),
    ("prover_ordering_checks", 1, TypeError, "prover_ordering_checks must be a bool"),
    ("prover_backward_rewriting", None, TypeError, "prover_backward_rewriting must be a bool"),
    ("prover_ground_check", "yes", TypeError, "prover_ground_check must be a bool"),
    ("prover_schedule", 0, TypeError, "prover_schedule must be a bool"),
    ("prover_select_var_equations", 1, TypeError, "prover_select_var_equations must be a bool"),
    ("prover_goal_symbol_weights", None, TypeError, "prover_goal_symbol_weights must be a bool"),
    ("prover_positive_literal_weights", 0.0, TypeError, "prover_positive_literal_weights must be a bool"),
    ("prover_forward_simplification", 1, TypeError, "prover_forward_simplification must be a bool"),
    ("prover_symmetric_equations", "no", TypeError, "prover_symmetric_equations must be a bool"),
    ("prover_subsumption_resolution", None, TypeError, "prover_subsumption_resolution must be a bool"),
    ("prover_backward_unit_simplification", 1, TypeError, "prover_backward_unit_simplification must be a bool"),
    ("prover_select_avoid_positive", 0, TypeError, "prover_select_avoid_positive must be a bool"),
    ("prover_saturation_search", None, TypeError, "prover_saturation_search must be a bool"),
    ("prover_pick_ratio", (1, 2), TypeError, "prover_pick_ratio must be a tuple of three"),
    ("prover_pick_ratio", [1, 2, 3], TypeError, "prover_pick_ratio must be a tuple of three"),
    ("prover_pick_ratio", (0, 0, 0), ValueError, "not all 0"),
    ("prover_pick_ratio", (-1, 2, 3), ValueError, "prover_pick_ratio"),
    ("prover_pick_ratio", (2**70, 2, 3), ValueError, "prover_pick_ratio"),
    ("prover_pick_ratio", (True, 2, 3), TypeError, "prover_pick_ratio"),
    ("prover_axiom_selection", 1, TypeError, "prover_axiom_selection must be a bool"),
    ("prover_axiom_tolerance", "2", TypeError, "prover_axiom_tolerance must be a number"),
    ("prover_axiom_tolerance", 0.5, ValueError, "prover_axiom_tolerance must be a finite number of at least 1"),
    ("prover_axiom_tolerance", float("inf"), ValueError, "prover_axiom_tolerance"),
    ("prover_axiom_tolerance", float("nan"), ValueError, "prover_axiom_tolerance"),
    ("prover_axiom_depth", 1.5, TypeError, "prover_axiom_depth must be an integer"),
    ("prover_axiom_depth", -1, ValueError, "prover_axiom_depth must not be negative"),
    ("prover_axiom_share", 0, ValueError, "prover_axiom_share must be a number between 0 and 1"),
    ("prover_axiom_share", 1, ValueError, "prover_axiom_share"),
    ("prover_axiom_share", float("nan"), ValueError, "prover_axiom_share"),
    ("prover_axiom_share", None, TypeError, "prover_axiom_share must be a number"),
    ("prover_axiom_pick_ratio", [8, 1, 1], TypeError, "prover_axiom_pick_ratio must be a tuple of three"),
    ("prover_axiom_pick_ratio", (0, 0, 0), ValueError, "prover_axiom_pick_ratio .*not all 0"),
    ("prover_axiom_pick_ratio", (1001, 1, 1), ValueError, "prover_axiom_pick_ratio"),
    ("prover_axiom_var_equations", 1, TypeError, "prover_axiom_var_equations must be a bool"),
])
def test_bad_search_options_name_their_field(field, value, error, message):
    with pytest.raises(error, match=message):
        SolverConfig(**{field: value})


def test_options_changed_after_the_record_is_made_are_checked_by_the_call():
    config = SolverConfig()
    config.prover_selection = "bogus"
    with pytest.raises(ValueError, match="prover_selection"):
        TheoremProver(config=config).prove(target=P(a), premises=[P(a)])
    with pytest.raises(ValueError, match="prover_selection"):
        refute_clauses([], config=config)


def test_a_str_subclass_names_an_option():
    class Name(str):
        def __eq__(self, other):
            raise RuntimeError("compared")

        __hash__ = str.__hash__

    config = SolverConfig(prover_selection=Name("none"))
    assert TheoremProver(config=config).prove(target=P(a), premises=[P(a)]).steps


# ---- relevance selection ----------------------------------------------------------------------

goal_p, r1, r2, r3 = predicate("goal_p"), predicate("r1"), predicate("r2"), predicate("r3")


def noise(constant, count=40):
    """Premises unrelated to goal_p: facts n_i(constant) and n_i -> n_(i+1),
    each as light as the relevant ones and placed before them, so a search
    with every premise gives them its first steps."""
    ns = [predicate(f"n{i}") for i in range(count + 1)]
    return [ns[i](constant) for i in range(count)] + [all_(x, imp(ns[i](x), ns[i + 1](x))) for i in range(count)]


def selecting(on, **more):
    return SolverConfig(prover_axiom_selection=on, prover_timeout_sec=60, **more)


# How the search on the relevant premises picks its given clauses: near the
# goal (the default), by age alone, by weight alone with variable equations
# not selected first.
NEAR_GOAL = {
    "near the goal": {},
    "by age": dict(prover_axiom_pick_ratio=(0, 0, 1)),
    "by weight, no variable equations first": dict(prover_axiom_pick_ratio=(0, 1, 0),
                                                   prover_axiom_var_equations=False),
}


@pytest.mark.parametrize("picks", sorted(NEAR_GOAL))
def test_a_proof_among_the_relevant_premises_comes_within_few_steps(picks):
    premises = noise(b) + [all_(x, imp(r1(x), goal_p(x))), r1(a)]
    dag = checked(goal_p(a), premises, selecting(True, prover_max_steps=20, **NEAR_GOAL[picks]))
    used = {str(s.clause) for s in dag.steps if s.rule == "Axiom"}
    assert not any("n" in text.split("(")[0] for text in used), used
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=selecting(False, prover_max_steps=20)).prove(target=goal_p(a), premises=premises)
    assert info.value.reason == ProofNotFoundError.STEP_LIMIT


@pytest.mark.parametrize("var_equations", [True, False])
def test_the_search_near_the_goal_solves_its_variable_equations(var_equations):
    # The negated goal is ~(y = f(a)) | ~goal_p(y): its equality resolution
    # (with x = x) gives ~goal_p(f(a)), which the one relevant premise cuts.
    premises = noise(b) + [goal_p(f(a))]
    target = ex(y, And(left=eq(y, f(a)), right=goal_p(y)))
    dag = checked(target, premises, selecting(True, prover_max_steps=20, prover_axiom_var_equations=var_equations))
    reflexivity = {s.step_id for s in dag.steps if s.rule == "Axiom" and len(s.clause.literals) == 1
                   and isinstance(next(iter(s.clause.literals)).atom, Equality)}
    assert any(s.rule == "BinaryResolution" and reflexivity & set(s.premises) for s in dag.steps)


def test_a_premise_that_uses_a_name_comes_with_the_premise_that_made_it():
    # One subformula node under two equivalences: the clause form names it
    # once, in the first premise (whose symbols are all unrelated to the
    # goal), and the second premise holds only the name. Selected alone, the
    # second premise would leave the name undefined.
    ks, ms = [predicate(f"k{i}") for i in range(6)], [predicate(f"m{i}") for i in range(6)]
    shared = ks[0](x)
    for k, m in zip(ks, ms):
        conj = And(left=k(x), right=m(x))
        shared = conj if shared is ks[0](x) else Or(left=shared, right=conj)
    premises = noise(b) + [all_(x, Iff(left=R(x, b), right=shared)), all_(x, Iff(left=goal_p(x), right=shared)),
                           ks[3](a), ms[3](a)]
    # k3(a) and m3(a) come in the second round, triggered by `a`.
    config = selecting(True, prover_max_steps=100, prover_axiom_tolerance=1.5, prover_axiom_depth=2)
    dag = checked(goal_p(a), premises, config)
    assert any(s.rule == "Definition" for s in dag.steps)
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=selecting(False, prover_max_steps=100)).prove(target=goal_p(a), premises=premises)
    assert info.value.reason == ProofNotFoundError.STEP_LIMIT


@pytest.mark.parametrize("depth", [1, 0])
def test_a_selection_that_saturates_is_no_answer(depth):
    # `a` is in every noise premise, too common to trigger anything; with
    # one round only goal_p's premise is taken, which saturates with the
    # goal; the search with every premise proves.
    premises = noise(a) + [all_(x, imp(r1(x), goal_p(x))), all_(x, imp(r2(x), r1(x))),
                           all_(x, imp(r3(x), r2(x))), r3(a)]
    config = selecting(True, prover_max_steps=10**6, prover_axiom_depth=depth)
    assert checked(goal_p(a), premises, config).steps
    # Without a goal, and satisfiable: the searches with every premise answer.
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=None, premises=premises)
    assert info.value.reason == ProofNotFoundError.SATURATED
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=config).prove(target=goal_p(b), premises=premises)
    assert info.value.reason == ProofNotFoundError.SATURATED


def test_clauses_as_input_are_premises_of_their_own():
    def clauses(formulas):
        return [Clause(frozenset(lits)) for lits in formulas]

    ns = [predicate(f"n{i}") for i in range(41)]
    axioms = clauses([[Literal(ns[i](b))] for i in range(40)] +
                     [[Literal(ns[i](x), False), Literal(ns[i + 1](x))] for i in range(40)] +
                     [[Literal(r1(x), False), Literal(goal_p(x))], [Literal(r1(a))]])
    negated_goal = clauses([[Literal(goal_p(a), False)]])
    config = selecting(True)
    dag = refute_clauses(axioms, negated_goal, max_steps=20, config=config)
    check_proof(dag, axioms=axioms, negated_goal=negated_goal)
    with pytest.raises(ProofNotFoundError) as info:
        refute_clauses(axioms, negated_goal, max_steps=20, config=selecting(False))
    assert info.value.reason == ProofNotFoundError.STEP_LIMIT
