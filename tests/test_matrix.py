"""Positions, connections, formula trees and their vertical paths."""

import copy
import dataclasses
import os
import re
import textwrap

import pytest

from conftest import P, Q, R, atom, imp, run_child, run_python, run_until_interrupted
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.matrix import Connection, FormulaTree, Position, PositionType
from orvanta.constructive.prefix import Prefix, PrefixConstant, PrefixVariable
from orvanta.core.ast import And, Not, Or

import orvanta.constructive.matrix as matrix

SANITIZED = os.environ.get("ORVANTA_SANITIZED") == "1"

A, B = atom("a"), atom("b")
c0, c1 = PrefixConstant("c0"), PrefixConstant("c1")
V1 = PrefixVariable("V1")
ATOM, ALPHA, BETA, PHI, PSI = (PositionType[n] for n in ("ATOM", "ALPHA", "BETA", "PHI", "PSI"))


def word(text):
    """The prefix of a dotted text: names starting with V are variables."""
    if text == "eps":
        return Prefix()
    return Prefix(tuple(PrefixVariable(n) if n.startswith("V") else PrefixConstant(n) for n in text.split(".")))


def show(pos):
    """A position as id:type:text[symbol]."""
    sym = "" if pos.symbol is None else f"[{pos.symbol.name}]"
    return f"{pos.id}:{pos.pos_type.value}:{pos.to_string()}{sym}"


def order_text(tree):
    return {k.name: sorted(s.name for s in v) for k, v in tree.tree_order.items()}


def paths_text(tree):
    return [[p.to_string() for p in path] for path in tree.get_paths()]


# ---- the module and its records ---------------------------------------------------------------


def test_module_exports_and_position_type():
    assert matrix.__all__ == ["PositionType", "Position", "FormulaTree", "Connection"]
    assert [m.name for m in PositionType] == ["ALPHA", "BETA", "PHI", "PSI", "ATOM"]
    assert all(m.value == m.name and m == m.name and isinstance(m, str) for m in PositionType)


def test_position_defaults_and_mutation():
    p = Position(1, P, 1, ATOM, Prefix())
    assert (p.parent, p.children, p.symbol) == (None, (), None)
    assert [f.name for f in dataclasses.fields(Position)] == [
        "id", "formula", "polarity", "pos_type", "prefix", "parent", "children", "symbol"]
    q = Position(id=2, formula=Q, polarity=0, pos_type=BETA, prefix=word("c0"), children=(p,))
    p.parent = q
    p.prefix = word("c0.V1")
    assert p.parent is q and q.children == (p,) and p.to_string() == "P^1:c0.V1"
    with pytest.raises(TypeError):
        hash(p)
    with pytest.raises(TypeError):
        {p}


@pytest.mark.parametrize("formula, polarity, prefix, text", [
    (P, 1, "eps", "P^1:eps"),
    (P, 1, "c0.V1", "P^1:c0.V1"),
    (FALSUM, 0, "c0", "_bot^0:c0"),
    (FALSUM, 1, "c0.c1", "_bot^1:c0.c1"),
    (VERUM, 0, "c0", "_top^0:c0"),
    (And(left=P, right=Q), 7, "c0", "(P & Q)^7:c0"),
])
def test_position_text(formula, polarity, prefix, text):
    assert Position(1, formula, polarity, ATOM, word(prefix)).to_string() == text
    assert str(Position(1, formula, polarity, ATOM, word(prefix))) == text


@pytest.mark.parametrize("pos_type, children, leaf", [
    (ATOM, (), True), (ATOM, ("child",), True), ("ATOM", (), True),
    (ALPHA, (), False), (BETA, (), False), (PHI, (), False), (PSI, (), False), ("other", (), False),
])
def test_is_leaf_reads_only_the_type(pos_type, children, leaf):
    assert Position(1, P, 0, pos_type, Prefix(), children=children).is_leaf() is leaf


