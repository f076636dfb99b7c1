"""The first-order engine as callers see it: `TheoremProver.prove` on
formulas, its failures and limits, the settings record and the proof record."""

import itertools
import math
import os
import re
import subprocess
import sys
import textwrap

import pytest

from _proof_checker import check_proof
from conftest import REPO, a, all_, b, c, child_env, eq, ex, f, function, g, imp, neg, predicate, run_capped, run_until_interrupted, x, y, z
from orvanta.config import SolverConfig
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.core.ast import And, Constant, Exists, Forall, Iff, Not, Or, Variable
from orvanta.core.signature import Signature
import orvanta.prover.clausifier as clausifier
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses
import orvanta.prover.proof as proof_module
from orvanta.prover.proof import ProofDAG, ProofStep

# Tests that start from formulas need the clausifier's pipeline.
needs_cnf = pytest.mark.skipif(not hasattr(clausifier, "to_cnf"), reason="clausifier pipeline not built")

P, Q, R, D = predicate("P"), predicate("Q"), predicate("R"), predicate("D")


def checked_proof(target, premises, signature=None, **kwargs):
    """Proves, then re-checks every step against the formulas through the
    proof's records."""
    signature = Signature() if signature is None else signature
    dag = TheoremProver(signature=signature).prove(target=target, premises=premises, **kwargs)
    check_proof(dag, premises=premises, target=target)
    return dag


THEOREMS = {
    "modus ponens": (Q(a), [P(a), imp(P(a), Q(a))]),
    "syllogism": (Q(a), [all_(x, imp(P(x), Q(x))), P(a)]),
    "existential": (ex(x, Q(x)), [all_(x, imp(P(x), Q(x))), ex(x, P(x))]),
    "drinker": (ex(x, imp(D(x), all_(y, D(y)))), []),
    "quantifier swap": (all_(y, ex(x, R(x, y))), [ex(x, all_(y, R(x, y)))]),
    "equality substitution": (P(b), [eq(a, b), P(a)]),
    "function congruence": (eq(f(b), f(a)), [eq(a, b)]),
    "explosion by falsum": (Q(a), [P(a), imp(P(a), FALSUM)]),
    "verum": (VERUM, []),
    "not falsum": (Not(operand=FALSUM), []),
    "contradictory premises, no target": (None, [P(a), Not(operand=P(a))]),
    "equivalence": (Iff(left=And(left=P(a), right=Q(a)), right=And(left=Q(a), right=P(a))), []),
    "pelletier 18": (ex(y, all_(x, imp(P(y), P(x)))), []),
    "transitive closure": (
        R(a, c),
        [all_(x, all_(y, all_(z, imp(And(left=R(x, y), right=R(y, z)), R(x, z))))), R(a, b), R(b, c)],
    ),
}


@needs_cnf
@pytest.mark.parametrize("name", sorted(THEOREMS))
def test_theorems_are_proved_with_checked_proofs(name):
    target, premises = THEOREMS[name]
    dag = checked_proof(target, premises)
    assert isinstance(dag, ProofDAG)
    assert dag.steps[-1].clause == Clause()
    assert {s.rule for s in dag.steps} <= {"Axiom", "NegatedGoal", *proof_module.INFERENCE_RULES,
                                           *proof_module.SIMPLIFICATION_RULES}


NON_THEOREMS = {
    "other constant": (P(b), [P(a)]),
    "converse": (P(a), [all_(x, imp(P(x), Q(x))), Q(a)]),
    "quantifier swap back": (ex(x, all_(y, R(x, y))), [all_(y, ex(x, R(x, y)))]),
    "falsum unprovable": (FALSUM, [P(a)]),
    "disjunction": (P(a), [Or(left=P(a), right=Q(a))]),
    "distinct constants": (eq(a, b), [P(a), Not(operand=P(c))]),
}


@needs_cnf
@pytest.mark.parametrize("name", sorted(NON_THEOREMS))
def test_non_consequences_are_reported_saturated(name):
    target, premises = NON_THEOREMS[name]
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver().prove(target=target, premises=premises)
    assert info.value.reason == ProofNotFoundError.SATURATED
    assert not info.value.is_limit
    assert isinstance(info.value, Exception)
    assert info.value.stats["given_clauses"] >= 1


def clause(*literals):
    return Clause(frozenset(literals))


PROP = predicate("P")()

