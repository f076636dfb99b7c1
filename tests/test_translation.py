"""The relational translation into first-order logic, the frame axioms, the
translation prover (driven against a recording stand-in engine, and against
the real engine when the package has one) and the resolution facade."""

import math
import textwrap

import pytest

import orvanta.constructive.resolution as res
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.resolution import (
    ConstructiveResolutionProver,
    TranslationResolutionProver,
    TranslationResolutionResult,
    get_frame_axioms,
    prove_resolution,
    prove_translation_resolution,
    translate_ipc_to_fol,
)
from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    Iff,
    Implies,
    Not,
    Or,
    PredicateApp,
    Variable,
    free_variables,
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.core.parser import to_string
from orvanta.core.sorts import Ind

from conftest import P, Q, a, atom, b, f, invalid, run_python, run_until_interrupted, x


S = atom("S")
W0 = Constant(name="w0", sort=Ind)


def v(k):
    return Variable(id=k, sort=Ind)


def R(u, w):
    return PredicateApp(pred="R", arity=2, args=(u, w))


def at(p, w):
    """The proposition `p` at world `w`."""
    return PredicateApp(pred=p, arity=1, args=(w,))


def box(w, k, body):
    """forall v_k. (R(w, v_k) -> body), the shape of a translated negation."""
    return Forall(variable=v(k), body=Implies(left=R(w, v(k)), right=body))


def arrow(w, k, ante, cons):
    """forall v_k. ((R(w, v_k) & ante) -> cons), a translated implication."""
    return Forall(variable=v(k), body=Implies(left=And(left=R(w, v(k)), right=ante), right=cons))


# ---- the translation ----------------------------------------------------------------------------

EQ = Equality(left=x, right=a)
ALL = Forall(variable=x, body=atom("P", x))
SOME = Exists(variable=x, body=atom("P", x))


@pytest.mark.parametrize(
    "formula, expected",
    [
        (P, at("P", W0)),
        (Implies(left=P, right=P), arrow(W0, 1, at("P", v(1)), at("P", v(1)))),
        (Implies(left=P, right=Implies(left=Q, right=P)),
         arrow(W0, 1, at("P", v(1)), arrow(v(1), 2, at("Q", v(2)), at("P", v(2))))),
        (Implies(left=Not(operand=P), right=Q),
         arrow(W0, 1, box(v(1), 2, Not(operand=at("P", v(2)))), at("Q", v(1)))),
        (And(left=Not(operand=P), right=Not(operand=Q)),
         And(left=box(W0, 1, Not(operand=at("P", v(1)))), right=box(W0, 2, Not(operand=at("Q", v(2)))))),
        (Or(left=P, right=Not(operand=Q)), Or(left=at("P", W0), right=box(W0, 1, Not(operand=at("Q", v(1)))))),
        (And(left=P, right=FALSUM), And(left=at("P", W0), right=FALSUM)),
        (atom("P", a, b), at("P", W0)),
        (atom("R"), at("R", W0)),
        (And(left=EQ, right=ALL), And(left=EQ, right=ALL)),
        # An equivalence goes through its normal form: two implications.
        (Iff(left=P, right=Q),
         And(left=arrow(W0, 1, at("P", v(1)), at("Q", v(1))), right=arrow(W0, 2, at("Q", v(2)), at("P", v(2))))),
    ],
    ids=["atom", "P->P", "P->(Q->P)", "~P->Q", "~P&~Q", "P|~Q", "P&bot", "atom-with-args", "R", "opaque",
         "iff"],
)
def test_translation_shapes(formula, expected):
    assert translate_ipc_to_fol(formula) == expected
    # A second call without a counter numbers afresh from 1.
    assert translate_ipc_to_fol(formula) == expected


@pytest.mark.parametrize("formula", [FALSUM, VERUM, EQ, ALL, SOME, x, 42, None])
def test_untranslated_values_come_back_as_the_very_object(formula):
    assert translate_ipc_to_fol(formula) is formula


def test_arguments_by_position_and_keyword():
    c = [3]
    assert translate_ipc_to_fol(Not(operand=P), v(9), c) == box(v(9), 3, Not(operand=at("P", v(3))))
    assert translate_ipc_to_fol(formula=P, world_term=a) == at("P", a)
    assert c == [4]


@pytest.mark.parametrize(
    "formula, start, after",
    [
        (Implies(left=P, right=Not(operand=Q)), 5, 7),
        (And(left=P, right=Q), 5, 5),
        (Iff(left=Not(operand=P), right=Q), 0, 4),  # the normal form's implications count
        (Not(operand=Not(operand=Not(operand=P))), 10, 13),
        (Implies(left=P, right=P), True, 2),
    ],
)
def test_a_callers_counter_advances_in_place(formula, start, after):
    c = [start, "untouched"]
    translate_ipc_to_fol(formula, var_counter=c)
    assert c == [after, "untouched"]


