"""The clausification pipeline: each step against a plain recursive
statement of it on random formulas, the worked examples, the sharing of
atoms and variables, the messages, the Skolem counters and signatures, open
formulas, and hostile input (size, depth, interruption, hash seeds)."""

import random
import time

import pytest

import _clausifier_reference as ref
from conftest import a, atom, b, function, predicate, run_capped, run_python, x, y, z
from orvanta.core.ast import (
    And, Constant, Equality, Exists, Forall, Formula, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable,
)
from orvanta.core.exceptions import UnificationError
from orvanta.core.sorts import Nat
from orvanta.core.substitutions import unify_formulas
from orvanta.prover import clausifier as cl
from orvanta.prover.clausifier import (
    Clause, Literal, distribute_cnf, drop_universals, eliminate_implications, formula_to_clauses,
    negate_and_clausify, reset_skolem_counters, skolemize, standardize_variables, to_cnf, to_nnf,
)
from orvanta.sol.ast_ext import ForallPred, PredicateVariable

Pp, Qp, Rp = predicate("P"), predicate("Q"), predicate("R")
A, B, C, D = (atom(n) for n in "ABCD")
P, Q, R = atom("P"), atom("Q"), atom("R")
u = Variable(id=5)


def V(i, **kw):
    return Variable(id=i, **kw)


def Fa(v, body):
    return Forall(variable=v, body=body)


def Ex(v, body):
    return Exists(variable=v, body=body)


def sk_c(n, sort=None):
    return Constant(name=f"sk_c{n}") if sort is None else Constant(name=f"sk_c{n}", sort=sort)


def sk_f(n, *args):
    return FunctionApp(func=f"sk_f{n}", arity=len(args), args=tuple(args))


def lits(clauses):
    return [frozenset((l.atom, l.positive) for l in c.literals) for c in clauses]


@pytest.fixture(autouse=True)
def fresh_counters():
    reset_skolem_counters()
    ref.reset()
    yield


# ---- against the reference on random formulas -------------------------------------------------


def random_formula(rng, depth, variables):
    if depth == 0 or rng.random() < 0.2:
        k = rng.randrange(3)
        if rng.random() < 0.15:
            return Equality(left=rng.choice(variables), right=Constant(name="c"))
        return atom(rng.choice("PQR") + str(k), *(rng.choice(variables) for _ in range(k)))
    c = rng.randrange(8)
    if c == 0:
        return Not(random_formula(rng, depth - 1, variables))
    if c < 5:
        return [And, Or, Implies, Iff][c - 1](left=random_formula(rng, depth - 1, variables),
                                              right=random_formula(rng, depth - 1, variables))
    return (Forall if c < 7 else Exists)(variable=rng.choice(variables), body=random_formula(rng, depth - 1, variables))


# Two variables share id 2 (different sorts), so shadowing, capture and ties
# in the id order all come up.
VARIABLES = [V(0), V(1), V(2), V(3), V(2, sort=Nat)]


def formulas(seed, n, max_depth):
    rng = random.Random(seed)
    return [random_formula(rng, rng.randrange(1, max_depth + 1), VARIABLES) for _ in range(n)]


@pytest.mark.parametrize("step", ["eliminate_implications", "to_nnf", "standardize_variables"])
def test_formula_steps_match_the_reference(step):
    for f in formulas(1, 600, 6):
        assert getattr(cl, step)(f) == getattr(ref, step)(f), f


@pytest.mark.parametrize("standardized", [True, False], ids=["standardized", "raw"])
def test_skolemize_matches_the_reference_numbering_and_registrations(standardized):
    # Raw input keeps repeated variables: the Skolem term then meets
    # shadowing quantifiers and quantifiers it would be captured by.
    for f in formulas(2, 600, 6):
        g = ref.to_nnf(f)
        if standardized:
            g = ref.standardize_variables(g)
        reset_skolem_counters()
        ref.reset()
        mine, theirs = Recorder(), Recorder()
        assert skolemize(g, mine) == ref.skolemize(g, theirs), g
        assert mine.calls == theirs.calls
        assert skolemize(g) == ref.skolemize(g)  # the numbering goes on alike


def test_late_steps_match_the_reference():
    for f in formulas(3, 600, 6):
        s = ref.skolemize(ref.standardize_variables(ref.to_nnf(f)))
        dropped = ref.drop_universals(s)
        assert drop_universals(s) == dropped
        distributed = ref.distribute_cnf(dropped)
        assert distribute_cnf(dropped) == distributed
        assert lits(formula_to_clauses(distributed)) == ref.formula_to_clauses(distributed)