def test_position_equality():
    def pos(**kw):
        fields = dict(id=1, formula=P, polarity=1, pos_type=ATOM, prefix=word("c0"))
        fields.update(kw)
        return Position(**fields)

    assert pos() == pos()
    for change in [dict(id=2), dict(formula=Q), dict(polarity=0), dict(pos_type=BETA), dict(prefix=word("c0.c1")),
                   dict(symbol=V1)]:
        assert pos() != pos(**change), change
    # links compare by identity: a position of one tree equals only itself
    parent = pos(id=9)
    assert pos(parent=parent) == pos(parent=parent)
    assert pos(parent=parent) != pos(parent=pos(id=9))
    kid = pos(id=5)
    assert pos(children=(kid,)) == pos(children=(kid,)) and pos(children=(kid,)) != pos(children=(pos(id=5),))
    t1, t2 = FormulaTree(imp(P, P)), FormulaTree(imp(P, P))
    assert all(p == p for p in t1.positions)
    assert all(p != q for p, q in zip(t1.positions, t2.positions))
    assert pos() != "P^1:c0" and pos().__eq__(3) is NotImplemented


def test_position_repr_shows_links_by_id():
    t = FormulaTree(imp(P, P))
    assert repr(t.root) == (
        "Position(id=1, formula=Implies(left=PredicateApp(pred='P', arity=0, args=()), "
        "right=PredicateApp(pred='P', arity=0, args=())), polarity=0, pos_type=<PositionType.PSI: 'PSI'>, "
        "prefix=Prefix(symbols=(PrefixConstant(name='c0'), PrefixConstant(name='c1'))), parent=None, "
        "children=(<Position id=2>, <Position id=3>), symbol=PrefixConstant(name='c1'))")
    assert "parent=<Position id=1>" in repr(t.root.children[0])


def test_connection():
    pos = Position(1, P, 1, ATOM, word("c0.V1"))
    neg = Position(2, P, 0, ATOM, word("c0"))
    c = Connection(pos, neg)
    assert c.to_string() == str(c) == "{P^1:c0.V1 <-> P^0:c0}"
    assert c == Connection(positive=pos, negative=neg) and c != Connection(neg, pos)
    with pytest.raises(dataclasses.FrozenInstanceError):
        c.positive = neg
    assert c.positive is pos
    with pytest.raises(TypeError):
        hash(c)
    # a frozen record of the record facility: fields declared, copies equal
    assert [f.name for f in dataclasses.fields(c)] == ["positive", "negative"] and c.__match_args__[0] == "positive"
    assert copy.copy(c) == c and copy.copy(c).positive is pos
    assert repr(c).startswith("Connection(positive=Position(id=1, formula=") and repr(c).endswith(", symbol=None))")
    # each position prints through its own to_string
    class Loud(Position):
        def to_string(self):
            return "loud"
    assert Connection(Loud(1, P, 1, ATOM, Prefix()), neg).to_string() == "{loud <-> P^0:c0}"


# ---- tree construction ---------------------------------------------------------------------