def test_a_shared_counter_keeps_ids_unique_across_formulas():
    c = [1]
    first = translate_ipc_to_fol(Implies(left=P, right=Q), var_counter=c)
    second = translate_ipc_to_fol(Implies(left=P, right=Q), var_counter=c)
    assert first.variable == v(1) and second.variable == v(2) and c == [3]
    # Pre-order: a node's variable before those below it, left before right.
    t = translate_ipc_to_fol(Implies(left=Implies(left=P, right=Q), right=Not(operand=P)), var_counter=[1])
    ante, cons = t.body.left.right, t.body.right
    assert [t.variable, ante.variable, cons.variable] == [v(1), v(2), v(3)]


@pytest.mark.parametrize(
    "start, formula, error, message, after",
    [
        (-1, Not(operand=P), InvalidFormulaError, "Variable ID must be non-negative, got -1.", -1),
        (-(10**30), Not(operand=P), InvalidFormulaError,
         "Variable ID must be non-negative, got -1000000000000000000000000000000.", -(10**30)),
        (10**30, Not(operand=P), OverflowError, None, 10**30),
        (1.5, Not(operand=P), TypeError, None, 1.5),
        # The last 64-bit id is handed out; the next variable cannot be made.
        (2**63 - 1, Not(operand=Not(operand=P)), OverflowError, None, 2**63),
    ],
)
def test_unusable_counters(start, formula, error, message, after):
    c = [start]
    with pytest.raises(error) as info:
        translate_ipc_to_fol(formula, var_counter=c)
    if message is not None:
        assert info.value.args == (message,)
    assert c == [after] and type(c[0]) is type(after)
    # Without a fresh variable the counter is never used.
    assert translate_ipc_to_fol(And(left=P, right=Q), var_counter=c) == And(left=at("P", W0), right=at("Q", W0))
    assert c == [after]


def test_counter_that_cannot_be_written():
    with pytest.raises(TypeError):
        translate_ipc_to_fol(Not(operand=P), var_counter=(1,))
    assert translate_ipc_to_fol(P, var_counter=(1,)) == at("P", W0)
    with pytest.raises(IndexError):
        translate_ipc_to_fol(Not(operand=P), var_counter=[])
    # Any container indexed by 0 serves.
    c = {0: 4}
    assert translate_ipc_to_fol(Not(operand=P), var_counter=c).variable == v(4) and c == {0: 5}


# ---- fresh variables never capture the world ---------------------------------------------------


@pytest.mark.parametrize(
    "world, first_id",
    [
        (W0, 1),
        (Variable(id=0), 1),
        (v(1), 2),
        (Variable(id=7), 8),
        (f(Variable(id=3), f(Variable(id=9))), 10),
    ],
    ids=["constant", "v0", "v1", "v7", "f(v3,f(v9))"],
)
def test_default_counter_starts_above_the_world_terms_variables(world, first_id):
    formula = Implies(left=Not(operand=P), right=And(left=P, right=Implies(left=Q, right=P)))
    t = translate_ipc_to_fol(formula, world_term=world)
    assert t.variable == v(first_id)
    # The world's variables stay free: nothing below binds them.
    assert free_variables(t) == free_variables(world)
    # The numbering is the default one, shifted.
    assert t == translate_ipc_to_fol(formula, world_term=world, var_counter=[first_id])


def test_a_callers_counter_is_taken_as_given():
    # Given explicitly, the counter decides, even where it rebinds the world.
    t = translate_ipc_to_fol(Implies(left=P, right=P), world_term=v(1), var_counter=[1])
    assert t == arrow(v(1), 1, at("P", v(1)), at("P", v(1)))


def test_world_variable_at_the_top_id():
    top = Variable(id=2**63 - 1)
    assert translate_ipc_to_fol(P, world_term=top) == at("P", top)
    with pytest.raises(OverflowError):
        translate_ipc_to_fol(Not(operand=P), world_term=top)


def test_unhashable_world_term():
    with pytest.raises(TypeError):
        translate_ipc_to_fol(P, world_term=[1])


# ---- frame axioms and proposition names ---------------------------------------------------------

X, Y, Z = v(1), v(2), v(3)
REFL = Forall(variable=X, body=R(X, X))
TRANS = Forall(variable=X, body=Forall(variable=Y, body=Forall(variable=Z, body=Implies(
    left=And(left=R(X, Y), right=R(Y, Z)), right=R(X, Z)))))