# Unsatisfiable sets with a clause whose negative literals become one under a
# substitution (~Q(x) | ~Q(y) under x -> y). Such a clause must not delete a
# clause it maps into with both literals on one (P | ~Q(y)): the calculus has
# no factoring of negative literals, so the merged clause is never derived.
MERGING_NEGATIVES = {
    "two literals": [clause(neg(Q(x)), neg(Q(y))), clause(Literal(PROP), Literal(Q(a))),
                     clause(neg(PROP), Literal(Q(a)))],
    **{
        f"three literals, Q({name})": [
            clause(neg(PROP), neg(Q(y)), neg(Q(z))), clause(neg(Q(a)), neg(Q(y))),
            clause(neg(PROP), Literal(Q(t))), clause(Literal(PROP), Literal(Q(x))),
        ]
        for name, t in (("a", a), ("b", b), ("f(a)", f(a)), ("f(f(a))", f(f(a))))
    },
}


@pytest.mark.parametrize("name", sorted(MERGING_NEGATIVES))
def test_sets_with_merging_negative_literals_are_refuted_in_any_order(name):
    clauses = MERGING_NEGATIVES[name]
    for order in itertools.permutations(clauses):
        for split in (0, len(order) - 1):
            dag = refute_clauses(order[:split], order[split:])
            check_proof(dag, order[:split], order[split:])


@needs_cnf
@pytest.mark.parametrize("t", [None, a, b, f(a), f(f(a))], ids=["two literals", "a", "b", "f(a)", "f(f(a))"])
def test_goals_with_two_instances_of_one_atom_are_proved(t):
    if t is None:
        target = ex(x, ex(y, And(left=Q(x), right=Q(y))))
        premises = [Or(left=PROP, right=Q(a)), imp(PROP, Q(a))]
    else:
        # The formulas of the three-literal sets above.
        target = Or(left=ex(y, ex(z, And(left=PROP, right=And(left=Q(y), right=Q(z))))),
                    right=ex(y, And(left=Q(a), right=Q(y))))
        premises = [all_(x, Or(left=PROP, right=Q(x))), imp(PROP, Q(t))]
    checked_proof(target, premises)


# P(a) and P(x) -> P(f(x)) never saturate and never prove Q(a).
# R(x, f(x)) and transitivity: R(x, f(f(x))), R(x, f(f(f(x)))), ... under
# every selection (no positive literal of transitivity dominates).
ENDLESS = (Q(a), [all_(x, R(x, f(x))),
                  all_(x, all_(y, all_(z, imp(And(left=R(x, y), right=R(y, z)), R(x, z)))))])
ENDLESS_CLAUSES = (
    [Clause(frozenset({Literal(R(x, f(x)))})),
     Clause(frozenset({Literal(R(x, y), False), Literal(R(y, z), False), Literal(R(x, z))}))],
    [Clause(frozenset({Literal(Q(a), False)}))],
)


class ClauseProver(TheoremProver):
    """The engine on ENDLESS_CLAUSES, whatever the formulas: the limits are
    the engine's, not the clausifier's."""

    def prove(self, target=None, premises=None, max_steps=None, timeout_sec=None):
        cfg = self.config
        return refute_clauses(*ENDLESS_CLAUSES,
                              max_steps=cfg.prover_max_steps if max_steps is None else max_steps,
                              timeout_sec=cfg.prover_timeout_sec if timeout_sec is None else timeout_sec,
                              memory_mb=cfg.prover_memory_mb)


@pytest.mark.parametrize(
    "config, kwargs, reason",
    [
        (SolverConfig(), {"max_steps": 5}, "step_limit"),
        (SolverConfig(prover_max_steps=3), {}, "step_limit"),
        (SolverConfig(), {"max_steps": 0}, "step_limit"),
        (SolverConfig(prover_timeout_sec=0.3, prover_max_steps=10**12), {}, "time_limit"),
        (SolverConfig(), {"max_steps": 10**12, "timeout_sec": 0.3}, "time_limit"),
        (SolverConfig(), {"max_steps": 10**12, "timeout_sec": 0}, "time_limit"),
        (SolverConfig(prover_memory_mb=1, prover_max_steps=10**12, prover_timeout_sec=60), {}, "memory_limit"),
    ],
)
def test_limits_end_the_search_with_their_reason(config, kwargs, reason):
    prover = (TheoremProver if hasattr(clausifier, "to_cnf") else ClauseProver)(config=config)
    with pytest.raises(ProofNotFoundError) as info:
        prover.prove(target=ENDLESS[0], premises=ENDLESS[1], **kwargs)
    assert info.value.reason == reason
    assert info.value.is_limit
    if reason == "step_limit":
        assert info.value.stats["given_clauses"] == kwargs.get("max_steps", config.prover_max_steps)


@needs_cnf
def test_a_proof_within_the_limits_wins_over_them():
    # The proof needs a few given clauses; a limit far above that is no obstacle.
    dag = TheoremProver(config=SolverConfig(prover_max_steps=50, prover_timeout_sec=5)).prove(
        target=R(a, f(f(a))), premises=ENDLESS[1])
    assert dag.conclusion == Clause()


