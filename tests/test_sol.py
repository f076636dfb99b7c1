"""Second-order templates: higher-order pattern matching, substitution of
predicates for predicate variables, the induction instance and the rule that
instantiates a second-order axiom for a goal."""

import dataclasses
import textwrap

import pytest

from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    FunctionApp,
    Not,
    Or,
    PredicateApp,
    Variable,
)
from orvanta.core.exceptions import SortMismatchError
from orvanta.core.sorts import Nat
from orvanta.prover import clausifier
from orvanta.prover.rules import InferenceRule, SOLInstantiateRule, apply_rule
from orvanta.sol import ast_ext, kb_ext, substitutions_ext
from orvanta.sol.ast_ext import ForallFunc, ForallPred, FunctionVariable, PredicateVariable
from orvanta.sol.kb_ext import instantiate_induction
from orvanta.sol.substitutions_ext import ho_pattern_unify, substitute_predicate
from conftest import all_ as fa, atom, ex, imp, run_python, run_until_interrupted

# ---- values -------------------------------------------------------------------------------

x, y, z, w, u = (Variable(i) for i in range(5))
n, m = Variable(10, sort=Nat), Variable(11, sort=Nat)
a, b = Constant("a"), Constant("b")
zero = Constant("0", sort=Nat)
P1 = PredicateVariable("P", 0, 1)
P2 = PredicateVariable("P2", 0, 2)
Q0 = PredicateVariable("Q", 0, 0)
F1 = PredicateVariable("F", 0, 1)
A, B = atom("A"), atom("B")


def app(pvar, *args):
    return PredicateApp(pred=pvar, arity=len(args), args=tuple(args))


def succ(t):
    return FunctionApp(func="s", arity=1, args=(t,), return_sort=Nat)


def conj(l, r):
    return And(left=l, right=r)


R, S, even = (lambda *args, _n=name: atom(_n, *args) for name in ("R", "S", "even"))

# ---- higher-order pattern matching --------------------------------------------------------


@pytest.mark.parametrize("template, target, bound, expected", [
    # The bound variable meets the variable the goal's quantifier bound.
    (app(P1, x), even(y), {x}, {P1: ((x,), even(x))}),
    (fa(x, app(P1, x)), fa(y, even(y)), None, {P1: ((x,), even(x))}),
    # Already the same variable: nothing to rename.
    (app(P1, x), R(x, a), [x], {P1: ((x,), R(x, a))}),
    # A rigid occurrence fixes the partner, even after the unknown.
    (conj(app(P1, x), S(x)), conj(R(z, y), S(y)), {x}, {P1: ((x,), R(z, x))}),
    # Two parameters, given in the other order by the target.
    (fa(x, fa(y, app(P2, x, y))), fa(z, fa(w, R(w, z))), None, {P2: ((x, y), R(y, x))}),
    # A variable applied to nothing takes the whole subformula.
    (imp(app(Q0), B), imp(Or(left=A, right=ex(x, R(x))), B), None, {Q0: Or(left=A, right=ex(x, R(x)))}),
    # Repeated unknowns agree up to the renaming of bound variables.
    (conj(fa(x, app(P1, x)), fa(y, app(P1, y))), conj(fa(z, ex(u, R(z, u))), fa(w, ex(x, R(w, x)))), None,
     {P1: ((x,), ex(u, R(x, u)))}),
    (fa(x, imp(app(P1, x), app(P1, x))), fa(y, imp(even(y), even(y))), None, {P1: ((x,), even(x))}),
    # Rigid templates: an empty mapping is still a match.
    (fa(x, R(x, a)), fa(y, R(y, a)), None, {}),
    (Equality(left=x, right=a), Equality(left=x, right=a), None, {}),
    # Several unknowns, in the order they first occur.
    (conj(app(Q0), fa(x, app(P1, x))), conj(B, fa(y, Not(operand=even(y)))), None,
     {Q0: B, P1: ((x,), Not(operand=even(x)))}),
    (conj(app(P1, x), app(Q0)), conj(even(y), fa(y, even(y))), {x}, {P1: ((x,), even(x)), Q0: fa(y, even(y))}),
    # A predicate variable bound in the template is rigid.
    (ForallPred(variable=F1, body=fa(x, app(F1, x))), ForallPred(variable=F1, body=fa(y, app(F1, y))), None, {}),
])
def test_matches(template, target, bound, expected):
    result = ho_pattern_unify(template, target, bound_vars=bound)
    assert result == expected
    assert list(result) == list(expected)
    for pvar, value in result.items():
        if pvar.arity == 0:
            assert not isinstance(value, tuple)
        else:
            params, body = value
            assert isinstance(params, tuple)


