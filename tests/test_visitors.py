"""The visitor base: dispatch tables, dispatch by exact class, overrides at
every depth, the rebuilding transformer and the lightweight substitution.

Behaviour tables run through both paths: an instance of the ready class
(whose whole walk is native) and an instance of an empty subclass (every step
goes through Python), which must agree."""

import typing

import pytest

import orvanta.core.visitors as visitors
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
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.core.sorts import Bool, Ind, Nat
from orvanta.core.visitors import (
    ASTTransformer,
    ASTVisitor,
    DepthVisitor,
    ExportVisitor,
    FreeVariableCollector,
    SizeVisitor,
    SubstitutionTransformer,
)
from orvanta.sol.ast_ext import ExistsFunc, ExistsPred, ForallFunc, ForallPred, FunctionVariable, PredicateVariable

from conftest import PlainMapping, X, a, c, f, predicate, run_python, x, y, z

P, Q = predicate("P"), predicate("Q")


READY = [ASTTransformer, DepthVisitor, SizeVisitor, FreeVariableCollector, SubstitutionTransformer, ExportVisitor]
KIND_CLASSES = [Variable, Constant, FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists,
                ForallPred, ExistsPred, ForallFunc, ExistsFunc]
OPERATIONS = ["visit_variable", "visit_constant", "visit_function_app", "visit_predicate_app", "visit_equality",
              "visit_not", "visit_and", "visit_or", "visit_implies", "visit_iff", "visit_forall", "visit_exists",
              "visit_forall_pred", "visit_exists_pred", "visit_forall_func", "visit_exists_func"]

# One node of every kind.
SAMPLES = [x, c, f(x, c), P(x, f(a)), Equality(left=x, right=c), Not(operand=P()), And(left=P(), right=Q()),
           Or(left=P(), right=Q()), Implies(left=P(), right=Q()), Iff(left=P(), right=Q()),
           Forall(variable=x, body=P(x)), Exists(variable=y, body=Q(y, x)), ForallPred(variable=X, body=P(x)),
           ExistsPred(variable=X, body=P()), ForallFunc(variable=FunctionVariable("F", 0, 1), body=Q(x)),
           ExistsFunc(variable=FunctionVariable("G", 1, 2), body=P(c))]


# ---- the module and the class tree -------------------------------------------------------------


def test_module_surface():
    assert visitors.__doc__ == "AST Visitor pattern implementations for traversal, size computation, and serialization."
    assert not hasattr(visitors, "__all__")
    assert isinstance(visitors.T, typing.TypeVar) and visitors.T.__name__ == "T"
    for name in ["ABC", "abstractmethod", "Generic", "TypeVar", "Union", "Set", "Term", "Formula", "Variable",
                 "ForallPred", "PredicateVariable", "FunctionVariable", "Sort", "PrimitiveSort", "ParameterizedSort",
                 "FunctionSort", "Ind", "Nat", "Bool"]:
        assert hasattr(visitors, name), name
    public = {n for n in vars(visitors) if not n.startswith("_") and getattr(visitors, n).__module__ == visitors.__name__}
    assert public == {"T", "ASTVisitor", "ASTTransformer", "DepthVisitor", "SizeVisitor", "FreeVariableCollector",
                      "SubstitutionTransformer", "ExportVisitor"}


@pytest.mark.parametrize("cls, doc", [
    (ASTVisitor, "Generic visitor base class for AST traversal."),
    (ASTTransformer, "Visitor that returns transformed AST nodes (bottom-up structural transformation)."),
    (DepthVisitor, "Computes the maximum depth of an AST tree."),
    (SizeVisitor, "Computes the total number of nodes in an AST tree."),
    (FreeVariableCollector, "Collects all free individual variables in a term or formula."),
    (SubstitutionTransformer, "Applies variable substitutions to terms and formulas with capture avoidance."),
    (ExportVisitor, "Translates AST to string in various notations ('infix', 'prefix', 'latex')."),
])
def test_class_descriptions(cls, doc):
    assert cls.__doc__.splitlines()[0] == doc