@pytest.mark.parametrize(
    "kwargs, error",
    [
        ({"max_steps": "10"}, TypeError),
        ({"max_steps": 1.5}, TypeError),
        ({"timeout_sec": "1"}, TypeError),
        ({"timeout_sec": math.nan}, ValueError),
    ],
)
def test_bad_limits_are_refused(kwargs, error):
    with pytest.raises(error):
        refute_clauses(*ENDLESS_CLAUSES, **kwargs)


@needs_cnf
def test_skolem_symbols_go_to_the_signature():
    sig = Signature()
    TheoremProver(signature=sig).prove(target=ex(x, Q(x)), premises=[ex(x, And(left=P(x), right=Q(x)))])
    assert any(name.startswith("sk_c") for name in sig.constants)


@needs_cnf
def test_clausifier_errors_pass_through():
    # A constant where a formula belongs: the clausifier's own error.
    with pytest.raises(ValueError) as info:
        TheoremProver().prove(target=a, premises=[])
    assert not isinstance(info.value, ProofNotFoundError)
    assert str(info.value) == "Unsupported formula node: <class 'orvanta.core.ast.Constant'>"


def test_engine_input_must_be_clauses():
    with pytest.raises(AttributeError):
        refute_clauses([object()])
    with pytest.raises(TypeError):
        refute_clauses(5)


def test_clause_like_input_passes_on_the_errors_of_its_signs():
    class Sign:
        def __bool__(self):
            raise ZeroDivisionError("no truth value")

    class Lit:
        atom = P(a)
        positive = Sign()

    class Cl:
        literals = [Lit()]

    with pytest.raises(ZeroDivisionError, match="no truth value"):
        refute_clauses([Cl()])


def test_deep_terms_do_not_overflow_the_stack():
    t = a
    for _ in range(100_000):
        t = f(t)
    dag = refute_clauses([Clause(frozenset({Literal(P(t))}))], [Clause(frozenset({Literal(P(x), False)}))])
    assert dag.conclusion == Clause()


def test_proof_record_renderings():
    axioms = [Clause(frozenset({Literal(P(x), False), Literal(Q(x))})), Clause(frozenset({Literal(P(a))}))]
    goal = [Clause(frozenset({Literal(Q(a), False)}))]
    dag = refute_clauses(axioms, goal)
    check_proof(dag, axioms, goal)
    text = dag.to_string().splitlines()
    assert text[0] == f"=== First-Order Refutation ({len(dag.steps)} steps) ==="
    assert text[1:4] == ["[0] ~P(v0) | Q(v0)  (Axiom)", "[1] P(a)  (Axiom)", "[2] ~Q(a)  (NegatedGoal)"]
    assert text[-1].startswith(f"[{len(dag.steps) - 1}] □  (")
    d = dag.to_dict()
    assert list(d) == ["num_steps", "steps", "stats"]
    assert d["num_steps"] == len(dag) == len(d["steps"])
    assert [s["clause"] for s in d["steps"][:3]] == ["~P(v0) | Q(v0)", "P(a)", "~Q(a)"]
    assert d["steps"][-1]["clause"] == "□"
    assert all(set(s) == {"id", "clause", "rule", "premises"} for s in d["steps"])
    assert str(dag) == dag.to_string()


class ClauseLike:
    """A clause of the caller's own making: anything with literals."""

    def __init__(self, *literals):
        self.literals = literals


# Clauses and the text of their step: literals through the formula printer.
STEP_TEXTS = [
    (clause(Literal(eq(f(x), a), False), Literal(R(a, y))), "[3] R(a, v1) | ~f(v0) = a  (BinaryResolution 0, 1)"),
    (clause(Literal(FALSUM), neg(VERUM)), "[3] _bot | ~_top  (BinaryResolution 0, 1)"),
    (Clause(), "[3] □  (BinaryResolution 0, 1)"),
    (ClauseLike(neg(Q(g(a, b))), Literal(P(c))), "[3] ~Q(g(a, b)) | P(c)  (BinaryResolution 0, 1)"),
]


@pytest.mark.parametrize("cl, text", STEP_TEXTS, ids=["equation", "truth constants", "empty", "clause-like"])
def test_steps_show_their_clause_in_infix_notation(cl, text):
    step = ProofStep(step_id=3, clause=cl, rule="BinaryResolution", premises=(0, 1))
    assert step.to_string() == text
    assert step.to_dict()["clause"] == text.split("  (")[0].split("] ", 1)[1]


def test_a_step_without_a_clause_is_refused_by_its_text():
    with pytest.raises(AttributeError):
        ProofStep(step_id=0, clause=object(), rule="Axiom").to_string()


