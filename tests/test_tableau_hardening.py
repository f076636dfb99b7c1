"""The tableau under pressure: the node budget, limits of any numeric value,
results without a verdict, literal rule names in LaTeX, callers' subclasses of
the prover and of nodes, and Ctrl-C during long loops."""

import os
import random
import shutil
import subprocess
import textwrap
from fractions import Fraction

import pytest

from _tableau_reference import native_rows
from conftest import run_python, run_until_interrupted
from orvanta.constructive.common import FALSUM, VERUM
from orvanta.constructive.kripke import World
from orvanta.constructive.tableau import (
    Sign,
    SignedFormula,
    TableauNode,
    TableauProofTree,
    TableauProver,
    prove_tableau,
)
from orvanta.core.ast import And, Iff, Implies, Not, Or, PredicateApp

from test_tableau_search import ATOMS, random_formula  # one generator for the tableau tests
P, Q, R = ATOMS
w0 = World(0, "w0")
SANITIZED = os.environ.get("ORVANTA_SANITIZED") == "1"

# A small formula whose tableau grows exponentially below the default depth
# limit (tens of millions of nodes).
EXPLOSIVE = Implies(
    left=Implies(left=Iff(left=Not(operand=P), right=Iff(left=Q, right=Q)), right=Q),
    right=Implies(left=Not(operand=P), right=Iff(left=P, right=Not(operand=R))),
)


def refutes(model, target, premises):
    return not model.evaluate(target, w0) and all(model.evaluate(p, w0) for p in premises)


def all_nodes(root):
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        out.append(n)
        stack.extend(reversed(n.children))
    return out


# ---- the node budget ---------------------------------------------------------------------


def test_an_explosive_search_stops_at_the_default_budget_without_a_verdict():
    # Runs in a process of its own so that its peak memory can be read.
    out = run_python("""
        import resource
        from test_tableau_hardening import EXPLOSIVE
        from orvanta.constructive.tableau import prove_tableau
        r = prove_tableau(EXPLOSIVE)
        print(r.is_valid, r.countermodel, r.inconclusive, r.tree.get_size(), r.tree.root.is_closed)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
    """)
    assert out.returncode == 0, out.stderr
    verdict, peak_mb = out.stdout.split("\n")[:2]
    assert verdict == "False None True 1000000 False"
    if not SANITIZED:
        assert int(peak_mb) < 1000


@pytest.mark.parametrize("seed", range(3))
def test_a_budgeted_tree_is_the_start_of_the_full_tree(seed):
    # The search makes nodes in id order; with a budget of k nodes the tree
    # holds exactly the first k of them, the same nodes at the same places.
    rng = random.Random(seed)
    checked = 0
    while checked < 25:
        target = random_formula(rng, 4)
        premises = [random_formula(rng, 2) for _ in range(rng.randrange(3))]
        full = prove_tableau(target, premises, max_depth=40, max_worlds=6)
        size = full.tree.get_size()
        if size < 3:
            continue
        checked += 1
        assert prove_tableau(target, premises, max_depth=40, max_worlds=6, max_nodes=size).to_string() == \
            full.to_string()
        k = rng.randrange(1, size)
        cut = prove_tableau(target, premises, max_depth=40, max_worlds=6, max_nodes=k)
        assert (cut.is_valid, cut.countermodel, cut.inconclusive) == (False, None, True)
        assert "\nStatus: UNKNOWN (Search Limit Reached)\n" in cut.to_string()
        assert cut.to_dict()["inconclusive"] is True
        kept = sorted(native_rows(cut.tree.root), key=lambda row: row[0])
        assert [row[0] for row in kept] == list(range(1, k + 1))
        # Same ids, labels, signed formulas and worlds as the full tree's
        # first k nodes; only whether they closed may differ.
        first = {n.id: n for n in all_nodes(full.tree.root) if n.id <= k}
        for n in all_nodes(cut.tree.root):
            m = first[n.id]
            assert (n.rule, str(n.signed_formula), n.world) == (m.rule, str(m.signed_formula), m.world)
            assert [c.id for c in n.children] == [c.id for c in m.children if c.id <= k]
        assert not any(n.is_closed and not n.children and n.clash_details is None for n in all_nodes(cut.tree.root))


