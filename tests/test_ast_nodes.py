"""Term and formula nodes: classes, constructors, the record protocol
(equality, hashing, representation, immutability) and validation."""

import dataclasses
import enum
import gc
from abc import ABC

import pytest

import orvanta.core.ast as ast_module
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
    free_variables,
)
from orvanta.core.exceptions import InvalidFormulaError
from orvanta.core.sorts import Bool, Ind, Nat, PrimitiveSort
from orvanta.sol.ast_ext import FunctionVariable, PredicateVariable

from conftest import P, Q, atom, c, d, invalid, x, y

S = repr(Ind)
K = "<VariableKind.INDIVIDUAL: 'INDIVIDUAL'>"

NODE_CLASSES = [Term, Formula, Variable, Constant, FunctionApp, PredicateApp, Equality, Not,
                And, Or, Implies, Iff, Forall, Exists]
COMPOUND = [FunctionApp, PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists]


class Opaque:
    """A host value with its own text forms, equality and hash."""

    def __init__(self, tag):
        self.tag = tag

    def __repr__(self):
        return f"Opaque<{self.tag}>"

    def __eq__(self, other):
        return isinstance(other, Opaque) and other.tag == self.tag

    def __hash__(self):
        return hash(("Opaque", self.tag))


class Unhashable:
    __hash__ = None

    def __repr__(self):
        return "Unhashable()"


# ---- module and classes ---------------------------------------------------------

def test_module_contents_and_load_order_names():
    assert ast_module.__doc__ == "Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas."
    assert not hasattr(ast_module, "__all__")
    assert ast_module.Ind is Ind
    assert ast_module.InvalidFormulaError is InvalidFormulaError
    assert ast_module.ABC is ABC
    for name in ("Sort", "free_variables", "bound_variables", "formula_depth", "formula_size",
                 "canonicalize_bound_variables"):
        assert hasattr(ast_module, name)


def test_variable_kind_is_a_plain_enumeration():
    assert issubclass(VariableKind, enum.Enum) and not issubclass(VariableKind, str)
    assert [m.name for m in VariableKind] == ["INDIVIDUAL", "PREDICATE", "FUNCTION"]
    assert [m.value for m in VariableKind] == ["INDIVIDUAL", "PREDICATE", "FUNCTION"]
    assert repr(VariableKind.INDIVIDUAL) == K
    assert repr(VariableKind.FUNCTION) == "<VariableKind.FUNCTION: 'FUNCTION'>"
    assert VariableKind.INDIVIDUAL != "INDIVIDUAL"
    assert VariableKind.__doc__ == "Distinguishes variable usage in logic expressions."
    assert VariableKind.__module__ == "orvanta.core.ast"
    assert str(VariableKind) == "<enum 'VariableKind'>"


@pytest.mark.parametrize("cls", NODE_CLASSES, ids=lambda c: c.__name__)
def test_class_text_module_and_qualified_name(cls):
    assert str(cls) == f"<class 'orvanta.core.ast.{cls.__name__}'>"
    assert cls.__module__ == "orvanta.core.ast"
    assert cls.__qualname__ == cls.__name__


@pytest.mark.parametrize("cls, doc", [
    (Term, "Abstract Base Class for all term AST nodes."),
    (Formula, "Abstract Base Class for all formula AST nodes."),
    (Variable, "Represents an individual variable v_id with an integer index, sort, and kind."),
    (Constant, "Represents a constant symbol c_name with a sort annotation."),
    (FunctionApp, "Represents function application f(t_1, ..., t_k)."),
    (PredicateApp, "Represents predicate application P(t_1, ..., t_k)."),
    (Equality, "Represents term equality t_1 = t_2."),
    (Not, "Represents logical negation ~operand."),
    (And, "Represents logical conjunction left & right."),
    (Or, "Represents logical disjunction left | right."),
    (Implies, "Represents logical implication left => right."),
    (Iff, "Represents logical equivalence left <=> right."),
    (Forall, "Represents universal quantification forall variable. body."),
    (Exists, "Represents existential quantification exists variable. body."),
], ids=lambda v: getattr(v, "__name__", ""))
def test_documentation_texts(cls, doc):
    assert cls.__doc__ == doc