def test_equality_factoring_cites_a_documented_transitivity_axiom():
    # Equality factoring on a = y | x = a is recorded as a resolution with
    # ~(x = y) | ~(y = z) | z = x and a factoring: the checker accepts the
    # axioms orvanta.prover.proof documents and nothing else.
    from _proof_checker import is_variant, read_clause, theory_axioms

    R = predicate("R")
    goal = [clause(Literal(eq(a, y)), Literal(eq(x, a))), clause(Literal(Q(y)), Literal(R(z, g(a, a)))),
            clause(neg(Q(a))), clause(neg(eq(f(f(a)), a)), neg(R(f(a), a)), Literal(Q(f(z))))]
    dag = refute_clauses([], goal)
    check_proof(dag, [], goal)
    inputs = [read_clause(cl) for cl in goal]
    transitivity = theory_axioms()[1]
    cited = [s for s in dag.steps if s.rule == "Axiom" and not any(is_variant(read_clause(s.clause), c) for c in inputs)]
    assert any(transitivity(read_clause(s.clause)) for s in cited)
    assert "~(x = y) | ~(y = z) | x = z" in proof_module.__doc__


def test_settings_record():
    assert SolverConfig() == SolverConfig(prover_max_steps=1000, prover_timeout_sec=10.0, prover_memory_mb=1024)
    cfg = SolverConfig(prover_max_steps=7, prover_timeout_sec=0.5)
    assert (cfg.prover_max_steps, cfg.prover_timeout_sec) == (7, 0.5)


BAD_SETTINGS = [
    ("prover_memory_mb", None, TypeError, "prover_memory_mb must be a number, got NoneType"),
    ("prover_memory_mb", "1", TypeError, "prover_memory_mb must be a number, got str"),
    ("prover_max_steps", None, TypeError, "prover_max_steps must be an integer, got NoneType"),
    ("prover_max_steps", 2.5, TypeError, "prover_max_steps must be an integer, got float"),
    ("prover_timeout_sec", None, TypeError, "prover_timeout_sec must be a number, got NoneType"),
    ("prover_timeout_sec", math.nan, ValueError, "prover_timeout_sec must not be NaN"),
]


@pytest.mark.parametrize("field, value, error, message", BAD_SETTINGS)
def test_bad_settings_name_their_keyword(field, value, error, message):
    with pytest.raises(error) as info:
        SolverConfig(**{field: value})
    assert str(info.value) == message
    # Changed after the record was made: the engine names it the same way.
    cfg = SolverConfig()
    setattr(cfg, field, value)
    with pytest.raises(error) as info:
        TheoremProver(config=cfg).prove(target=P(a), premises=[P(a)])
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, message",
    [({"max_steps": None}, None), ({"max_steps": "5"}, "max_steps must be an integer, got str"),
     ({"timeout_sec": "1"}, "timeout_sec must be a number, got str")],
)
def test_limits_given_to_prove_name_their_keyword(kwargs, message):
    # None stands for the setting; anything else is checked under its own name.
    if message is None:
        assert TheoremProver().prove(target=P(a), premises=[P(a)], **kwargs).conclusion == Clause()
        return
    with pytest.raises(TypeError) as info:
        TheoremProver().prove(target=P(a), premises=[P(a)], **kwargs)
    assert str(info.value) == message


class Name(str):
    """A name that is a text of a subclass."""


class AlwaysEqual(str):
    """A name equal to every value, hashed as the text it holds."""

    def __eq__(self, other):
        return True

    __hash__ = str.__hash__


class Resetting(Signature):
    """A signature whose registrations reset the Skolem counters."""

    def __init__(self):
        super().__init__()
        self.names = []

    def register_constant(self, name, sort):
        self.names.append(name)
        clausifier.reset_skolem_counters()
        super().register_constant(name, sort)

    def register_function(self, name, arity, arg_sorts, sort):
        self.names.append(name)
        clausifier.reset_skolem_counters()
        super().register_function(name, arity, arg_sorts, sort)


class Raising(Signature):
    """A signature whose registrations raise after registering something else."""

    def register_constant(self, name, sort):
        super().register_constant(name + "_odd", sort)
        raise RuntimeError("refused")

    register_function = None  # not callable: every registration of a function fails


def sk(name):
    return Constant(name=name)


Z = predicate("Z")()
sk_f0 = function("sk_f0")
D0, D1 = predicate("def0"), predicate("def1")
WIDE6 = [predicate(n) for n in "ABCDEFGHIJKL"]
NAMED_SIDES = all_(x, Or(left=And(left=And(left=WIDE6[0](x), right=WIDE6[1](x)), right=And(left=WIDE6[2](x), right=And(left=WIDE6[3](x), right=And(left=WIDE6[4](x), right=WIDE6[5](x))))),
                         right=And(left=And(left=WIDE6[6](x), right=WIDE6[7](x)), right=And(left=WIDE6[8](x), right=And(left=WIDE6[9](x), right=And(left=WIDE6[10](x), right=WIDE6[11](x)))))))