@pytest.mark.parametrize("entry", ["to_cnf", "negate_and_clausify"])
def test_pipeline_matches_the_reference(entry):
    for f in formulas(4, 500, 4):
        mine, theirs = Recorder(), Recorder()
        assert lits(getattr(cl, entry)(f, mine)) == getattr(ref, entry)(f, theirs), f
        assert mine.calls == theirs.calls


def test_pipeline_on_nodes_of_callers_subclasses_matches_the_reference():
    # A caller's subclass takes the general path; the clauses are the same.
    class MyAnd(And):
        pass

    class MyForall(Forall):
        pass

    for f in formulas(5, 200, 4):
        g = MyAnd(left=MyForall(variable=x, body=f), right=f)
        reset_skolem_counters()
        ref.reset()
        assert lits(to_cnf(g)) == ref.to_cnf(g)


# ---- worked examples ------------------------------------------------------------------------


@pytest.mark.parametrize("formula, eliminated, nnf", [
    (Implies(left=P, right=Q), Or(left=Not(P), right=Q), Or(left=Not(P), right=Q)),
    (Iff(left=P, right=Q), And(left=Or(left=Not(P), right=Q), right=Or(left=Not(Q), right=P)),
     And(left=Or(left=Not(P), right=Q), right=Or(left=Not(Q), right=P))),
    (Not(Implies(left=P, right=Q)), Not(Or(left=Not(P), right=Q)), And(left=P, right=Not(Q))),
    (Not(Iff(left=P, right=Q)), Not(And(left=Or(left=Not(P), right=Q), right=Or(left=Not(Q), right=P))),
     Or(left=And(left=P, right=Not(Q)), right=And(left=Q, right=Not(P)))),
    (Not(And(left=P, right=Not(Q))), Not(And(left=P, right=Not(Q))), Or(left=Not(P), right=Q)),
    (Not(Fa(x, Or(left=Pp(x), right=Q))), Not(Fa(x, Or(left=Pp(x), right=Q))),
     Ex(x, And(left=Not(Pp(x)), right=Not(Q)))),
    (Not(Not(Not(P))), Not(Not(Not(P))), Not(P)),
])
def test_implication_elimination_and_nnf_examples(formula, eliminated, nnf):
    assert eliminate_implications(formula) == eliminated
    assert to_nnf(formula) == nnf
    assert to_nnf(eliminated) == nnf


def test_sharing_in_the_first_two_steps():
    assert eliminate_implications(P) is P and to_nnf(P) is P
    neg = Not(Equality(left=x, right=y))
    assert to_nnf(neg) is neg
    assert to_nnf(Not(Not(P))) is P
    triple = Not(Not(Not(P)))
    assert to_nnf(triple) is triple.operand.operand
    conj = And(left=P, right=Q)
    out = eliminate_implications(conj)
    assert out == conj and out is not conj
    iff = eliminate_implications(Iff(left=conj, right=R))
    assert iff.left.left.operand is iff.right.right  # both sides built once
    assert iff.left.right is R and iff.right.left.operand is R
    q = Not(Fa(x, Pp(x)))
    assert to_nnf(q).variable is q.operand.variable
    # Inside a rewritten implication the negated atoms are new nodes.
    inner = Not(Q)
    assert to_nnf(Implies(left=P, right=inner)).right is not inner


@pytest.mark.parametrize("formula, expected", [
    (P, P),
    (Fa(x, Pp(x)), Fa(V(1), Pp(V(1)))),
    (And(left=Fa(x, Pp(x)), right=Ex(x, Qp(x, u))), And(left=Fa(V(6), Pp(V(6))), right=Ex(V(7), Qp(V(7), u)))),
    (Fa(x, Ex(x, Pp(x))), Fa(V(1), Ex(V(2), Pp(V(2))))),
    (Fa(x, And(left=Pp(x), right=Fa(x, Qp(x)))), Fa(V(1), And(left=Pp(V(1)), right=Fa(V(2), Qp(V(2)))))),
    (And(left=Pp(x), right=Fa(x, Qp(x))), And(left=Pp(x), right=Fa(V(1), Qp(V(1))))),
    (Implies(left=Fa(x, Pp(x)), right=Iff(left=P, right=Q)),
     Implies(left=Fa(V(1), Pp(V(1))), right=Iff(left=P, right=Q))),
    # Same id, other sort: another variable, not replaced.
    (Fa(x, Pp(x, V(0, sort=Nat))), Fa(V(1), Pp(V(1), V(0, sort=Nat)))),
])
def test_standardization_examples(formula, expected):
    out = standardize_variables(formula)
    assert out == expected
    assert standardize_variables(formula) == out  # ids start afresh
    if isinstance(formula, And) and isinstance(formula.left, PredicateApp):
        assert out.left is formula.left


