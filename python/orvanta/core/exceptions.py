"""Exceptions raised by the formula syntax, substitution and unification."""

from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from orvanta.core.sorts import Sort

__all__ = ["InvalidFormulaError", "UnificationError", "SortMismatchError"]


class InvalidFormulaError(Exception):
    """A term or formula is malformed or of an unsupported kind."""


class UnificationError(Exception):
    """Two terms or atoms cannot be unified."""


class SortMismatchError(UnificationError):
    """A binding or a pair of terms fails because their sorts are incompatible.

    A sort clash is a failure to unify, so code that skips pairs which do not
    unify skips these too.
    """

    def __init__(
        self, message: str, expected_sort: Optional["Sort"] = None, actual_sort: Optional["Sort"] = None
    ) -> None:
        super().__init__(message)
        self.expected_sort = expected_sort
        self.actual_sort = actual_sort
