"""The engine's own clause form (`TheoremProver.prove`): exactly the clauses
of `to_cnf` where formulas are small, names where distribution would
multiply clauses or an equivalence would copy its operands (clauses linear
in the input), satisfiability kept exactly (random formulas against truth
tables and the exact ground oracle), and every proof checked through its
records by the independent checker."""

import dataclasses
import itertools
import random

import pytest

from _ground_oracle import SAT, UNSAT, ground_status
from _proof_checker import check_proof, read_clause
from conftest import a, atom, b, predicate
import orvanta.prover.clausifier as clausifier
from orvanta.prover.clausifier import Clause, Literal
from orvanta._core import _fol_clause_form
from orvanta.core.ast import And, Constant, Exists, Forall, Iff, Implies, Not, Or, PredicateApp, Variable, free_variables
from orvanta.core.parser import to_string
from orvanta.prover.engine import ProofNotFoundError, TheoremProver
from orvanta.prover.proof import Definition

P, Q, R = predicate("P"), predicate("Q"), predicate("R")
u, v, w = Variable(10), Variable(11), Variable(12)
PROPS = [atom(f"p{i}") for i in range(5)]


def clause_form(premises, target=None, signature=None):
    """(clauses with their origins, names' records) of the engine's clause
    form, Skolem counters reset first."""
    clausifier.reset_skolem_counters()
    clauses, records = _fol_clause_form(premises, target, signature, 2**40)
    return clauses, tuple(Definition(*r) for r in records if r[0] is not None)


def plain_clauses(premises, target=None):
    clausifier.reset_skolem_counters()
    axioms = [c for p in premises for c in clausifier.to_cnf(p)]
    goal = clausifier.negate_and_clausify(target) if target is not None else []
    return axioms, goal


def conj(*fs):
    out = fs[0]
    for f_ in fs[1:]:
        out = And(left=out, right=f_)
    return out


def disj(*fs):
    out = fs[0]
    for f_ in fs[1:]:
        out = Or(left=out, right=f_)
    return out


class Recorder:
    """A signature that records the Skolem registrations."""

    def __init__(self):
        self.calls = []

    def register_constant(self, *args):
        self.calls.append(("constant", args))

    def register_function(self, *args):
        self.calls.append(("function", args))


# Each product of a disjunction at most 32 clauses: the plain clause form.
SMALL = {
    "atoms": ([P(a), Or(left=P(b), right=Q(a))], Q(b)),
    "skolem constant and function": ([Exists(variable=u, body=P(u)), Forall(variable=u, body=Exists(variable=v, body=R(u, v)))],
                                     Exists(variable=u, body=Q(u))),
    "free variables": ([Implies(left=P(u), right=Exists(variable=v, body=R(u, v)))], Forall(variable=w, body=P(w))),
    "equivalence": ([Iff(left=conj(*PROPS[:3]), right=disj(*PROPS[2:]))], None),
    "product of 32": ([disj(conj(*PROPS[:4]), conj(*[atom(f"q{i}") for i in range(8)]))], PROPS[0]),
}


@pytest.mark.parametrize("name", sorted(SMALL))
def test_small_formulas_get_the_clauses_of_to_cnf(name):
    premises, target = SMALL[name]
    ours, theirs = Recorder(), Recorder()
    clauses, definitions = clause_form(premises, target, ours)
    clausifier.reset_skolem_counters()
    axioms = [c for p in premises for c in clausifier.to_cnf(p, signature=theirs)]
    goal = clausifier.negate_and_clausify(target, signature=theirs) if target is not None else []
    assert definitions == ()
    assert [c for c, _ in clauses] == axioms + goal
    assert [o for _, o in clauses] == ["Axiom"] * len(axioms) + ["NegatedGoal"] * len(goal)
    assert ours.calls == theirs.calls