# Satisfiable problems (counters reset first, signature) that a Skolem symbol
# or a name merged with an input symbol, or with another Skolem symbol,
# would "prove".
SATISFIABLE_BY_IDENTITY = {
    "constant sk_c0 of the input": ([ex(x, P(x)), Not(operand=P(sk("sk_c0")))], Q(a), None),
    "constant named by a text subclass": ([ex(x, Not(operand=Q(x))), Q(sk(Name("sk_c0")))], Z, None),
    "constant named by an always-equal text": ([ex(x, Not(operand=Q(x))), Q(sk(AlwaysEqual("sk_c0")))], Z, None),
    "constants of the goal": ([R(sk("sk_c0"), sk("sk_c1"))], all_(x, all_(y, R(x, y))), None),
    "function sk_f0 of the input": ([all_(x, ex(y, R(x, y))), Not(operand=R(a, sk_f0(a)))], Q(a), None),
    "registration resets the counters": ([ex(x, P(x)), ex(y, Not(operand=P(y)))], Z, Resetting),
    "registration raises": ([ex(x, P(x)), ex(y, Not(operand=P(y)))], Z, Raising),
    "names named like the input's def0 of both arities": (
        [NAMED_SIDES, all_(x, Not(operand=D0(x))), Not(operand=D0()), Not(operand=WIDE6[6](a))], Z, None),
}


@needs_cnf
@pytest.mark.parametrize("name", sorted(SATISFIABLE_BY_IDENTITY))
def test_skolem_symbols_and_names_are_symbols_of_their_own(name):
    premises, target, signature = SATISFIABLE_BY_IDENTITY[name]
    clausifier.reset_skolem_counters()
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(signature=signature() if signature else None).prove(target=target, premises=premises)
    assert info.value.reason == "saturated"


def skolem_texts(dag):
    """The texts of the constants and functions the proof's steps show that
    no input symbol has."""
    from _proof_checker import read_clause

    out = set()

    def term(t):
        if t[0] in "cf" and t[1].startswith("sk_"):
            out.add((t[0], t[1]))
        for arg in (t[3] if t[0] == "f" else t[1] if t[0] == "=" else t[2] if t[0] == "p" else ()):
            term(arg)

    for step in dag.steps:
        for _, atom in read_clause(step.clause):
            term(atom)
    return out


@needs_cnf
def test_skolem_symbols_are_shown_by_names_no_input_symbol_and_no_other_skolem_symbol_has():
    # Registrations that reset the counters make two Skolem constants the
    # clausifier names sk_c0: they are told apart, shown and registered as
    # sk_c0 and sk_c0_2 (sk_c0_1, a text of the input, is skipped).
    sig = Resetting()
    clausifier.reset_skolem_counters()
    target = ex(x, ex(y, And(left=P(x), right=Not(operand=Q(y)))))
    dag = checked_proof(target, [ex(x, P(x)), ex(y, Not(operand=Q(y))), R(sk("sk_c0_1"))], signature=sig)
    assert sig.names == ["sk_c0", "sk_c0_2"]
    assert skolem_texts(dag) == {("c", "sk_c0"), ("c", "sk_c0_2")}
    # In the ordinary case the names are the clausifier's.
    sig = Signature()
    clausifier.reset_skolem_counters()
    dag = checked_proof(ex(x, ex(y, R(x, y))), [ex(x, P(x)), all_(x, imp(P(x), ex(y, R(x, y))))], signature=sig)
    assert list(sig.constants) == ["sk_c0"] and list(sig.functions) == ["sk_f0"]
    assert skolem_texts(dag) == {("c", "sk_c0"), ("f", "sk_f0")}


@needs_cnf
def test_skolem_symbols_registered_by_an_earlier_call_are_input_symbols_of_the_next():
    # The first call's Skolem constant, registered in the signature and used
    # as an input symbol by a second call (counters reset again), is not the
    # second call's Skolem constant: that one is sk_c0_1.
    sig = Signature()
    clausifier.reset_skolem_counters()
    first = checked_proof(ex(x, Q(x)), [ex(x, And(left=P(x), right=Q(x)))], signature=sig)
    ((kind, text),) = skolem_texts(first)
    assert (kind, text) == ("c", "sk_c0") and list(sig.constants) == ["sk_c0"]
    clausifier.reset_skolem_counters()
    with pytest.raises(ProofNotFoundError):
        TheoremProver(signature=sig).prove(target=Q(a), premises=[ex(x, P(x)), Not(operand=P(sk(text)))])
    assert list(sig.constants) == ["sk_c0", "sk_c0_1"]
    # A theorem about both: the proof shows them apart and checks.
    clausifier.reset_skolem_counters()
    dag = checked_proof(Q(sk(text)), [ex(x, P(x)), all_(x, imp(P(x), Q(sk(text))))], signature=sig)
    assert skolem_texts(dag) == {("c", "sk_c0"), ("c", "sk_c0_1")}