def test_class_hierarchy():
    assert issubclass(Term, ABC) and issubclass(Formula, ABC)
    for cls in (Variable, Constant, FunctionApp):
        assert issubclass(cls, Term) and not issubclass(cls, Formula)
    for cls in (PredicateApp, Equality, Not, And, Or, Implies, Iff, Forall, Exists):
        assert issubclass(cls, Formula) and not issubclass(cls, Term)
    assert isinstance(x, Term) and isinstance(P, Formula) and isinstance(Term(), ABC)


def test_bases_construct_directly():
    t = Term()
    assert t.sort is Ind
    assert repr(t) == f"Term(sort={S})"
    assert repr(Term(sort=Nat)) == "Term(sort=PrimitiveSort('Nat'))"
    assert repr(Formula()) == "Formula()"
    assert Term() == Term() and hash(Term()) == hash(Term())
    assert Formula() == Formula() and hash(Formula()) == hash(Formula())
    assert Term() != Term(sort=Nat)
    assert Formula() != Term()


# ---- constructors ----------------------------------------------------------------

@pytest.mark.parametrize("positional, keyword", [
    (lambda: Variable(3), lambda: Variable(id=3)),
    (lambda: Variable(3, VariableKind.PREDICATE, sort=Nat),
     lambda: Variable(sort=Nat, kind=VariableKind.PREDICATE, id=3)),
    (lambda: Constant("c", sort=Bool), lambda: Constant(name="c", sort=Bool)),
    (lambda: FunctionApp("f", 1, (x,), Nat), lambda: FunctionApp(func="f", arity=1, args=(x,), return_sort=Nat)),
    (lambda: PredicateApp("P", 0, ()), lambda: PredicateApp(pred="P", arity=0, args=())),
    (lambda: Equality(x, c), lambda: Equality(left=x, right=c)),
    (lambda: Not(P), lambda: Not(operand=P)),
    (lambda: And(P, Q), lambda: And(left=P, right=Q)),
    (lambda: Iff(P, Q), lambda: Iff(right=Q, left=P)),
    (lambda: Forall(x, P), lambda: Forall(variable=x, body=P)),
    (lambda: Exists(x, P), lambda: Exists(body=P, variable=x)),
], ids=range(11))
def test_positional_and_keyword_forms_agree(positional, keyword):
    a, b = positional(), keyword()
    assert a == b and hash(a) == hash(b) and repr(a) == repr(b)


def test_defaults_are_the_very_ind_object_and_individual_kind():
    assert Variable(0).sort is Ind
    assert Variable(0).kind is VariableKind.INDIVIDUAL
    assert Constant("c").sort is Ind
    f = FunctionApp(func="f", arity=0, args=())
    assert f.return_sort is Ind and f.sort is Ind
    assert Variable(0) == Variable(id=0, kind=VariableKind.INDIVIDUAL, sort=Ind)
    assert hash(Variable(0)) == hash(Variable(id=0, kind=VariableKind.INDIVIDUAL, sort=Ind))


@pytest.mark.parametrize("call", [
    lambda: Variable(),
    lambda: Variable(0, VariableKind.INDIVIDUAL, Ind),  # sort is keyword-only
    lambda: Variable(0, ident=1),
    lambda: Constant(),
    lambda: Constant("c", Ind),
    lambda: FunctionApp("f", 0),
    lambda: FunctionApp("f", 0, (), Ind, Ind),
    lambda: PredicateApp("P", 0, (), Ind),
    lambda: PredicateApp("P", 0, (), sort=Ind),
    lambda: Equality(x),
    lambda: Not(P, Q),
    lambda: Not(op=P),
    lambda: And(P),
    lambda: Forall(x, P, P),
    lambda: Term(Ind),
    lambda: Formula(P),
], ids=range(16))
def test_argument_errors(call):
    with pytest.raises(TypeError):
        call()