def test_random_formulas_under_deep_limits_stay_small():
    out = run_python("""
        import random, resource
        from test_tableau_hardening import random_formula
        from orvanta.constructive.tableau import prove_tableau
        rng = random.Random(2)
        largest, budget_hits = 0, 0
        for _ in range(1070):
            f = random_formula(rng, 4)
            r = prove_tableau(f, max_depth=300, max_worlds=100)
            size = r.tree.get_size()
            largest = max(largest, size)
            budget_hits += size == 1000000
            if r.countermodel is not None:
                assert not r.countermodel.evaluate(f, r.countermodel.worlds[0])
        print(budget_hits, largest, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
    """, timeout=600)
    assert out.returncode == 0, out.stderr
    hits, largest, peak_mb = out.stdout.split()
    # The node budget bounds every proof, and some proofs reach it.
    assert int(hits) >= 1 and int(largest) == 1000000
    if not SANITIZED:
        assert int(peak_mb) < 1000


def test_the_budget_counts_every_node_of_a_proof():
    # A one-node budget leaves the root alone; a closed root needs no more.
    r = prove_tableau(Implies(left=P, right=P), max_nodes=1)
    assert (r.is_valid, r.inconclusive, r.tree.get_size()) == (False, True, 1)
    assert prove_tableau(P, [P], max_nodes=1).is_valid
    # Saturated or cut by depth before the budget matters: no effect.
    for target in (Or(left=P, right=Not(operand=P)), Implies(left=Not(operand=Not(operand=P)), right=P)):
        a, b = prove_tableau(target, max_depth=8, max_worlds=3), prove_tableau(target, max_depth=8, max_worlds=3,
                                                                              max_nodes=10**6)
        assert a.to_string() == b.to_string() and a.inconclusive == b.inconclusive


# ---- limits as given -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "given, stored",
    [
        (10**30, 10**30),
        (2.5, 2.5),
        (float("inf"), float("inf")),
        (Fraction(7, 2), Fraction(7, 2)),
        (7, 7),
        (1, 1),
        (0, 1),
        (-3, 1),
        (0.5, 1),
        (True, 1),
    ],
)
def test_limits_are_stored_as_given(given, stored):
    p = TableauProver(max_depth=given, max_worlds=given, max_nodes=given)
    for value in (p.max_depth, p.max_worlds, p.max_nodes):
        assert value == stored and type(value) is type(stored)
    assert p.max_depth is given or stored == 1


def test_nan_limits_fall_back_to_one():
    p = TableauProver(max_depth=float("nan"))
    assert p.max_depth == 1 and type(p.max_depth) is int


@pytest.mark.parametrize(
    "limits, same_as",
    [
        (dict(max_worlds=2.5), dict(max_worlds=3)),
        (dict(max_depth=4.5), dict(max_depth=5)),
        (dict(max_depth=Fraction(9, 2)), dict(max_depth=5)),
        (dict(max_depth=4.0), dict(max_depth=4)),
        (dict(max_depth=10**30), dict(max_depth=10**9)),
        (dict(max_depth=float("inf")), dict(max_depth=10**9)),
        (dict(max_worlds=float("-inf")), dict(max_worlds=1)),
        (dict(max_nodes=3.5), dict(max_nodes=4)),
    ],
)
def test_limits_compare_as_python_numbers(limits, same_as):
    problems = [
        Implies(left=Not(operand=Not(operand=P)), right=P),
        Implies(left=P, right=Implies(left=Q, right=P)),
        Or(left=Implies(left=P, right=Q), right=Implies(left=Q, right=P)),
        Iff(left=And(left=P, right=Q), right=Not(operand=Or(left=R, right=P))),
    ]
    for target in problems:
        base = dict(max_depth=8, max_worlds=4)
        a = TableauProver(**{**base, **limits}).prove(target)
        b = TableauProver(**{**base, **same_as}).prove(target)
        assert a.to_string() == b.to_string()
        assert (a.is_valid, a.inconclusive) == (b.is_valid, b.inconclusive)


