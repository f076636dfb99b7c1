"""LJT derivations under hostile shapes: cycles, astronomically large shared
trees, caller subclasses of the node class, and Ctrl-C during long work."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from orvanta.constructive.ljt import LJTProofNode, LJTProofTree, Sequent

from conftest import atom, child_env, run_capped, run_child, run_until_interrupted


p, q = atom("p"), atom("q")
AX = Sequent(antecedents=(p,), succedent=p)


def leaf():
    return LJTProofNode(sequent=AX, rule="Ax", premises=())


def run_isolated(code, timeout=60):
    """Runs `code` in a fresh interpreter (memory-capped unless sanitized) and
    returns its standard output; a runaway walk cannot take the suite down."""
    return run_child(code, memory_cap=3 << 30, timeout=timeout)


# ---- cycles ------------------------------------------------------------------------


CYCLE_OPERATIONS = ["depth", "size", "is_valid", "to_ascii", "to_latex", "tree_to_dict", "node_to_dict", "str"]


def test_cyclic_derivations_are_refused_promptly():
    # A node among its own premises (directly, two levels down, and below a
    # sound prefix), reached only through a host list.
    out = run_isolated(
        """
        import time
        from orvanta.core.ast import PredicateApp
        from orvanta.constructive.ljt import LJTProofNode, LJTProofTree, Sequent
        p = PredicateApp(pred="p", arity=0, args=())
        s = Sequent(antecedents=(p,), succedent=p)
        ax = LJTProofNode(sequent=s, rule="Ax", premises=())

        def self_loop():
            prem = []
            n = LJTProofNode(sequent=s, rule="R_Imp", premises=prem)
            prem.append(n)
            return n

        def two_cycle():
            prem = [ax]
            a = LJTProofNode(sequent=s, rule="L_Or", premises=prem)
            b = LJTProofNode(sequent=s, rule="R_Imp", premises=(a,))
            prem.append(b)
            return b

        def below_sound_prefix():
            return LJTProofNode(sequent=s, rule="R_And", premises=(ax, LJTProofNode(sequent=s, rule="R_Imp", premises=(self_loop(),))))

        ops = {
            "depth": lambda t: t.depth,
            "size": lambda t: t.size,
            "is_valid": lambda t: t.is_valid(),
            "to_ascii": lambda t: t.to_ascii(),
            "to_latex": lambda t: t.to_latex(),
            "tree_to_dict": lambda t: t.to_dict(),
            "node_to_dict": lambda t: t.root.to_dict(),
            "str": lambda t: str(t),
        }
        for shape in (self_loop, two_cycle, below_sound_prefix):
            for name, op in ops.items():
                t = LJTProofTree(shape())
                try:
                    op(t)
                    outcome = "no error"
                except BaseException as e:
                    outcome = "%s: %s" % (type(e).__name__, e)
                print(shape.__name__, name, outcome)
        """
    )
    lines = [l.split(" ", 2) for l in out.splitlines()]
    assert len(lines) == 3 * len(CYCLE_OPERATIONS)
    for shape, name, outcome in lines:
        # Refused by the cycle test itself, not by running out of depth or memory.
        assert outcome == "RecursionError: a derivation node is among its own premises", (shape, name)


def test_shared_subtrees_are_not_cycles():
    # The same node twice on different branches, and a premise list met
    # twice, are a derivation (a DAG), not a cycle.
    a = leaf()
    shared = [a, a]
    mid = LJTProofNode(sequent=AX, rule="L_Or", premises=shared)
    t = LJTProofTree(LJTProofNode(sequent=AX, rule="R_And", premises=[mid, mid]))
    assert (t.depth, t.size, t.is_valid()) == (3, 7, True)
    assert t.to_ascii().count("\n") == 6
    assert t.to_latex().count("\\AxiomC{}") == 4
    d = t.to_dict()
    assert d["size"] == 7 and d["root"]["premises"][0] == d["root"]["premises"][1]


# ---- exact sizes ---------------------------------------------------------------------


class Opaque(LJTProofNode):
    """A node whose dictionary is not its subtree's (so that a tree of 2**1000
    nodes can report its measures through `to_dict`)."""

    def to_dict(self):
        return {"opaque": True}


def shared_chain(levels, host_at_top=False, top_class=LJTProofNode):
    """A derivation whose every node above the leaf has the node below it as
    both premises: 2**(levels + 1) - 1 nodes, depth levels + 1."""
    n = leaf()
    for i in range(levels):
        top = i == levels - 1
        prem = [n, n] if (host_at_top and top) else (n, n)
        n = (top_class if top else LJTProofNode)(sequent=AX, rule="R_And", premises=prem)
    return LJTProofTree(n)


@pytest.mark.parametrize("levels", [1, 62, 63, 64, 65, 200, 1000])
@pytest.mark.parametrize("host_at_top", [False, True])
def test_size_is_exact_at_any_magnitude(levels, host_at_top):
    t = shared_chain(levels, host_at_top, Opaque)
    expected = 2 ** (levels + 1) - 1
    assert t.size == expected and type(t.size) is int
    assert t.depth == levels + 1 and t.is_valid()
    # The root's own `to_dict` keeps the dictionary small (checked on a
    # small tree first: expanding this one would never end).
    assert shared_chain(1, host_at_top, Opaque).to_dict()["root"] == {"opaque": True}
    d = t.to_dict()
    assert d == {"root": {"opaque": True}, "depth": levels + 1, "size": expected, "is_valid": True}


def test_size_sums_wide_and_narrow_premises():
    # Premises on both sides of 2**64 under one node, and a host-built node
    # (not kept measured) above them.
    big = shared_chain(64).root       # 2**65 - 1
    small = shared_chain(3).root      # 15
    mid = LJTProofNode(sequent=AX, rule="L_Or", premises=(big, small, big))
    top = LJTProofNode(sequent=AX, rule="R_Imp", premises=[mid])
    assert LJTProofTree(mid).size == 2 * (2 ** 65 - 1) + 15 + 1
    assert LJTProofTree(top).size == 2 * (2 ** 65 - 1) + 15 + 2


# ---- a caller's node classes ---------------------------------------------------------------


class Tagged(LJTProofNode):
    def to_dict(self):
        return {"tagged": self.rule, "inner": super().to_dict()}


class Plain(LJTProofNode):
    pass


def test_premise_to_dict_override_is_called():
    inner = Tagged(sequent=AX, rule="Ax", premises=())
    plain = Plain(sequent=AX, rule="Ax", premises=())
    root = LJTProofNode(sequent=AX, rule="R_And", premises=(inner, plain))
    expected_leaf = {"sequent": "p ==> p", "rule": "Ax", "premises": []}
    d = root.to_dict()
    assert d["premises"] == [{"tagged": "Ax", "inner": expected_leaf}, expected_leaf]
    # Below an override the walk goes on as usual, and every level of
    # nesting calls the override of its own node.
    deep = LJTProofNode(sequent=AX, rule="R_Imp", premises=(Tagged(sequent=AX, rule="L_Or", premises=(inner,)),))
    got = LJTProofTree(deep).to_dict()["root"]["premises"][0]
    assert got == {"tagged": "L_Or", "inner": {"sequent": "p ==> p", "rule": "L_Or",
                                                "premises": [{"tagged": "Ax", "inner": expected_leaf}]}}


def test_root_to_dict_override_is_called_by_the_tree():
    root = Tagged(sequent=AX, rule="R_Imp", premises=(leaf(),))
    d = LJTProofTree(root).to_dict()
    assert list(d) == ["root", "depth", "size", "is_valid"]
    assert d["root"]["tagged"] == "R_Imp" and d["root"]["inner"]["premises"][0]["rule"] == "Ax"
    assert (d["depth"], d["size"], d["is_valid"]) == (2, 2, True)


# ---- Ctrl-C ------------------------------------------------------------------------------


INTERRUPT_PRELUDE = """
from orvanta.core.ast import And, Iff, Implies, PredicateApp
from orvanta.constructive.ljt import LJTProofNode, LJTProofTree, LJTProver, Sequent, prove_ljt