def mono(p):
    return Forall(variable=X, body=Forall(variable=Y, body=Implies(
        left=And(left=at(p, X), right=R(X, Y)), right=at(p, Y))))


@pytest.mark.parametrize(
    "names, expected",
    [
        ([], [REFL, TRANS]),
        (["P"], [REFL, TRANS, mono("P")]),
        (["Q", "P", "Q"], [REFL, TRANS, mono("P"), mono("Q")]),
        (("R", "_bot", "_top"), [REFL, TRANS]),
        ((n for n in ["b", "B", "a"]), [REFL, TRANS, mono("B"), mono("a"), mono("b")]),
        ({"Q": 1, "P": 2}, [REFL, TRANS, mono("P"), mono("Q")]),
    ],
    ids=["none", "one", "repeated", "skipped", "generator", "dict-keys"],
)
def test_frame_axioms(names, expected):
    assert get_frame_axioms(names) == expected


@pytest.mark.parametrize(
    "names, error, message",
    [
        ([""], InvalidFormulaError, "Predicate name cannot be empty."),
        ([1], InvalidFormulaError, "Predicate symbol must be str or PredicateVariable, got <class 'int'>."),
        ([["P"]], TypeError, None),
        (["P", 1], TypeError, None),
        (None, TypeError, None),
    ],
)
def test_frame_axiom_errors(names, error, message):
    with pytest.raises(error) as info:
        get_frame_axioms(names)
    if message is not None:
        assert info.value.args == (message,)


@pytest.mark.parametrize(
    "formula, names",
    [
        (Implies(left=P, right=Q), {"P", "Q"}),
        (Not(operand=And(left=P, right=Or(left=Q, right=Iff(left=S, right=P)))), {"P", "Q", "S"}),
        (ALL, set()),
        (SOME, set()),
        (EQ, set()),
        (And(left=FALSUM, right=Implies(left=VERUM, right=atom("R"))), {"R"}),
        (And(left=atom("P", a), right=Not(operand=ALL)), {"P"}),
        (42, set()),
    ],
)
def test_proposition_names(formula, names):
    assert res._extract_predicate_names(formula) == names


# ---- the translation prover against a recording engine -----------------------------------------


class Recorder:
    """A stand-in for the signature, the settings and the engine that logs
    every call; `outcome` is what the engine's prove returns, or raises."""

    def __init__(self):
        self.calls = []
        self.outcome = None
        self.fail_on = None

    def install(self, monkeypatch):
        rec = self

        class Signature:
            def __init__(self):
                rec.log("Signature")

            def register_predicate(self, *args, **kwargs):
                rec.log("register_predicate", *args, **kwargs)

            def register_constant(self, *args, **kwargs):
                rec.log("register_constant", *args, **kwargs)

        def SolverConfig(**kwargs):
            rec.log("SolverConfig", **kwargs)
            return ("config", kwargs)

        class TheoremProver:
            def __init__(self, **kwargs):
                rec.log("TheoremProver", **kwargs)

            def prove(self, **kwargs):
                rec.log("prove", **kwargs)
                if isinstance(rec.outcome, BaseException):
                    raise rec.outcome
                return rec.outcome

        monkeypatch.setattr(res, "Signature", Signature)
        monkeypatch.setattr(res, "SolverConfig", SolverConfig)
        monkeypatch.setattr(res, "TheoremProver", TheoremProver)
        return self

    def log(self, name, *args, **kwargs):
        self.calls.append((name, args, kwargs))
        if name == self.fail_on:
            raise RuntimeError("fails at " + name)

    def names(self):
        return [c[0] for c in self.calls]


class Dag:
    def __init__(self, n):
        self.steps = list(range(n))


@pytest.fixture
def engine(monkeypatch):
    return Recorder().install(monkeypatch)