def test_standardization_keeps_sort_and_kind():
    from orvanta.core.ast import VariableKind
    v = Variable(id=3, sort=Nat, kind=VariableKind.PREDICATE)
    out = standardize_variables(Fa(v, Pp(v)))
    assert out.variable == Variable(id=4, sort=Nat, kind=VariableKind.PREDICATE)


@pytest.mark.parametrize("formula, expected, counters", [
    (Ex(x, Pp(x)), Pp(sk_c(0)), (1, 0)),
    (Fa(x, Ex(y, Pp(x, y))), Fa(x, Pp(x, sk_f(0, x))), (0, 1)),
    (Ex(x, Fa(y, Ex(z, Qp(x, y, z)))), Fa(y, Qp(sk_c(0), y, sk_f(0, y))), (1, 1)),
    (Fa(x, Fa(y, Ex(z, Pp(x, y, z)))), Fa(x, Fa(y, Pp(x, y, sk_f(0, x, y)))), (0, 1)),
    (Fa(x, And(left=Ex(y, Pp(x, y)), right=Ex(z, Qp(x, z)))),
     Fa(x, And(left=Pp(x, sk_f(0, x)), right=Qp(x, sk_f(1, x)))), (0, 2)),
    (Fa(x, Ex(y, Ex(z, Pp(x, y, z)))), Fa(x, Pp(x, sk_f(0, x), sk_f(1, x))), (0, 2)),
    (And(left=Ex(x, Pp(x)), right=Fa(y, Ex(z, Qp(y, z)))), And(left=Pp(sk_c(0)), right=Fa(y, Qp(y, sk_f(0, y)))),
     (1, 1)),
    (Fa(x, Ex(y, Pp(y))), Fa(x, Pp(sk_f(0, x))), (0, 1)),
    (Fa(x, Fa(x, Ex(y, Pp(x, y)))), Fa(x, Fa(x, Pp(x, sk_f(0, x, x)))), (0, 1)),
    (And(left=P, right=Not(Q)), And(left=P, right=Not(Q)), (0, 0)),
])
def test_skolemization_examples(formula, expected, counters):
    assert skolemize(formula) == expected
    assert cl._cnf_skolem_counters() == counters


def test_skolem_terms_take_the_existential_sort_and_the_universals_themselves():
    n = V(1, sort=Nat)
    out = skolemize(Fa(x, Ex(n, Pp(x, n))))
    term = out.body.args[1]
    assert term.return_sort == Nat and term.sort == Nat
    assert term.args[0] is out.variable
    assert skolemize(Ex(n, Pp(n))).args[0] == Constant(name="sk_c0", sort=Nat)


@pytest.mark.parametrize("formula, expected", [
    (Fa(x, Ex(y, Pp(x, y))), Ex(y, Pp(x, y))),
    (Not(Fa(x, Pp(x))), Not(Pp(x))),
    (And(left=Ex(y, Fa(x, Pp(x))), right=Fa(z, Qp(z))), And(left=Ex(y, Pp(x)), right=Qp(z))),
    (Or(left=A, right=And(left=B, right=C)), And(left=Or(left=A, right=B), right=Or(left=A, right=C))),
    (Or(left=And(left=A, right=B), right=C), And(left=Or(left=A, right=C), right=Or(left=B, right=C))),
    (Or(left=And(left=A, right=B), right=And(left=C, right=D)),
     And(left=And(left=Or(left=A, right=C), right=Or(left=A, right=D)),
         right=And(left=Or(left=B, right=C), right=Or(left=B, right=D)))),
])
def test_drop_and_distribute_examples(formula, expected):
    step = drop_universals if isinstance(formula, (Forall, Not)) or isinstance(formula.left, Exists) \
        else distribute_cnf
    assert step(formula) == expected