@pytest.mark.parametrize("target, premises, mult, positions, leaves, order, counters", [
    (imp(P, P), None, 1,
     ["2:ATOM:P^1:c0.c1.V1[V1]", "3:ATOM:P^0:c0.c1", "1:PSI:(P => P)^0:c0.c1[c1]"], [2, 3],
     {"c0": ["c1"], "c1": ["V1"], "V1": []}, (3, 1, 1)),
    (P, None, 1, ["1:ATOM:P^0:c0"], [1], {"c0": []}, (1, 0, 0)),
    (P, [P], 1, ["1:ATOM:P^1:c0.V1[V1]", "2:ATOM:P^0:c0", "3:BETA:P^0:c0"], [1, 2],
     {"c0": ["V1"], "V1": []}, (3, 0, 1)),
    (B, [imp(A, B)], 2,
     ["2:ATOM:a^0:c0.V1", "3:ATOM:b^1:c0.V1.V2[V2]", "4:ATOM:a^0:c0.V3", "5:ATOM:b^1:c0.V3.V4[V4]",
      "1:PHI:(a => b)^1:c0", "6:ATOM:b^0:c0", "7:BETA:b^0:c0"], [2, 3, 4, 5, 6],
     {"c0": ["V1", "V3"], "V1": ["V2"], "V2": [], "V3": ["V4"], "V4": []}, (7, 0, 4)),
    (imp(A, imp(B, P)), None, 1,
     ["2:ATOM:a^1:c0.c1.V1[V1]", "4:ATOM:b^1:c0.c1.c2.V2[V2]", "5:ATOM:P^0:c0.c1.c2",
      "3:PSI:(b => P)^0:c0.c1.c2[c2]", "1:PSI:(a => (b => P))^0:c0.c1[c1]"], [2, 4, 5],
     {"c0": ["c1"], "c1": ["V1", "c2"], "V1": [], "c2": ["V2"], "V2": []}, (5, 2, 2)),
    (P, [FALSUM, VERUM], 1, ["1:ATOM:_bot^1:c0", "2:ATOM:_top^1:c0", "3:ATOM:P^0:c0", "4:BETA:P^0:c0"],
     [1, 2, 3], {"c0": []}, (4, 0, 0)),
    (And(left=P, right=Q), [And(left=P, right=Q)], 1,
     ["2:ATOM:P^1:c0.V1[V1]", "3:ATOM:Q^1:c0.V2[V2]", "1:BETA:(P & Q)^1:c0", "5:ATOM:P^0:c0", "6:ATOM:Q^0:c0",
      "4:ALPHA:(P & Q)^0:c0", "7:BETA:(P & Q)^0:c0"], [2, 3, 5, 6], {"c0": ["V1", "V2"], "V1": [], "V2": []},
     (7, 0, 2)),
    (Or(left=P, right=Q), [Or(left=P, right=Q)], 1,
     ["2:ATOM:P^1:c0.V1[V1]", "3:ATOM:Q^1:c0.V2[V2]", "1:ALPHA:(P | Q)^1:c0", "5:ATOM:P^0:c0", "6:ATOM:Q^0:c0",
      "4:BETA:(P | Q)^0:c0", "7:BETA:(P | Q)^0:c0"], [2, 3, 5, 6], {"c0": ["V1", "V2"], "V1": [], "V2": []},
     (7, 0, 2)),
], ids=["p-implies-p", "atom", "premise-atom", "phi-two-copies", "nested-psi", "constants", "and", "or"])
def test_tree_layout(target, premises, mult, positions, leaves, order, counters):
    t = FormulaTree(target=target, premises=premises, multiplicity=mult)
    assert [show(p) for p in t.positions] == positions
    assert [p.id for p in t.leaves] == leaves
    assert order_text(t) == order and list(order_text(t)) == list(order)
    assert (t._counter, t._const_counter, t._var_counter) == counters
    assert t.positions[-1] is t.root and t.root.parent is None
    # parents point up, except at the top of each premise and of the target
    tops = t.root.children if premises else (t.root,)
    for p in t.positions:
        for ch in p.children:
            assert ch.parent is (None if (premises and p is t.root) else p)
    assert all(top.parent is None for top in tops)
    assert list(vars(t)) == ["target", "premises", "multiplicity", "root", "positions", "leaves", "tree_order",
                             "_counter", "_const_counter", "_var_counter"]


@pytest.mark.parametrize("given, stored", [(0, 1), (-3, 1), (1, 1), (2, 2), (True, 1)])
def test_multiplicity_is_at_least_one(given, stored):
    t = FormulaTree(B, [imp(A, B)], given)
    assert t.multiplicity == stored
    assert len(t.positions[-3].children) == 2 * stored


def test_premises_none_and_empty_agree_and_formulas_are_normalised():
    for premises in (None, [], ()):
        t = FormulaTree(P, premises)
        assert t.premises == () and t.root.pos_type is ATOM
    t = FormulaTree(Not(operand=P), [Not(operand=Q)])
    assert t.target == imp(P, FALSUM) and t.premises == (imp(Q, FALSUM),)
    assert [show(p) for p in t.positions][:3] == ["2:ATOM:Q^0:c0.V1", "3:ATOM:_bot^1:c0.V1", "1:PHI:(Q => _bot)^1:c0"]


