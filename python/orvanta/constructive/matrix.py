"""The matrix layout of intuitionistic propositional formulas.

``FormulaTree(target, premises=None, multiplicity=1)`` normalises the
formulas and lays them out as a polarised tree of typed positions: every
position records its sub-formula, its polarity (1 true, premise side; 0
false, goal side), its ``PositionType``, the prefix (a word of prefix
symbols starting with the root world's constant ``c0``) under which it
stands, its parent and children, and the prefix symbol it introduced.
Implications on the premise side (``PHI``) are copied ``multiplicity``
times; ``tree_order`` maps each prefix symbol to the symbols introduced
directly below it. ``get_paths()`` lists the vertical paths of the tree.

Positions are mutable records: a change a caller makes to a position (its
children, type, prefix, ...) is seen by the next ``get_paths()`` or
``to_string()``. Equality compares the fields in order; the links
``parent`` and ``children`` compare by identity, so each position of a tree
equals only itself. Positions and connections have no hash.

A tree or a path list too large for memory is refused with ``MemoryError``
naming its size before anything is built. A subclass of ``FormulaTree``
that replaces ``_decompose``, ``_next_id``, ``_next_constant``,
``_next_variable``, ``_add_tree_symbol`` or ``_add_order_edge`` has its
methods called at every step of the construction.
"""

from dataclasses import dataclass, field
from enum import Enum, StrEnum
from typing import Dict, List, Optional, Set, Tuple

from orvanta.core.ast import Formula, And, Or, Implies
from orvanta.core.parser import to_string
from orvanta.constructive.common import normalize_formula, _is_atomic, _is_falsum, _is_verum, FALSUM
from orvanta.constructive.prefix import Prefix, PrefixSymbol, PrefixConstant, PrefixVariable
from orvanta._core import Connection, _matrix

__all__ = ["PositionType", "Position", "FormulaTree", "Connection"]


class PositionType(StrEnum):
    """The kind of a position of a formula tree."""

    ALPHA = "ALPHA"
    BETA = "BETA"
    PHI = "PHI"
    PSI = "PSI"
    ATOM = "ATOM"

    # Printed as "PositionType.ALPHA", as a member of a plain Enum is.
    __str__ = Enum.__str__
    __format__ = Enum.__format__


class _WeakReferable:
    """The weak reference slot of positions, in a base class of its own: a
    type checker reads the slots of a slotted record from its fields alone."""

    __slots__ = ("__weakref__",)


@dataclass(slots=True)
class Position(_WeakReferable):
    """One node of a polarised formula tree (a record with fixed fields)."""

    id: int
    formula: Formula
    polarity: int
    pos_type: PositionType
    prefix: Prefix
    parent: Optional["Position"] = None
    children: Tuple["Position", ...] = field(default_factory=tuple)
    symbol: Optional[PrefixSymbol] = None

    def is_leaf(self) -> bool:
        """Whether the position is an ``ATOM`` (its children are not consulted)."""
        return _matrix.position_is_leaf(self)

    def to_string(self) -> str:
        """``formula^polarity:prefix``, as ``P^1:c0.V1``; falsum prints as ``_bot``."""
        return _matrix.position_to_string(self)

    def __str__(self) -> str:
        return self.to_string()

    def __repr__(self) -> str:
        return _matrix.position_repr(self)

    def __eq__(self, other: object) -> bool:
        return _matrix.position_eq(self, other)


class FormulaTree:
    """The polarised formula tree of a target and its premises."""

    target: Formula
    premises: Tuple[Formula, ...]
    multiplicity: int
    root: Position
    positions: List[Position]
    leaves: List[Position]
    tree_order: Dict[PrefixSymbol, Set[PrefixSymbol]]
    _counter: int
    _const_counter: int
    _var_counter: int

    def __init__(self, target: Formula, premises: Optional[List[Formula]] = None, multiplicity: int = 1) -> None:
        _matrix.build_tree(self, target, premises, multiplicity)

    def _next_id(self) -> int:
        return _matrix.next_id(self)

    def _next_constant(self) -> PrefixConstant:
        return _matrix.next_constant(self)

    def _next_variable(self) -> PrefixVariable:
        return _matrix.next_variable(self)

    def _add_tree_symbol(self, sym: PrefixSymbol) -> None:
        _matrix.add_tree_symbol(self, sym)

    def _add_order_edge(self, parent: PrefixSymbol, child: PrefixSymbol) -> None:
        _matrix.add_order_edge(self, parent, child)

    def _decompose(self, f: Formula, polarity: int, prefix: Prefix, parent: Optional[Position]) -> Position:
        return _matrix.decompose(self, f, polarity, prefix, parent)

    def get_paths(self) -> List[List[Position]]:
        """Every vertical path of the tree, each a new list of leaf positions."""
        return _matrix.get_paths(self)


_matrix.register(PositionType, Position, FormulaTree)