def test_late_steps_share_what_they_do_not_change():
    assert drop_universals(P) is P
    neg = Not(And(left=P, right=Q))
    assert distribute_cnf(neg) is neg
    out = distribute_cnf(Or(left=A, right=And(left=B, right=C)))
    assert out.left.left is A and out.right.right is C


@pytest.mark.parametrize("formula, expected", [
    (P, [{(P, True)}]),
    (Not(P), [{(P, False)}]),
    (Or(left=P, right=Not(P)), []),
    (And(left=P, right=Or(left=Q, right=Not(Q))), [{(P, True)}]),
    (And(left=Or(left=P, right=Q), right=Or(left=Q, right=P)), [{(P, True), (Q, True)}] * 2),
    (Or(left=P, right=P), [{(P, True)}]),
    (Not(Equality(left=a, right=b)), [{(Equality(left=a, right=b), False)}]),
    (distribute_cnf(Or(left=And(left=A, right=B), right=And(left=C, right=D))),
     [{(A, True), (C, True)}, {(A, True), (D, True)}, {(B, True), (C, True)}, {(B, True), (D, True)}]),
    (distribute_cnf(Or(left=And(left=A, right=B), right=And(left=A, right=Not(A)))),
     [{(A, True)}, {(B, True), (A, True)}, {(B, True), (A, False)}]),
])
def test_clause_extraction_examples(formula, expected):
    out = formula_to_clauses(formula)
    assert lits(out) == [frozenset(e) for e in expected]
    assert all(type(c) is Clause and all(type(l) is Literal for l in c.literals) for c in out)


@pytest.mark.parametrize("formula, expected", [
    (P, [{(P, True)}]),
    (And(left=P, right=Not(P)), [{(P, True)}, {(P, False)}]),
    (Or(left=P, right=Not(P)), []),
    (Or(left=P, right=And(left=Q, right=R)), [{(P, True), (Q, True)}, {(P, True), (R, True)}]),
    (Fa(x, Ex(y, Pp(x, y))), [{(Pp(V(2), sk_f(0, V(2))), True)}]),
])
def test_to_cnf_examples(formula, expected):
    assert lits(to_cnf(formula)) == [frozenset(e) for e in expected]


def test_to_cnf_keeps_atoms_outside_quantifiers():
    out = to_cnf(And(left=P, right=Fa(x, Pp(x))))
    assert out[0].literals == frozenset({Literal(P)})
    assert next(iter(out[0].literals)).atom is P


@pytest.mark.parametrize("goal, expected", [
    (Fa(x, Pp(x)), [{(Pp(sk_c(0)), False)}]),
    (Implies(left=P, right=P), [{(P, True)}, {(P, False)}]),
])
def test_negate_and_clausify_examples(goal, expected):
    assert lits(negate_and_clausify(goal)) == [frozenset(e) for e in expected]


# ---- open formulas ---------------------------------------------------------------------------


def test_free_variables_are_outermost_universals_in_to_cnf():
    out = to_cnf(Ex(y, Pp(x, y)))
    assert lits(out) == [frozenset({(Pp(x, sk_f(0, x)), True)})]
    # In increasing id order, whatever order they occur in.
    reset_skolem_counters()
    out = to_cnf(Ex(V(9), Pp(z, x, V(9))))
    assert lits(out) == [frozenset({(Pp(z, x, sk_f(0, x, z)), True)})]
    # Closed formulas are untouched by this.
    reset_skolem_counters()
    assert lits(to_cnf(Ex(y, Pp(y)))) == [frozenset({(Pp(sk_c(0)), True)})]


def test_open_goals_are_read_as_their_universal_closure():
    assert lits(negate_and_clausify(Pp(x))) == [frozenset({(Pp(sk_c(0)), False)})]
    reset_skolem_counters()
    assert lits(negate_and_clausify(Pp(y, x))) == [frozenset({(Pp(sk_c(1), sk_c(0)), False)})]


def resolves_to_empty(premises, goal_clauses):
    """Whether some unit goal literal and some unit premise literal are
    complementary under a unifier (all clauses here are units)."""
    for g in goal_clauses:
        for p in premises:
            (gl,), (pl,) = g.literals, p.literals
            if gl.positive == pl.positive:
                continue
            try:
                unify_formulas(gl.atom, pl.atom)
                return True
            except UnificationError:
                pass
    return False


