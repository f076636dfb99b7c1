"""The native frozen records: construction (argument binding, the order of the
checks), the frozen guard, the record declarations, copies with changes
(``copy.replace``) and the fast entry points of the structural queries."""

import copy
import dataclasses
import inspect
import types

import pytest

from orvanta import _core
from orvanta.constructive.kripke import World
from orvanta.constructive.ljt import LJTProofNode, Sequent
from orvanta.constructive.matrix import Connection, Position, PositionType
from orvanta.constructive.prefix import Prefix, PrefixConstant, PrefixSubstitution, PrefixSymbol, PrefixVariable
from orvanta.constructive.resolution import PrefixedClause, PrefixedLiteral, PrefixedResolutionStep
from orvanta.constructive.tableau import Sign, SignedFormula
from orvanta.core.ast import (
    And,
    Constant,
    Equality,
    Exists,
    Forall,
    Formula,
    FunctionApp,
    Iff,
    Implies,
    Not,
    Or,
    PredicateApp,
    Term,
    Variable,
    VariableKind,
    bound_variables,
    canonicalize_bound_variables,
    formula_depth,
    formula_size,
    free_variables,
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.core.sorts import FunctionSort, Ind, Nat, ParameterizedSort, PrimitiveSort
from orvanta.prover.clausifier import Clause, Literal
from orvanta.prover.proof import ProofStep
from orvanta.prover.rules import InferenceRule, SOLInstantiateRule
from orvanta.sol.ast_ext import FunctionVariable, PredicateVariable

x, y = Variable(0), Variable(1)
c = Constant("c")
P = PredicateApp("P", 1, (x,))
Q = PredicateApp("Q", 0, ())


class HugeLength:
    """Reports a length far beyond memory and yields nothing."""

    def __len__(self):
        return 2**40


class Counted:
    """Records every use of its length."""

    def __init__(self):
        self.calls = 0

    def __len__(self):
        self.calls += 1
        return 0

    def __iter__(self):
        return iter(())


# ---- order of the construction steps -------------------------------------------------

@pytest.mark.parametrize("cls, kind", [(PredicateApp, "Predicate"), (FunctionApp, "Function")])
@pytest.mark.parametrize("args", [None, HugeLength(), [x]])
def test_negative_arity_is_refused_before_args_are_touched(cls, kind, args):
    with pytest.raises(InvalidFormulaError, match=rf"^{kind} arity must be non-negative, got -1\.$"):
        cls("s", -1, args)


@pytest.mark.parametrize("cls", [PredicateApp, FunctionApp])
def test_negative_arity_never_asks_for_the_length(cls):
    args = Counted()
    with pytest.raises(InvalidFormulaError):
        cls("s", -3, args)
    assert args.calls == 0


@pytest.mark.parametrize("cls", [PredicateApp, FunctionApp])
def test_a_reported_length_reserves_nothing(cls):
    # The arity matches the reported length; the host's own error follows
    # from iterating, not an allocation failure.
    with pytest.raises(TypeError, match="'HugeLength' object is not iterable"):
        cls("s", 2**40, HugeLength())


# ---- argument binding ------------------------------------------------------------------

class SubVariable(Variable):
    pass


ARGUMENT_ERRORS = [
    (lambda V: V(), "Variable.__init__() missing 1 required positional argument: 'id'"),
    (lambda V: V(1, VariableKind.INDIVIDUAL, Ind),
     "Variable.__init__() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda V: V(1, colour="red"), "Variable.__init__() got an unexpected keyword argument 'colour'"),
    (lambda V: V(1, id=2), "Variable.__init__() got multiple values for argument 'id'"),
]


@pytest.mark.parametrize("cls", [Variable, SubVariable])
@pytest.mark.parametrize("call, message", ARGUMENT_ERRORS)
def test_argument_errors_are_the_hosts(cls, call, message):
    with pytest.raises(TypeError) as info:
        call(cls)
    assert str(info.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: FunctionApp(), "FunctionApp.__init__() missing 3 required positional arguments: "
                            "'func', 'arity', and 'args'"),
    (lambda: PredicateApp("P", 0), "PredicateApp.__init__() missing 1 required positional argument: 'args'"),
    (lambda: Term(Ind), "Term.__init__() takes 1 positional argument but 2 were given"),
    (lambda: Formula(x), "Formula.__init__() takes 1 positional argument but 2 were given"),
    (lambda: And(Q), "And.__init__() missing 1 required positional argument: 'right'"),
    (lambda: PredicateVariable(), "PredicateVariable.__init__() missing 1 required positional argument: 'name'"),
    (lambda: ParameterizedSort("List"),
     "ParameterizedSort.__init__() missing 1 required positional argument: 'params'"),
])
def test_argument_errors_of_other_records(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("positional, keyword", [
    (lambda: Variable(3, VariableKind.PREDICATE), lambda: Variable(kind=VariableKind.PREDICATE, id=3)),
    (lambda: Constant("a", sort=Nat), lambda: Constant(sort=Nat, name="a")),
    (lambda: FunctionApp("f", 1, (x,), Nat), lambda: FunctionApp(return_sort=Nat, args=(x,), arity=1, func="f")),
    (lambda: PredicateApp("P", 1, (x,)), lambda: PredicateApp(args=(x,), pred="P", arity=1)),
    (lambda: Equality(x, c), lambda: Equality(right=c, left=x)),
    (lambda: Iff(P, Q), lambda: Iff(right=Q, left=P)),
    (lambda: Exists(x, P), lambda: Exists(body=P, variable=x)),
    (lambda: FunctionVariable("g", 1, 2), lambda: FunctionVariable(arity=2, index=1, name="g")),
    (lambda: FunctionSort((Ind,), Nat), lambda: FunctionSort(codomain=Nat, domain=(Ind,))),
])
def test_position_and_keyword_build_the_same_record(positional, keyword):
    a, b = positional(), keyword()
    assert a == b and hash(a) == hash(b) and repr(a) == repr(b)


def test_subclass_constructors_reach_the_same_record():
    class Tagged(PredicateApp):
        def __init__(self, name, *args, tag=None):
            self.tag = tag
            super().__init__(name, len(args), args)

    class ByKeyword(Not):
        def __init__(self, operand):
            super().__init__(operand=operand)

    t = Tagged("R", x, y, tag="kept")
    assert (t.pred, t.arity, t.args, t.tag) == ("R", 2, (x, y), "kept")
    assert free_variables(t) == {x, y}
    assert Not(operand=t).operand is t
    n = ByKeyword(t)
    assert type(n) is ByKeyword and n.operand is t
    assert And(left=n, right=Q).left is n


def test_init_runs_once():
    blank = Variable.__new__(Variable)
    blank.__init__(5)
    assert blank == Variable(5) and hash(blank) == hash(Variable(5))
    with pytest.raises(TypeError, match="already initialized"):
        blank.__init__(6)
    assert blank.id == 5


# ---- the frozen guard ------------------------------------------------------------------

@pytest.mark.parametrize("record, name", [
    (Ind, "name"), (Ind, "extra"), (ParameterizedSort("List", (Ind,)), "params"),
    (FunctionSort((Ind,), Nat), "codomain"), (PredicateVariable("p", 0, 1), "arity"),
    (FunctionVariable("g"), "other"), (x, "id"), (x, "other"), (Forall(x, P), "_hash_cache"),
])
def test_every_record_refuses_assignment_and_deletion(record, name):
    before = repr(record)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot assign to field '{name}'$"):
        setattr(record, name, 1)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot delete field '{name}'$"):
        delattr(record, name)
    assert repr(record) == before


def test_subclasses_of_closed_records_stay_closed():
    class Named(PrimitiveSort):
        pass

    s = Named("Colour")
    with pytest.raises(dataclasses.FrozenInstanceError):
        s.extra = 1
    assert s.name == "Colour"


# ---- slots and declarations ------------------------------------------------------------

@pytest.mark.parametrize("cls", [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies,
                                 Iff, Forall, Exists, PrimitiveSort, ParameterizedSort, FunctionSort,
                                 PredicateVariable, FunctionVariable])
def test_protocol_methods_are_type_slots(cls):
    for name in ("__eq__", "__hash__", "__repr__", "__setattr__", "__delattr__"):
        assert type(getattr(cls, name)).__name__ == "wrapper_descriptor", name


@pytest.mark.parametrize("node, changes, expected", [
    (Variable(1), {"id": 2}, Variable(2)),
    (Variable(1), {"sort": Nat}, Variable(1, sort=Nat)),
    (FunctionApp("f", 1, (x,)), {"return_sort": Nat}, FunctionApp("f", 1, (x,), Nat)),
    (PredicateApp("P", 1, (x,)), {"args": (y,)}, PredicateApp("P", 1, (y,))),
    (Forall(x, P), {"body": Q}, Forall(x, Q)),
    (Implies(P, Q), {"left": Q}, Implies(Q, Q)),
])
def test_the_record_facility_reads_the_declarations(node, changes, expected):
    assert dataclasses.is_dataclass(node)
    assert dataclasses.replace(node, **changes) == expected
    init = [f.name for f in dataclasses.fields(node) if f.init and not f.kw_only]
    assert list(type(node).__match_args__) == init


def test_pattern_matching_uses_the_declared_order():
    match FunctionApp("f", 2, (x, c)):
        case FunctionApp(name, arity, (first, Constant(cname))):
            assert (name, arity, first, cname) == ("f", 2, x, "c")
        case _:
            pytest.fail("no match")


# ---- copies with changes ---------------------------------------------------------------
#
# From Python 3.13 on the host's dataclasses have `__replace__`, which
# `copy.replace` calls; a record that declares its fields has it on the same
# Pythons and does what `dataclasses.replace` does.

@dataclasses.dataclass(frozen=True)
class HostRecord:
    """A dataclass of the host's own: what its classes have, ours have."""


HOST_REPLACE = "__replace__" in vars(HostRecord)
needs_copy_replace = pytest.mark.skipif(not hasattr(copy, "replace"), reason="copy.replace is new in Python 3.13")


def declaring_records():
    """The native module's classes that declare their fields to the host's
    record facility, those of its submodules included."""
    modules = [_core, *(v for v in vars(_core).values() if isinstance(v, types.ModuleType))]
    found = {v for m in modules for v in vars(m).values() if isinstance(v, type) and "__dataclass_fields__" in vars(v)}
    return sorted(found, key=lambda cls: cls.__qualname__)


class Conj(And):
    """A caller's subclass with an attribute of its own."""


def tagged_conj(left, right):
    conj = Conj(left, right)
    conj.tag = "mine"
    return conj


_p0 = Prefix((PrefixConstant("c0"),))
_lit = PrefixedLiteral(_p0, 1, P)
_clause = PrefixedClause(frozenset({_lit}))
_pos = Position(0, P, 1, PositionType.ATOM, _p0)
_neg = Position(1, P, 0, PositionType.ATOM, _p0)
_leaf = LJTProofNode(Sequent((Q,), Q), "Ax")

# (record, changes): every declaring record class with a constructor, caller
# subclasses, and the frozen dataclasses of the Python package.
REPLACEMENTS = [
    (Variable(1), {"id": 2, "sort": Nat}),
    (Variable(1, VariableKind.INDIVIDUAL), {}),
    (Constant("c"), {"name": "d"}),
    (FunctionApp("f", 1, (x,)), {"args": (c,), "return_sort": Nat}),
    (PredicateApp("P", 1, (x,)), {"pred": "R"}),
    (Equality(x, c), {"right": y}),
    (Not(P), {"operand": Q}),
    (And(P, Q), {"right": P}),
    (Or(P, Q), {"left": Q}),
    (Implies(P, Q), {"left": Q}),
    (Iff(P, Q), {"right": P}),
    (Forall(x, P), {"body": Q}),
    (Exists(x, P), {"variable": y}),
    (Literal(P), {"positive": False}),
    (Clause(frozenset({Literal(P)})), {"literals": frozenset({Literal(Q, False)})}),
    (World(0, "w0"), {"name": "w1"}),
    (Sequent((P,), Q), {"antecedents": (Q, P)}),
    (LJTProofNode(Sequent((Q,), Q), "R_Imp", (_leaf,)), {"rule": "Ax", "premises": ()}),
    (PrefixConstant("c0"), {"name": "c1"}),
    (PrefixVariable("V1"), {"name": "V2"}),
    (_p0, {"symbols": (PrefixVariable("V1"),)}),
    (_lit, {"polarity": 0}),
    (_clause, {"literals": frozenset()}),
    (PrefixedResolutionStep("1", "Input", (), _clause), {"rule_name": "Factor"}),
    (PrefixedResolutionStep("1", "Input", (), _clause, PrefixSubstitution()), {"parent_literals": (_lit, _lit)}),
    (Connection(_pos, _neg), {"negative": _pos}),
    (InferenceRule("r", "a rule", "resolution", len), {"apply": repr}),
    (Conj(P, Q), {"left": Q}),
    (tagged_conj(P, Q), {}),
    (SubVariable(4), {"id": 5}),
    (SignedFormula(Sign.TRUE, P, World(0, "w0")), {"sign": Sign.FALSE}),
    (ProofStep(0, Clause(frozenset()), "Axiom"), {"premises": (1,)}),
]

# (record, changes) that `dataclasses.replace` refuses.
REFUSED_REPLACEMENTS = [
    (And(P, Q), {"middle": P}),                      # no such field
    (And(P, Q), {"_hash_cache": 0}),                 # a cache: init=False
    (Clause(frozenset()), {"_free_vars": frozenset()}),
    (Variable(1), {"id": -1}),                       # the constructor's own checks
    (Variable(1), {"id": "one"}),
    (FunctionApp("f", 1, (x,)), {"arity": 2}),
    (PredicateApp("P", 1, (x,)), {"args": ()}),
    (World(0, "w0"), {"id": "zero"}),
    (Sequent((P,), Q), {"antecedents": None}),
    (_p0, {"symbols": 3}),
    (SOLInstantiateRule(), {"name": "other"}),       # a subclass whose constructor takes no fields
    (ProofStep(0, Clause(frozenset()), "Axiom"), {"step": 1}),
]


def outcome(fn, *args, **kwargs):
    """What a call returns (its class and value) or raises (class and message)."""
    try:
        result = fn(*args, **kwargs)
    except Exception as e:
        return "raises", type(e), str(e)
    return "returns", type(result), result


def test_every_record_class_with_a_constructor_is_copied_with_changes():
    covered = {type(r) for r, _ in REPLACEMENTS}
    bases = {cls for cls in declaring_records() if any(issubclass(other, cls) and other is not cls
                                                       for other in declaring_records())}
    assert set(declaring_records()) - bases <= covered
    assert bases == {Term, Formula, PrefixSymbol}


@pytest.mark.parametrize("cls", declaring_records(), ids=lambda cls: cls.__name__)
def test_declaring_records_have_replace_where_dataclasses_have_it(cls):
    assert ("__replace__" in vars(cls)) == HOST_REPLACE == hasattr(copy, "replace")
    if HOST_REPLACE:
        assert inspect.signature(cls.__replace__) == inspect.signature(HostRecord.__replace__)


@needs_copy_replace
@pytest.mark.parametrize("record, changes, result", [(r, c, "returns") for r, c in REPLACEMENTS]
                         + [(r, c, "raises") for r, c in REFUSED_REPLACEMENTS])
def test_copy_replace_does_what_dataclasses_replace_does(record, changes, result):
    before = repr(record)
    made, expected = outcome(copy.replace, record, **changes), outcome(dataclasses.replace, record, **changes)
    assert made == expected and made[0] == result
    assert repr(record) == before
    if result == "returns":
        copied = made[2]
        assert type(copied) is type(record) and copied is not record
        assert all(getattr(copied, k) == v for k, v in changes.items())
        # A caller's own attributes are left behind, as the host leaves them.
        assert getattr(copied, "__dict__", None) == getattr(expected[2], "__dict__", None)


@needs_copy_replace
@pytest.mark.parametrize("record", [Ind, ParameterizedSort("List", (Ind,)), FunctionSort((Ind,), Nat),
                                    PredicateVariable("p", 0, 1), FunctionVariable("g")])
def test_records_that_declare_no_fields_are_refused_alike(record):
    assert not dataclasses.is_dataclass(record)
    with pytest.raises(TypeError, match="should be called on dataclass instances"):
        dataclasses.replace(record)
    with pytest.raises(TypeError, match=rf"^replace\(\) does not support {type(record).__name__} objects$"):
        copy.replace(record)


@needs_copy_replace
def test_replace_method_refuses_what_is_not_its_record_and_changes_by_position():
    record = And(P, Q)
    assert record.__replace__(right=P) == And.__replace__(record, right=P) == And(P, P)
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        record.__replace__(P)
    with pytest.raises(TypeError, match="^uninitialized "):
        copy.replace(And.__new__(And), left=Q)
    with pytest.raises(TypeError, match=r"^descriptor '__replace__' for '.*And' objects doesn't apply to a '.*Or'"):
        And.__replace__(Or(P, Q))


# ---- fast entry points of the queries --------------------------------------------------

F = Forall(x, And(PredicateApp("R", 2, (x, y)), Exists(y, Equality(y, FunctionApp("f", 1, (x,))))))


@pytest.mark.parametrize("query, param, expected", [
    (free_variables, "node", {y}),
    (bound_variables, "node", {x, y}),
    (formula_depth, "formula", 4),
    (formula_size, "formula", 12),
])
def test_queries_take_their_argument_by_position_or_keyword(query, param, expected):
    assert query(F) == expected
    assert query(**{param: F}) == expected
    name = query.__name__
    for call, message in [
        (lambda: query(), f"{name}() missing 1 required positional argument: '{param}'"),
        (lambda: query(F, F), f"{name}() takes 1 positional argument but 2 were given"),
        (lambda: query(F, **{param: F}), f"{name}() got multiple values for argument '{param}'"),
        (lambda: query(other=F), f"{name}() got an unexpected keyword argument 'other'"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == message


def test_free_variables_agree_whatever_the_node_classes():
    class MyVar(Variable):
        pass

    class MyAnd(And):
        pass

    # Plain nodes, a caller's subclass among them, and scopes that shadow.
    z = Variable(2, sort=Nat)
    shadow = Forall(x, And(P, Forall(x, PredicateApp("R", 2, (x, z)))))
    cases = [
        (shadow, {z}),
        (And(shadow, P), {x, z}),
        (MyAnd(shadow, P), {x, z}),
        (Forall(MyVar(0), P), {x}),
        (Forall(x, PredicateApp("R", 1, (MyVar(0),))), {MyVar(0)}),
        (Exists(Variable(0), And(P, Not(PredicateApp("S", 1, (y,))))), {y}),
    ]
    for formula, expected in cases:
        assert free_variables(formula) == expected
        assert free_variables(canonicalize_bound_variables(formula)) == expected


def random_formulas(count, seed):
    import random

    rng = random.Random(seed)
    sorts = (Ind, Nat)

    def var():
        return Variable(rng.randrange(4), sort=sorts[rng.randrange(2)])

    def term(depth):
        r = rng.random()
        if depth <= 0 or r < 0.5:
            return var() if r < 0.35 else Constant(rng.choice("ab"))
        args = (term(depth - 1), term(depth - 1))
        return FunctionApp("f", 2, args)

    def formula(depth):
        r = rng.random()
        if depth <= 0 or r < 0.2:
            if r < 0.1:
                return Equality(term(2), term(2))
            return PredicateApp("R", 2, (term(2), term(2)))
        if r < 0.35:
            return Not(formula(depth - 1))
        if r < 0.75:
            return rng.choice((And, Or, Implies, Iff))(formula(depth - 1), formula(depth - 1))
        return rng.choice((Forall, Exists))(var(), formula(depth - 1))

    return [formula(5) for _ in range(count)]


@pytest.mark.parametrize("seed", range(4))
def test_query_shortcuts_agree_with_the_general_walk(seed):
    from orvanta.sol.ast_ext import ForallPred

    # Under a second-order quantifier the queries take the general walk;
    # sets must agree in members and in order.
    for f in random_formulas(60, seed):
        general = ForallPred(variable=PredicateVariable("p"), body=f)
        assert list(free_variables(f)) == list(free_variables(general))
        assert list(bound_variables(f)) == list(bound_variables(general))
        assert formula_depth(f) + 1 == formula_depth(general)
        assert formula_size(f) + 1 == formula_size(general)


@pytest.mark.parametrize("base, cls", [(Term, Variable), (Term, FunctionApp), (Formula, Not), (Formula, Forall),
                                       (Term, SubVariable), (PrimitiveSort, PrimitiveSort)])
def test_a_base_init_never_builds_a_derived_record(base, cls):
    blank = cls.__new__(cls)
    if base is cls:
        base.__init__(blank, "Colour")
        assert blank.name == "Colour"
        return
    with pytest.raises(TypeError, match=rf"^{base.__name__}\.__init__\(\) cannot build an instance of "):
        base.__init__(blank)
    with pytest.raises(TypeError, match="uninitialized"):
        hash(blank)


def test_a_record_init_builds_a_subclass_instance():
    blank = SubVariable.__new__(SubVariable)
    Variable.__init__(blank, 3)
    assert blank.id == 3 and blank != Variable(3) and Not(blank).operand is blank