@pytest.mark.parametrize("template, target, bound", [
    (conj(app(P1, x), A), Or(left=B, right=A), {x}),                   # another connective
    (fa(x, R(x, a)), fa(y, R(y, b)), None),                             # another constant
    (fa(x, R(x)), ex(y, R(y)), None),                                   # another quantifier
    (fa(x, app(P1, x)), fa(n, even(n)), None),                          # bound variables of other sorts
    (app(P1, a), even(a), None),                                        # an argument that is no variable
    (fa(x, app(P2, x, x)), fa(y, R(y, y)), None),                       # repeated arguments
    (app(P1, x), even(x), None),                                        # an argument that is not bound
    (conj(app(P1, x), app(P1, x)), conj(even(y), R(y)), {x}),           # two different values
    (fa(z, app(P1, x)), fa(w, R(w)), {x}),                              # the target depends on w, P cannot
    (fa(y, R(x, y)), fa(x, R(x, x)), None),                             # a free x against a bound one
    (fa(x, fa(x, R(x))), fa(y, fa(z, R(y))), None),                     # the inner binder shadows
    # z's partner w occurs in what P abstracts, but z is no argument of P.
    (conj(app(P1, x), S(z)), conj(R(y, w), S(w)), {x, z}),
    # Q may take what binds y inside, but not the free y that is x's partner.
    (conj(app(P1, x), app(Q0)), conj(even(y), S(y)), {x}),
])
def test_non_matches(template, target, bound):
    assert ho_pattern_unify(template, target, bound_vars=bound) is None


def test_parameters_do_not_capture_free_variables_of_the_target():
    # x is P's parameter and partner of y, but the target also has its own
    # free x: the parameter becomes fresh so R's first argument stays free.
    result = ho_pattern_unify(conj(app(P1, x), S(x)), conj(R(x, y), S(y)), bound_vars={x})
    ((params, body),) = result.values()
    (p,) = params
    assert p == Variable(2)  # above every id of both inputs
    assert body == R(x, p)


# ---- substitution of predicates -----------------------------------------------------------


@pytest.mark.parametrize("formula, mapping, expected", [
    (app(P1, a), {P1: ((x,), R(x, x))}, R(a, a)),
    (conj(app(Q0), app(P1, y)), {Q0: B, P1: ((x,), even(x))}, conj(B, even(y))),
    (conj(app(Q0), A), {Q0: ((), B)}, conj(B, A)),
    # Arguments in order, simultaneously.
    (app(P2, y, x), {P2: ((x, y), R(x, y))}, R(y, x)),
    # Under a quantifier binding the argument; parameters may come as a list.
    (fa(y, imp(app(P1, y), app(P1, FunctionApp(func="f", arity=1, args=(y,))))), {P1: ([x], even(x))},
     fa(y, imp(even(y), even(FunctionApp(func="f", arity=1, args=(y,)))))),
    # Bound by a second-order quantifier: left alone.
    (ForallPred(variable=P1, body=app(P1, a)), {P1: ((x,), even(x))}, ForallPred(variable=P1, body=app(P1, a))),
    # Other predicate variables and rigid predicates stay.
    (conj(app(F1, a), R(a)), {P1: ((x,), even(x))}, conj(app(F1, a), R(a))),
])
def test_substitute_predicate(formula, mapping, expected):
    assert substitute_predicate(formula, mapping) == expected