def test_an_open_goal_does_not_follow_from_one_instance():
    # P(a) does not entail "P(x) for every x": the negated goal must stay
    # satisfiable together with P(a). Negating P(x) with x left free would
    # give the clause not-P(x), which resolves with P(a) to the empty clause.
    premises = to_cnf(Pp(a))
    goal = negate_and_clausify(Pp(x))
    assert not resolves_to_empty(premises, goal)
    # The closed goal that does follow still refutes.
    assert resolves_to_empty(to_cnf(Fa(x, Pp(x))), negate_and_clausify(Pp(x)))
    assert resolves_to_empty(premises, negate_and_clausify(Pp(a)))


def test_open_skolem_functions_are_registered_with_the_free_variables_sorts():
    rec = Recorder()
    n = V(0, sort=Nat)
    to_cnf(Ex(y, Pp(n, y)), rec)
    assert rec.calls == [("function", "sk_f0", 1, (Nat,), y.sort)]


# ---- classification of callers' subclasses -----------------------------------------------------


def test_callers_subclasses_count_as_their_base():
    class MyAnd(And):
        pass

    class MyNot(Not):
        pass

    class MyAtom(PredicateApp):
        pass

    class MyExists(Exists):
        pass

    p = MyAtom(pred="P", arity=0, args=())
    out = eliminate_implications(MyAnd(left=p, right=MyNot(Q)))
    assert type(out) is And and type(out.right) is Not and out.left is p
    assert to_nnf(MyNot(MyAnd(left=p, right=Q))) == Or(left=Not(p), right=Not(Q))
    assert skolemize(MyExists(variable=x, body=Pp(x))) == Pp(sk_c(0))
    assert lits(to_cnf(MyAnd(left=p, right=MyNot(Q)))) == [frozenset({(p, True)}), frozenset({(Q, False)})]
    assert formula_to_clauses(MyNot(p))[0].literals == frozenset({Literal(p, False)})


# ---- messages ---------------------------------------------------------------------------------

SO = ForallPred(variable=PredicateVariable("X", 0, 1), body=P)
VAR_TEXT = "<class 'orvanta.core.ast.Variable'>"
SO_TEXT = repr(ForallPred)


@pytest.mark.parametrize("step, formula, message", [
    (eliminate_implications, x, "Unsupported formula node: " + VAR_TEXT),
    (eliminate_implications, Not(x), "Unsupported formula node: " + VAR_TEXT),
    (eliminate_implications, And(left=P, right=SO), "Unsupported formula node: " + SO_TEXT),
    (to_nnf, x, "Unsupported formula node: " + VAR_TEXT),
    (to_nnf, Not(x), "Unsupported negated formula operand: " + VAR_TEXT),
    (to_nnf, Not(And(left=P, right=x)), "Unsupported negated formula operand: " + VAR_TEXT),
    (to_nnf, Not(Not(x)), "Unsupported formula node: " + VAR_TEXT),
    (to_nnf, Not(SO), "Unsupported negated formula operand: " + SO_TEXT),
    (to_nnf, SO, "Unsupported formula node: " + SO_TEXT),
    (to_nnf, Not(Implies(left=P, right=Not(x))), "Unsupported formula node: " + VAR_TEXT),
    (to_nnf, Formula(), "Unsupported formula node: <class 'orvanta.core.ast.Formula'>"),
    (to_nnf, 3, "Unsupported formula node: <class 'int'>"),
    (standardize_variables, Fa(x, Not(x)), "Unsupported formula: " + VAR_TEXT),
    (standardize_variables, And(left=P, right=SO), "Unsupported formula: " + SO_TEXT),
    (skolemize, Fa(x, Implies(left=P, right=Q)), "Unsupported formula in skolemization: "
     "<class 'orvanta.core.ast.Implies'>"),
    (skolemize, Iff(left=P, right=Q), "Unsupported formula in skolemization: <class 'orvanta.core.ast.Iff'>"),
    (drop_universals, Implies(left=P, right=Q), "Unsupported formula: <class 'orvanta.core.ast.Implies'>"),
    (distribute_cnf, Ex(x, Pp(x)), "Unsupported formula in CNF distribution: <class 'orvanta.core.ast.Exists'>"),
    (formula_to_clauses, Or(left=P, right=And(left=Q, right=R)),
     "Unexpected formula inside clause: <class 'orvanta.core.ast.And'>"),
    (to_cnf, And(left=P, right=Not(SO)), "Unsupported formula node: " + SO_TEXT),
    (to_cnf, x, "Unsupported formula node: " + VAR_TEXT),
    (negate_and_clausify, None, "Unsupported formula node: <class 'NoneType'>"),
    (negate_and_clausify, Fa(x, SO), "Unsupported formula node: " + SO_TEXT),
])
def test_messages(step, formula, message):
    with pytest.raises(ValueError) as info:
        step(formula)
    assert info.value.args == (message,)


