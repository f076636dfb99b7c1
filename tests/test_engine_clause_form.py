"""The engine's own clause form (`TheoremProver.prove`): exactly the clauses
of `to_cnf` where formulas are small, names where distribution would
multiply clauses, satisfiability kept exactly (random formulas against truth
tables and the exact ground oracle), and every proof's definition steps
checked by the independent checker."""

import dataclasses
import itertools
import random

import pytest

from _ground_oracle import SAT, UNSAT, ground_status
from _proof_checker import check_proof, read_clause
from conftest import a, atom, b, predicate
import orvanta.prover.clausifier as clausifier
from orvanta._core import _fol_clause_form
from orvanta.core.ast import And, Exists, Forall, Iff, Implies, Not, Or, Variable
from orvanta.core.parser import to_string
from orvanta.prover.engine import ProofNotFoundError, TheoremProver

P, Q, R = predicate("P"), predicate("Q"), predicate("R")
u, v, w = Variable(10), Variable(11), Variable(12)
PROPS = [atom(f"p{i}") for i in range(5)]


def clause_form(premises, target=None, signature=None):
    """(clauses with their origins, definitions) of the engine's clause form,
    Skolem counters reset first."""
    clausifier.reset_skolem_counters()
    return _fol_clause_form(premises, target, signature, 2**40)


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
    ((name, definiens),) = definitions
    assert name.pred == "def0" and name.arity == 1
    assert isinstance(definiens, Forall)
    origins = [o for _, o in clauses]
    assert origins == ["Axiom"] * 6 + ["Definition"] * 6
    assert all(any(l.atom == name and l.positive for l in c.literals) for c, o in clauses if o == "Axiom")
    assert all(any(l.atom == name and not l.positive for l in c.literals) for c, o in clauses if o == "Definition")
    # A predicate of the input named like the first name: the next one.
    _, definitions = clause_form([premise, atom("def0")], atom("def1", a))
    assert definitions[0][0].pred == "def2"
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
        over_variables += any(n.arity for n, _ in definitions)
        expected = ground_status([read_clause(c) for c in axioms + goal])
        assert status_of(clauses) == expected, (seed, premises, target)
    assert named >= 60 and over_variables >= 30


# ---- proofs through names -----------------------------------------------------------------------


def checked(target, premises, **kwargs):
    clausifier.reset_skolem_counters()
    dag = TheoremProver().prove(target=target, premises=premises, **kwargs)
    axioms, goal = plain_clauses(premises, target)
    assert check_proof(dag, axioms, goal) == len(dag.steps)
    return dag, axioms, goal


def test_random_tautologies_are_proved_with_checked_definition_steps():
    proved = with_definitions = 0
    for seed in range(400):
        rng = random.Random(10_000 + seed)
        target = random_prop(rng, rng.randint(4, 6))
        valid = not satisfiable_by_truth_table([Not(operand=target)])
        try:
            dag, _, _ = checked(target, [], max_steps=5000, timeout_sec=30)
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
    assert [n.arity for n, _ in definitions] == [1]
    assert status_of(clauses) == SAT
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver().prove(target=target, premises=premises)
    assert info.value.reason == "saturated"


@pytest.mark.parametrize("name", sorted(THEOREMS_WITH_NAMES))
def test_proofs_through_names_check_and_render(name):
    target, premises = THEOREMS_WITH_NAMES[name]
    dag, _, _ = checked(target, premises)
    assert dag.definitions and any(s.rule == "Definition" for s in dag.steps)
    lines = dag.to_string().splitlines()
    assert lines[1:1 + len(dag.definitions)] == [f"{to_string(n)} := {to_string(d)}" for n, d in dag.definitions]
    assert [d["name"] for d in dag.to_dict()["definitions"]] == [to_string(n) for n, _ in dag.definitions]
    assert [d["definiens"] for d in dag.to_dict()["definitions"]] == [to_string(d) for _, d in dag.definitions]
    assert "PredicateApp(" not in dag.to_string()


def test_the_checker_refuses_wrong_definitions():
    target, premises = THEOREMS_WITH_NAMES["disjunction of conjunctions"]
    dag, axioms, goal = checked(target, premises)
    (name, definiens), *rest = dag.definitions
    other = predicate(name.pred)(Variable(99)) if name.arity else name
    wrong = {
        "no definitions": (),
        "another definiens": ((name, Not(operand=definiens)), *rest),
        "a weaker definiens": ((name, Or(left=definiens, right=WIDE[11](X))), *rest),
        "a name over other variables": ((other, definiens), *rest),
        "a name of the input": ((WIDE[0](*name.args), definiens), *rest),
        "a name defined twice": ((name, definiens), (name, definiens), *rest),
    }
    for label, definitions in wrong.items():
        with pytest.raises(AssertionError):
            check_proof(dataclasses.replace(dag, definitions=definitions), axioms, goal)