def test_direct_decompose_continues_the_numbering():
    t = FormulaTree(P)
    extra = t._decompose(Not(operand=P), 1, word("c0"), None)
    assert show(extra) == "2:ATOM:~P^1:c0" and t.leaves[-1] is extra and t.positions[-1] is extra
    pos = t._decompose(Or(left=P, right=Q), 1, word("c0.c7"), t.root)
    assert [show(p) for p in t.positions[-3:]] == ["4:ATOM:P^1:c0.c7.V1[V1]", "5:ATOM:Q^1:c0.c7.V2[V2]",
                                                    "3:ALPHA:(P | Q)^1:c0.c7"]
    assert pos.parent is t.root and order_text(t)["c7"] == ["V1", "V2"]
    assert (t._next_id(), t._next_constant(), t._next_variable()) == (6, PrefixConstant("c1"), PrefixVariable("V3"))
    t._add_order_edge(c0, PrefixConstant("c1"))
    assert order_text(t)["c0"] == ["c1"]


def test_subclass_steps_go_through_its_methods():
    calls = []

    class Named(FormulaTree):
        def _next_variable(self):
            v = super()._next_variable()
            calls.append(v.name)
            return v

        def _decompose(self, f, polarity, prefix, parent):
            pos = super()._decompose(f, polarity, prefix, parent)
            calls.append(pos.id)
            return pos

    t = Named(B, [imp(A, B)], 2)
    plain = FormulaTree(B, [imp(A, B)], 2)
    assert [show(p) for p in t.positions] == [show(p) for p in plain.positions]
    assert order_text(t) == order_text(plain)
    assert calls == ["V1", 2, "V2", 3, "V3", 4, "V4", 5, 1, 6]


@pytest.mark.parametrize("target, name", [(3, "int"), (None, "NoneType"), ("P", "str")])
def test_non_formulas_fail_cleanly(target, name):
    with pytest.raises(TypeError) as info:
        FormulaTree(target)
    assert str(info.value) == f"Expected a formula, got <class '{name}'>"


# ---- vertical paths --------------------------------------------------------------------------


@pytest.mark.parametrize("target, premises, mult, paths", [
    (imp(P, P), None, 1, [["P^1:c0.c1.V1", "P^0:c0.c1"]]),
    (And(left=P, right=Q), None, 1, [["P^0:c0"], ["Q^0:c0"]]),
    (Or(left=P, right=Q), None, 1, [["P^0:c0", "Q^0:c0"]]),
    (Q, [imp(P, Q)], 1, [["P^0:c0.V1", "Q^0:c0"], ["Q^1:c0.V1.V2", "Q^0:c0"]]),
    (Q, [imp(P, Q)], 2, [["P^0:c0.V1", "P^0:c0.V3", "Q^0:c0"], ["P^0:c0.V1", "Q^1:c0.V3.V4", "Q^0:c0"],
                         ["Q^1:c0.V1.V2", "P^0:c0.V3", "Q^0:c0"], ["Q^1:c0.V1.V2", "Q^1:c0.V3.V4", "Q^0:c0"]]),
    (Or(left=And(left=P, right=Q), right=And(left=R, right=P)), None, 1,
     [["P^0:c0", "R^0:c0"], ["P^0:c0", "P^0:c0"], ["Q^0:c0", "R^0:c0"], ["Q^0:c0", "P^0:c0"]]),
])
def test_paths(target, premises, mult, paths):
    t = FormulaTree(target, premises, mult)
    assert paths_text(t) == paths
    first, again = t.get_paths(), t.get_paths()
    assert first == again
    assert all(a is not b for a, b in zip(first, again))
    assert len({id(p) for p in first}) == len(first)
    assert all(p in t.leaves for path in first for p in path)


class Holder:
    """A stand-in tree: get_paths reads only `root`."""

    def __init__(self, root):
        self.root = root