def test_the_engine_is_driven_through_its_call_sequence(engine):
    engine.outcome = Dag(4)
    target = Implies(left=Not(operand=Q), right=Implies(left=P, right=S))
    premise = Or(left=S, right=P)
    r = TranslationResolutionProver(max_steps=77, timeout_sec=2.5).prove(target, [premise, Q])
    norm = res.normalize_formula(target)
    axioms = get_frame_axioms(["P", "Q", "S"])
    fol_target = translate_ipc_to_fol(norm, world_term=W0)
    fol_premises = axioms + [translate_ipc_to_fol(premise, world_term=W0), at("Q", W0)]
    sig = engine.calls[-2][2]["signature"]
    assert engine.calls == [
        ("Signature", (), {}),
        ("register_predicate", ("R", 2, (Ind, Ind)), {}),
        ("register_predicate", ("P", 1, (Ind,)), {}),
        ("register_predicate", ("Q", 1, (Ind,)), {}),
        ("register_predicate", ("S", 1, (Ind,)), {}),
        ("register_constant", ("w0", Ind), {}),
        ("SolverConfig", (), {"prover_max_steps": 77, "prover_timeout_sec": 2.5}),
        ("TheoremProver", (), {"signature": sig, "config": ("config", {"prover_max_steps": 77,
                                                                       "prover_timeout_sec": 2.5})}),
        ("prove", (), {"target": fol_target, "premises": fol_premises, "max_steps": 77, "timeout_sec": 2.5}),
    ]
    assert type(sig).__name__ == "Signature"
    assert r == TranslationResolutionResult(
        is_valid=True, target_ipc=norm, premises_ipc=(premise, Q), target_fol=fol_target,
        premises_fol=tuple(fol_premises), frame_axioms=tuple(axioms), proof_dag=engine.outcome)
    # Each premise numbers its world variables afresh.
    assert fol_target.variable == v(1)


@pytest.mark.parametrize("premises", [None, [], ()])
def test_no_premises(engine, premises):
    engine.outcome = Dag(5)
    r = prove_translation_resolution(Implies(left=P, right=P), premises)
    assert r.premises_ipc == () and r.premises_fol == r.frame_axioms and len(r.frame_axioms) == 3
    assert r.to_string().split("\n") == [
        "=== Relational Translation Resolution Proof (IPC -> FOL) ===",
        "Target (IPC): " + to_string(Implies(left=P, right=P)),
        "Target (FOL): " + to_string(r.target_fol),
        "Status: VALID (Proven via FOL Superposition/Resolution)",
        "Frame Axioms Count: 3",
        "Reconstructed Proof Steps: 5",
    ]
    assert str(r) == r.to_string()


def test_report_and_dictionary_with_premises(engine):
    engine.outcome = None  # a normal return, even None, is a proof
    r = prove_translation_resolution(Q, [Not(operand=P), Implies(left=P, right=Q)])
    assert r.is_valid is True and r.proof_dag is None
    lines = r.to_string().split("\n")
    assert lines[2] == "Premises (IPC): " + ", ".join(to_string(p) for p in r.premises_ipc)
    assert lines[-1] == "Frame Axioms Count: 4" and len(lines) == 6
    d = r.to_dict()
    assert list(d) == ["is_valid", "target_ipc", "premises_ipc", "target_fol", "premises_fol", "frame_axioms",
                       "has_proof_dag"]
    assert d["has_proof_dag"] is False
    assert d["premises_fol"] == [to_string(p) for p in r.premises_fol]
    assert d["frame_axioms"] == [to_string(p) for p in r.frame_axioms]
    assert d["premises_ipc"] == [to_string(p) for p in r.premises_ipc]
    # Names that occur only in premises are registered and get their axiom.
    assert [c[1][0] for c in engine.calls if c[0] == "register_predicate"] == ["R", "P", "Q"]


def test_hand_built_record():
    r = TranslationResolutionResult(0, P, [], Q, [], [P, Q], None)
    assert r.to_dict()["is_valid"] == 0 and type(r.to_dict()["is_valid"]) is int
    assert r.to_string().split("\n")[3:] == ["Status: UNPROVABLE", "Frame Axioms Count: 2"]
    assert r != TranslationResolutionResult(0, P, [], Q, [], [P], None)
    with pytest.raises(TypeError):
        hash(r)
    r.is_valid = True
    assert "VALID" in r.to_string()


@pytest.mark.parametrize(
    "outcome, fail_on, expect",
    [
        (RuntimeError("saturated"), None, None),
        (MemoryError(), None, None),
        (KeyboardInterrupt(), None, KeyboardInterrupt),
        (Dag(1), "TheoremProver", RuntimeError),
        (Dag(1), "SolverConfig", RuntimeError),
        (Dag(1), "register_predicate", RuntimeError),
        (Dag(1), "Signature", RuntimeError),
    ],
    ids=["engine-fails", "engine-memory", "interrupt", "engine-construction", "settings", "register",
         "signature"],
)
def test_what_counts_as_not_proved(engine, outcome, fail_on, expect):
    engine.outcome, engine.fail_on = outcome, fail_on
    if expect is None:
        assert prove_translation_resolution(Implies(left=P, right=P)) is None
    else:
        with pytest.raises(expect):
            prove_translation_resolution(Implies(left=P, right=P))