def test_match_args_and_pattern_matching():
    assert Term.__match_args__ == ()
    assert Formula.__match_args__ == ()
    assert Variable.__match_args__ == ("id", "kind")
    assert Constant.__match_args__ == ("name",)
    assert FunctionApp.__match_args__ == ("func", "arity", "args", "return_sort")
    assert PredicateApp.__match_args__ == ("pred", "arity", "args")
    assert Equality.__match_args__ == ("left", "right")
    assert Not.__match_args__ == ("operand",)
    for cls in (And, Or, Implies, Iff):
        assert cls.__match_args__ == ("left", "right")
    assert Forall.__match_args__ == Exists.__match_args__ == ("variable", "body")

    match Forall(variable=x, body=And(left=P, right=atom("R", y))):
        case Forall(Variable(vid, kind), And(_, PredicateApp(name, 1, (arg,)))):
            assert (vid, kind, name, arg) == (0, VariableKind.INDIVIDUAL, "R", y)
        case _:
            pytest.fail("pattern did not match")


def test_fields_hold_the_given_objects():
    sort, name, sym = Opaque("sort"), Opaque("name"), FunctionVariable(name="F", index=0, arity=1)
    v = Variable(5, sort=sort)
    assert v.sort is sort and v.id == 5
    assert Constant(name, sort=sort).name is name
    f = FunctionApp(func=sym, arity=1, args=(v,), return_sort=sort)
    assert f.func is sym and f.return_sort is sort and f.sort is sort and f.args[0] is v
    args = (x, c)
    p = PredicateApp(pred="R", arity=2, args=args)
    assert p.args == args and p.args[0] is x and p.args[1] is c
    e = Equality(left=x, right=c)
    assert e.left is x and e.right is c
    n = Not(operand=P)
    assert n.operand is P
    q = Exists(variable=x, body=n)
    assert q.variable is x and q.body is n
    b = Implies(left=P, right=Q)
    assert b.left is P and b.right is Q


def test_application_sort_follows_return_sort():
    f = FunctionApp(func="f", arity=0, args=(), return_sort=Bool, sort=Nat)
    assert f.sort is Bool and f.return_sort is Bool
    assert f == FunctionApp(func="f", arity=0, args=(), return_sort=Bool)
    assert f != FunctionApp(func="f", arity=0, args=(), return_sort=Nat, sort=Bool)


# ---- representation ----------------------------------------------------------------

@pytest.mark.parametrize("node, text", [
    (P, "PredicateApp(pred='P', arity=0, args=())"),
    (Not(operand=P), "Not(operand=PredicateApp(pred='P', arity=0, args=()))"),
    (Variable(id=3), f"Variable(sort={S}, id=3, kind={K})"),
    (Variable(id=3, kind=VariableKind.FUNCTION, sort=Nat),
     "Variable(sort=PrimitiveSort('Nat'), id=3, kind=<VariableKind.FUNCTION: 'FUNCTION'>)"),
    (Constant(name="c"), f"Constant(sort={S}, name='c')"),
    (FunctionApp(func="f", arity=1, args=(x,)),
     f"FunctionApp(sort={S}, func='f', arity=1, args=(Variable(sort={S}, id=0, kind={K}),), return_sort={S})"),
    (FunctionApp(func="g", arity=2, args=(x, c), return_sort=Nat),
     f"FunctionApp(sort=PrimitiveSort('Nat'), func='g', arity=2, args=(Variable(sort={S}, id=0, kind={K}), "
     f"Constant(sort={S}, name='c')), return_sort=PrimitiveSort('Nat'))"),
    (Forall(variable=x, body=P),
     f"Forall(variable=Variable(sort={S}, id=0, kind={K}), body=PredicateApp(pred='P', arity=0, args=()))"),
    (Equality(left=c, right=d), f"Equality(left=Constant(sort={S}, name='c'), right=Constant(sort={S}, name='d'))"),
    (Iff(left=P, right=Q),
     "Iff(left=PredicateApp(pred='P', arity=0, args=()), right=PredicateApp(pred='Q', arity=0, args=()))"),
    (atom("it's"), "PredicateApp(pred=\"it's\", arity=0, args=())"),
    (Not(operand=5), "Not(operand=5)"),
    (And(left=None, right=(1, "a")), "And(left=None, right=(1, 'a'))"),
    (Variable(1, sort=Opaque("s"), kind="odd"), "Variable(sort=Opaque<s>, id=1, kind='odd')"),
    (PredicateApp(pred=PredicateVariable(name="X", index=2, arity=0), arity=0, args=()),
     "PredicateApp(pred=PredicateVariable(name='X', index=2, arity=0), arity=0, args=())"),
], ids=range(15))
def test_representation(node, text):
    assert repr(node) == text
    assert str(node) == text