def test_limits_that_do_not_compare_raise_the_hosts_error():
    for bad in ("9", None, object()):
        with pytest.raises(TypeError):
            TableauProver(max_nodes=bad)


# ---- LaTeX rule names --------------------------------------------------------------------


def forest_available():
    if shutil.which("pdflatex") is None or shutil.which("kpsewhich") is None:
        return False
    return subprocess.run(["kpsewhich", "forest.sty"], capture_output=True).returncode == 0


ODD_RULES = [
    "a^b",
    "back\\slash",
    "x & y",
    "tilde~here",
    "#$%_{}",
    "\\end{forest}",
    "\\par}{",
    "^^M",
    "caf\u00e9",
    "line\nbreak\tand\x7f",
    "]][[",
    "~^\\",
]


@pytest.mark.parametrize(
    "char, markup",
    [
        ("^", "\\text{\\textasciicircum}"),
        ("\\", "\\text{\\textbackslash}"),
        ("~", "\\text{\\textasciitilde}"),
        ("&", "\\&"),
        ("#", "\\#"),
        ("$", "\\$"),
        ("%", "\\%"),
        ("_", "\\_"),
        ("{", "\\{"),
        ("}", "\\}"),
    ],
)
def test_every_tex_special_in_a_rule_is_escaped(char, markup):
    latex = TableauProofTree(TableauNode(1, rule="a" + char + "b")).to_latex()
    assert "[\\mathrm{a" + markup + "b}]" in latex


@pytest.mark.skipif(not forest_available(), reason="pdflatex with the forest package is not installed")
def test_any_rule_text_compiles(tmp_path):
    kids = [TableauNode(i + 2, rule=rule, is_closed=True) for i, rule in enumerate(ODD_RULES)]
    tree = TableauProofTree(TableauNode(1, SignedFormula(Sign.TRUE, P, w0), "".join(ODD_RULES), w0, kids))
    doc = (
        "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{forest}\n\\begin{document}\n"
        + tree.to_latex()
        + "\n\\end{document}\n"
    )
    (tmp_path / "rules.tex").write_text(doc, encoding="utf-8")
    run = subprocess.run(
        ["pdflatex", "-interaction=nonstopmode", "-halt-on-error", "rules.tex"],
        cwd=tmp_path, capture_output=True, text=True, timeout=300,
    )
    assert run.returncode == 0, run.stdout[-3000:]
    assert (tmp_path / "rules.pdf").exists()


# ---- results -------------------------------------------------------------------------------


def test_a_result_without_a_verdict_says_so_in_its_dictionary():
    cut = prove_tableau(EXPLOSIVE, max_nodes=50)
    assert cut.inconclusive and cut.to_dict()["inconclusive"] is True
    for r in (prove_tableau(Implies(left=P, right=P)), prove_tableau(Or(left=P, right=Not(operand=P)))):
        assert not r.inconclusive and "inconclusive" not in r.to_dict()


# ---- callers' subclasses -----------------------------------------------------------------