def hand(pos_type, *children, id=0):
    return Position(id, P, 0, pos_type, Prefix(), children=tuple(children))


@pytest.mark.parametrize("root, ids", [
    (hand(ATOM, hand(ATOM, id=2), id=1), [[1]]),
    (hand(ALPHA), [[]]), (hand(BETA), [[]]), (hand(PSI), [[]]), (hand(PHI), [[]]), (hand("nothing"), [[]]),
    (hand(PHI, hand(ATOM, id=1)), [[]]),
    (hand(PHI, hand(ATOM, id=1), hand(ATOM, id=2), hand(ATOM, id=3)), [[1], [2]]),
    (hand(BETA, hand(ALPHA), hand(ATOM, id=1)), [[1]]),
    (hand(ALPHA, hand(BETA), hand(ATOM, id=1)), [[], [1]]),
    (hand("ALPHA", hand(ATOM, id=1), hand(ATOM, id=2)), [[1], [2]]),
    (hand(PSI, hand(ALPHA, hand(ATOM, id=1), hand(ATOM, id=2)), hand(ALPHA, hand(ATOM, id=3), hand(ATOM, id=4))),
     [[1, 3], [1, 4], [2, 3], [2, 4]]),
    (hand(ALPHA, hand(ALPHA, hand(ATOM, id=1), hand(ATOM, id=2)), hand(ATOM, id=3)), [[1], [2], [3]]),
    (hand(BETA, hand(BETA, hand(ATOM, id=1), hand(ATOM, id=2)), hand(ATOM, id=3)), [[1, 2, 3]]),
])
def test_paths_of_hand_built_positions(root, ids):
    assert [[p.id for p in path] for path in FormulaTree.get_paths(Holder(root))] == ids


def test_caller_changes_are_seen_by_the_next_call():
    t = FormulaTree(And(left=P, right=Q))
    assert len(t.get_paths()) == 2
    t.root.pos_type = BETA
    assert paths_text(t) == [["P^0:c0", "Q^0:c0"]]
    t.root.children = t.root.children[::-1]
    assert paths_text(t) == [["Q^0:c0", "P^0:c0"]]
    t.root.children[0].prefix = word("c0.c9")
    t.root.children[0].pos_type = "ATOM"
    assert paths_text(t) == [["Q^0:c0.c9", "P^0:c0"]]
    t.root.children = [t.leaves[0]]
    assert paths_text(t) == [["P^0:c0"]]
    t.root = t.leaves[1]
    assert paths_text(t) == [["Q^0:c0.c9"]]


def test_overridden_is_leaf_and_shared_positions():
    class Opaque(Position):
        def is_leaf(self):
            return True

    inner = Opaque(7, P, 0, ALPHA, Prefix(), children=(hand(ATOM, id=1), hand(ATOM, id=2)))
    assert [[p.id for p in path] for path in FormulaTree.get_paths(Holder(hand(BETA, inner, inner)))] == [[7, 7]]
    leaf = hand(ATOM, id=4)
    shared = hand(ALPHA, leaf, leaf)
    paths = FormulaTree.get_paths(Holder(hand(BETA, shared, shared)))
    assert [[p.id for p in path] for path in paths] == [[4, 4]] * 4


def test_a_position_below_itself_raises_recursion_error():
    loop = hand(ALPHA, id=1)
    loop.children = (hand(BETA, loop),)
    with pytest.raises(RecursionError):
        FormulaTree.get_paths(Holder(loop))
    # an atom's children are never read
    atom_loop = hand(ATOM, id=1)
    atom_loop.children = (atom_loop,)
    assert FormulaTree.get_paths(Holder(atom_loop)) == [[atom_loop]]


# ---- sizes, depth, interruption, determinism ----------------------------------------------------


def big_disjunction(n):
    """A target with 2**n paths: a disjunction (combining) of conjunctions (splitting)."""
    f = And(left=P, right=Q)
    for _ in range(n - 1):
        f = Or(left=And(left=P, right=Q), right=f)
    return f