@pytest.mark.parametrize("text", ["é", "tab\there", "\x85", "\xa0", "\u2028", "\U0001F600", "a\\b", "q'\"",
                                  "\ud800"])
def test_text_values_render_as_the_host_renders_them(text):
    assert repr(atom(text)) == f"PredicateApp(pred={text!r}, arity=0, args=())"
    assert repr(Constant(text)) == f"Constant(sort={S}, name={text!r})"
    assert atom(text).pred == text


def test_subclass_representation_uses_the_qualified_name():
    class Negation(Not):
        pass

    assert repr(Negation(operand=P)) == "test_subclass_representation_uses_the_qualified_name.<locals>.Negation(" \
                                        "operand=PredicateApp(pred='P', arity=0, args=()))"
    assert repr(Not(operand=Negation(operand=P))).startswith("Not(operand=test_subclass")


# ---- equality and hashing -----------------------------------------------------------

class SubAtom(PredicateApp):
    pass


@pytest.mark.parametrize("a, b, equal", [
    (Variable(0), Variable(id=0), True),
    (Variable(0), Variable(0, VariableKind.PREDICATE), False),
    (Variable(0), Variable(0, sort=Nat), False),
    (Variable(0), Variable(1), False),
    (Variable(0, sort=PrimitiveSort("Ind")), Variable(0), True),
    (Variable(0), Constant("c"), False),
    (Constant("c"), Constant("c"), True),
    (Constant("c"), Constant("c", sort=Nat), False),
    (And(left=P, right=Q), And(left=P, right=Q), True),
    (And(left=P, right=Q), Or(left=P, right=Q), False),
    (And(left=P, right=Q), And(left=Q, right=P), False),
    (SubAtom("P", 0, ()), PredicateApp("P", 0, ()), False),
    (SubAtom("P", 0, ()), SubAtom("P", 0, ()), True),
    (Forall(variable=x, body=P), Exists(variable=x, body=P), False),
    (FunctionApp("f", 1, (x,)), FunctionApp("f", 1, (x,)), True),
    (FunctionApp("f", 1, (x,)), FunctionApp("f", 1, (x,), return_sort=Nat), False),
    (Equality(left=x, right=c), Equality(left=c, right=x), False),
    (Not(operand=Opaque(1)), Not(operand=Opaque(1)), True),
    (Not(operand=Opaque(1)), Not(operand=Opaque(2)), False),
    (Not(operand=1), Not(operand=1.0), True),
    (Term(), Formula(), False),
], ids=range(21))
def test_equality_by_exact_class_and_fields(a, b, equal):
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is (not equal)
    if equal:
        assert hash(a) == hash(b)


def test_nodes_never_equal_other_objects():
    assert Variable(0) != 0
    assert P != "P"
    assert (Not(operand=P) == None) is False  # noqa: E711
    assert Not.__eq__(Not(operand=P), P) is NotImplemented


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_nodes_are_unordered(op):
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": Variable(0), "b": Variable(1)})
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": P, "b": P})