@needs_cnf
def test_names_avoid_the_texts_of_input_symbols_of_every_arity():
    premises = [NAMED_SIDES, all_(x, imp(D0(x), D1(x, x))), imp(D0(), D1()), Not(operand=WIDE6[6](a)),
                Not(operand=WIDE6[0](a))]
    dag = checked_proof(None, premises)
    names = [d.name.pred for d in dag.definitions if d.name is not None]
    assert names and "def0" not in names and "def1" not in names


@needs_cnf
def test_translation_prover_uses_the_engine():
    from orvanta.constructive.resolution import prove_translation_resolution

    A, B = predicate("A")(), predicate("B")()
    proved = prove_translation_resolution(imp(And(left=A, right=B), And(left=B, right=A)))
    assert proved is not None and len(proved.proof_dag.steps) > 0
    # Excluded middle is no intuitionistic theorem: the engine saturates.
    assert prove_translation_resolution(Or(left=A, right=Not(operand=A)), timeout_sec=5) is None


def _run(code, env=None):
    full = child_env(**(env or {}))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=full, cwd=REPO / "tests", timeout=120)


def test_results_do_not_depend_on_the_hash_seed():
    code = """
        from test_proofs import PROBLEMS
        from orvanta.prover.engine import refute_clauses
        for name in sorted(PROBLEMS):
            print(refute_clauses(*PROBLEMS[name]).to_string())
    """
    outs = {_run(code, {"PYTHONHASHSEED": seed}).stdout for seed in ("0", "1", "12345")}
    assert len(outs) == 1 and "Refutation" in outs.pop()


# ---- limits on inputs that are costly inside one inference ----------------------------------


def wide_clauses(n):
    """P(x0) | ... | P(x(n-1)) and ~P(f(x0)) | ... | ~P(f(x(n-1))): every
    inference between them makes a clause of about 2n literals."""
    xs = [Variable(i) for i in range(n)]
    return [clause(*(Literal(P(v)) for v in xs)), clause(*(neg(P(f(v))) for v in xs))]


def shared_term(levels, leaf):
    """t(i+1) = g(t(i), t(i)): `levels` + 1 distinct nodes, 2^(levels+1) - 1
    positions."""
    t = leaf
    for _ in range(levels):
        t = g(t, t)
    return t


def shared_term_with_equation():
    """The shared term on both sides of paramodulation: an equation over it
    and an atom holding it."""
    t = shared_term(60, a)
    return [clause(Literal(eq(t, b))), clause(Literal(P(t))), clause(neg(eq(f(x), x)))]


def run_child(code, timeout=300):
    """Runs `code` in a child interpreter (address space capped unless
    sanitized); returns its stdout, failing with its stderr."""
    prelude = """
        import os, resource
        if os.environ.get("ORVANTA_SANITIZED") != "1":
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            cap = 6 << 30 if hard == resource.RLIM_INFINITY else min(6 << 30, hard)
            resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    """
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(prelude) + textwrap.dedent(code)],
                          capture_output=True, text=True, env=child_env(), cwd=REPO / "tests", timeout=timeout)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout, proc.stderr


@pytest.mark.parametrize(
    "build, memory_mb",
    [("wide_clauses(10_000)", 1024), ("wide_clauses(20_000)", 1024), ("wide_clauses(50_000)", 1024),
     ("shared_term_with_equation()", 100)],
)
def test_a_one_second_limit_holds_inside_costly_inferences(build, memory_mb):
    out, err = run_child(f"""
        import time
        from test_engine import *
        clauses = {build}
        start = time.monotonic()
        try:
            refute_clauses(clauses, max_steps=10**12, timeout_sec=1, memory_mb={memory_mb})
            print("proved")
        except ProofNotFoundError as e:
            print(e.reason, time.monotonic() - start)
    """)
    reason, seconds = out.split()
    assert reason in ("time_limit", "memory_limit"), err
    # Far below what an unchecked inference takes; only tells a stop from a run to the end.
    assert float(seconds) < 30, err


def shared_conjunction(n):
    """p0 & p0 & ... (2**n times), built with sharing: its clause form has
    2**n literals (2 million clauses at n = 21; some seconds to build)."""
    f = predicate("p0")()
    for _ in range(n):
        f = And(left=f, right=f)
    return f


