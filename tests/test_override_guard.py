"""When a ready class may walk natively: any change a caller makes to the
class, to its dispatch table (also edited in place), to an instance or to the
module's name for the class is honoured exactly as an empty subclass with
the same change honours it; once the change is undone the native walk (which
has no depth limit) is back."""

import sys

import pytest

import orvanta.core.substitutions as substitutions
import orvanta.core.visitors as visitors
from orvanta.core.ast import And, Constant, Forall, Not, Or, PredicateApp, Variable
from orvanta.core.substitutions import substitute_formula

x, y, z = Variable(0), Variable(1), Variable(2)
c = Constant("c")


class OwnVariable(Variable):
    """A node class that no dispatch table lists."""


def P(*args):
    return PredicateApp(pred="P", arity=len(args), args=tuple(args))


READY = [
    visitors.ASTTransformer,
    visitors.DepthVisitor,
    visitors.SizeVisitor,
    visitors.FreeVariableCollector,
    visitors.ExportVisitor,
    visitors.SubstitutionTransformer,
    substitutions.SubstitutionTransformer,
]
MAPPED = (visitors.SubstitutionTransformer, substitutions.SubstitutionTransformer)


def build(cls):
    return cls({x: c}) if issubclass(cls, MAPPED) else cls()


def deep(n=50_000):
    node = P(x)
    for _ in range(n):
        node = Not(operand=node)
    return node


def outcome(visitor, node):
    try:
        return "ok", visitor.visit(node)
    except Exception as e:  # the two paths must fail alike
        return type(e), str(e)


@pytest.fixture
def restore_tables():
    """Puts every ready class's dispatch table back as it was, entries in
    their order."""
    saved = [(cls._dispatch_table, dict(cls._dispatch_table)) for cls in READY]
    yield
    for table, items in saved:
        table.clear()
        table.update(items)


# In-place edits of a dispatch table, each with a formula it matters for.
EDITS = {
    "entry deleted": (lambda t: t.pop(Not), And(left=P(x), right=Not(operand=P(y)))),
    "entry added": (lambda t: t.__setitem__(OwnVariable, "visit_variable"), P(OwnVariable(5), x)),
    "entry redirected": (lambda t: t.__setitem__(And, "visit_not"), Not(operand=And(left=P(x), right=P(z)))),
    "table emptied": (lambda t: t.clear(), P(x)),
}


@pytest.mark.parametrize("cls", READY, ids=lambda cls: f"{cls.__module__.split('.')[-1]}.{cls.__name__}")
@pytest.mark.parametrize("edit", sorted(EDITS))
def test_table_edits_are_honoured_like_a_subclass_does(restore_tables, cls, edit):
    change, node = EDITS[edit]
    sub = type("Derived", (cls,), {})
    before = outcome(build(cls), node)
    for table in (cls._dispatch_table, sub._dispatch_table):
        change(table)
    expected = outcome(build(sub), node)
    assert outcome(build(cls), node) == expected
    # Every edit here changes what the visit gives.
    assert expected != before


@pytest.mark.parametrize("edit, expected", [
    ("entry deleted", (TypeError, "Unsupported AST node type: Not")),
    ("entry added", ("ok", 3)),
    ("table emptied", (TypeError, "Unsupported AST node type: PredicateApp")),
])
def test_table_edits_give_what_dispatch_says(restore_tables, edit, expected):
    change, node = EDITS[edit]
    change(visitors.SizeVisitor._dispatch_table)
    assert outcome(visitors.SizeVisitor(), node) == expected


def test_redirected_entry_in_export(restore_tables):
    visitors.ExportVisitor._dispatch_table[And] = "visit_or"
    assert visitors.ExportVisitor().visit(And(left=P(x), right=P(y))) == visitors.ExportVisitor().visit(
        Or(left=P(x), right=P(y)))


@pytest.mark.parametrize("cls", READY, ids=lambda cls: f"{cls.__module__.split('.')[-1]}.{cls.__name__}")
def test_undoing_a_table_edit_brings_the_native_walk_back(restore_tables, cls):
    node = deep()
    native = build(cls).visit(node)
    # Too deep for a walk through Python methods (an empty subclass's).
    with pytest.raises(RecursionError):
        build(type("Derived", (cls,), {})).visit(node)
    table = cls._dispatch_table
    saved = dict(table)
    del table[Not]
    with pytest.raises(TypeError):
        build(cls).visit(node)
    table.clear()
    table.update(saved)
    # The native walk again: through the whole depth, to the same result.
    assert build(cls).visit(node) == native


def test_entry_functions_follow_table_edits(restore_tables):
    formula = And(left=P(x), right=Not(operand=P(y)))
    del substitutions.SubstitutionTransformer._dispatch_table[Not]
    with pytest.raises(TypeError, match="Unsupported AST node type: Not"):
        substitute_formula(formula, {x: c})
    substitutions.SubstitutionTransformer._dispatch_table[Not] = "visit_not"
    assert substitute_formula(formula, {x: c}) == And(left=P(c), right=Not(operand=P(y)))