@pytest.mark.parametrize("node", [
    FunctionApp("f", 1, (x,)), P, Equality(left=x, right=c), Not(operand=P), And(left=P, right=Q),
    Or(left=P, right=Q), Implies(left=P, right=Q), Iff(left=P, right=Q), Forall(variable=x, body=P),
    Exists(variable=x, body=P),
], ids=lambda n: type(n).__name__)
def test_compound_nodes_hash_their_stored_value(node):
    assert isinstance(node._hash_cache, int)
    assert hash(node) == node._hash_cache
    assert {node: 1}[type(node)(**{f: getattr(node, f) for f in type(node).__match_args__})] == 1


def test_cache_fields_exist_only_where_declared():
    for node in (x, c, Term(), Formula()):
        assert not hasattr(node, "_hash_cache")
        assert not hasattr(node, "_free_vars")
    for node in (Not(operand=P), And(left=P, right=Q), Forall(variable=x, body=P)):
        assert not hasattr(node, "_free_vars")
    f = FunctionApp("f", 2, (x, FunctionApp("g", 1, (y,))))
    assert f._free_vars == frozenset({x, y}) and isinstance(f._free_vars, frozenset)
    assert atom("R", x, c)._free_vars == frozenset({x})
    assert P._free_vars == frozenset()
    assert Equality(left=x, right=x)._free_vars == frozenset({x})
    assert Equality(left=x, right=P)._free_vars == frozenset({x})


def test_leaf_hash_is_computed_when_asked():
    v = Variable(0, sort=Unhashable())
    assert repr(v) == f"Variable(sort=Unhashable(), id=0, kind={K})"
    with pytest.raises(TypeError, match="unhashable type"):
        hash(v)
    with pytest.raises(TypeError, match="unhashable type"):
        hash(Constant("c", sort=Unhashable()))
    assert v == v
    # A compound node hashes its fields while it is built.
    with pytest.raises(TypeError, match="unhashable type"):
        Not(operand=v)
    with pytest.raises(TypeError, match="unhashable type"):
        And(left=P, right=[1])


def test_host_values_are_compared_and_hashed_by_the_host():
    calls = []

    class Loud:
        def __eq__(self, other):
            calls.append("eq")
            return isinstance(other, Loud)

        def __hash__(self):
            calls.append("hash")
            return 7

    a, b = Not(operand=Loud()), Not(operand=Loud())
    assert "hash" in calls
    calls.clear()
    assert a == b and calls == ["eq"]

    class EqualToAll:
        def __eq__(self, other):
            return True

        def __hash__(self):
            return id(self)

    # Equality asks the host, whatever the hashes say.
    assert Not(operand=EqualToAll()) == Not(operand=EqualToAll())
    assert Variable(0, sort=EqualToAll()) == Variable(0, sort=EqualToAll())


def test_subclasses_that_compare_hash_or_render_themselves():
    class Loose(PredicateApp):
        def __eq__(self, other):
            return isinstance(other, PredicateApp) and other.pred == self.pred

        def __hash__(self):
            return hash(self.pred)

        def __repr__(self):
            return f"Loose<{self.pred}>"

    loose = Loose("P", 0, ())
    assert loose == P and P == loose
    assert Not(operand=loose) == Not(operand=P) and Not(operand=P) == Not(operand=loose)
    assert And(left=Q, right=loose) == And(left=Q, right=P)
    assert repr(loose) == "Loose<P>"
    assert repr(Not(operand=loose)) == "Not(operand=Loose<P>)"
    assert repr(Forall(variable=x, body=loose)).endswith("body=Loose<P>)")

    calls = []

    class Counting(Not):
        def __eq__(self, other):
            calls.append(type(other).__name__)
            return super().__eq__(other)

        __hash__ = Not.__hash__

    a, b = Counting(operand=P), Counting(operand=P)
    assert a == b and calls == ["Counting"]
    assert And(left=a, right=Q) == And(left=b, right=Q)
    assert len(calls) == 2
    assert hash(a) == hash(b) and a != Not(operand=P)

    class Unhashable(Not):
        def __eq__(self, other):
            return self is other

    u = Unhashable(operand=P)
    with pytest.raises(TypeError, match="unhashable"):
        hash(u)
    with pytest.raises(TypeError, match="unhashable"):
        Not(operand=u)