def test_a_side_that_multiplies_clauses_becomes_a_name():
    # 6 x 6 = 36 clauses: the left side (more clauses on a tie) is named over
    # the free variable x, not over y, which its own quantifier binds.
    x = Variable(0)
    y = Variable(1)
    left = Forall(variable=y, body=conj(*(R(x, y) for R in map(predicate, "ABCDEF"))))
    right = conj(*(predicate(n)(x) for n in "GHIJKL"))
    premise = Forall(variable=x, body=Or(left=left, right=right))
    clauses, definitions = clause_form([premise], None)
    ((name, definiens, polarity, positive, negative),) = [
        (d.name, d.formula, d.polarity, d.positive, d.negative) for d in definitions]
    assert name.pred == "def0" and name.arity == 1
    assert isinstance(definiens, Forall) and (polarity, positive, negative) == (
        "+", Forall(variable=name.args[0], body=definiens), None)
    origins = [o for _, o in clauses]
    assert origins == ["Axiom"] * 6 + ["Definition"] * 6
    assert all(any(l.atom == name and l.positive for l in c.literals) for c, o in clauses if o == "Axiom")
    assert all(any(l.atom == name and not l.positive for l in c.literals) for c, o in clauses if o == "Definition")
    # A predicate of the input named like the first name: the next one.
    _, definitions = clause_form([premise, atom("def0")], atom("def1", a))
    assert definitions[0].name.pred == "def2"
    # Names made for the goal are the goal's.
    clauses, _ = clause_form([], Not(operand=premise))
    assert {o for _, o in clauses} == {"NegatedGoal", "GoalDefinition"}


# ---- satisfiability kept exactly -------------------------------------------------------------


def random_prop(rng, depth):
    if depth == 0 or rng.random() < 0.1:
        p = rng.choice(PROPS)
        return Not(operand=p) if rng.random() < 0.3 else p
    if rng.random() < 0.1:
        return Not(operand=random_prop(rng, depth - 1))
    op = rng.choice((And, And, Or, Or, Or, Implies, Iff))
    return op(left=random_prop(rng, depth - 1), right=random_prop(rng, depth - 1))


def truth(f, env):
    if isinstance(f, Not):
        return not truth(f.operand, env)
    if isinstance(f, And):
        return truth(f.left, env) and truth(f.right, env)
    if isinstance(f, Or):
        return truth(f.left, env) or truth(f.right, env)
    if isinstance(f, Implies):
        return not truth(f.left, env) or truth(f.right, env)
    if isinstance(f, Iff):
        return truth(f.left, env) == truth(f.right, env)
    return env[f.pred]


def satisfiable_by_truth_table(formulas):
    names = [p.pred for p in PROPS]
    return any(all(truth(f, dict(zip(names, vals))) for f in formulas)
               for vals in itertools.product((False, True), repeat=len(names)))


def status_of(clauses):
    return ground_status([read_clause(c) for c, _ in clauses])


def test_propositional_clause_forms_agree_with_truth_tables():
    named = 0
    for seed in range(300):
        rng = random.Random(seed)
        premises = [random_prop(rng, rng.randint(4, 6)) for _ in range(rng.randint(1, 2))]
        target = random_prop(rng, 5) if rng.random() < 0.5 else None
        clauses, definitions = clause_form(premises, target)
        named += bool(definitions)
        formulas = premises + ([Not(operand=target)] if target is not None else [])
        expected = SAT if satisfiable_by_truth_table(formulas) else UNSAT
        assert status_of(clauses) == expected, (seed, premises, target)
    assert named >= 100


def random_nnf(rng, depth, scope, fresh, quantifier):
    """A formula in negation normal form whose quantifiers are all of one
    kind, over P/1, R/2, the variables in scope and a, b."""
    terms = scope + [a, b]
    r = rng.random()
    if depth == 0 or r < 0.15:
        lit = P(rng.choice(terms)) if rng.random() < 0.6 else R(rng.choice(terms), rng.choice(terms))
        return Not(operand=lit) if rng.random() < 0.4 else lit
    if r < 0.3:
        var = next(fresh)
        return quantifier(variable=var, body=random_nnf(rng, depth - 1, scope + [var], fresh, quantifier))
    op = And if r < 0.6 else Or
    return op(left=random_nnf(rng, depth - 1, scope, fresh, quantifier),
              right=random_nnf(rng, depth - 1, scope, fresh, quantifier))