def test_a_record_that_cannot_be_built_is_not_proved(engine, monkeypatch):
    def broken(**kwargs):
        raise ValueError("no record")

    engine.outcome = Dag(1)
    monkeypatch.setattr(res, "TranslationResolutionResult", broken)
    assert prove_translation_resolution(P) is None


@pytest.mark.parametrize("name", ["R", "w0"])
def test_a_proposition_that_clashes_with_a_fixed_symbol(engine, monkeypatch, name):
    # The signature refuses a second registration of a name with another
    # kind or arity; that error reaches the caller, and the engine is never
    # built.
    from orvanta.core.signature import Signature

    monkeypatch.setattr(res, "Signature", Signature)
    with pytest.raises(ValueError):
        prove_translation_resolution(Implies(left=P, right=atom(name)))
    assert engine.names() == []


NAN = float("nan")


@pytest.mark.parametrize(
    "given, stored",
    [
        ((0, 0), (1, 0.1)),
        ((-5, -1.0), (1, 0.1)),
        ((1, 0.05), (1, 0.1)),
        ((2, NAN), (2, 0.1)),
        ((5000, 3), (5000, 3)),
    ],
)
def test_translation_limits(given, stored):
    p = TranslationResolutionProver(max_steps=given[0], timeout_sec=given[1])
    assert (p.max_steps, p.timeout_sec) == stored
    assert vars(p) == {"max_steps": stored[0], "timeout_sec": stored[1]}


# ---- only propositional input -------------------------------------------------------------------

ALL_P = Forall(variable=x, body=Or(left=atom("P", x), right=Not(operand=atom("P", x))))

# Target, premises, and the node the message shows.
REFUSED = [
    (Implies(left=atom("P", a), right=atom("P", b)), [], atom("P", a)),
    (ALL_P, [], ALL_P),
    (P, [Q, And(left=P, right=EQ)], EQ),
    (Implies(left=P, right=SOME), [ALL], SOME),
    (And(left=P, right=Not(operand=atom("Q", a, b))), [], atom("Q", a, b)),
    # Two offending nodes: the first in pre-order, left before right.
    (Or(left=Not(operand=ALL_P), right=atom("P", a)), [], ALL_P),
    (Implies(left=And(left=P, right=atom("Q", a)), right=ALL_P), [], atom("Q", a)),
]


@pytest.mark.parametrize("target, premises, shown", REFUSED)
@pytest.mark.parametrize("entry", ["prover", "facade"])
def test_first_order_input_is_refused(engine, target, premises, shown, entry):
    with pytest.raises(ValueError) as info:
        if entry == "prover":
            TranslationResolutionProver().prove(target, premises)
        else:
            prove_resolution(target, premises, method="translation")
    assert info.value.args == ("The translation method accepts propositional formulas only: " + to_string(shown),)
    assert engine.calls == []


def test_the_translation_itself_takes_first_order_input():
    g = Implies(left=atom("P", a), right=ALL_P)
    assert translate_ipc_to_fol(g) == arrow(W0, 1, at("P", v(1)), ALL_P)


def test_propositional_input_with_constants_and_negations_is_accepted(engine):
    engine.outcome = Dag(0)
    r = prove_translation_resolution(Iff(left=Not(operand=P), right=VERUM), [Or(left=FALSUM, right=atom("R"))])
    assert r is not None and r.is_valid


# ---- the facade ---------------------------------------------------------------------------------


class FakeProver:
    """Stands for one of the two provers: logs its construction and calls."""

    log = []
    answer = {}

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        FakeProver.log.append((type(self).__name__, kwargs))

    def prove(self, **kwargs):
        FakeProver.log.append((type(self).__name__ + ".prove", kwargs))
        return FakeProver.answer.get(type(self).__name__)


@pytest.fixture
def provers(monkeypatch):
    FakeProver.log = []
    FakeProver.answer = {"PrefixedResolutionProver": "prefixed-result",
                         "TranslationResolutionProver": "translation-result"}
    monkeypatch.setattr(res, "PrefixedResolutionProver", type("PrefixedResolutionProver", (FakeProver,), {}),
                        raising=False)
    monkeypatch.setattr(res, "TranslationResolutionProver",
                        type("TranslationResolutionProver", (FakeProver,), {}))
    return FakeProver


PREFIXED = ("PrefixedResolutionProver", {"max_multiplicity": 3, "max_steps": 1000})
TRANSLATION = ("TranslationResolutionProver", {"max_steps": 1000, "timeout_sec": 10.0})