# ---- immutability ----------------------------------------------------------------

@pytest.mark.parametrize("node, field", [
    (Variable(0), "id"), (Variable(0), "sort"), (Variable(0), "kind"), (Constant("c"), "name"),
    (FunctionApp("f", 0, ()), "args"), (FunctionApp("f", 0, ()), "_hash_cache"), (P, "pred"),
    (P, "_free_vars"), (Equality(left=x, right=c), "left"), (Not(operand=P), "operand"),
    (And(left=P, right=Q), "right"), (Forall(variable=x, body=P), "variable"), (Term(), "sort"),
    (Variable(0), "something_else"), (Formula(), "anything"),
], ids=lambda v: v if isinstance(v, str) else type(v).__name__)
def test_frozen_records_refuse_assignment_and_deletion(node, field):
    before = repr(node)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot assign to field '{field}'$"):
        setattr(node, field, 1)
    with pytest.raises(dataclasses.FrozenInstanceError, match=f"^cannot delete field '{field}'$"):
        delattr(node, field)
    assert repr(node) == before
    assert issubclass(dataclasses.FrozenInstanceError, AttributeError)


def test_subclass_instances_refuse_fields_but_take_other_attributes():
    class Tagged(Variable):
        pass

    v = Tagged(4)
    for field in ("id", "kind", "sort"):
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(v, field, 1)
        with pytest.raises(dataclasses.FrozenInstanceError):
            delattr(v, field)
    v.note = "free"
    assert v.note == "free"
    del v.note
    assert not hasattr(v, "note")
    assert v.id == 4

    class TaggedNot(Not):
        pass

    n = TaggedNot(operand=P)
    with pytest.raises(dataclasses.FrozenInstanceError):
        n._hash_cache = 0
    assert hash(n) == n._hash_cache


# ---- node identity -------------------------------------------------------------------

def test_children_come_back_as_the_same_objects():
    class Marked(Not):
        pass

    sub = Marked(operand=P)
    sub.mark = "kept"
    outer = Not(operand=sub)
    assert outer.operand is sub
    assert And(left=sub, right=outer).left is sub
    assert PredicateApp("R", 1, (x,)).args[0] is x

    holder = Not(operand=Marked(operand=Q))
    first = holder.operand
    first.mark = "set later"
    del first, sub
    gc.collect()
    again = holder.operand
    assert type(again) is Marked
    assert again.mark == "set later"
    assert outer.operand.mark == "kept"


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_uninitialised_instances_are_refused():
    class Lazy(Not):
        def __init__(self):
            pass

    lazy = Lazy()
    with pytest.raises(TypeError):
        Not(operand=lazy)
    with pytest.raises(TypeError):
        free_variables(lazy)
    for use in (lambda: lazy == Lazy(), lambda: hash(lazy), lambda: repr(lazy), lambda: lazy.operand):
        with pytest.raises(TypeError):
            use()
    with pytest.raises(TypeError):
        Not.__init__(Not(operand=P), operand=Q)


# ---- validation on construction --------------------------------------------------------

class Symbol:
    """A symbol object of the caller: not text, with `index` and `arity`."""

    def __init__(self, name, index=0, arity=0):
        self.name, self.index, self.arity = name, index, arity

    def __str__(self):
        return self.name

    def __repr__(self):
        return f"Symbol({self.name!r})"

    def __eq__(self, other):
        return isinstance(other, Symbol) and other.name == self.name

    def __hash__(self):
        return hash(self.name)


class IndexOnly:
    index = 0


class ArityOnly:
    arity = 0