def test_substitution_renames_binders_a_body_would_fall_under():
    # The body mentions y freely; the formula's own y is renamed.
    result = substitute_predicate(fa(y, app(P1, y)), {P1: ((x,), R(x, y))})
    assert isinstance(result, Forall)
    fresh = result.variable
    assert fresh not in (x, y) and fresh.sort == y.sort
    assert result.body == R(fresh, y)
    # The body's own binder is renamed around the argument.
    result = substitute_predicate(app(P1, y), {P1: ((x,), ex(y, R(x, y)))})
    assert isinstance(result, Exists) and result.variable != y
    assert result.body == R(y, result.variable)


def test_fresh_names_at_the_end_of_the_id_range():
    top = Variable(2**63 - 1)
    # Nothing fresh needed: the largest id is simply kept.
    assert substitute_predicate(conj(app(P1, a), R(top)), {P1: ((x,), R(x))}) == conj(R(a), R(top))
    # A binder to rename, and no id left above the largest one in use.
    with pytest.raises(OverflowError, match="no variable id is left"):
        substitute_predicate(fa(y, app(P1, y)), {P1: ((x,), R(x, top, y))})


def test_substitution_renames_second_order_binders_a_body_uses():
    body = app(F1, x)  # F occurs free in P's value
    result = substitute_predicate(ForallPred(variable=F1, body=conj(app(P1, a), app(F1, b))), {P1: ((x,), body)})
    assert isinstance(result, ForallPred)
    bound = result.variable
    assert bound != F1 and bound.name == "F" and bound.arity == 1
    assert result.body == conj(app(F1, a), app(bound, b))
    # The same for a function variable.
    g = FunctionVariable("g", 0, 1)
    body = R(FunctionApp(func=g, arity=1, args=(x,)))
    result = substitute_predicate(ForallFunc(variable=g, body=app(P1, a)), {P1: ((x,), body)})
    assert result.variable != g and result.body == R(FunctionApp(func=g, arity=1, args=(a,)))


class ItemsRaise:
    """An object whose `items` raises `error` when read."""

    def __init__(self, error):
        self.error = error

    @property
    def items(self):
        raise self.error


@pytest.mark.parametrize("formula, mapping, error, text", [
    (app(P1, a), {"P": ((x,), A)}, TypeError, "PredicateVariable"),
    (app(P1, a), {P1: ((x, x), A)}, ValueError, "distinct"),
    (app(P1, a), {P1: ((a,), A)}, TypeError, "parameter"),
    (app(P1, a), {P1: ((x,), a)}, TypeError, "formula"),
    (app(P1, a), {P1: (x, A)}, TypeError, "tuple of parameters"),
    (app(P1, a), {P1: ((x,), A, B)}, TypeError, "pair"),
    (app(P1, a), {P1: ((x, y), A)}, ValueError, "2 parameters but is applied to 1"),
    (app(P1, a), [(P1, A)], TypeError, "mapping"),
    # Only an AttributeError means that there is no `items`.
    (app(P1, a), ItemsRaise(AttributeError("no items")), TypeError, "mapping"),
    (app(P1, a), ItemsRaise(RuntimeError("items refused")), RuntimeError, "items refused"),
    (app(P1, a), ItemsRaise(KeyboardInterrupt()), KeyboardInterrupt, None),
    (app(P1, a), {P1: ((n,), even(n))}, SortMismatchError, "Sort mismatch"),
])
def test_substitute_predicate_refuses(formula, mapping, error, text):
    with pytest.raises(error, match=text):
        substitute_predicate(formula, mapping)


# ---- the induction instance ------------------------------------------------------------------


def test_induction_instance():
    body = Equality(left=FunctionApp(func="plus", arity=2, args=(n, zero), return_sort=Nat), right=n)
    at = lambda t: Equality(left=FunctionApp(func="plus", arity=2, args=(t, zero), return_sort=Nat), right=t)
    expected = imp(conj(at(zero), fa(n, imp(body, at(succ(n))))), fa(n, body))
    assert instantiate_induction(body, n) == expected
    # Capture avoiding: an inner binder of the successor's variable is renamed.
    inner = ex(m, R(n, m))
    step = instantiate_induction(inner, n).left.right.body.right
    assert step == ex(m, R(succ(n), m))


@pytest.mark.parametrize("body, variable, error", [
    (even(n), zero, TypeError),
    (zero, n, TypeError),
    (even(x), x, SortMismatchError),  # induction over the naturals only
    ("P", n, TypeError),
])
def test_induction_refuses(body, variable, error):
    with pytest.raises(error):
        instantiate_induction(body, variable)


