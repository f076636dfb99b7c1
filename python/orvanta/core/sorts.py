"""Sorts of terms.

Sorts are immutable, hashable values with a ``name``. ``Ind`` (individuals) is
the default sort of every term; ``Nat`` and ``Bool`` are further primitive
sorts. ``ParameterizedSort`` applies a sort constructor to sorts
(``ParameterizedSort("List", (Ind,))`` prints as ``List[Ind]``) and
``FunctionSort`` is the sort of functions (``FunctionSort((Ind,), Bool)``
prints as ``Ind -> Bool``).
"""

from orvanta._core import (
    Sort,
    PrimitiveSort,
    ParameterizedSort,
    FunctionSort,
    Ind,
    Nat,
    Bool,
    is_compatible,
    sort_of_term,
)

__all__ = [
    "Sort",
    "PrimitiveSort",
    "ParameterizedSort",
    "FunctionSort",
    "Ind",
    "Nat",
    "Bool",
    "is_compatible",
    "sort_of_term",
]
