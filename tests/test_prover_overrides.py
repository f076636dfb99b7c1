"""Which methods the Kripke model and the tableau classes run on their way.

An operation that goes through one of the object's own methods runs the one
the object would run when called from Python: a replacement on the object
itself (for tableau nodes, an object of a subclass), on its class or on the
registered class, put there before or after the object was first used; and
the native step again once the replacement is gone.
"""

import pytest

from orvanta.constructive.kripke import KripkeModel, World
from orvanta.constructive.tableau import TableauNode, TableauProver
from orvanta.core.ast import And, Iff, Implies, Not, PredicateApp

P, Q = (PredicateApp(pred=n, arity=0, args=()) for n in "PQ")
w0, w1, w2, w9 = (World(id=i, name="w%d" % i) for i in (0, 1, 2, 9))


def chain(cls=KripkeModel):
    """w0 <= w1 <= w2 with P true from w1 upward."""
    m = cls()
    m.add_relation(w0, w1)
    m.add_relation(w1, w2)
    m.add_valuation(w1, P)
    return m


def snap(m):
    return (list(m.worlds), {k: set(v) for k, v in m.relations.items()},
            {k: set(v) for k, v in m.valuations.items()})


# ---- the methods an operation runs ----------------------------------------------------------


class Recorder(KripkeModel):
    """Replaces every method another operation goes through, and logs it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = []

    def add_world(self, world):
        self.log.append(("add_world", world))
        super().add_world(world)

    def accessible_worlds(self, world):
        self.log.append(("accessible_worlds", world))
        return super().accessible_worlds(world)

    def _compute_transitive_closure(self):
        self.log.append(("closure",))
        super()._compute_transitive_closure()

    def _enforce_monotonicity(self):
        self.log.append(("monotonicity",))
        super()._enforce_monotonicity()

    def evaluate(self, formula, world):
        self.log.append(("evaluate", formula, world))
        return super().evaluate(formula, world)


def record_on_instance(m):
    """Puts a logging wrapper of every method an operation goes through on `m` itself."""
    m.log = []

    def wrap(name, tag):
        inner = getattr(KripkeModel, name)

        def method(*args):
            m.log.append((tag,) + args)
            return inner(m, *args)

        setattr(m, name, method)

    for name, tag in [("add_world", "add_world"), ("accessible_worlds", "accessible_worlds"),
                      ("_compute_transitive_closure", "closure"), ("_enforce_monotonicity", "monotonicity"),
                      ("evaluate", "evaluate")]:
        wrap(name, tag)
    return m


RECORDING = {"subclass": lambda: chain(Recorder), "instance": lambda: record_on_instance(chain())}


@pytest.mark.parametrize("route", sorted(RECORDING))
@pytest.mark.parametrize(
    "op, expected_log",
    [
        (lambda m: m.add_relation(w2, w0),
         [("add_world", w2), ("add_world", w0), ("closure",), ("monotonicity",)]),
        (lambda m: m.add_valuation(w1, Q), [("add_world", w1), ("accessible_worlds", w1)]),
        (lambda m: m.evaluate(Not(operand=Q), w2),
         [("evaluate", Not(operand=Q), w2), ("accessible_worlds", w2), ("evaluate", Q, w2)]),
        (lambda m: m.evaluate(Iff(left=P, right=Q), w2),
         [("evaluate", Iff(left=P, right=Q), w2),
          ("evaluate", Implies(left=P, right=Q), w2), ("accessible_worlds", w2),
          ("evaluate", P, w2), ("evaluate", Q, w2)]),
        (lambda m: m.evaluate(And(left=Q, right=P), w0), [("evaluate", And(left=Q, right=P), w0), ("evaluate", Q, w0)]),
    ],
)
def test_operations_go_through_the_replaced_methods(route, op, expected_log):
    # A subclass's methods and methods assigned on the instance alike.
    m = RECORDING[route]()
    m.log.clear()
    op(m)
    assert m.log == expected_log
    # The replacements run the model's own steps; other models are not affected.
    other = chain()
    op(other)
    assert snap(m) == snap(other) and not hasattr(other, "log")


def flat(world):
    return {world}


def lists_nothing(model):
    def add_world(world):
        model.relations.setdefault(world, set()).add(world)
        model.valuations.setdefault(world, set())
    return add_world


@pytest.mark.parametrize(
    "name, make, query, plain, replaced",
    [
        ("accessible_worlds", lambda m: flat, lambda m: m.evaluate(Not(operand=P), w0), False, True),
        ("accessible_worlds", lambda m: flat, lambda m: (m.add_valuation(w0, Q), Q in m.valuations[w2])[1],
         True, False),
        ("evaluate", lambda m: lambda f, w: f == Q or KripkeModel.evaluate(m, f, w),
         lambda m: KripkeModel.evaluate(m, Implies(left=P, right=Q), w0), False, True),
        ("add_world", lists_nothing, lambda m: (m.add_relation(w2, w9), m.worlds)[1], [w0, w1, w2, w9], [w0, w1, w2]),
        ("_compute_transitive_closure", lambda m: lambda: None,
         lambda m: (m.add_relation(w2, w9), w9 in m.relations[w0])[1], True, False),
    ],
)
def test_a_replacement_on_the_instance_decides_and_leaves_with_it(name, make, query, plain, replaced):
    assert query(chain()) == plain
    m = chain()
    setattr(m, name, make(m))
    assert query(m) == replaced
    m = chain()
    setattr(m, name, make(m))
    delattr(m, name)
    assert query(m) == plain


# ---- replacements on a class after its objects were used -------------------------------------


def test_a_model_class_changed_after_use_is_followed_both_ways():
    class Plain(KripkeModel):
        pass

    def query(m):
        return m.evaluate(Not(operand=P), w0)

    m = chain(Plain)
    assert query(m) is False
    Plain.accessible_worlds = lambda self, world: {world}
    assert query(m) is True and query(chain(Plain)) is True
    del Plain.accessible_worlds
    assert query(m) is False


def test_the_model_class_itself_replaced_is_followed(monkeypatch):
    m = chain()
    monkeypatch.setattr(KripkeModel, "accessible_worlds", lambda self, world: {world})
    assert m.evaluate(Not(operand=P), w0) is True
    monkeypatch.undo()
    assert m.evaluate(Not(operand=P), w0) is False


VALID = Implies(left=P, right=P)


def ids(r):
    return [n.id for n in r.tree.root.children]


@pytest.mark.parametrize(
    "name, replacement, target, plain, replaced",
    [
        ("_check_clash", lambda self, state: None, VALID,
         lambda r: r.is_valid, lambda r: not r.is_valid),
        ("_next_node_id", lambda self: 7, VALID,
         lambda r: r.is_valid and ids(r) == [2], lambda r: r.is_valid and ids(r) == [7]),
        ("_extract_countermodel", lambda self, state: "none", P,
         lambda r: isinstance(r.countermodel, KripkeModel), lambda r: r.countermodel == "none"),
    ],
)
def test_a_prover_class_changed_after_use_is_followed_both_ways(name, replacement, target, plain, replaced):
    class Plain(TableauProver):
        pass

    p = Plain()
    assert plain(p.prove(target))
    setattr(Plain, name, replacement)
    assert replaced(p.prove(target)) and replaced(Plain().prove(target))
    delattr(Plain, name)
    assert plain(p.prove(target))


# ---- tableau nodes ---------------------------------------------------------------------------


class Node(TableauNode):
    pass


def tree():
    return TableauNode(1, rule="a", children=[TableauNode(2, rule="b"), Node(3, rule="c")])


@pytest.mark.parametrize(
    "name, value, render, expected",
    [
        ("to_string", lambda prefix="", is_last=True: prefix + "own",
         lambda root: root.to_string(), "+-- a [OPEN]\n    |-- b [OPEN]\n    own"),
        ("to_dict", lambda: {"own": 3}, lambda root: root.to_dict()["children"][1], {"own": 3}),
    ],
)
def test_a_child_node_with_its_own_rendering_on_the_instance_renders_itself(name, value, render, expected):
    plain = render(tree())
    root = tree()
    setattr(root.children[1], name, value)
    assert render(root) == expected != plain
    delattr(root.children[1], name)
    assert render(root) == plain


@pytest.mark.parametrize(
    "name, replacement, render, expected",
    [
        ("to_string", lambda self, prefix="", is_last=True: prefix + "own",
         lambda native, root: native(root), "+-- a [OPEN]\n    own"),
        ("to_dict", lambda self: {"own": self.id}, lambda native, root: native(root)["children"], [{"own": 2}]),
    ],
)
def test_the_node_class_itself_replaced_is_followed_below_the_root(monkeypatch, name, replacement, render, expected):
    root = TableauNode(1, rule="a", children=[TableauNode(2, rule="b")])
    native = getattr(TableauNode, name)
    plain = render(native, root)
    monkeypatch.setattr(TableauNode, name, replacement)
    assert render(native, root) == expected
    monkeypatch.undo()
    assert render(native, root) == plain


def test_a_node_class_changed_after_use_is_followed():
    class Node(TableauNode):
        pass

    root = TableauNode(1, rule="a", children=[Node(2, rule="b")])
    assert root.to_string() == "+-- a [OPEN]\n    +-- b [OPEN]"
    Node.to_string = lambda self, prefix="", is_last=True: prefix + "mine"
    assert root.to_string() == "+-- a [OPEN]\n    mine"
    del Node.to_string
    assert root.to_string() == "+-- a [OPEN]\n    +-- b [OPEN]"
