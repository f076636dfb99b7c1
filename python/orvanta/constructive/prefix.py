"""World prefixes of the matrix method for intuitionistic logic.

A prefix symbol names a world: a ``PrefixConstant`` a fixed world, a
``PrefixVariable`` a world that prefix unification may bind to a word of
symbols. A ``Prefix`` is a word of such symbols, read as a path of worlds
from the root. A ``PrefixSubstitution`` maps prefix variables to words;
``unify_prefixes`` enumerates the substitutions that make two prefixes equal,
and ``is_admissible`` tests a substitution against the tree ordering of a
formula tree.
"""

from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Dict, List, Optional, Tuple

from orvanta._core import PrefixSymbol, PrefixConstant, PrefixVariable, Prefix, _prefix

if TYPE_CHECKING:
    from orvanta.constructive.matrix import FormulaTree

__all__ = [
    "PrefixSymbol",
    "PrefixConstant",
    "PrefixVariable",
    "Prefix",
    "PrefixSubstitution",
    "unify_prefixes",
    "is_admissible",
]


@dataclass
class PrefixSubstitution:
    """A map from prefix variables to words (tuples of prefix symbols).

    ``mapping`` keeps its entries in the order in which they were bound. No
    operation changes a substitution once it is built: ``bind`` and ``copy``
    return new ones, so substitutions may be shared freely.
    """

    mapping: Dict[PrefixVariable, Tuple[PrefixSymbol, ...]] = field(default_factory=dict)

    def copy(self) -> "PrefixSubstitution":
        """A new substitution over a new mapping with the same entries (words shared)."""
        return _prefix.subst_copy(self)

    def bind(self, var: PrefixVariable, term: Tuple[PrefixSymbol, ...]) -> "PrefixSubstitution":
        """A new substitution: ``var`` replaced by ``term`` inside every word, then var -> term."""
        return _prefix.subst_bind(self, var, term)

    def get(self, var: PrefixVariable) -> Optional[Tuple[PrefixSymbol, ...]]:
        """The word bound to ``var``, or None."""
        return _prefix.subst_get(self, var)

    def apply(self, prefix: Prefix) -> Prefix:
        """A new prefix with each bound variable replaced by its word (one pass)."""
        return _prefix.subst_apply(self, prefix)

    def to_dict(self) -> Dict[str, str]:
        """Each variable's name mapped to the names of its word joined by "."."""
        return _prefix.subst_to_dict(self)


_prefix.register(PrefixSubstitution)


def unify_prefixes(
    p1: Prefix, p2: Prefix, subst: Optional[PrefixSubstitution] = None
) -> List[PrefixSubstitution]:
    """Every unifier of ``p1`` and ``p2`` extending ``subst``, in depth-first order.

    The search works on a copy of ``subst`` (a new empty substitution when it
    is None). For a variable at the head of a word it tries the empty word
    first, then the prefixes of the other word by increasing length, skipping
    those that contain the variable. Duplicates are kept; the empty list means
    that the prefixes do not unify.
    """
    return _prefix.unify(p1, p2, subst)


def is_admissible(tree: "FormulaTree", subst: PrefixSubstitution) -> bool:
    """Whether the tree ordering of ``tree`` joined with the ordering induced by
    ``subst`` (an edge from every symbol of a bound word to its variable) has
    no directed cycle."""
    return _prefix.is_admissible(tree, subst)