@pytest.mark.parametrize("memory_mb, reason", [(10**6, "time_limit"), (100, "memory_limit")])
def test_the_limits_hold_while_the_input_is_clausified(memory_mb, reason):
    # No given clause yet: the limit ended the call inside the clause form
    # (whose clock used to start only with the search). The memory limit of
    # 10**6 MB is capped by the child's address space (6 GB, of which a
    # result may take half), which the clause form of n = 21 fits in.
    out, err = run_child(f"""
        from test_engine import *
        try:
            TheoremProver(config=SolverConfig(prover_memory_mb={memory_mb})).prove(
                premises=[shared_conjunction(21)], max_steps=10**12, timeout_sec=1)
            print("proved")
        except ProofNotFoundError as e:
            print(e.reason, e.stats["given_clauses"])
    """)
    assert out.split() == [reason, "0"], err


def existential_iff_chain(n):
    """o0 <-> o1 <-> ... <-> o(n-1) nested to the left, the operands the
    atoms p0 ... p49 in turn and every fifth one `exists x. P(x)` (a node of
    its own each)."""
    props = [predicate(f"p{i}")() for i in range(50)]
    operand = lambda i: ex(x, P(x)) if i % 5 == 4 else props[i % 50]
    out = operand(0)
    for i in range(1, n):
        out = Iff(left=out, right=operand(i))
    return out


@pytest.mark.parametrize("memory_mb", [10, 40])
def test_the_clause_form_holds_its_work_space_within_the_memory_limit(memory_mb):
    # The tables and stacks of the clause form's walks were outside the
    # limit: at 300,000 operands the call grew the process by 325 MB under
    # either limit (by 1.3 GB at 10**6 operands; at 2 * 10**6 under `ulimit
    # -v 3000000` it raised MemoryError('std::bad_alloc')).
    out, err = run_capped(f"""
        import resource
        from test_engine import *
        formula = existential_iff_chain(300_000)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            TheoremProver(config=SolverConfig(prover_memory_mb={memory_mb})).prove(
                premises=[formula], timeout_sec=600)
            print("proved")
        except ProofNotFoundError as e:
            print(e.reason)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10)
    """)
    reason, grown_mb = out.split()
    assert reason == "memory_limit", err
    assert int(grown_mb) <= memory_mb, err


def test_shared_subterms_stay_shared_through_the_search_and_the_proof():
    # 61 distinct nodes, 2^62 - 1 positions: every walk that unfolds the
    # term runs out of time or memory.
    t = shared_term(60, a)
    axioms = [clause(Literal(P(t))), clause(neg(P(g(x, y))), Literal(P(x)))]
    dag = refute_clauses(axioms, [clause(neg(P(a)))], max_steps=1000, timeout_sec=60, memory_mb=100)
    assert dag.conclusion == Clause()
    assert len(dag.steps) == 64
    # A variable at the bottom: the term is not ground, so no shortcut by
    # ground flags applies.
    t = shared_term(60, x)
    with pytest.raises(ProofNotFoundError) as info:
        refute_clauses([clause(Literal(P(t)), Literal(Q(f(y)))), clause(neg(P(g(x, y))), Literal(P(x)))],
                       max_steps=1000, timeout_sec=60, memory_mb=100)
    assert info.value.reason == "saturated"


def test_ctrl_c_interrupts_one_costly_inference():
    after = run_until_interrupted(
        """
        from test_engine import *
        clauses = wide_clauses(50_000)
        """,
        "refute_clauses(clauses, max_steps=10**12, timeout_sec=1000, memory_mb=10**6)",
        "refute_clauses(wide_clauses(2)).conclusion",
        pause=0.5,
    )
    assert after == "□"


def test_ctrl_c_interrupts_a_long_search():
    setup = """
        from test_engine import ENDLESS_CLAUSES
        from orvanta.prover.engine import refute_clauses
    """
    work = "refute_clauses(*ENDLESS_CLAUSES, max_steps=10**12, timeout_sec=100, memory_mb=8000)"
    assert run_until_interrupted(setup, work, '"done"', pause=1.0) == "done"



# ---- the proof inside the limits -------------------------------------------------------------


def wide_disjunction(n):
    """P0(a) | ... | P(n-1)(a) and every ~Pi(a): refuted by simplifying the
    disjunction with all the units."""
    atoms = [predicate(f"P{i}")(a) for i in range(n)]
    disjunction = atoms[0]
    for atom in atoms[1:]:
        disjunction = Or(left=disjunction, right=atom)
    return [disjunction] + [Not(operand=atom) for atom in atoms]