def test_unsupported_input_draws_no_skolem_number():
    with pytest.raises(ValueError):
        to_cnf(And(left=Ex(x, Pp(x)), right=SO))
    assert cl._cnf_skolem_counters() == (0, 0)
    # A direct skolemize keeps what it drew before the failure.
    with pytest.raises(ValueError):
        skolemize(And(left=Ex(x, Pp(x)), right=Implies(left=P, right=Q)))
    assert cl._cnf_skolem_counters() == (1, 0)


def test_a_negated_non_atom_in_a_clause_fails_the_bare_assertion():
    with pytest.raises(AssertionError):
        formula_to_clauses(Not(Not(P)))
    code = ("from orvanta.prover.clausifier import formula_to_clauses\n"
            "from orvanta.core.ast import PredicateApp, Not\n"
            "p = PredicateApp(pred='P', arity=0, args=())\n"
            "print(len(formula_to_clauses(Not(Not(p)))))\n")
    out = run_python(code, flags=["-O"], timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "1"


# ---- Skolem counters and signatures -----------------------------------------------------------


class Recorder:
    """A signature that records the registrations."""

    def __init__(self):
        self.calls = []

    def register_constant(self, name, sort):
        self.calls.append(("constant", name, sort))

    def register_function(self, name, arity, sorts, result):
        self.calls.append(("function", name, arity, sorts, result))


class Refusing(Recorder):
    def register_constant(self, name, sort):
        super().register_constant(name, sort)
        raise ValueError("no")

    def register_function(self, name, arity, sorts, result):
        super().register_function(name, arity, sorts, result)
        raise RuntimeError("no")


def test_counters_go_on_across_calls_until_reset():
    assert lits(to_cnf(Ex(x, Pp(x)))) == [frozenset({(Pp(sk_c(0)), True)})]
    assert lits(to_cnf(Ex(x, Pp(x)))) == [frozenset({(Pp(sk_c(1)), True)})]
    assert skolemize(Ex(x, Pp(x))) == Pp(sk_c(2))
    assert reset_skolem_counters() is None
    assert lits(to_cnf(Ex(x, Pp(x)))) == [frozenset({(Pp(sk_c(0)), True)})]


def test_equivalences_draw_a_number_for_each_copy():
    # (forall u1 ~P(u1) | Q) & (~Q | exists u2 P(u2)): one copy is universal.
    out = to_cnf(Iff(left=Ex(x, Pp(x)), right=Q))
    assert lits(out) == [frozenset({(Pp(V(1)), False), (Q, True)}), frozenset({(Q, False), (Pp(sk_c(0)), True)})]
    assert cl._cnf_skolem_counters() == (1, 0)
    reset_skolem_counters()
    out = to_cnf(Not(Iff(left=Ex(x, Pp(x)), right=Ex(y, Qp(y)))))
    assert cl._cnf_skolem_counters() == (2, 0)


@pytest.mark.parametrize("signature", [Recorder, Refusing, object, lambda: 42])
def test_registration_results_and_failures_are_ignored(signature):
    sig = signature()
    f = And(left=Ex(x, Pp(x)), right=Fa(y, Fa(z, Ex(u, Qp(y, z, u)))))
    out = to_cnf(f, sig)
    assert lits(out) == [frozenset({(Pp(sk_c(0)), True)}), frozenset({(Qp(V(7), V(8), sk_f(0, V(7), V(8))), True)})]
    if isinstance(sig, Recorder):
        assert sig.calls == [("constant", "sk_c0", x.sort), ("function", "sk_f0", 2, (y.sort, z.sort), u.sort)]
    assert cl._cnf_skolem_counters() == (1, 1)


def test_no_signature_no_registration_and_keywords():
    rec = Recorder()
    assert skolemize(formula=Ex(x, Pp(x)), signature=None) == Pp(sk_c(0))
    assert lits(to_cnf(formula=Ex(x, Pp(x)), signature=rec)) == [frozenset({(Pp(sk_c(1)), True)})]
    assert rec.calls == [("constant", "sk_c1", x.sort)]
    assert to_nnf(formula=P) is P
    with pytest.raises(TypeError):
        to_nnf()


def test_an_interruption_in_a_signature_reaches_the_caller():
    class Stop(Recorder):
        def register_constant(self, name, sort):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        to_cnf(Ex(x, Pp(x)), Stop())
    assert cl._cnf_skolem_counters() == (1, 0)


def test_a_signature_may_call_back_into_the_clausifier():
    class Nested(Recorder):
        def register_constant(self, name, sort):
            super().register_constant(name, sort)
            if name == "sk_c0":
                to_cnf(Ex(y, Qp(y)), self)

    sig = Nested()
    out = to_cnf(And(left=Ex(x, Pp(x)), right=Ex(y, Rp(y))), sig)
    assert [c[1] for c in sig.calls] == ["sk_c0", "sk_c1", "sk_c2"]
    assert lits(out) == [frozenset({(Pp(sk_c(0)), True)}), frozenset({(Rp(sk_c(2)), True)})]


def test_module_surface():
    assert not hasattr(cl, "__all__")
    assert cl.__doc__ == ("Clausification pipeline for translating First-Order Logic formulas to Conjunctive "
                          "Normal Form (CNF).")
    for name in ["Term", "Variable", "Constant", "FunctionApp", "Formula", "PredicateApp", "Equality", "Not", "And",
                 "Or", "Implies", "Iff", "Forall", "Exists", "free_variables", "bound_variables", "Sort", "Ind",
                 "Signature", "substitute_formula", "substitute_term", "Literal", "Clause",
                 "reset_skolem_counters", "eliminate_implications", "to_nnf", "standardize_variables", "skolemize",
                 "drop_universals", "distribute_cnf", "formula_to_clauses", "to_cnf", "negate_and_clausify"]:
        assert hasattr(cl, name), name


# ---- size, depth, interruption, hash seeds ----------------------------------------------------


def shared(make, base, levels):
    f = base
    for _ in range(levels):
        f = make(f, f)
    return f


@pytest.mark.parametrize("call, formula, step", [
    (to_nnf, shared(lambda l, r: Iff(left=l, right=r), P, 40), "to_nnf"),
    (to_cnf, shared(lambda l, r: Iff(left=l, right=r), P, 40), "to_nnf"),
    (eliminate_implications, shared(lambda l, r: And(left=l, right=r), P, 70), "eliminate_implications"),
    (standardize_variables, shared(lambda l, r: And(left=l, right=r), Fa(x, Pp(x)), 70), "standardize_variables"),
    (drop_universals, shared(lambda l, r: Or(left=l, right=r), P, 70), "drop_universals"),
    (distribute_cnf, shared(lambda l, r: Or(left=l, right=r), And(left=P, right=Q), 6), "distribute_cnf"),
    (to_cnf, shared(lambda l, r: Or(left=l, right=r), And(left=P, right=Q), 6), "distribute_cnf"),
    (negate_and_clausify, shared(lambda l, r: And(left=l, right=r), Or(left=P, right=Q), 6), "distribute_cnf"),
    (formula_to_clauses, shared(lambda l, r: And(left=l, right=r), P, 70), "formula_to_clauses"),
])
def test_results_that_cannot_fit_are_refused_before_they_are_built(call, formula, step):
    with pytest.raises(MemoryError) as info:
        call(formula)
    text = info.value.args[0]
    assert text.startswith(step + ": the result would ") and "more than the memory available" in text
    assert cl._cnf_skolem_counters() == (0, 0)


NEGATED_EQUIVALENCES = """
from orvanta.core.ast import Iff, Not, PredicateApp
from orvanta.prover.clausifier import negate_and_clausify, to_cnf
p = [PredicateApp(pred="p%d" % i, arity=0, args=()) for i in range(7)]
chain = p[0]
for q in p[1:]:
    chain = Iff(left=chain, right=q)
for call in (negate_and_clausify, lambda f: to_cnf(Not(operand=f))):
    try:
        print("built", len(call(chain)))
    except MemoryError as e:
        print(e)
"""


def test_negated_equivalences_are_counted_before_distribution():
    # Under a negation A <-> B becomes (A & ~B) | (B & ~A): the clauses of
    # both polarities of A multiply, at every level of the chain. Seven atoms
    # make 873,138,580 clauses before tautologies are dropped.
    out, err = run_capped(NEGATED_EQUIVALENCES)
    lines = out.splitlines()
    assert len(lines) == 2, err
    for line in lines:
        assert line.startswith("distribute_cnf: the result would hold about 873138580 clauses with about "
                               "24329315973 literals (about "), err
        assert line.endswith("bytes), more than the memory available"), err


def test_the_memory_budget_follows_the_address_space_limit():
    # 2**21 clauses of 21 literals take about 1.5 GB: refused, naming them,
    # in a process limited to 1 GB (not left to fail while they are built).
    out, err = run_capped(
        """
        from orvanta.core.ast import And, Or, PredicateApp
        from orvanta.prover.clausifier import to_cnf
        A = lambda name: PredicateApp(pred=name, arity=0, args=())
        f = And(left=A("a0"), right=A("b0"))
        for i in range(1, 21):
            f = Or(left=f, right=And(left=A("a%d" % i), right=A("b%d" % i)))
        try:
            print("built", len(to_cnf(f)))
        except MemoryError as e:
            print(e)
        """,
        cap=1 << 30,
    )
    assert out.startswith("distribute_cnf: the result would hold about 2097152 clauses with about 44040192 "
                          "literals"), err


def test_shared_subformulas_that_fit_are_converted():
    f = shared(lambda l, r: And(left=l, right=r), Ex(x, Pp(x)), 10)
    out = to_cnf(f)
    assert len(out) == 1024 and cl._cnf_skolem_counters() == (1024, 0)


N = 100_000


def test_deep_formulas_pass_every_step():
    # One universal outside, a chain of existentials below it (each a Skolem
    # function of that one variable), negations and implications between.
    w = V(N + 1)
    chain = Pp(w)
    for i in range(N):
        chain = Ex(V(i), Not(Not(Implies(left=Qp(V(i), w), right=chain))))
    chain = Fa(w, chain)
    out = to_cnf(chain)
    assert len(out) == 1 and len(out[0].literals) == N + 1
    assert cl._cnf_skolem_counters() == (0, N)
    nnf = to_nnf(chain)
    reset_skolem_counters()
    dropped = drop_universals(skolemize(standardize_variables(nnf)))
    assert lits(formula_to_clauses(distribute_cnf(dropped))) == lits(out)
    assert eliminate_implications(chain) == eliminate_implications(chain)


def test_deep_terms_and_conjunctions():
    t = x
    for _ in range(N):
        t = FunctionApp(func="f", arity=1, args=(t,))
    deep_atom = Pp(t)
    out = standardize_variables(Fa(x, deep_atom))
    assert out.body.args[0] != t  # x replaced at the bottom
    conj = P
    for i in range(N):
        conj = And(left=Fa(V(1), Ex(V(2), Pp(V(1), V(2)))), right=conj)
    assert len(to_cnf(conj)) == N + 1
    assert cl._cnf_skolem_counters() == (0, N)
    assert len(negate_and_clausify(Not(conj))) == N + 1


@pytest.mark.parametrize("call, pairs", [(to_cnf, 17), (distribute_cnf, 19)])
def test_a_long_conversion_can_be_interrupted(alarm, call, pairs):
    f = None
    for i in range(pairs):
        conj = And(left=atom(f"P{i}"), right=atom(f"Q{i}"))
        f = conj if f is None else Or(left=f, right=conj)
    # A call left to finish takes `full`; Ctrl-C early in the next one must
    # stop it inside, long before that (not when it returns).
    t = time.perf_counter()
    call(f)
    full = time.perf_counter() - t
    alarm(full / 20)
    t = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        call(f)
    assert time.perf_counter() - t < full / 2


SEED_SCRIPT = r"""
from test_clausifier import formulas
from orvanta.prover.clausifier import to_cnf, negate_and_clausify, reset_skolem_counters
out = []
for f in formulas(11, 150, 4):
    for c in to_cnf(f) + negate_and_clausify(f):
        out.append(c.to_string() + " | " + repr(c))
print(len(out))
print("\n".join(out))
"""


def test_results_do_not_depend_on_the_hash_seed():
    runs = []
    for seed in ("0", "12345"):
        out = run_python(SEED_SCRIPT, env={"PYTHONHASHSEED": seed}, timeout=120)
        assert out.returncode == 0, out.stderr
        runs.append(out.stdout)
    assert runs[0] == runs[1] and int(runs[0].split("\n")[0]) > 100