class Recording(TableauProver):
    """Passes every step on to the class's own methods, noting the calls."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.calls = []

    def _check_clash(self, state):
        self.calls.append("clash")
        return super()._check_clash(state)

    def _expand_branch(self, state, node, depth):
        self.calls.append(("expand", node.id, depth))
        return super()._expand_branch(state, node, depth)

    def _next_node_id(self):
        self.calls.append("id")
        return super()._next_node_id()

    def _extract_countermodel(self, state):
        self.calls.append("model")
        return super()._extract_countermodel(state)


def only(name):
    """A subclass that overrides only `name`, noting its calls."""
    base = getattr(TableauProver, name)

    def __init__(self, *args, **kw):
        TableauProver.__init__(self, *args, **kw)
        self.calls = []

    def method(self, *args, **kw):
        self.calls.append(name)
        return base(self, *args, **kw)

    return type("Only" + name, (TableauProver,), {"__init__": __init__, name: method})


@pytest.mark.parametrize("seed", range(3))
def test_a_subclass_runs_its_overrides_at_every_step(seed):
    try:
        from orvanta.constructive.ljt import prove_ljt
    except ImportError:
        prove_ljt = None
    rng = random.Random(50 + seed)
    for _ in range(60):
        target = random_formula(rng, 3)
        premises = [random_formula(rng, 2) for _ in range(rng.randrange(3))]
        p = Recording(max_depth=30, max_worlds=5)
        r = p.prove(target, premises)
        nodes = all_nodes(r.tree.root)
        # Every node took its id from the override and was expanded by one
        # call of it, at its own depth, and each expansion tested for a clash.
        assert sorted(n.id for n in nodes) == list(range(1, len(nodes) + 1))
        assert p.calls.count("id") == len(nodes) == p._node_counter
        expands = [c for c in p.calls if isinstance(c, tuple)]
        assert sorted(c[1] for c in expands) == list(range(1, len(nodes) + 1))
        assert p.calls.count("clash") == len(nodes)
        assert p.calls.count("model") == (0 if r.is_valid else 1)
        assert r.tree.root.is_closed == r.is_valid
        if r.countermodel is not None:
            assert refutes(r.countermodel, target, premises)
        if r.is_valid and prove_ljt is not None:
            assert prove_ljt(target, premises) is not None


def test_a_subclass_builds_the_same_trees_in_every_process():
    code = """
        import hashlib, random
        from test_tableau_hardening import Recording, random_formula
        h, rng = hashlib.sha256(), random.Random(5)
        for _ in range(150):
            target = random_formula(rng, 4)
            premises = [random_formula(rng, 2) for _ in range(rng.randrange(3))]
            h.update(str(Recording(max_depth=30, max_worlds=5).prove(target, premises)).encode())
        print(h.hexdigest())
    """
    digests = set()
    for seed in ("0", "1", "4242"):
        out = run_python(code, env={"PYTHONHASHSEED": seed})
        assert out.returncode == 0, out.stderr
        digests.add(out.stdout)
    assert len(digests) == 1


@pytest.mark.parametrize("name", ["_check_clash", "_expand_branch", "_next_node_id", "_extract_countermodel"])
def test_overriding_one_method_is_enough(name):
    p = only(name)(max_depth=20, max_worlds=4)
    r = p.prove(Or(left=P, right=Not(operand=P)))
    assert p.calls and not r.is_valid and refutes(r.countermodel, Or(left=P, right=Not(operand=P)), [])


def test_overrides_change_the_outcome():
    class NoClash(TableauProver):
        def _check_clash(self, state):
            return None

    class Tens(TableauProver):
        def _next_node_id(self):
            self._node_counter += 10
            return self._node_counter

    class Sentinel(TableauProver):
        def _extract_countermodel(self, state):
            return "no model"

    class Shallow(TableauProver):
        def _expand_branch(self, state, node, depth):
            if depth >= 2:
                node.is_closed = True
                return True, None
            return super()._expand_branch(state, node, depth)

    imp = Implies(left=And(left=P, right=Q), right=And(left=Q, right=P))
    assert not NoClash().prove(imp).is_valid and TableauProver().prove(imp).is_valid
    assert [n.id for n in all_nodes(Tens().prove(imp).tree.root)] == [10, 20, 30, 40, 50]
    assert Sentinel().prove(Or(left=P, right=Not(operand=P))).countermodel == "no model"
    assert Sentinel().prove(imp).countermodel is None
    shallow = Shallow().prove(Or(left=P, right=Not(operand=P)))
    assert shallow.is_valid and shallow.tree.get_size() == 2


def test_an_override_on_the_instance_counts_too():
    class Plain(TableauProver):
        pass

    p = Plain()
    assert p.prove(Implies(left=P, right=P)).is_valid
    p._check_clash = lambda state: None
    assert not p.prove(Implies(left=P, right=P)).is_valid


def test_the_budget_holds_for_subclasses():
    p = Recording(max_nodes=200)
    r = p.prove(EXPLOSIVE)
    assert (r.is_valid, r.countermodel, r.inconclusive) == (False, None, True)
    assert r.tree.get_size() == 200 and p.calls.count("model") == 0


def test_a_broken_expansion_result_fails_cleanly():
    class Broken(TableauProver):
        def _expand_branch(self, state, node, depth):
            return (True,)

    with pytest.raises(ValueError):
        Broken().prove(P)


def test_a_deep_step_path_raises_recursion_error_instead_of_overflowing_the_stack():
    # Every level of the step path nests a call of the prover's native
    # `_expand_branch`, which the interpreter's recursion limit does not
    # count. Under a small C stack this branch (a new world at nearly every
    # step) runs the stack out within a few hundred levels.
    code = """
        from orvanta.constructive.tableau import TableauProver
        from orvanta.core.ast import Implies, Not, Or, PredicateApp
        P, Q = (PredicateApp(pred=n, arity=0, args=()) for n in "PQ")

        class Ids(TableauProver):
            def _next_node_id(self):
                return super()._next_node_id()

        target = Not(operand=Not(operand=Or(left=P, right=Not(operand=P))))
        premise = Not(operand=Implies(left=P, right=Q))
        try:
            Ids(max_depth=10**6, max_worlds=10**6, max_nodes=10**6).prove(target, [premise])
            print("finished")
        except RecursionError:
            print("RecursionError")
        print(Ids().prove(Implies(left=P, right=P)).is_valid)
    """

    def small_stack():
        import resource

        resource.setrlimit(resource.RLIMIT_STACK, (2 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    run = run_python(code, preexec_fn=small_stack)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.split() == ["RecursionError", "True"], run.stderr[-3000:]


class OwnText(TableauNode):
    def to_string(self, prefix="", is_last=True):
        return prefix + ("last:" if is_last else "more:") + str(self.id)

    def to_dict(self):
        return {"own": self.id}


def test_a_child_node_renders_itself_when_it_overrides():
    root = TableauNode(1, rule="R", children=[OwnText(2), TableauNode(3, rule="x", children=[OwnText(4, rule="y")])])
    assert root.to_string(prefix="> ") == "\n".join(
        ["> +-- R [OPEN]", ">     more:2", ">     +-- x [OPEN]", ">         last:4"])
    d = root.to_dict()
    assert d["children"][0] == {"own": 2} and d["children"][1]["children"] == [{"own": 4}]
    assert TableauProofTree(root).to_dict()["tree"] == d


def test_a_node_class_that_extends_the_rendering_keeps_working():
    class Marked(TableauNode):
        def to_string(self, prefix="", is_last=True):
            return "*" + super().to_string(prefix=prefix, is_last=is_last)

        def to_dict(self):
            return dict(super().to_dict(), marked=True)

    tree = Marked(1, rule="a", children=[Marked(2, rule="b", children=[TableauNode(3, rule="c")])])
    assert tree.to_string() == "*+-- a [OPEN]\n*    +-- b [OPEN]\n        +-- c [OPEN]"
    d = tree.to_dict()
    assert d["marked"] and d["children"][0]["marked"] and "marked" not in d["children"][0]["children"][0]


# ---- Ctrl-C --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "setup, work",
    [
        ("", "prove_tableau(EXPLOSIVE, max_nodes=10**12)"),
        ("", "TableauProver(max_depth=10**6, max_nodes=10**12)._expand_branch(st, TableauNode(1, world=w0), 1)"),
        ("r = prove_tableau(EXPLOSIVE, max_nodes=200000)", "[r.to_dict() for _ in range(1000)]"),
        ("r = prove_tableau(EXPLOSIVE, max_nodes=200000)", "[r.tree.to_string() for _ in range(1000)]"),
        ("r = prove_tableau(EXPLOSIVE, max_nodes=200000)", "[r.tree.to_latex() for _ in range(1000)]"),
    ],
    ids=["search", "expansion", "to_dict", "to_string", "latex"],
)
def test_ctrl_c_interrupts_long_loops(setup, work):
    prelude = """
        from test_tableau_hardening import EXPLOSIVE, P, w0
        from orvanta.constructive.tableau import TableauNode, TableauProver, _BranchState, prove_tableau
        from orvanta.core.ast import Implies
        st = _BranchState()
        st.add_world(w0)
        st.add_f_formula(w0, EXPLOSIVE)
    """
    after = run_until_interrupted(textwrap.dedent(prelude) + setup, work,
                                  "prove_tableau(Implies(left=P, right=P)).is_valid", pause=0.5)
    assert after == "True"