def test_path_blow_up_raises_memory_error_naming_the_count():
    t = FormulaTree(big_disjunction(50))
    with pytest.raises(MemoryError, match=rf"^FormulaTree.get_paths: {2**50} vertical paths with {50 * 2**50} "
                                          r"positions in all cannot fit in memory$"):
        t.get_paths()
    with pytest.raises(MemoryError, match=r"^FormulaTree.get_paths: 1152921504606846976 vertical paths cannot"):
        FormulaTree(big_disjunction(60)).get_paths()
    t = FormulaTree(big_disjunction(200))
    with pytest.raises(MemoryError, match=r"about 1\.61e\+60 vertical paths"):
        t.get_paths()
    assert len(FormulaTree(big_disjunction(10)).get_paths()) == 1024


def test_tree_blow_up_raises_memory_error_naming_the_count():
    f, size = P, 1
    for _ in range(30):
        f, size = imp(Q, f), 1 + 3 * (1 + size)
    with pytest.raises(MemoryError, match=rf"^FormulaTree: {size + 2} positions cannot fit in memory$"):
        FormulaTree(P, [f], multiplicity=3)
    # past 2**64 positions the count keeps its magnitude
    size = 1
    for _ in range(30):
        size = 1 + 10 * (1 + size)
    with pytest.raises(MemoryError, match="^FormulaTree: about " + re.escape(f"{float(size + 2):.3g}") + " positions cannot fit"):
        FormulaTree(P, [f], multiplicity=10)
    with pytest.raises(MemoryError):
        FormulaTree(P, [imp(Q, P)], multiplicity=10**30)


def test_deep_formulas():
    n = 100_000
    f = P
    for _ in range(n):
        f = And(left=Q, right=f)
    # goal side: a splitting chain, one path per conjunct
    t = FormulaTree(f, [Or(left=P, right=R)])
    assert len(t.positions) == 2 * n + 5 and t.root.id == 2 * n + 5
    paths = t.get_paths()
    assert len(paths) == 2 * (n + 1) and {len(p) for p in paths} == {2}
    assert [q.to_string() for q in paths[-1]] == ["R^1:c0.V2", "P^0:c0"]
    chain = t.root.children[1]
    assert chain.children[1].parent is chain and chain.children[1].children[1].parent is chain.children[1]
    # premise side: a combining chain, one path through every conjunct
    t = FormulaTree(P, [f])
    paths = t.get_paths()
    assert len(paths) == 1 and len(paths[0]) == n + 2
    assert paths[0][0].to_string() == "Q^1:c0.V1" and paths[0][-2].to_string() == f"P^1:c0.V{n + 1}"
    assert t.tree_order[PrefixConstant("c0")] == {PrefixVariable(f"V{i}") for i in range(1, n + 2)}


def test_prefixes_too_long_for_memory_are_refused():
    # every level of a goal-side implication chain makes a new prefix one symbol longer
    code = textwrap.dedent("""
        from orvanta.constructive.matrix import FormulaTree
        from orvanta.core.ast import Implies, PredicateApp
        P, Q = (PredicateApp(pred=n, arity=0, args=()) for n in "PQ")
        f = P
        for _ in range(200_000):
            f = Implies(left=Q, right=f)
        try:
            FormulaTree(f)
        except MemoryError as e:
            print("refused", e)
    """)
    if SANITIZED:
        pytest.skip("address-space limits do not apply under the sanitizer")
    out = run_child(code, memory_cap=3 << 30)
    assert out.startswith("refused FormulaTree:")


@pytest.mark.parametrize("work", ["t.get_paths()", "FormulaTree(f, [f2], 3)"], ids=["paths", "tree"])
def test_ctrl_c_interrupts(work):
    setup = """
        from test_matrix import big_disjunction, FormulaTree, imp, P, Q, R
        from orvanta.core.ast import Or
        t = FormulaTree(big_disjunction(23))
        f, f2 = P, P
        for _ in range(13):
            f2 = imp(Or(left=Q, right=R), f2)
    """
    after = run_until_interrupted(setup, work, "len(FormulaTree(imp(P, P)).get_paths())", pause=0.3)
    assert after == "1"