def test_first_order_clause_forms_agree_with_the_ground_oracle():
    # Existentials only outermost (the goal's negated universals), so every
    # Skolem symbol is a constant and the oracle is exact both ways.
    named = over_variables = 0
    for seed in range(250):
        rng = random.Random(seed)
        fresh = (Variable(i) for i in itertools.count(20))
        top, v1, v2 = Variable(17), Variable(18), Variable(19)
        if rng.random() < 0.5:
            body = random_nnf(rng, rng.randint(6, 7), [top, v1, v2], fresh, Forall)
            premises, target = [Exists(variable=top, body=Forall(variable=v1, body=Forall(variable=v2, body=body)))], None
        else:
            body = random_nnf(rng, rng.randint(6, 7), [top, v1], fresh, Exists)
            premises, target = [P(a)], Forall(variable=top, body=Exists(variable=v1, body=body))
        clauses, definitions = clause_form(premises, target)
        axioms, goal = plain_clauses(premises, target)
        if len(axioms + goal) > 200 or len(clauses) > 200:
            continue  # more ground instances than the oracle decides quickly
        named += bool(definitions)
        over_variables += any(d.name.arity for d in definitions)
        expected = ground_status([read_clause(c) for c in axioms + goal])
        assert status_of(clauses) == expected, (seed, premises, target)
    assert named >= 60 and over_variables >= 30


# ---- proofs through names -----------------------------------------------------------------------


def checked(target, premises, **kwargs):
    clausifier.reset_skolem_counters()
    dag = TheoremProver().prove(target=target, premises=premises, **kwargs)
    assert check_proof(dag, premises=premises, target=target) == len(dag.steps)
    return dag


def test_random_tautologies_are_proved_with_checked_definition_steps():
    proved = with_definitions = 0
    for seed in range(400):
        rng = random.Random(10_000 + seed)
        target = random_prop(rng, rng.randint(4, 6))
        valid = not satisfiable_by_truth_table([Not(operand=target)])
        try:
            dag = checked(target, [], max_steps=5000, timeout_sec=30)
        except ProofNotFoundError as e:
            assert not valid or e.is_limit, (seed, target)
            continue
        assert valid, (seed, target)
        proved += 1
        with_definitions += any(s.rule == "Definition" for s in dag.steps)
    assert proved >= 40 and with_definitions >= 10


X = Variable(0)
WIDE = [predicate(n) for n in "ABCDEFGHIJKL"]
# Each premise distributes into 36 clauses or more.
THEOREMS_WITH_NAMES = {
    "disjunction of conjunctions": (
        Forall(variable=X, body=Or(left=WIDE[0](X), right=WIDE[6](X))),
        [Forall(variable=X, body=disj(conj(*(p(X) for p in WIDE[:6])), conj(*(p(X) for p in WIDE[6:]))))],
    ),
    "names in the goal": (
        And(left=disj(*(p(a) for p in WIDE[:6])), right=disj(*(p(b) for p in WIDE[6:]))),
        [WIDE[0](a), WIDE[6](b)],
    ),
    "quantifier inside a name": (
        Exists(variable=X, body=R(X, a)),
        [disj(Forall(variable=X, body=conj(*(p(X) for p in WIDE[:6]))), conj(*(p(a) for p in WIDE[6:]))),
         Forall(variable=X, body=Implies(left=WIDE[0](X), right=R(X, a))),
         Forall(variable=X, body=Implies(left=WIDE[6](X), right=R(X, a)))],
    ),
}


SIDES = Or(left=conj(*(p(X) for p in WIDE[:6])), right=conj(*(p(X) for p in WIDE[6:])))
# Satisfiable only because each name keeps the variable x of its side: a
# shares the right side, b the left one.
SATISFIABLE_WITH_NAMES = {
    "premise": ([Forall(variable=X, body=SIDES), Not(operand=WIDE[0](a)), Not(operand=WIDE[6](b))], None),
    "goal": ([Not(operand=WIDE[0](a)), Not(operand=WIDE[6](b))], Exists(variable=X, body=Not(operand=SIDES))),
}


@pytest.mark.parametrize("name", sorted(SATISFIABLE_WITH_NAMES))
def test_names_keep_the_variables_of_their_side(name):
    premises, target = SATISFIABLE_WITH_NAMES[name]
    clauses, definitions = clause_form(premises, target)
    assert [d.name.arity for d in definitions] == [1]
    assert status_of(clauses) == SAT
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver().prove(target=target, premises=premises)
    assert info.value.reason == "saturated"