@pytest.mark.parametrize("call, message", [
    (lambda: Variable(id=-1), "Variable ID must be non-negative, got -1."),
    (lambda: Variable(id=-2 ** 70), "Variable ID must be non-negative, got -1180591620717411303424."),
    (lambda: Variable(id=-1.5), "Variable ID must be non-negative, got -1.5."),
    (lambda: Constant(name=""), "Constant name cannot be empty."),
    (lambda: Constant(name=None), "Constant name cannot be empty."),
    (lambda: Constant(name=0), "Constant name cannot be empty."),
    (lambda: FunctionApp(func="", arity=-1, args=()), "Function name cannot be empty."),
    (lambda: FunctionApp(func="f", arity=-1, args=()), "Function arity must be non-negative, got -1."),
    (lambda: FunctionApp(func="f", arity=2, args=(x,)), "FunctionApp 'f' expected arity 2, got 1 arguments."),
    (lambda: FunctionApp(func="f", arity=0, args=(x,)), "FunctionApp 'f' expected arity 0, got 1 arguments."),
    (lambda: FunctionApp(func=7, arity=0, args=()),
     "Function symbol must be str or FunctionVariable, got <class 'int'>."),
    (lambda: FunctionApp(func=None, arity=0, args=()),
     "Function symbol must be str or FunctionVariable, got <class 'NoneType'>."),
    (lambda: FunctionApp(func=IndexOnly(), arity=0, args=()),
     f"Function symbol must be str or FunctionVariable, got {IndexOnly}."),
    (lambda: FunctionApp(func=ArityOnly(), arity=0, args=()),
     f"Function symbol must be str or FunctionVariable, got {ArityOnly}."),
    (lambda: FunctionApp(func=Symbol("F", arity=5), arity=2, args=(x,)),
     "FunctionApp 'F' expected arity 2, got 1 arguments."),
    (lambda: FunctionApp(func="f", arity=1, args=("a",)), "Unsupported AST node type: <class 'str'>"),
    (lambda: PredicateApp(pred="", arity=0, args=()), "Predicate name cannot be empty."),
    (lambda: PredicateApp(pred="P", arity=-3, args=()), "Predicate arity must be non-negative, got -3."),
    (lambda: PredicateApp(pred="P", arity=1, args=()), "PredicateApp 'P' expected arity 1, got 0 arguments."),
    (lambda: PredicateApp(pred=1.5, arity=0, args=()),
     "Predicate symbol must be str or PredicateVariable, got <class 'float'>."),
    (lambda: PredicateApp(pred=PredicateVariable(name="X", index=0, arity=1), arity=2, args=(x,)),
     "PredicateApp 'X' expected arity 2, got 1 arguments."),
    (lambda: PredicateApp(pred="P", arity=1, args=(None,)), "Unsupported AST node type: <class 'NoneType'>"),
    (lambda: PredicateApp(pred="P", arity=2 ** 64, args=()),
     "PredicateApp 'P' expected arity 18446744073709551616, got 0 arguments."),
    (lambda: Equality(left=x, right=3), "Unsupported AST node type: <class 'int'>"),
], ids=range(24))
def test_validation_messages(call, message):
    with invalid(message):
        call()


def test_symbol_objects_are_accepted_by_attribute_presence():
    sym = Symbol("F", arity=9)
    f = FunctionApp(func=sym, arity=1, args=(x,))
    assert f.func is sym and f.arity == 1
    pv = PredicateVariable(name="X", index=0, arity=3)
    assert PredicateApp(pred=pv, arity=1, args=(x,)).pred is pv
    looked_up = []

    class Watched:
        def __getattr__(self, name):
            looked_up.append(name)
            raise AttributeError(name)

    with pytest.raises(InvalidFormulaError):
        FunctionApp(func=Watched(), arity=0, args=())
    assert looked_up == ["index"]


def test_text_subclass_symbols_are_text():
    class Name(str):
        pass

    p = PredicateApp(pred=Name("P"), arity=0, args=())
    assert type(p.pred) is Name
    assert p == PredicateApp(pred="P", arity=0, args=()) and hash(p) == hash(atom("P"))
    assert repr(p) == "PredicateApp(pred='P', arity=0, args=())"
    with invalid("Predicate name cannot be empty."):
        PredicateApp(pred=Name(""), arity=0, args=())
    with invalid("Function name cannot be empty."):
        FunctionApp(func=Name(""), arity=0, args=())
    with invalid("FunctionApp 'g' expected arity 1, got 0 arguments."):
        FunctionApp(func=Name("g"), arity=1, args=())
    assert Constant(Name("k")) == Constant("k")