def test_class_tree():
    assert ASTVisitor.__bases__[0] is visitors.ABC
    assert typing.Generic in ASTVisitor.__mro__
    assert typing.get_origin(ASTTransformer.__orig_bases__[0]) is ASTVisitor
    assert typing.get_args(SizeVisitor.__orig_bases__[0]) == (int,)
    assert typing.get_args(FreeVariableCollector.__orig_bases__[0]) == (typing.Set[Variable],)
    assert SubstitutionTransformer.__bases__ == (ASTTransformer,)
    assert ASTVisitor.visit.__doc__ == "Master dispatch method targeting specific visit_* methods via O(1) dict lookup."
    assert ASTVisitor.__abstractmethods__ == frozenset(OPERATIONS[:12])
    assert ASTVisitor[int] is not None
    with pytest.raises(TypeError):
        ASTVisitor()
    for cls in READY:
        assert not cls.__abstractmethods__
    assert ExportVisitor().notation == "infix"
    m = {x: y}
    assert SubstitutionTransformer(m).mapping is m


def test_every_class_gets_its_own_table():
    assert ASTVisitor._dispatch_table == {}
    tables = [cls._dispatch_table for cls in READY]
    for t in tables:
        assert list(t.items()) == list(zip(KIND_CLASSES, OPERATIONS))
    assert len({id(t) for t in tables}) == len(tables)

    class Mine(SubstitutionTransformer):
        _dispatch_table = {"nonsense": "x"}

    assert Mine._dispatch_table == ASTTransformer._dispatch_table
    assert Mine._dispatch_table is not SubstitutionTransformer._dispatch_table


def test_class_keywords_reach_the_next_hook():
    seen = []

    class Hooked:
        def __init_subclass__(cls, **kwargs):
            seen.append(kwargs)

    class Both(SizeVisitor, Hooked, flavour="plain"):
        pass

    assert seen == [{"flavour": "plain"}]
    assert Both._dispatch_table == SizeVisitor._dispatch_table
    with pytest.raises(TypeError):
        class Refused(SizeVisitor, colour="red"):
            pass


def test_table_keys_are_read_from_the_module_when_a_class_is_made(monkeypatch):
    class Mark:
        pass

    monkeypatch.setattr(visitors, "And", Mark)

    class Late(SizeVisitor):
        pass

    assert Mark in Late._dispatch_table and And not in Late._dispatch_table
    assert And in SizeVisitor._dispatch_table


# ---- dispatch --------------------------------------------------------------------------------------


class SubAnd(And):
    pass


@pytest.mark.parametrize("cls", READY)
@pytest.mark.parametrize("value, name", [
    (None, "NoneType"), ("P", "str"), (3, "int"), (SubAnd(left=P(), right=P()), "SubAnd"),
    (Term(), "Term"), (Formula(), "Formula"),
])
def test_unsupported_values_are_refused(make, cls, value, name):
    v = make(cls, {}) if cls is SubstitutionTransformer else make(cls)
    with pytest.raises(TypeError) as err:
        v.visit(value)
    assert str(err.value) == "Unsupported AST node type: " + name


@pytest.mark.parametrize("cls", [SizeVisitor, DepthVisitor, FreeVariableCollector, ExportVisitor, ASTTransformer])
def test_unsupported_value_below_a_node_is_refused(make, cls):
    node = Not(operand=Forall(variable=x, body=And(left=P(x), right=SubAnd(left=P(), right=P()))))
    with pytest.raises(TypeError, match="^Unsupported AST node type: SubAnd$"):
        make(cls).visit(node)


def test_a_minimal_visitor_refuses_second_order_nodes():
    class FirstOrder(ASTVisitor[str]):
        pass

    for op in OPERATIONS[:12]:
        setattr(FirstOrder, op, lambda self, node: "ok")
    FirstOrder.__abstractmethods__ = frozenset()
    v = FirstOrder()
    assert v.visit(x) == "ok"
    for node in SAMPLES[12:]:
        with pytest.raises(NotImplementedError) as err:
            v.visit(node)
        assert str(err.value) == "" and err.value.args == ()


def test_a_visitor_missing_a_first_order_operation_cannot_be_made():
    body = {op: (lambda self, node: 1) for op in OPERATIONS[:12]}
    complete = type("Complete", (ASTVisitor,), body)
    assert complete().visit(P()) == 1
    del body["visit_iff"]
    with pytest.raises(TypeError):
        type("Incomplete", (ASTVisitor,), body)()


