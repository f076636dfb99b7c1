"""Labelled semantic tableau for intuitionistic propositional logic.

``prove_tableau(formula, premises=None, max_depth=100, max_worlds=50,
max_nodes=1_000_000)`` asserts
the premises true and the target false at the root world ``w0`` and expands
signed formulas over explicit Kripke worlds, depth first, one rule instance
per step in a fixed priority (T_And, F_Or, T_Not, F_Imp, F_Not, F_And, T_Or,
T_Imp, T_Iff, F_Iff). True formulas propagate to every world above the one
where they are asserted. The target is valid when every branch closes on a
clash; otherwise the search stops at the first open leaf and the result
carries the Kripke model read off that branch as countermodel.

A branch cut by the depth limit or blocked by the world limit is not
saturated, so the model read off it is checked: it is returned only when it
forces every premise at ``w0`` and not the target. Otherwise the result is
neither a proof nor a countermodel (``is_valid`` false, ``countermodel``
None, ``inconclusive`` true) and its report reads "Status: UNKNOWN (Search
Limit Reached)". A returned countermodel always refutes the target.

Below the depth limit a tree can grow exponentially, so a proof also has a
node budget, ``max_nodes`` (default 1,000,000 nodes, a few hundred megabytes
with the Python nodes). A search that would build more nodes stops there like
at any other limit: no verdict, no countermodel, ``inconclusive`` true; its
``to_dict()`` then carries ``"inconclusive": True``. Trees within the budget
are not affected.

Each limit is kept as the caller gives it when it is greater than 1 (any
number: ``10**30``, ``2.5``, ``float("inf")``) and as 1 otherwise; the search
compares against it as Python compares numbers.

A subclass of ``TableauProver`` that overrides ``_check_clash``,
``_expand_branch``, ``_next_node_id`` or ``_extract_countermodel`` has its
methods called at every step of its proofs, and a ``TableauNode`` subclass
that overrides ``to_string`` or ``to_dict`` renders its own subtree inside a
parent's rendering.
"""

from dataclasses import dataclass, field
from enum import Enum, StrEnum
from typing import List, Tuple, Optional, Dict, Any, Set

from orvanta.core.ast import Formula, PredicateApp, Not, And, Or, Implies, Iff
from orvanta.core.parser import to_string
from orvanta.constructive.common import FALSUM, VERUM, _is_falsum, _is_verum, _is_atomic
from orvanta.constructive.kripke import World, KripkeModel
from orvanta._core import TableauProver, _tableau

__all__ = [
    "FALSUM",
    "VERUM",
    "Sign",
    "World",
    "SignedFormula",
    "KripkeModel",
    "TableauNode",
    "TableauProofTree",
    "TableauProofResult",
    "TableauProver",
    "prove_tableau",
]


class Sign(StrEnum):
    """The truth sign of a labelled formula: T (forced) or F (not forced)."""

    TRUE = "T"
    FALSE = "F"

    def __str__(self) -> str:
        return self.value


@dataclass(frozen=True)
class SignedFormula:
    """A formula signed T or F at a world; prints like "T(P, w0)"."""

    sign: Sign
    formula: Formula
    world: World

    def to_string(self, notation: str = "infix") -> str:
        """Falsum and verum print as "_bot" and "_top" ("\\bot" and "\\top" in
        "latex"); other formulas through the formula printer in ``notation``."""
        return _tableau.signed_formula_text(self.sign, self.formula, self.world, notation)

    def __str__(self) -> str:
        return self.to_string(notation="infix")


@dataclass
class TableauNode:
    """One node of a tableau derivation."""

    id: int
    signed_formula: Optional[SignedFormula] = None
    rule: str = ""
    world: Optional[World] = None
    children: List["TableauNode"] = field(default_factory=list)
    is_closed: bool = False
    clash_details: Optional[str] = None

    def is_leaf(self) -> bool:
        return len(self.children) == 0

    def to_string(self, prefix: str = "", is_last: bool = True) -> str:
        """The subtree as an ASCII tree, one line per node."""
        return _tableau.node_to_string(self, prefix, is_last)

    def to_dict(self) -> Dict[str, Any]:
        return _tableau.node_to_dict(self)

    def __str__(self) -> str:
        return self.to_string()


class TableauProofTree:
    """A tableau derivation: its root node and the tree's measures."""

    def __init__(self, root: TableauNode) -> None:
        self.root = root

    def is_closed(self) -> bool:
        return self.root.is_closed

    def get_depth(self) -> int:
        """Height of the tree counted in nodes."""
        return _tableau.tree_depth(self.root)

    def get_size(self) -> int:
        """Number of nodes in the tree."""
        return _tableau.tree_size(self.root)

    def to_string(self) -> str:
        return self.root.to_string(prefix="", is_last=True)

    def to_latex(self) -> str:
        """The tree as a ``forest`` environment (needs the forest package)."""
        return _tableau.tree_to_latex(self.root)

    def to_dict(self) -> Dict[str, Any]:
        return _tableau.tree_to_dict(self)

    def __str__(self) -> str:
        return self.to_string()


@dataclass
class TableauProofResult:
    """The outcome of a tableau proof.

    ``inconclusive`` is true when the search stopped at a limit without a
    proof and the model of its open branch does not refute the target.
    """

    is_valid: bool
    tree: TableauProofTree
    countermodel: Optional[KripkeModel] = None
    target: Optional[Formula] = None
    premises: Tuple[Formula, ...] = ()
    inconclusive: bool = False

    def to_string(self) -> str:
        return _tableau.result_to_string(self)

    def to_dict(self) -> Dict[str, Any]:
        return _tableau.result_to_dict(self)

    def __str__(self) -> str:
        return self.to_string()


@dataclass
class _BranchState:
    """The worlds, relation, signed formulas and applied rule instances of one
    tableau branch. True formulas are propagated to every world above."""

    worlds: List[World] = field(default_factory=list)
    relations: Dict[World, Set[World]] = field(default_factory=dict)
    t_formulas: Dict[World, Set[Formula]] = field(default_factory=dict)
    f_formulas: Dict[World, Set[Formula]] = field(default_factory=dict)
    applied_rules: Set[Tuple] = field(default_factory=set)

    def add_world(self, world: World) -> None:
        _tableau.branch_add_world(self, world)

    def add_relation(self, source: World, target: World) -> None:
        _tableau.branch_add_relation(self, source, target)

    def add_t_formula(self, world: World, formula: Formula) -> None:
        _tableau.branch_add_t_formula(self, world, formula)

    def add_f_formula(self, world: World, formula: Formula) -> None:
        _tableau.branch_add_f_formula(self, world, formula)

    def copy(self) -> "_BranchState":
        return _tableau.branch_copy(self)


_tableau.register(Sign, SignedFormula, TableauNode, TableauProofTree, TableauProofResult, _BranchState)


def prove_tableau(
    formula: Formula,
    premises: Optional[List[Formula]] = None,
    max_depth: int = 100,
    max_worlds: int = 50,
    max_nodes: int = 1_000_000,
) -> TableauProofResult:
    """Proves ``formula`` from ``premises`` with a new ``TableauProver`` built
    with the three limits (``max_nodes``: the node budget of the tree)."""
    return TableauProver(max_depth=max_depth, max_worlds=max_worlds, max_nodes=max_nodes).prove(
        target=formula, premises=premises
    )