# ---- hostile input -------------------------------------------------------------------------------


class MyNot(Not):
    pass


@pytest.mark.parametrize("call", [
    lambda: ho_pattern_unify(3, A),
    lambda: ho_pattern_unify(A, object()),
    lambda: ho_pattern_unify(MyNot(A), Not(operand=A)),
    lambda: ho_pattern_unify(app(P1, x), A, bound_vars=[a]),
    lambda: ho_pattern_unify(app(P1, x), A, bound_vars=5),
    lambda: ho_pattern_unify(fa(a, A), fa(x, A)),
    lambda: substitute_predicate(3, {}),
    lambda: substitute_predicate(MyNot(A), {}),
])
def test_unsupported_values_are_refused(call):
    with pytest.raises(TypeError):
        call()


DEPTH = 100_000


def nest(inner, depth=DEPTH):
    f = inner
    for _ in range(depth):
        f = Not(operand=f)
    return f


def test_deep_formulas():
    template = fa(x, nest(app(P1, x)))
    target = fa(y, nest(even(y)))
    assert ho_pattern_unify(template, target) == {P1: ((x,), even(x))}
    deep_body = nest(even(x))
    assert ho_pattern_unify(fa(x, app(P1, x)), fa(y, deep_body)) is not None
    assert substitute_predicate(nest(app(P1, a)), {P1: ((x,), even(x))}) == nest(even(a))
    deep = nest(even(n))
    result = instantiate_induction(deep, n)
    assert result.right == fa(n, deep)


@pytest.mark.parametrize("mode", ["match", "substitute"])
def test_interrupt_stops_a_long_match(mode):
    setup = """
        from orvanta.core.ast import And, Forall, PredicateApp, Variable
        from orvanta.sol.ast_ext import PredicateVariable
        from orvanta.sol.substitutions_ext import ho_pattern_unify, substitute_predicate
        x, y = Variable(0), Variable(1)
        P = PredicateVariable("P", 0, 1)
        def tower(leaf):
            f = leaf
            for _ in range(60):
                f = And(left=f, right=f)
            return f
    """
    work = """
        if sys.argv[1] == "match":
            ho_pattern_unify(Forall(variable=x, body=tower(PredicateApp(pred="A", arity=1, args=(x,)))),
                             Forall(variable=y, body=tower(PredicateApp(pred="A", arity=1, args=(y,)))))
        else:
            substitute_predicate(tower(PredicateApp(pred=P, arity=1, args=(x,))),
                                 {P: ((y,), PredicateApp(pred="A", arity=1, args=(y,)))})
    """
    after = 'ho_pattern_unify(PredicateApp(pred="A", arity=0, args=()), PredicateApp(pred="A", arity=0, args=()))'
    assert run_until_interrupted(setup, work, after, args=(mode,)) == "{}"


def test_results_do_not_depend_on_the_hash_seed():
    script = textwrap.dedent("""
        from orvanta.core.ast import And, Forall, PredicateApp, Variable
        from orvanta.sol.ast_ext import PredicateVariable
        from orvanta.sol.substitutions_ext import ho_pattern_unify
        vs = [Variable(i) for i in range(8)]
        ps = [PredicateVariable("P%d" % i, i, 1) for i in range(4)]
        t = g = None
        for i, p in enumerate(ps):
            ti = PredicateApp(pred=p, arity=1, args=(vs[i],))
            gi = PredicateApp(pred="R", arity=2, args=(vs[7 - i], Variable(20)))
            t = ti if t is None else And(left=t, right=ti)
            g = gi if g is None else And(left=g, right=gi)
        print(repr(ho_pattern_unify(t, g, bound_vars=set(vs[:4]))))
    """)
    outputs = {
        run_python(script, env={"PYTHONHASHSEED": seed}, check=True).stdout
        for seed in ("0", "1", "12345")
    }
    assert len(outputs) == 1 and "P3" in outputs.pop()


# ---- the rule ----------------------------------------------------------------------------------