def test_base_operations_called_explicitly_return_none():
    class Up(SizeVisitor):
        def visit_and(self, node):
            return ASTVisitor.visit_and(self, node)

    assert Up().visit(And(left=P(), right=P())) is None
    assert ASTVisitor.visit_variable(SizeVisitor(), x) is None


def test_dispatch_calls_the_operation_every_time():
    calls = []

    class Counting(SizeVisitor):
        def visit_predicate_app(self, node):
            calls.append(node)
            return super().visit_predicate_app(node)

    v, p = Counting(), P(x)
    assert v.visit(p) == v.visit(p) == 2
    assert calls == [p, p]


def test_caller_subclass_may_skip_the_base_constructor():
    class Own(ExportVisitor):
        def __init__(self):
            self.notation = "prefix"

    assert Own().visit(And(left=P(), right=Q())) == "(and P Q)"


# ---- overrides apply at every depth --------------------------------------------------------------


def test_override_is_used_below_inherited_operations():
    class Heavy(SizeVisitor):
        def visit_not(self, node):
            return 100 + self.visit(node.operand)

    formula = And(left=Forall(variable=x, body=Not(operand=Not(operand=P(x)))), right=Not(operand=P()))
    assert Heavy().visit(formula) == 1 + (1 + 1 + (100 + 100 + 2)) + (100 + 1)
    assert SizeVisitor().visit(formula) == 9


def test_inherited_operations_reach_children_through_visit():
    seen = []

    class Tracing(DepthVisitor):
        def visit(self, node):
            seen.append(type(node).__name__)
            return super().visit(node)

    assert Tracing().visit(Implies(left=P(x), right=Forall(variable=y, body=Q(y)))) == 4
    assert seen == ["Implies", "Forall", "PredicateApp", "Variable", "PredicateApp", "Variable"]


@pytest.mark.parametrize("how", ["instance", "class"])
def test_overriding_a_ready_class_or_instance_is_honoured(monkeypatch, how):
    zero = lambda *args: 0  # noqa: E731
    v = SizeVisitor()
    formula = And(left=P(x), right=Not(operand=P(y)))
    assert v.visit(formula) == 6
    if how == "instance":
        v.visit_variable = zero
    else:
        monkeypatch.setattr(SizeVisitor, "visit_variable", lambda self, node: 0)
    assert v.visit(formula) == 4
    if how == "instance":
        del v.visit_variable
    else:
        monkeypatch.undo()
    assert v.visit(formula) == 6


def test_exceptions_of_operations_pass_through_unchanged(make):
    class Boom(Exception):
        pass

    class Failing(ExportVisitor):
        def visit_constant(self, node):
            raise Boom(node)

    with pytest.raises(Boom) as err:
        Failing().visit(Forall(variable=x, body=P(x, c)))
    assert err.value.args == (c,)


# ---- the rebuilding transformer --------------------------------------------------------------------


@pytest.mark.parametrize("node", SAMPLES + [FunctionApp(func="k", arity=0, args=()), P()])
def test_plain_transformer_returns_the_very_node(make, node):
    assert make(ASTTransformer).visit(node) is node


def test_plain_transformer_operations_called_directly():
    t = ASTTransformer()
    for op, node in zip(OPERATIONS, SAMPLES):
        assert getattr(t, op)(node) is node


class Rename(ASTTransformer):
    """Maps variables through a dictionary."""

    def __init__(self, table):
        self.table = table

    def visit_variable(self, node):
        return self.table.get(node, node)


def test_only_the_path_to_a_change_is_rebuilt():
    left = Forall(variable=y, body=Q(y, c))
    inner = P(f(x), a)
    formula = And(left=left, right=Or(left=Q(), right=Not(operand=inner)))
    out = Rename({x: z}).visit(formula)
    assert out == And(left=left, right=Or(left=Q(), right=Not(operand=P(f(z), a))))
    assert out.left is left and out.right.left is formula.right.left
    assert out.right.right.operand.args[1] is a
    assert out is not formula and out.right is not formula.right


def test_an_equal_but_distinct_result_counts_as_a_change():
    fresh = Variable(0)
    out = Rename({x: fresh}).visit(Not(operand=P(f(x))))
    assert out == Not(operand=P(f(x)))
    assert out is not Not(operand=P(f(x)))
    assert out.operand.args[0].args[0] is fresh


