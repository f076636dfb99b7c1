"""Formulas built with shared subformulas: a formula of 40 levels that
reuses its previous level twice has about 2**40 paths but only 80 distinct
connectives. Walks over connectives must visit each distinct one once."""

import pytest

from conftest import P, Q
from orvanta.constructive.common import normalize_formula
from orvanta.core.ast import And, Iff, Implies, Not


def shared_chain(depth, make):
    g = P
    for _ in range(depth):
        g = make(g)
    return g


@pytest.mark.parametrize(
    "make",
    [
        lambda g: And(left=g, right=Implies(left=g, right=Q)),
        lambda g: Iff(left=g, right=Not(g)),
    ],
    ids=["and-implies", "iff-not"],
)
def test_normalisation_of_shared_subformulas_visits_each_once(make):
    f = shared_chain(40, make)
    # Unfolded, the result would have about 2**40 nodes: it comes back at
    # once only when every shared level is normalised once.
    n = normalize_formula(f)
    assert type(n).__name__ == "And"


def test_normalisation_of_a_shared_formula_equals_the_unshared_result():
    def make(g):
        return And(left=g, right=Implies(left=Not(g), right=Q))

    def unshared(depth):
        # The same formula with every occurrence built anew.
        if depth == 0:
            return P
        return And(left=unshared(depth - 1), right=Implies(left=Not(unshared(depth - 1)), right=Q))

    assert normalize_formula(shared_chain(6, make)) == normalize_formula(unshared(6))
