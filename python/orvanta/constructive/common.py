"""Helpers shared by the intuitionistic provers.

``FALSUM`` and ``VERUM`` are the propositional atoms "_bot" and "_top".
``normalize_formula`` rewrites a formula into an equivalent one over atoms,
``And``, ``Or``, ``Implies``, ``FALSUM`` and ``VERUM`` (negation becomes an
implication of falsum, an equivalence the conjunction of two implications,
and the constants are simplified away inside compound formulas).
``_is_atomic`` holds for atoms and for equalities and quantified formulas,
which the intuitionistic provers treat as opaque propositions.
``_formula_weight`` is Dyckhoff's weight of a formula.
"""

from orvanta._core import (
    FALSUM,
    VERUM,
    _is_falsum,
    _is_verum,
    _is_atomic,
    normalize_formula,
    _formula_weight,
)

__all__ = [
    "FALSUM",
    "VERUM",
    "_is_falsum",
    "_is_verum",
    "_is_atomic",
    "normalize_formula",
    "_formula_weight",
]