def test_bound_variables_of_first_order_quantifiers_are_visited():
    out = Rename({x: z}).visit(Exists(variable=x, body=P(x)))
    assert out == Exists(variable=z, body=P(z))
    with pytest.raises(AssertionError) as err:
        Rename({x: c}).visit(Forall(variable=x, body=P(x)))
    assert err.value.args == ()


@pytest.mark.parametrize("node, error", [
    (Equality(left=f(x, y), right=c), InvalidFormulaError),
    (PredicateApp(pred="R", arity=2, args=(x, y)), InvalidFormulaError),
    (Equality(left=x, right=c), AssertionError),
    (Not(operand=Equality(left=c, right=x)), AssertionError),
])
def test_a_formula_where_a_term_belongs(node, error):
    with pytest.raises(error) as err:
        Rename({x: P()}).visit(node)
    if error is InvalidFormulaError:
        assert "expected arity 2, got 1 arguments." in str(err.value)
    else:
        assert err.value.args == ()


@pytest.mark.parametrize("cls", [ForallPred, ExistsPred, ForallFunc, ExistsFunc])
def test_second_order_quantifier_keeps_its_variable(cls):
    seen = []

    class Watch(Rename):
        def visit(self, node):
            seen.append(node)
            return super().visit(node)

    bound = PredicateVariable("R", 3, 1)
    node = cls(variable=bound, body=P(x))
    out = Watch({x: y}).visit(node)
    assert type(out) is cls and out.variable is bound and out.body == P(y)
    assert bound not in seen


@pytest.mark.parametrize("result", [P(), Constant("k"), "text"])
def test_connective_results_are_checked_for_kind(result):
    class Replace(ASTTransformer):
        def visit_predicate_app(self, node):
            return result if node.pred == "Q" else node

    node = And(left=P(), right=Q())
    if isinstance(result, Formula):
        assert Replace().visit(node) == And(left=P(), right=result)
    else:
        with pytest.raises(AssertionError):
            Replace().visit(node)


# ---- assertions follow `python -O` --------------------------------------------------------------------

OPTIMIZED = """
    from orvanta.core.ast import *
    from orvanta.core.visitors import ASTTransformer, SubstitutionTransformer
    x, c = Variable(0), Constant("c")
    p = PredicateApp(pred="P", arity=1, args=(x,))
    class ToConstant(ASTTransformer):
        def visit_variable(self, node):
            return c
    class ToFormula(ASTTransformer):
        def visit_variable(self, node):
            return PredicateApp(pred="Q", arity=0, args=())
    def outcome(fn):
        try:
            return type(fn()).__name__
        except AssertionError as e:
            return "AssertionError" + repr(e.args)
        except Exception as e:
            return type(e).__name__
    print(outcome(lambda: ToConstant().visit(Forall(variable=x, body=p)).variable))
    print(outcome(lambda: ToConstant().visit(And(left=Not(operand=p), right=x)).right))
    print(outcome(lambda: ToFormula().visit(Equality(left=x, right=c)).left))
    print(outcome(lambda: ToFormula().visit(FunctionApp(func="f", arity=1, args=(x,)))))
    for cls in (SubstitutionTransformer, type("S", (SubstitutionTransformer,), {})):
        print(outcome(lambda: cls({}).visit(Exists(variable=x, body=x)).body))
"""


@pytest.mark.parametrize("flags, expected", [
    ([], ["AssertionError()"] * 3 + ["InvalidFormulaError"] + ["AssertionError()"] * 2),
    (["-O"], ["Constant", "Constant", "PredicateApp", "InvalidFormulaError", "Variable", "Variable"]),
])
def test_kind_checks_are_bare_assertions_switched_by_optimize(flags, expected):
    out = run_python(OPTIMIZED, flags=flags, check=True).stdout.splitlines()
    assert out == expected


# ---- the lightweight substitution ------------------------------------------------------------------

a0, b1, c2, d3 = Variable(0), Variable(1), Variable(2), Variable(3)


def test_variables_are_looked_up(make):
    t = make(SubstitutionTransformer, {x: c})
    assert t.visit(x) is c
    assert t.visit(y) is y
    assert make(SubstitutionTransformer, {x: f(y)}).visit(P(x, y)) == P(f(y), y)


