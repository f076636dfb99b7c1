"""A tableau tree at the node budget: its time and memory, and those of its
renderings.

The search runs on a small formula whose tree grows exponentially below the
default depth limit, so it stops at the node budget (`--max-nodes`, the
default budget 1,000,000) without a verdict. Printed: the time of the search
and the resident memory it leaves (the tree with its Python nodes); for the
text and the LaTeX rendering, each in a process of its own forked from this
one, the time, the size of the text and the peak resident memory; and what
an attribute dict on every node costs in memory and time (each node's
`__dict__` read once), beside the time of a first rendering: the reason the
bindings ask plain `TableauNode`s only about their class.

    python bench/tableau.py [--max-nodes 1000000]
"""

from __future__ import annotations

import argparse
import os
import resource
import time

from orvanta.constructive.tableau import prove_tableau
from orvanta.core.ast import Iff, Implies, Not, PredicateApp

P, Q, R = (PredicateApp(pred=n, arity=0, args=()) for n in "PQR")
# The tests' formula of the node budget (tests/test_tableau_hardening.py).
EXPLOSIVE = Implies(
    left=Implies(left=Iff(left=Not(operand=P), right=Iff(left=Q, right=Q)), right=Q),
    right=Implies(left=Not(operand=P), right=Iff(left=P, right=Not(operand=R))),
)


def resident_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def peak_mb() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def in_child(work) -> None:
    """Runs `work()` in a forked copy of this process (which prints), so
    that its peak memory is its own."""
    pid = os.fork()
    if pid == 0:
        try:
            work()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--max-nodes", type=int, default=1_000_000)
    args = ap.parse_args(argv)

    before = resident_mb()
    start = time.perf_counter()
    result = prove_tableau(EXPLOSIVE, max_nodes=args.max_nodes)
    took = time.perf_counter() - start
    tree = result.tree
    print(f"tree of {tree.get_size():,} nodes (inconclusive {result.inconclusive}): built in {took:.2f} s, "
          f"{resident_mb() - before:.0f} MB resident")

    def render(name, method):
        def work():
            start = time.perf_counter()
            text = method()
            took = time.perf_counter() - start
            print(f"{name}: {took:.2f} s, {len(text) / 2**20:.0f} MB of text, peak resident {peak_mb():.0f} MB",
                  flush=True)
        return work

    in_child(render("text", tree.to_string))
    in_child(render("LaTeX", tree.to_latex))

    nodes, stack = [], [tree.root]
    while stack:
        node = stack.pop()
        nodes.append(node)
        stack.extend(node.children)
    held = resident_mb()
    start = time.perf_counter()
    for node in nodes:
        node.__dict__
    took = time.perf_counter() - start
    print(f"an attribute dict on every node: {took:.2f} s, {(resident_mb() - held) * 2**20 / len(nodes):.0f} bytes a node")


if __name__ == "__main__":
    main()