def test_same_texts_and_orders_under_every_hash_seed():
    code = textwrap.dedent("""
        from test_matrix import FormulaTree, imp, P, Q, R, paths_text
        from orvanta.core.ast import And, Or
        t = FormulaTree(Or(left=imp(P, Q), right=And(left=R, right=P)), [imp(imp(P, Q), R), Or(left=Q, right=R)], 2)
        print([p.to_string() for p in t.positions])
        print([(k.name, [s.name for s in v]) for k, v in t.tree_order.items()])
        print(paths_text(t))
    """)
    outs = set()
    for seed in ("0", "1", "12345"):
        run = run_python(code, env={"PYTHONHASHSEED": seed}, timeout=120)
        assert run.returncode == 0, run.stderr
        outs.add(run.stdout)
    assert len(outs) == 1


# ---- hostile input and the interpreter's lifetime ------------------------------------------------


def test_multiplicity_of_other_types():
    t = FormulaTree(P, None, 2.5)  # no premise-side implication: never counted
    assert t.multiplicity == 2.5
    with pytest.raises(TypeError, match="cannot be interpreted as an integer"):
        FormulaTree(B, [imp(A, B)], 2.5)


@pytest.mark.parametrize("root, error", [
    (3, AttributeError),
    (hand(ALPHA, id=1), None),
    (Position(1, P, 0, BETA, Prefix(), children=5), TypeError),
    (Position(1, P, 0, BETA, Prefix(), children=(hand(ATOM), 7)), AttributeError),
])
def test_hostile_trees(root, error):
    if error is None:
        assert FormulaTree.get_paths(Holder(root)) == [[]]
    else:
        with pytest.raises(error):
            FormulaTree.get_paths(Holder(root))


def test_errors_from_a_callers_objects_pass_through():
    class Bad:
        def __eq__(self, other):
            raise ValueError("no comparing")

    with pytest.raises(ValueError, match="no comparing"):
        FormulaTree.get_paths(Holder(hand(Bad())))
    with pytest.raises(ValueError, match="no comparing"):
        Position(1, P, Bad(), ATOM, Prefix()) == Position(1, P, 0, ATOM, Prefix())

    class BadPrefix:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError, match="no text"):
        Position(1, P, 0, ATOM, BadPrefix()).to_string()
    assert Position(1, P, "x", ATOM, "any").to_string() == "P^x:any"
    with pytest.raises(AttributeError):
        Position.__new__(Position).to_string()


SESSION = """
from orvanta.constructive.matrix import Connection, FormulaTree, Position, PositionType
from orvanta.core.ast import And, Implies, Or, PredicateApp
P, Q = PredicateApp("P", 0, ()), PredicateApp("Q", 0, ())
t = FormulaTree(Or(P, Q), [Implies(P, Q), And(Q, P)], 2)
texts = [p.to_string() for path in t.get_paths() for p in path] + [repr(t.root)]
texts.append(Connection(t.leaves[0], t.leaves[-1]).to_string())
t.root.parent = t.root  # a cycle through a caller's change
print(len(texts))
"""


def test_a_session_leaves_nothing_behind_and_late_use_is_safe():
    # a handler registered before the package is imported runs after the
    # module has let go of what it keeps
    late = textwrap.dedent("""
        import atexit
        def late():
            for use in (lambda: t.get_paths(), lambda: t.root.is_leaf(), lambda: str(t.root),
                        lambda: FormulaTree(P), lambda: t.root == t.root):
                try:
                    use()
                    print("ok")
                except Exception as e:
                    print(type(e).__name__)
        atexit.register(late)
    """)
    for code, lines in ((SESSION, 1), (late + SESSION, 6)):
        proc = run_python(code, env={"PYTHONWARNINGS": None})
        assert proc.returncode == 0, proc.stderr
        assert not [line for line in proc.stderr.splitlines() if "leaked" in line], proc.stderr
        assert len(proc.stdout.split()) == lines, proc.stdout