def test_substitution_is_simultaneous(make):
    out = make(SubstitutionTransformer, {x: y, y: x}).visit(P(x, y))
    assert out == P(y, x)


def test_empty_mapping_keeps_quantifier_free_formulas_but_rebuilds_quantifiers(make):
    plain = And(left=P(x), right=Not(operand=Q(c)))
    assert make(SubstitutionTransformer, {}).visit(plain) is plain
    quantified = And(left=plain, right=Forall(variable=x, body=P(x)))
    out = make(SubstitutionTransformer, {}).visit(quantified)
    assert out == quantified and out is not quantified and out.right is not quantified.right
    assert out.left is plain


@pytest.mark.parametrize("mapping, node, expected", [
    # the binding of the bound variable is dropped inside; the body is kept as it is
    ({x: y}, Forall(variable=x, body=P(x)), Forall(variable=x, body=P(x))),
    # capture: a is renamed to one past the ids in play
    ({b1: a0}, Forall(variable=a0, body=P(a0, b1)), Forall(variable=c2, body=P(c2, a0))),
    # renamed although the key does not occur in the body
    ({x: y}, Forall(variable=y, body=P(y)), Forall(variable=c2, body=P(c2))),
    ({x: y}, Exists(variable=y, body=P(y)), Exists(variable=c2, body=P(c2))),
    # nested renaming
    ({b1: a0}, Forall(variable=a0, body=Forall(variable=c2, body=P(a0, c2))),
     Forall(variable=c2, body=Forall(variable=d3, body=P(c2, d3)))),
    # a variable with the same id and another sort is another variable
    ({Variable(0, sort=Nat): c}, Forall(variable=a0, body=P(Variable(0, sort=Nat), a0)),
     Forall(variable=a0, body=P(c, a0))),
    # second-order quantifiers go through the rebuild; no fresh variable
    ({x: y}, ForallPred(variable=X, body=P(x)), ForallPred(variable=X, body=P(y))),
    ({y: x}, ForallPred(variable=X, body=Exists(variable=x, body=P(x, y))),
     ForallPred(variable=X, body=Exists(variable=c2, body=P(c2, x)))),
])
def test_quantifiers(make, mapping, node, expected):
    before = dict(mapping)
    out = make(SubstitutionTransformer, mapping).visit(node)
    assert out == expected
    assert list(mapping.items()) == list(before.items())


def test_fresh_variable_keeps_sort_and_kind(make):
    bound = Variable(4, VariableKind.PREDICATE, sort=Bool)
    out = make(SubstitutionTransformer, {Variable(9): bound}).visit(Forall(variable=bound, body=P(bound)))
    assert out.variable == Variable(10, VariableKind.PREDICATE, sort=Bool)
    assert out.body == P(out.variable)


def test_replacement_enters_as_the_mapped_object(make):
    term = f(c)
    out = make(SubstitutionTransformer, {x: term}).visit(Exists(variable=y, body=Q(x, y)))
    assert out.body.args[0] is term


def test_override_applies_to_the_renamed_body():
    seen = []

    class Logged(SubstitutionTransformer):
        def visit_variable(self, node):
            seen.append(node.id)
            return super().visit_variable(node)

    out = Logged({b1: a0}).visit(Forall(variable=a0, body=P(a0, b1)))
    assert out == Forall(variable=c2, body=P(c2, a0))
    # only the renamed body goes through the running transformer
    assert seen == [2, 1]


def test_unsupported_node_in_a_replacement_is_refused(make):
    with pytest.raises(TypeError, match="^Unsupported AST node type: int$"):
        make(SubstitutionTransformer, {x: 5}).visit(Forall(variable=y, body=P(y)))


def test_mapping_need_not_be_a_dict(make):
    out = make(SubstitutionTransformer, PlainMapping({b1: a0})).visit(And(left=P(b1), right=Forall(variable=a0, body=P(a0, b1))))
    assert out == And(left=P(a0), right=Forall(variable=c2, body=P(c2, a0)))


def test_no_fresh_id_past_the_largest(make):
    top = Variable(2**63 - 1)
    with pytest.raises(OverflowError):
        make(SubstitutionTransformer, {top: a0}).visit(Forall(variable=a0, body=P(a0)))