def conj(xs):
    f = xs[-1]
    for x in reversed(xs[:-1]):
        f = And(left=x, right=f)
    return f

def hard(n):
    # (p_i <-> p_i+1) -> p_1 & ... & p_m, for every i cyclically, proves
    # p_1 & ... & p_m: the search space grows quickly with m.
    ps = [PredicateApp(pred="p%d" % i, arity=0, args=()) for i in range(1, n + 1)]
    c = conj(ps)
    prem = [Implies(left=Iff(left=ps[i], right=ps[(i + 1) % n]), right=c) for i in range(n)]
    return c, prem

def big_tree(levels, host=False):
    s = Sequent(antecedents=(), succedent=PredicateApp(pred="p", arity=0, args=()))
    n = LJTProofNode(sequent=s, rule="Ax", premises=())
    for _ in range(levels):
        n = LJTProofNode(sequent=s, rule="R_And", premises=[n, n] if host else (n, n))
    return LJTProofTree(n)

def after():
    # The caller's objects are as they were, and usable.
    if "prem" in globals():
        assert [str(x) for x in prem] == [str(x) for x in hard(HARD)[1]]
        return prove_ljt(c, prem[:1] + [c]) is not None
    return True

"""

INTERRUPT_CASES = {
    "prove": "c, prem = hard(HARD); work = lambda: prove_ljt(c, prem)",
    # Outside the normaliser's fragment (a constant inside a compound
    # antecedent): the plain search.
    "search": (
        "from orvanta.constructive.ljt import VERUM, normalize_formula\n"
        "c, prem = hard(HARD)\n"
        "ants = tuple(map(normalize_formula, prem)) + (And(left=VERUM, right=VERUM),)\n"
        "work = lambda: LJTProver()._search(Sequent(antecedents=ants, succedent=normalize_formula(c)))"
    ),
    "to_ascii": "t = big_tree(40); work = t.to_ascii",
    "to_latex": "t = big_tree(40); work = t.to_latex",
    "to_dict": "t = big_tree(40); work = t.root.to_dict",
    "size": "t = big_tree(60, host=True); work = lambda: t.size",
    "depth": "t = big_tree(60, host=True); work = lambda: t.depth",
}


# Long enough that work which ignored Ctrl-C would run well past the bound
# of `run_until_interrupted` (or out of memory).
HARD = 21


@pytest.mark.parametrize("case", sorted(INTERRUPT_CASES))
def test_ctrl_c_interrupts_long_work(case):
    setup = INTERRUPT_PRELUDE + f"HARD = {HARD}\n" + INTERRUPT_CASES[case]
    after = run_until_interrupted(setup, "work()", "after()", pause=0.3)
    assert after == "True"


# ---- memory ------------------------------------------------------------------------


CAPPED = pytest.mark.skipif(bool(os.environ.get("ORVANTA_SANITIZED")) or not sys.platform.startswith("linux"),
                            reason="needs an address-space limit (unusable under the sanitizers) and /proc")

# Sets the address-space limit of the running interpreter to what it holds
# plus `extra` MB (never above the hard limit).
CAP_PRELUDE = """
import resource
def cap(extra):
    held = int(open("/proc/self/status").read().split("VmSize:")[1].split()[0]) << 10
    hard = resource.getrlimit(resource.RLIMIT_AS)[1]
    limit = held + (extra << 20)
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
"""


@CAPPED
def test_known_sequents_fit_a_tight_address_space():
    # A non-theorem whose search meets about 560,000 antecedent sets, decided
    # with 64 MB of address space beyond what the interpreter holds: the table
    # of known sequents stays within the limit instead of failing to grow.
    code = textwrap.dedent(
        """
        import resource
        from orvanta.core.ast import And, Implies, Not, Or, PredicateApp
        from orvanta.constructive.ljt import prove_ljt

        atom = lambda name: PredicateApp(pred=name, arity=0, args=())
        f, ps = atom("f"), [atom(f"p{i}") for i in range(1, 17)]
        every, cases = ps[-1], Implies(left=ps[-1], right=f)
        for x in reversed(ps[:-1]):
            every = And(left=x, right=every)
        for x in reversed(ps[1:-1]):
            cases = Or(left=Implies(left=x, right=f), right=cases)
        cases = Or(left=Implies(left=Not(operand=Not(operand=ps[0])), right=f), right=cases)
        premise = Implies(left=Or(left=every, right=cases), right=f)
        cap(64)
        print(prove_ljt(f, [premise]))
        """
    )
    proc = subprocess.run([sys.executable, "-c", CAP_PRELUDE + code], capture_output=True, text=True,
                          timeout=300, env=child_env())
    assert (proc.returncode, proc.stdout) == (0, "None\n"), proc.stderr[-2000:]


@CAPPED
@pytest.mark.parametrize("extra_mb", [150, 200, 500])
def test_running_out_of_memory_raises_memory_error(extra_mb):
    # A theorem whose derivation outgrows the limit: the search fails with
    # MemoryError, and unwinding it (releasing what it built, throwing the
    # first C++ exception of the process) does not end the process.
    code = textwrap.dedent(
        f"""
        from orvanta.core.ast import Iff, PredicateApp
        from orvanta.constructive.ljt import prove_ljt

        a = [PredicateApp(pred=f"a{{i}}", arity=0, args=()) for i in range(1, 9)]
        left, right = a[0], a[0]
        for x in a[1:]:
            left, right = Iff(left=left, right=x), Iff(left=x, right=right)
        cap({extra_mb})
        try:
            prove_ljt(Iff(left=left, right=right))
            print("proved")
        except MemoryError:
            print("MemoryError")
        """
    )
    proc = subprocess.run([sys.executable, "-c", CAP_PRELUDE + code], capture_output=True, text=True,
                          timeout=300, env=child_env())
    assert (proc.returncode, proc.stdout) == (0, "MemoryError\n"), proc.stderr[-2000:]


DERIVATION_REFUSED = re.compile(r"LJT derivation: stopped after building (\d+) nodes \(about (\d+) bytes\), "
                                r"more than the memory budget of (\d+) bytes")


@CAPPED
def test_a_derivation_too_large_for_memory_is_refused_naming_its_size():
    # de Bruijn's formulas are decided at once, but their derivations grow
    # exponentially (17 atoms: 1,979,566 nodes built, 1.2 GB). Under a
    # 512 MB address space the derivation is refused when it passes its
    # budget, half the address space, with MemoryError naming how far it
    # got; what was built is released, so a second attempt gets exactly as
    # far. Deciding the formula builds nothing and is not refused.
    out, err = run_capped(
        INTERRUPT_PRELUDE
        + """
import resource
c, prem = hard(17)
for _ in range(2):
    try:
        prove_ljt(c, prem)
        print("proved")
    except MemoryError as e:
        print(e)
print(resource.getrlimit(resource.RLIMIT_AS)[0] // 2)
print(LJTProver().is_provable(c, prem), LJTProver().prove(*hard(5)).size)
""",
        cap=512 << 20,
    )
    first, second, budget, after = out.splitlines()
    assert first == second, err
    m = DERIVATION_REFUSED.fullmatch(first)
    assert m, (first, err)
    nodes, size, limit = map(int, m.groups())
    assert limit == int(budget) and limit < size < limit + (2 << 20)
    assert 100_000 < nodes < size // 300
    assert after == "True 1448", err