@pytest.mark.parametrize(
    "method, answers, result, built",
    [
        ("prefixed", {}, "prefixed-result", [PREFIXED]),
        ("PREFIXED", {}, "prefixed-result", [PREFIXED]),
        ("Translation", {}, "translation-result", [TRANSLATION]),
        ("AUTO", {}, "prefixed-result", [PREFIXED]),
        ("auto", {"PrefixedResolutionProver": None}, "translation-result", [PREFIXED, TRANSLATION]),
        ("auto", {"PrefixedResolutionProver": None, "TranslationResolutionProver": None}, None,
         [PREFIXED, TRANSLATION]),
        ("translation", {"TranslationResolutionProver": None}, None, [TRANSLATION]),
    ],
)
def test_facade_dispatch(provers, method, answers, result, built):
    provers.answer.update(answers)
    premises = [Q]
    assert prove_resolution(P, premises, method=method) == result
    calls = [(name, kw) for name, kw in provers.log if not name.endswith(".prove")]
    assert calls == built
    for name, kw in provers.log:
        if name.endswith(".prove"):
            assert kw == {"target": P, "premises": premises} and kw["premises"] is premises


def test_facade_returns_the_provers_object_itself(provers):
    marker = object()
    provers.answer["TranslationResolutionProver"] = marker
    assert ConstructiveResolutionProver("translation").prove(P) is marker


@pytest.mark.parametrize("method, shown", [(" auto", "  auto"), ("", " "), ("Tableau", " tableau")])
def test_unknown_methods_fail_at_prove(provers, method, shown):
    facade = ConstructiveResolutionProver(method=method)
    with pytest.raises(ValueError) as info:
        facade.prove(P)
    assert info.value.args == ("Unknown constructive resolution method:" + shown,)
    assert provers.log == []


def test_method_assigned_later_is_not_lower_cased(provers):
    facade = ConstructiveResolutionProver()
    facade.method = "Translation"
    with pytest.raises(ValueError, match="method: Translation$"):
        facade.prove(P)
    facade.method = "translation"
    assert facade.prove(P) == "translation-result"


def test_facade_limits_reach_the_provers(provers):
    facade = ConstructiveResolutionProver("auto", max_multiplicity=0, max_steps=0, timeout_sec=0)
    assert vars(facade) == {"method": "auto", "max_multiplicity": 1, "max_steps": 1, "timeout_sec": 0.1}
    provers.answer["PrefixedResolutionProver"] = None
    facade.prove(P)
    assert [kw for name, kw in provers.log if not name.endswith(".prove")] == [
        {"max_multiplicity": 1, "max_steps": 1}, {"max_steps": 1, "timeout_sec": 0.1}]
    facade = ConstructiveResolutionProver(max_multiplicity=NAN, timeout_sec=NAN)
    assert facade.max_multiplicity == 1 and facade.timeout_sec == 0.1


def test_an_error_of_the_prefixed_method_is_not_covered_by_auto(provers, monkeypatch):
    def boom(self, **kwargs):
        raise ArithmeticError("prefixed failed")

    monkeypatch.setattr(res.PrefixedResolutionProver, "prove", boom)
    with pytest.raises(ArithmeticError):
        prove_resolution(P, method="auto")
    assert [name for name, _ in provers.log] == ["PrefixedResolutionProver"]


def test_facade_over_the_prefixed_prover(engine, monkeypatch):
    r = prove_resolution(Implies(left=P, right=P))
    assert type(r) is res.PrefixedResolutionProofResult and r.is_valid and r.multiplicity == 1
    assert engine.calls == []

    def refuse(**kwargs):
        raise AssertionError("the translation prover is built")

    # "auto": a prefixed proof ends the call.
    monkeypatch.setattr(res, "TranslationResolutionProver", refuse)
    r = prove_resolution(Implies(left=And(left=P, right=Q), right=And(left=Q, right=P)), method="AUTO")
    assert type(r) is res.PrefixedResolutionProofResult
    monkeypatch.undo()

    # Neither method proves excluded middle.
    engine.install(monkeypatch)
    engine.outcome = RuntimeError("saturated")
    assert prove_resolution(Or(left=P, right=Not(operand=P)), method="auto", max_multiplicity=2) is None
    assert engine.names()[-1] == "prove"