def test_rule_record():
    rule = SOLInstantiateRule()
    assert isinstance(rule, InferenceRule)
    assert (rule.name, rule.description, rule.rule_type) == (
        "SOLInstantiate", "Second-order logic template instantiation via higher-order pattern matching",
        "resolution")
    assert rule.apply == rule.match_and_instantiate and rule.apply.__self__ is rule
    with pytest.raises(dataclasses.FrozenInstanceError):
        rule.name = "other"
    assert [f.name for f in dataclasses.fields(rule)] == ["name", "description", "rule_type", "apply"]


class Calls:
    """Stand-ins for the operations the rule looks up, recording each call."""

    def __init__(self, matches=(), induction="IND", clauses=lambda f: ["C(" + repr(f)[:20] + ")"]):
        self.log = []
        self.matches = list(matches)
        self.induction = induction
        self.clauses = clauses

    def ho_pattern_unify(self, template, target, **kw):
        self.log.append(("match", template, target, kw))
        return self.matches.pop(0) if self.matches else None

    def substitute_predicate(self, formula, mapping):
        self.log.append(("substitute", formula, mapping))
        return ("instance", formula, tuple(mapping.items()))

    def instantiate_induction(self, body, variable):
        self.log.append(("induction", body, variable))
        return self.induction

    def to_cnf(self, formula, signature=None):
        self.log.append(("to_cnf", formula, signature))
        return self.clauses(formula)


@pytest.fixture
def calls(monkeypatch):
    c = Calls()
    monkeypatch.setattr(substitutions_ext, "ho_pattern_unify", c.ho_pattern_unify)
    monkeypatch.setattr(substitutions_ext, "substitute_predicate", c.substitute_predicate)
    monkeypatch.setattr(kb_ext, "instantiate_induction", c.instantiate_induction)
    monkeypatch.setattr(clausifier, "to_cnf", c.to_cnf, raising=False)
    return c


AXIOM_BODY = imp(conj(app(P1, zero), fa(n, imp(app(P1, n), app(P1, succ(n))))), fa(n, app(P1, n)))
AXIOM = ForallPred(variable=P1, body=AXIOM_BODY)
GOAL = fa(m, even(m))


def test_rule_matches_under_the_bound_variable(calls):
    calls.matches = [{P1: (("ignored",), "T")}]
    sig = object()
    result = SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL, sig)
    assert calls.log[0] == ("match", app(P1, n), even(m), {"bound_vars": {n}})
    assert calls.log[1] == ("substitute", AXIOM_BODY, {P1: ((n,), "T")})
    assert calls.log[2][0] == "to_cnf" and calls.log[2][2] is sig
    assert len(calls.log) == 3 and result == calls.clauses(calls.log[2][1])


@pytest.mark.parametrize("bound_result, plain_result, expected_value", [
    ({}, {P1: "V"}, "V"),                    # an empty mapping is no match
    ({Q0: "W"}, {P1: ("p", "V")}, ("p", "V")),  # a match without P is none either; the plain value goes as it is
    (None, {P1: "V"}, "V"),
])
def test_rule_falls_back_to_the_plain_match(calls, bound_result, plain_result, expected_value):
    calls.matches = [bound_result, plain_result]
    SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL)
    assert [e[0] for e in calls.log] == ["match", "match", "substitute", "to_cnf"]
    assert calls.log[1] == ("match", fa(n, app(P1, n)), GOAL, {})
    assert calls.log[2] == ("substitute", AXIOM_BODY, {P1: expected_value})
    assert calls.log[3][2] is None


def test_rule_uses_a_non_tuple_value_as_the_template(calls):
    calls.matches = [{P1: ["p", "T"]}]
    SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL)
    assert calls.log[1] == ("substitute", AXIOM_BODY, {P1: ((n,), ["p", "T"])})