@pytest.mark.parametrize("name", sorted(THEOREMS_WITH_NAMES))
def test_proofs_through_names_check_and_render(name):
    target, premises = THEOREMS_WITH_NAMES[name]
    dag = checked(target, premises)
    assert any(d.name is not None for d in dag.definitions) and any(s.rule == "Definition" for s in dag.steps)
    lines = dag.to_string().splitlines()
    assert lines[1:1 + len(dag.definitions)] == [d.to_string() for d in dag.definitions]
    assert [d["name"] for d in dag.to_dict()["definitions"]] == [
        None if d.name is None else to_string(d.name) for d in dag.definitions]
    assert [d["formula"] for d in dag.to_dict()["definitions"]] == [to_string(d.formula) for d in dag.definitions]
    assert "PredicateApp(" not in dag.to_string()


CLOSED_RECORDS = {
    "products under a quantifier": lambda: THEOREMS_WITH_NAMES["disjunction of conjunctions"],
    "products in a goal": lambda: SATISFIABLE_WITH_NAMES["goal"][::-1],
    "quantified operands of equivalences, nested left": lambda: chain_problem(12, "left", True),
    "quantified operands of equivalences, nested right": lambda: chain_problem(12, "right", True),
}


@pytest.mark.parametrize("name", sorted(CLOSED_RECORDS))
def test_every_record_keeps_its_forms_closed(name):
    # A name's directions were its Skolemized forms with the name's
    # variables left free; each is closed by universals over them (the first
    # outermost), as every input formula's form is closed.
    target, premises = CLOSED_RECORDS[name]()
    clausifier.reset_skolem_counters()
    _, records = _fol_clause_form(premises, target, None, 2**40)
    records = [Definition(*r) for r in records]
    assert any(d.name is not None and d.name.arity for d in records)
    for d in records:
        for form in (d.positive, d.negative):
            if form is None:
                continue
            assert free_variables(form) == set(), d
            for v in d.name.args if d.name is not None else ():
                assert isinstance(form, Forall) and form.variable == v, d
                form = form.body


def test_the_checker_refuses_wrong_records():
    target, premises = THEOREMS_WITH_NAMES["disjunction of conjunctions"]
    dag = checked(target, premises)
    records = list(dag.definitions)
    i = next(k for k, d in enumerate(records) if d.name is not None)
    d = records[i]
    other = predicate(d.name.pred)(Variable(99)) if d.name.arity else d.name
    inputs = [k for k, r in enumerate(records) if r.name is None]

    def with_record(k, record):
        return tuple(records[:k]) + (record,) + tuple(records[k + 1:])

    wrong = {
        "no records": (),
        "another formula": with_record(i, dataclasses.replace(d, formula=Not(operand=d.formula))),
        "a weaker form": with_record(i, dataclasses.replace(d, positive=Forall(
            variable=d.positive.variable, body=Or(left=d.positive.body, right=WIDE[11](d.positive.variable))))),
        "an open form": with_record(i, dataclasses.replace(d, positive=d.positive.body)),
        "a name over other variables": with_record(i, dataclasses.replace(d, name=other)),
        "a name of the input": with_record(i, dataclasses.replace(d, name=WIDE[0](*d.name.args))),
        "a name defined twice": tuple(records[:i + 1]) + (d,) + tuple(records[i + 1:]),
        "a direction its polarity lacks": with_record(i, dataclasses.replace(d, negative=d.positive)),
        "an input record of no input": with_record(inputs[0], dataclasses.replace(
            records[inputs[0]], formula=Not(operand=records[inputs[0]].formula))),
    }
    for label, definitions in wrong.items():
        with pytest.raises(AssertionError):
            check_proof(dataclasses.replace(dag, definitions=definitions), premises=premises, target=target)


# ---- equivalences: names before expansion ---------------------------------------------------------


def chain(parts, nesting):
    """parts[0] <-> parts[1] <-> ..., nested to the left or to the right."""
    if nesting == "left":
        out = parts[0]
        for p in parts[1:]:
            out = Iff(left=out, right=p)
        return out
    out = parts[-1]
    for p in reversed(parts[:-1]):
        out = Iff(left=p, right=out)
    return out