def test_an_edit_of_one_table_leaves_the_others_native(restore_tables):
    node = deep()
    others = [cls for cls in READY if cls is not visitors.ASTTransformer]
    native = [build(cls).visit(node) for cls in others]
    del visitors.ASTTransformer._dispatch_table[Not]
    with pytest.raises(TypeError, match="Unsupported AST node type: Not"):
        build(visitors.ASTTransformer).visit(node)
    # The others still walk natively: through the whole depth, to the same results.
    assert [build(cls).visit(node) for cls in others] == native


# ---- overrides of watched names --------------------------------------------------------------


def fresh(self, base_var, forbidden):
    return Variable(99)


# The names the capture-avoiding transformer registers besides its operations,
# each with a replacement and the visit it shows in.
HELPERS = {
    "_generate_fresh_variable": (fresh, Forall(variable=y, body=P(x, y)),
                                 Forall(variable=Variable(99), body=P(y, Variable(99)))),
    "_rename_bound_variable": (lambda self, formula, old, new: formula, Forall(variable=y, body=P(x, y)),
                               Forall(variable=Variable(2), body=P(y, y))),
    "_handle_quantifier": (lambda self, var, body, constructor: P(), Forall(variable=z, body=P(x)), P()),
}


@pytest.mark.parametrize("where", ["instance", "class"])
@pytest.mark.parametrize("name", sorted(HELPERS))
def test_registered_helper_names_are_watched(monkeypatch, where, name):
    replacement, node, expected = HELPERS[name]
    t = substitutions.SubstitutionTransformer({x: y})
    plain = t.visit(node)
    if where == "instance":
        setattr(t, name, replacement.__get__(t))
    else:
        monkeypatch.setattr(substitutions.SubstitutionTransformer, name, replacement)
    assert t.visit(node) == expected != plain
    if where == "instance":
        delattr(t, name)
    else:
        monkeypatch.undo()
    assert t.visit(node) == plain


def test_a_replaced_constructor_is_used_by_the_entry_functions(monkeypatch):
    made = []
    original = substitutions.SubstitutionTransformer.__init__

    def init(self, mapping):
        made.append(dict(mapping))
        original(self, mapping)

    monkeypatch.setattr(substitutions.SubstitutionTransformer, "__init__", init)
    assert substitute_formula(P(x), {x: c}) == P(c)
    assert made == [{x: c}]


# Instance dicts that override an operation, however the key was made.
def override_in(v, key, extra=0):
    for i in range(extra):
        setattr(v, f"note{i}", i)
    v.__dict__[key] = lambda node: 0


@pytest.mark.parametrize("key_of, extra", [
    (lambda: "visit_variable", 0),
    (lambda: "".join(["visit_", "variable"]), 0),  # a text built at run time
    (lambda: "visit_variable", 40),  # more attributes than watched names
    (lambda: "".join(["visit_", "variable"]), 40),
])
def test_instance_overrides_are_seen_whatever_the_key(key_of, extra):
    v = visitors.SizeVisitor()
    override_in(v, key_of(), extra)
    assert v.visit(And(left=P(x), right=Not(operand=P(y)))) == 4


@pytest.mark.parametrize("names", [["visited", "visitor", "visit_count"], ["mapping_note", "_dispatch"],
                                   [f"note{i}" for i in range(40)]])
def test_unwatched_instance_attributes_keep_the_native_walk(names):
    v = visitors.SizeVisitor()
    for n in names:
        setattr(v, n, 1)
    node = deep()
    assert v.visit(node) == 50_002



# ---- registering a ready class -------------------------------------------------------------


def test_extra_watched_names_decide_the_path():
    from orvanta._core import _register_ready_visitor

    class Counted(visitors.SizeVisitor):
        unit = 1

    _register_ready_visitor(Counted, "size", ("unit",))
    node = deep()
    limit = sys.getrecursionlimit()
    assert Counted().visit(node) == 50_002  # native: no depth limit
    Counted.note = "an unwatched class attribute"
    assert Counted().visit(node) == 50_002
    Counted.unit = 2
    with pytest.raises(RecursionError):
        Counted().visit(node)
    assert Counted().visit(deep(limit // 10)) == limit // 10 + 2
    Counted.unit = 1
    assert Counted().visit(node) == 50_002
    v = Counted()
    v.unit = 1
    with pytest.raises(RecursionError):
        v.visit(node)


@pytest.mark.parametrize("args, error", [
    ((visitors.SizeVisitor(), "size"), TypeError),
    ((visitors.SizeVisitor, "no such walk"), ValueError),
    ((visitors.SizeVisitor, "size", (1,)), TypeError),
    ((visitors.SizeVisitor, "size", 5), TypeError),
])
def test_registration_refuses_bad_arguments(args, error):
    from orvanta._core import _register_ready_visitor

    with pytest.raises(error):
        _register_ready_visitor(*args)
    assert visitors.SizeVisitor().visit(deep()) == 50_002