@needs_cnf
def test_a_clause_simplified_by_many_units_is_one_checked_step():
    premises = wide_disjunction(12)
    dag = checked_proof(None, premises)
    step = next(s for s in dag.steps if s.rule == "UnitSimplification" and len(s.premises) > 2)
    cited = [dag.step(p) for p in step.premises[1:]]
    assert all(len(s.clause.literals) == 1 and not next(iter(s.clause.literals)).positive for s in cited)
    assert len(dag.steps[step.premises[0]].clause.literals) - len(step.clause.literals) == len(cited)


@needs_cnf
@pytest.mark.parametrize("n", [7_000, 10_000])
def test_a_long_unit_simplification_keeps_the_proof_linear(n):
    # Recorded literal by literal, the proof held n**2 / 2 literals and was
    # built after the clock had stopped: 17-22 s for n = 7,000 under a
    # one-second limit, std::bad_alloc for n = 10,000 under ulimit -v 4000000.
    out, err = run_capped(f"""
        from test_engine import *
        dag = TheoremProver().prove(premises=wide_disjunction({n}), timeout_sec=1, max_steps=10**9)
        print(len(dag.steps), sum(len(s.clause.literals) for s in dag.steps))
    """, cap=4_000_000 << 10)
    steps, literals = map(int, out.split())
    assert steps <= n + 10 and literals <= 5 * n, err


def test_a_proof_too_big_for_the_memory_left_is_a_memory_error_naming_its_size():
    # One refutation (a clause of 100,000 literals, each cut by a unit) under
    # ever lower address-space limits, half of which a result may take:
    # proved while its proof fits beside the search, then refused before the
    # proof is built, then (the system refusing the search's own memory)
    # ended at the memory limit.
    out, err = run_capped("""
        import resource
        from orvanta.core.ast import Constant, PredicateApp
        from orvanta.prover.clausifier import Clause, Literal
        from orvanta.prover.engine import ProofNotFoundError, refute_clauses

        atoms = [PredicateApp(f"P{i}", 1, (Constant("a"),)) for i in range(100_000)]
        wide = Clause(frozenset(Literal(p) for p in atoms))
        units = [Clause(frozenset({Literal(p, False)})) for p in atoms]
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        seen = []
        for mb in range(700, 100, -50):
            resource.setrlimit(resource.RLIMIT_AS, (min(mb << 20, soft), hard))
            try:
                refute_clauses([wide], units, max_steps=10**9, timeout_sec=60)
                seen.append("proved")
            except ProofNotFoundError as e:
                seen.append(e.reason)
            except MemoryError as e:
                seen.append(str(e))
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print("\\n".join(seen))
    """, cap=1 << 30)
    seen = out.splitlines()
    assert seen[0] == "proved", err
    refused = [k for k, text in enumerate(seen) if text.startswith("first-order proof: ")]
    assert refused == list(range(refused[0], refused[-1] + 1)), seen
    assert set(seen[:refused[0]]) == {"proved"} and "proved" not in seen[refused[-1]:], seen
    assert re.fullmatch(r"first-order proof: \d+ steps with \d+ literals and \d+ term nodes \(about \d+ bytes\) "
                        r"beside the about \d+ bytes the search holds, more than the memory available",
                        seen[refused[0]]), seen


@pytest.mark.parametrize("timeout, reason", [(0, "time_limit"), (1, "proved")])
def test_a_proof_found_when_the_time_is_up_is_no_proof(timeout, reason):
    # The input holds the empty clause: the proof needs no search, but it is
    # built (and handed over) under the time limit all the same.
    for call in (lambda: refute_clauses([Clause()], timeout_sec=timeout),
                 lambda: TheoremProver().prove(target=P(a), premises=[P(a)], timeout_sec=timeout)):
        try:
            dag = call()
            assert reason == "proved" and dag.conclusion == Clause()
        except ProofNotFoundError as e:
            assert e.reason == reason
            assert e.stats["kept"] == 0


def test_the_memory_limit_counts_what_the_search_holds():
    # Associativity and commutativity generate clauses without end. Under an
    # address-space limit the memory limit given (far above it) is capped,
    # and the search ends at it instead of failing to allocate. (Without
    # rewriting the inferences as they are made, which keeps fewer of them,
    # the search reaches the cap sooner.)
    out, err = run_capped("""
        from test_engine import *
        m = function("m")
        ac = [clause(Literal(eq(m(m(x, y), z), m(x, m(y, z))))), clause(Literal(eq(m(x, y), m(y, x)))),
              clause(Literal(P(m(a, m(b, c)))))]
        try:
            refute_clauses(ac, max_steps=10**12, timeout_sec=600, memory_mb=10**6,
                           config=SolverConfig(prover_forward_simplification=False))
        except ProofNotFoundError as e:
            print(e.reason)
    """, cap=600 << 20)
    assert out.split() == ["memory_limit"], err