def test_module_exports():
    names = res.__all__
    assert names == [n for n in (
        "PrefixedLiteral", "PrefixedClause", "PrefixedResolutionStep", "PrefixedResolutionProofResult",
        "clausify_prefixed", "resolve_prefixed_clauses", "factor_prefixed_clause", "PrefixedResolutionProver",
        "prove_prefixed_resolution", "translate_ipc_to_fol", "get_frame_axioms", "TranslationResolutionResult",
        "TranslationResolutionProver", "prove_translation_resolution", "ConstructiveResolutionProver",
        "prove_resolution") if hasattr(res, n)]
    assert "_extract_predicate_names" not in names
    assert set(names) >= {"translate_ipc_to_fol", "get_frame_axioms", "TranslationResolutionResult",
                          "TranslationResolutionProver", "prove_translation_resolution",
                          "ConstructiveResolutionProver", "prove_resolution"}


# ---- deep and large input, hash seeds, Ctrl-C ---------------------------------------------------

DEEP = 100_000


def chain(kind, depth, leaf=P):
    g = leaf
    for i in range(depth):
        g = kind(left=Q if i % 2 else S, right=g) if kind is not Not else Not(operand=g)
    return g


@pytest.mark.parametrize("kind", [Implies, Not, And, Or])
def test_deep_formulas(engine, kind):
    depth = DEEP
    g = chain(kind, depth)
    c = [1]
    t = translate_ipc_to_fol(g, var_counter=c)
    fresh = {Implies: depth, Not: depth, And: 0, Or: 0}[kind]
    assert c == [1 + fresh]
    assert res._extract_predicate_names(g) == ({"P"} if kind is Not else {"P", "Q", "S"})
    assert len(to_string(t)) > depth
    engine.outcome = Dag(1)
    r = prove_translation_resolution(g, [g])
    assert r.premises_fol[-1] == r.target_fol
    assert len(r.to_string()) > depth and len(r.to_dict()["target_fol"]) > depth


def test_first_order_node_deep_inside_is_found():
    g = chain(Implies, DEEP, leaf=atom("P", a))
    with pytest.raises(ValueError, match=r"only: P\(a\)$"):
        TranslationResolutionProver().prove(g)


def shared(depth):
    """A subformula shared along every path: a small object, an enormous tree."""
    g = P
    for _ in range(depth):
        g = And(left=g, right=Implies(left=g, right=Q))
    return g


@pytest.mark.parametrize(
    "build",
    # Each equivalence doubles both sides in its normal form.
    [lambda: chain(Iff, 64), lambda: chain(Iff, 30), lambda: shared(80)],
    ids=["iff-tower", "iff-30", "shared"],
)
def test_results_beyond_memory_are_refused_before_building(build):
    g = build()
    c = [1]
    with pytest.raises(MemoryError, match="^Relational translation: the result would have up to "):
        translate_ipc_to_fol(g, var_counter=c)
    assert c == [1]


def test_shared_subformulas_are_walked_once():
    g = shared(200)
    assert res._extract_predicate_names(g) == {"P", "Q"}
    with pytest.raises(ValueError, match=r"only: P\(a\)$"):
        res._translation.require_propositional(And(left=g, right=atom("P", a)))
    # Small enough sharing is translated in full, each occurrence at its own world.
    t = translate_ipc_to_fol(shared(8), var_counter=[1])
    assert len(free_variables(t)) == 0


DIGEST = textwrap.dedent("""
    import hashlib
    import orvanta.constructive.resolution as res
    from test_translation import Recorder, Dag, P, Q, S, atom
    from orvanta.core.ast import And, Or, Implies, Not, Iff
    class MP:
        def setattr(self, obj, name, value):
            setattr(obj, name, value)
    rec = Recorder().install(MP())
    rec.outcome = Dag(2)
    names = [atom(n) for n in ("Zeta", "alpha", "P", "Q", "S", "beta", "R", "mu")]
    g = names[0]
    for i, n in enumerate(names[1:]):
        g = [And, Or, Implies, Iff][i % 4](left=Not(operand=n), right=g)
    r = res.prove_translation_resolution(g, [Or(left=names[3], right=names[5])])
    out = repr(r.to_dict()) + repr([(c[0], c[1]) for c in rec.calls])
    out += repr(sorted(res._extract_predicate_names(g)))
    print(hashlib.sha256(out.encode()).hexdigest())
""")


def test_same_results_under_every_hash_seed():
    digests = set()
    for seed in ("0", "1", "4242"):
        out = run_python(DIGEST, env={"PYTHONHASHSEED": seed})
        assert out.returncode == 0, out.stderr
        digests.add(out.stdout.strip())
    assert len(digests) == 1