@pytest.mark.parametrize("axiom, goal, log", [
    # Not second-order, goal not universal: nothing.
    (A, A, []),
    # Not second-order: the goal's induction instance.
    (A, GOAL, ["induction", "to_cnf"]),
    # No match at all: induction on the goal.
    (AXIOM, GOAL, ["match", "match", "induction", "to_cnf"]),
    # Conclusion universal, goal not: only the plain match.
    (AXIOM, even(zero), ["match"]),
    # A body that is no implication is the template itself.
    (ForallPred(variable=P1, body=app(P1, zero)), even(zero), ["match"]),
])
def test_rule_steps(calls, axiom, goal, log):
    result = SOLInstantiateRule().match_and_instantiate(axiom, goal)
    assert [e[0] for e in calls.log] == log
    if "induction" in log:
        assert calls.log[log.index("induction")][1:] == (goal.body, goal.variable)
        assert calls.log[-1][1] == "IND"
        assert result == calls.clauses("IND")
    else:
        assert result == []
    if axiom == ForallPred(variable=P1, body=app(P1, zero)):
        assert calls.log[0] == ("match", app(P1, zero), goal, {})


def test_rule_match_without_clauses_does_not_try_induction(calls):
    calls.matches = [{P1: "V"}]
    calls.clauses = lambda f: []
    assert SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL) == []
    assert [e[0] for e in calls.log] == ["match", "substitute", "to_cnf"]


def test_rule_through_apply_rule(calls):
    calls.matches = [{P1: ((n,), "T")}]
    sig = object()
    rule = SOLInstantiateRule()
    result = apply_rule(rule, [AXIOM, GOAL], {"signature": sig})
    assert calls.log[-1][2] is sig and result == calls.clauses(calls.log[-1][1])


@pytest.mark.parametrize("module, name", [
    (ast_ext, "ExistsPred"),
    (substitutions_ext, "substitute_predicate"),
    (kb_ext, "instantiate_induction"),
    (clausifier, "to_cnf"),
])
def test_rule_imports_everything_first(calls, monkeypatch, module, name):
    monkeypatch.delattr(module, name)
    with pytest.raises(ImportError, match=name):
        SOLInstantiateRule().match_and_instantiate(A, A)
    assert calls.log == []


def test_rule_passes_errors_through(calls):
    def broken(*args, **kw):
        raise LookupError("no")

    calls.ho_pattern_unify = broken
    substitutions_ext.ho_pattern_unify = broken
    with pytest.raises(LookupError):
        SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL)

    class Untestable:
        def __bool__(self):
            raise ZeroDivisionError

    substitutions_ext.ho_pattern_unify = lambda *a, **k: Untestable()
    with pytest.raises(ZeroDivisionError):
        SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL)


def test_rule_with_the_real_operations_builds_the_instance(monkeypatch):
    seen = []
    monkeypatch.setattr(clausifier, "to_cnf", lambda f, signature=None: seen.append(f) or [], raising=False)
    assert SOLInstantiateRule().match_and_instantiate(AXIOM, GOAL) == []
    (instance,) = seen
    expected = imp(conj(even(zero), fa(n, imp(even(n), even(succ(n))))), fa(n, even(n)))
    assert instance == expected


# ---- end to end ------------------------------------------------------------------------------


def refuted(clauses, rounds=4):
    """Breadth-first saturation by binary resolution and factoring: True when
    the empty clause is derived within `rounds` rounds."""
    from orvanta.prover.rules import factor_clause, resolve_clauses

    known = list(dict.fromkeys(clauses))
    for _ in range(rounds):
        new = []
        for i, c1 in enumerate(known):
            derived = [r[0] for c2 in known[i:] for r in resolve_clauses(c1, c2)]
            derived += [f[0] for f in factor_clause(c1)]
            for c in derived:
                if c.is_empty:
                    return True
                if not c.is_tautology and c not in known and c not in new:
                    new.append(c)
        if not new:
            return False
        known += new
    return False


def test_induction_axiom_instance_refutes_the_negated_goal():
    Q = lambda t: atom("Q", t)
    premises = [Q(zero), fa(n, imp(Q(n), Q(succ(n))))]
    goal = fa(m, Q(m))
    instance = SOLInstantiateRule().match_and_instantiate(AXIOM, goal)
    assert instance
    problem = instance + [c for p in premises for c in clausifier.to_cnf(p)] + clausifier.negate_and_clausify(goal)
    assert refuted(problem)
    # Without the instance the premises do not give the goal.
    assert not refuted(problem[len(instance):], rounds=3)