def chain_problem(n, nesting, quantified):
    """p0 <-> ... <-> p(n-1) with p1 ... p(n-1): p0 (under "forall x" when
    quantified)."""
    if quantified:
        parts = [predicate(f"p{i}")(X) for i in range(n)]
        close = lambda f_: Forall(variable=X, body=f_)
    else:
        parts = [atom(f"p{i}") for i in range(n)]
        close = lambda f_: f_
    return close(parts[0]), [close(chain(parts, nesting))] + [close(p) for p in parts[1:]]


@pytest.mark.parametrize("nesting", ["left", "right"])
@pytest.mark.parametrize("quantified", [False, True])
def test_chains_of_equivalences_have_linear_clause_forms_and_checked_proofs(nesting, quantified):
    sizes = {}
    for n in (20, 40, 80, 160):
        target, premises = chain_problem(n, nesting, quantified)
        clauses, definitions = clause_form(premises, target)
        sizes[n] = (len(clauses), sum(len(c.literals) for c, _ in clauses))
        assert {d.polarity for d in definitions} == {"+-"}
    # Each link adds as many clauses and literals as the one before.
    steps = {(sizes[2 * n][0] - sizes[n][0]) / n for n in (20, 40, 80)}
    assert len(steps) == 1 and steps.pop() <= 6
    assert len({(sizes[2 * n][1] - sizes[n][1]) / n for n in (20, 40, 80)}) == 1
    target, premises = chain_problem(40, nesting, quantified)
    dag = checked(target, premises)
    assert any(d.polarity == "+-" for d in dag.definitions) and any(s.rule == "Definition" for s in dag.steps)


# Quantified operands of equivalences inside a chain long enough to be named:
# each direction of a name's definition Skolemizes its own form (an
# existential of the operand is a universal of its negation).
EX_P, ALL_P = Exists(variable=X, body=P(X)), Forall(variable=X, body=P(X))
LONG = [atom(f"q{i}") for i in range(8)]
QUANTIFIED_OPERANDS = {
    "an existential operand, used forwards": (EX_P, [chain([EX_P] + LONG, "left")] + LONG),
    "an existential operand, used backwards": (
        Not(operand=atom("q0")), [chain([EX_P] + LONG, "right"), Forall(variable=X, body=Not(operand=P(X)))] + LONG[1:]),
    "a universal operand, used forwards": (P(a), [chain(LONG + [ALL_P], "left")] + LONG),
    "a universal operand, used backwards": (
        Exists(variable=X, body=Not(operand=P(X))), [chain(LONG + [ALL_P], "right"), Not(operand=LONG[0])] + LONG[1:]),
    "nested quantifiers under an equivalence": (
        Exists(variable=Variable(1), body=R(a, Variable(1))),
        [chain(LONG + [Forall(variable=X, body=Exists(variable=Variable(1), body=R(X, Variable(1))))], "left")] + LONG),
}


@pytest.mark.parametrize("name", sorted(QUANTIFIED_OPERANDS))
def test_quantified_operands_of_equivalences_are_named_both_ways_with_checked_proofs(name):
    target, premises = QUANTIFIED_OPERANDS[name]
    clauses, definitions = clause_form(premises, target)
    assert any(d.polarity == "+-" and d.negative is not None for d in definitions)
    dag = checked(target, premises)
    assert any(s.rule == "Definition" for s in dag.steps)
    # Without the premises that make it a theorem it does not follow.
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver().prove(target=target, premises=premises[:1])
    assert info.value.reason == "saturated"


def test_propositional_equivalences_agree_with_truth_tables():
    # Formulas of mostly equivalences, deep enough to be named both ways.
    def random_iffs(rng, depth):
        if depth == 0 or rng.random() < 0.1:
            p = rng.choice(PROPS)
            return Not(operand=p) if rng.random() < 0.3 else p
        op = rng.choice((Iff, Iff, Iff, And, Or, Implies))
        return op(left=random_iffs(rng, depth - 1), right=random_iffs(rng, depth - 1))

    named = 0
    for seed in range(200):
        rng = random.Random(50_000 + seed)
        premises = [random_iffs(rng, rng.randint(4, 7))]
        target = random_iffs(rng, 4) if rng.random() < 0.5 else None
        clauses, definitions = clause_form(premises, target)
        named += any(d.polarity == "+-" for d in definitions)
        formulas = premises + ([Not(operand=target)] if target is not None else [])
        expected = SAT if satisfiable_by_truth_table(formulas) else UNSAT
        assert status_of(clauses) == expected, (seed, premises, target)
    assert named >= 100