def test_arguments_in_a_list_fail_when_hashed():
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        PredicateApp(pred="P", arity=1, args=[x])
    with pytest.raises(TypeError, match="unhashable type: 'list'"):
        FunctionApp(func="f", arity=0, args=[])
    # The symbol, arity and length checks come first.
    with invalid("Predicate name cannot be empty."):
        PredicateApp(pred="", arity=1, args=[x])
    with invalid("Function arity must be non-negative, got -1."):
        FunctionApp(func="f", arity=-1, args=[x])
    with invalid("PredicateApp 'P' expected arity 2, got 1 arguments."):
        PredicateApp(pred="P", arity=2, args=[x])
    with pytest.raises(TypeError, match="has no len"):
        PredicateApp(pred="P", arity=0, args=5)


@pytest.mark.parametrize("call, error", [
    (lambda: Variable(id=1.5), TypeError),
    (lambda: Variable(id=1.0), TypeError),
    (lambda: Variable(id="3"), TypeError),
    (lambda: Variable(id=None), TypeError),
    (lambda: Variable(id=2 ** 63), OverflowError),
    (lambda: Variable(id=10 ** 30), OverflowError),
    (lambda: FunctionApp(func="f", arity=1.0, args=(x,)), TypeError),
    (lambda: FunctionApp(func="f", arity="1", args=(x,)), TypeError),
    (lambda: PredicateApp(pred="P", arity=None, args=()), TypeError),
], ids=range(9))
def test_ids_and_arities_are_64_bit_integers(call, error):
    with pytest.raises(error):
        call()


def test_extreme_ids_are_kept_exactly():
    top = Variable(id=2 ** 63 - 1)
    assert top.id == 2 ** 63 - 1
    assert repr(top) == f"Variable(sort={S}, id=9223372036854775807, kind={K})"
    assert Variable(id=True).id == 1


def test_equality_accepts_any_sides_and_connectives_any_hashable_values():
    e = Equality(left=x, right=x)
    assert e._free_vars == frozenset({x})
    assert Equality(left=P, right=c)._free_vars == frozenset()
    both = And(left=1, right=2)
    assert both.left == 1
    with invalid("Unsupported AST node type: <class 'int'>"):
        free_variables(both)
    assert Forall(variable="v", body="b").variable == "v"
    # Applications do not test the kind of their arguments.
    assert FunctionApp(func="f", arity=1, args=(P,))._free_vars == frozenset()


def test_dataclass_introspection():
    assert dataclasses.is_dataclass(Variable) and dataclasses.is_dataclass(x)
    assert [f.name for f in dataclasses.fields(Variable)] == ["sort", "id", "kind"]
    assert [f.name for f in dataclasses.fields(FunctionApp)] == [
        "sort", "func", "arity", "args", "return_sort", "_hash_cache", "_free_vars"]
    assert [f.name for f in dataclasses.fields(Not)] == ["operand", "_hash_cache"]
    assert [f.name for f in dataclasses.fields(Formula)] == []
    sort_field = dataclasses.fields(Variable)[0]
    assert sort_field.default is Ind and sort_field.kw_only and sort_field.init
    kind_field = dataclasses.fields(Variable)[2]
    assert kind_field.default is VariableKind.INDIVIDUAL and not kind_field.kw_only
    assert dataclasses.replace(Variable(0, sort=Nat), id=4) == Variable(4, sort=Nat)
    assert dataclasses.replace(FunctionApp("f", 0, (), Nat), func="g") == FunctionApp("g", 0, (), Nat)
    assert Variable.__annotations__ == {"id": "int", "kind": "VariableKind"}
    cache = dataclasses.fields(PredicateApp)[3]
    assert cache.name == "_hash_cache"
    assert not (cache.init or cache.repr or cache.compare or cache.hash)
    assert cache.default is dataclasses.MISSING