@pytest.mark.parametrize(
    "setup, work",
    [
        ("g = chain(Implies, 1_000_000)", "translate_ipc_to_fol(g)"),
        ("g = chain(Implies, 1_000_000)", "res._extract_predicate_names(g)"),
        ("g = chain(Implies, 1_000_000)", "res._translation.require_propositional(g)"),
    ],
    ids=["translate", "names", "check"],
)
def test_ctrl_c_interrupts_long_calls(setup, work):
    prelude = """
        from test_translation import chain, P, res, translate_ipc_to_fol
        from orvanta.core.ast import Implies
    """
    after = run_until_interrupted(textwrap.dedent(prelude) + setup, f"for _ in range(1000):\n    {work}",
                                  "translate_ipc_to_fol(P) is not None", pause=0.5)
    assert after == "True"


LEAK_SESSION = textwrap.dedent("""
    import orvanta.constructive.resolution as res
    from orvanta.core.ast import And, Iff, Implies, Not, PredicateApp, Variable
    P, Q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())
    g = Implies(Not(P), Iff(P, Q))
    texts = [repr(res.translate_ipc_to_fol(g, world_term=Variable(4), var_counter=[3]))]
    texts += [repr(a) for a in res.get_frame_axioms(["Q", "P"])]
    texts.append(repr(res._extract_predicate_names(g)))
    r = res.TranslationResolutionResult(True, g, (P,), g, (Q,), (Q,), None)
    texts += [r.to_string(), repr(r.to_dict())]
    for bad in (lambda: res.translate_ipc_to_fol(Not(P), var_counter=[1.5]),
                lambda: res.translate_ipc_to_fol(Not(Not(P)), var_counter=[2**63 - 1]),
                lambda: res.translate_ipc_to_fol(Not(P), var_counter=[-2]),
                lambda: res.get_frame_axioms(["P", 1]),
                lambda: res._translation.require_propositional(PredicateApp("P", 1, (Variable(0),))),
                lambda: res.TranslationResolutionProver().prove(Implies(P, PredicateApp("P", 1, (Variable(0),))))):
        try:
            bad()
        except Exception as e:
            texts.append(type(e).__name__ + str(e))
    print(len(texts))
""")


def test_a_session_leaves_nothing_behind():
    proc = run_python(LEAK_SESSION, env={"PYTHONWARNINGS": None})
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["14"]
    assert not [line for line in proc.stderr.splitlines() if "leaked" in line], proc.stderr


# ---- against LJT, with the first-order engine ---------------------------------------------------


def engine_ready():
    try:
        from orvanta.prover.clausifier import negate_and_clausify, to_cnf  # noqa: F401
    except ImportError:
        return False
    return True


def random_formula(rng, depth, atoms):
    if depth == 0 or rng.random() < 0.25:
        return rng.choice(atoms)
    kind = rng.choice([Not, And, Or, Implies, Implies, Iff])
    if kind is Not:
        return Not(operand=random_formula(rng, depth - 1, atoms))
    return kind(left=random_formula(rng, depth - 1, atoms), right=random_formula(rng, depth - 1, atoms))


@pytest.mark.skipif(not engine_ready(), reason="the first-order engine needs the clausifier")
def test_the_translation_method_agrees_with_ljt(monkeypatch):
    import random

    from orvanta.constructive.ljt import prove_ljt

    # The engine's reason for failing: a saturated search means the
    # translated goal does not follow, so the formula is no theorem.
    reasons = []

    class Watched(res.TheoremProver):
        def prove(self, **kwargs):
            try:
                return super().prove(**kwargs)
            except Exception as e:
                reasons.append(getattr(e, "reason", type(e).__name__))
                raise

    monkeypatch.setattr(res, "TheoremProver", Watched)
    rng = random.Random(20261214)
    atoms = [P, Q, S, FALSUM]
    verdicts = {"proved": 0, "refuted": 0, "open": 0}
    for i in range(300):
        target = random_formula(rng, 3, atoms)
        premises = [random_formula(rng, 2, atoms) for _ in range(rng.randrange(2))]
        valid = prove_ljt(target, premises) is not None
        reasons.clear()
        # Only the step limit ends a search here, so the verdicts do not
        # depend on the machine's speed or load.
        r = prove_translation_resolution(target, premises, max_steps=3000, timeout_sec=600.0)
        if r is not None:
            assert valid, (target, premises)
            assert r.is_valid and r.proof_dag is not None and len(r.proof_dag.steps) > 0
            verdicts["proved"] += 1
        elif reasons == ["saturated"]:
            assert not valid, (target, premises)
            verdicts["refuted"] += 1
        else:
            verdicts["open"] += 1
    # Most small problems get a verdict (about 30 of the 300 non-theorems
    # here exhaust the limits instead of saturating).
    assert verdicts["open"] <= 60, verdicts
    assert verdicts["proved"] > 50 and verdicts["refuted"] > 100, verdicts