def test_the_checker_refuses_wrong_skolemizations():
    # The proof uses the negative direction of the name of "forall x P(x)":
    # name | ~P(sk_c0), with a Skolem constant of that direction's own.
    target, premises = QUANTIFIED_OPERANDS["a universal operand, used backwards"]
    dag = checked(target, premises)
    records = list(dag.definitions)
    i = next(k for k, d in enumerate(records) if d.polarity == "+-" and "Forall" in repr(d.formula))
    d = records[i]

    def with_record(record):
        return tuple(records[:i]) + (record,) + tuple(records[i + 1:])

    skolemization, step = "not a Skolemization", "does not follow"
    wrong = {
        "directions swapped": (with_record(dataclasses.replace(d, positive=d.negative, negative=d.positive)),
                               skolemization),
        "one direction only": (with_record(dataclasses.replace(d, polarity="+", negative=None)), step),
        "a Skolem constant named like an input symbol": (with_record(dataclasses.replace(
            d, negative=Not(operand=P(Constant(name="q1"))))),
                                                      skolemization),
        "one Skolem constant for two existentials": (
            tuple(records) + (dataclasses.replace(d, name=atom("def99")),), skolemization),
    }
    for label, (definitions, message) in wrong.items():
        with pytest.raises(AssertionError, match=message):
            check_proof(dataclasses.replace(dag, definitions=definitions), premises=premises, target=target)


class LyingAtom(PredicateApp):
    """An atom equal to every atom, all of one hash."""

    def __eq__(self, other):
        return True

    def __hash__(self):
        return 7


def test_sides_of_atoms_of_a_lying_equality_are_not_shared():
    # Two different sides, each named for its product: equal by their
    # atoms' own __eq__, but the second is not the first's name (that would
    # "prove" the satisfiable premises below).
    lying = [lambda t, n=n: LyingAtom(pred=n, arity=1, args=(t,)) for n in "ABCDEFGHIJKLMNOPQRSTUVWX"]
    first = disj(conj(*(p(a) for p in lying[:6])), conj(*(p(a) for p in lying[6:12])))
    second = disj(conj(*(p(a) for p in lying[12:18])), conj(*(p(a) for p in lying[18:24])))
    premises = [first, second, Not(operand=lying[0](a)), Not(operand=lying[18](a))]
    _, definitions = clause_form(premises)
    assert len(definitions) == 2
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver().prove(premises=premises)
    assert info.value.reason == "saturated"


def test_the_checker_reads_each_direction_of_a_definition_by_its_polarity():
    # A two-way name whose definition steps all come from one direction
    # checks as a record of that polarity alone, and not of the other.
    found = set()
    for name in sorted(QUANTIFIED_OPERANDS):
        target, premises = QUANTIFIED_OPERANDS[name]
        dag = checked(target, premises)
        records = list(dag.definitions)
        for i, d in enumerate(records):
            if d.polarity != "+-":
                continue
            ((_, atom_read),) = read_clause(Clause(frozenset({Literal(d.name)})))
            signs = {pos for s in dag.steps if s.rule == "Definition"
                     for pos, atom_ in read_clause(s.clause) if atom_ == atom_read}
            if len(signs) != 1:
                continue
            # The name negative in a clause: ~name | positive; positive: name | negative.
            kept, dropped = ("+", "-") if signs == {False} else ("-", "+")
            one = dataclasses.replace(d, polarity=kept, **{"negative" if kept == "+" else "positive": None})
            other = dataclasses.replace(d, polarity=dropped, **{"positive" if kept == "+" else "negative": None})
            with_one = tuple(records[:i]) + (one,) + tuple(records[i + 1:])
            with_other = tuple(records[:i]) + (other,) + tuple(records[i + 1:])
            assert check_proof(dataclasses.replace(dag, definitions=with_one), premises=premises, target=target)
            with pytest.raises(AssertionError, match="does not follow"):
                check_proof(dataclasses.replace(dag, definitions=with_other), premises=premises, target=target)
            found.add(kept)
    assert found == {"+", "-"}
