"""Resolution for intuitionistic propositional logic.

Prefixed resolution: ``prove_prefixed_resolution(formula, premises=None,
max_multiplicity=3, max_steps=1000)`` (or ``PrefixedResolutionProver``)
normalises the target and the premises and, for each multiplicity from 1 up
to ``max_multiplicity``, lays them out as a formula tree of the matrix method
(``orvanta.constructive.matrix``), turns every vertical path into a
``PrefixedClause`` (``clausify_prefixed``) and searches for one prefix
substitution, admissible for the tree, that closes every clause with a
complementary pair of literals (or a true falsum). The first refutation found
is returned as a ``PrefixedResolutionProofResult``; None means that no
multiplicity up to the bound gave one.

The prefixed method is incomplete: None does not mean that the formula is not
valid. A valid formula may need more copies of its premise-side implications
than ``max_multiplicity`` allows (and the number of clauses grows quickly with
the multiplicity), so a proof found is a proof, while None is no verdict.

A clause's literals are taken in the order of their texts (the order in which
the clause prints them), so derivations and step numbers do not depend on the
order in which a set yields its members. The search runs natively and polls
for Ctrl-C; a search whose own state would pass 2 GB raises ``MemoryError``.
A subclass of ``PrefixedResolutionProver`` that overrides ``_search_refutation``
has it called at every multiplicity.

``resolve_prefixed_clauses`` and ``factor_prefixed_clause`` are the binary
resolution and factoring rules on prefixed clauses, for callers who drive
prefixed resolution step by step; the search does not use them.
"""

# ---- prefixed resolution ---------------------------------------------------------------

from dataclasses import dataclass, field
from typing import Any, Dict, FrozenSet, List, Optional, Set, Tuple

from orvanta.core.ast import Formula
from orvanta.constructive.common import FALSUM, VERUM, _is_falsum, _is_verum, _is_atomic, normalize_formula
from orvanta.constructive.prefix import (
    Prefix,
    PrefixConstant,
    PrefixSubstitution,
    PrefixVariable,
    is_admissible,
    unify_prefixes,
)
from orvanta.constructive.matrix import FormulaTree
from orvanta._core import PrefixedLiteral, PrefixedResolutionProver, prove_prefixed_resolution, _prefixed


@dataclass(frozen=True)
class PrefixedClause:
    """A set of prefixed literals; ``PrefixedClause()`` is the empty clause.
    Prints its literals' texts sorted, as "[ P^0:c0, Q^1:c0.V1 ]" ("[]" when
    empty)."""

    literals: FrozenSet[PrefixedLiteral] = field(default_factory=frozenset)

    def __len__(self) -> int:
        return len(self.literals)

    def is_empty(self) -> bool:
        return len(self.literals) == 0

    def substitute(self, subst: PrefixSubstitution) -> "PrefixedClause":
        """Every literal instantiated by ``subst``; literals that become equal merge."""
        return PrefixedClause(frozenset(lit.substitute(subst) for lit in self.literals))

    def variables(self) -> Set[PrefixVariable]:
        return set().union(*(lit.variables() for lit in self.literals))

    def constants(self) -> Set[PrefixConstant]:
        return set().union(*(lit.constants() for lit in self.literals))

    def to_string(self) -> str:
        return _prefixed.clause_text(self)

    def __str__(self) -> str:
        return self.to_string()


@dataclass(frozen=True)
class PrefixedResolutionStep:
    """One step of a prefixed derivation: the clause, the rule that gave it,
    the ids of the steps it came from, the prefix substitution under which it
    was obtained and the complementary pair it resolved, if any."""

    id: str
    rule_name: str
    premise_ids: Tuple[str, ...]
    clause: PrefixedClause
    substitution: PrefixSubstitution = field(default_factory=PrefixSubstitution)
    parent_literals: Optional[Tuple[PrefixedLiteral, PrefixedLiteral]] = None

    def to_dict(self) -> Dict[str, Any]:
        """Keys "id", "rule", "premises", "clause" (text), "substitution"."""
        return _prefixed.step_to_dict(self)


@dataclass
class PrefixedResolutionProofResult:
    """A refutation found by the prefixed method: the verdict, the (normalised)
    target and premises, the derivation, the id of its empty-clause step, the
    final prefix substitution and the multiplicity at which it was found."""

    is_valid: bool
    target: Formula
    premises: Tuple[Formula, ...]
    steps: Tuple[PrefixedResolutionStep, ...]
    empty_clause_id: Optional[str]
    substitution: PrefixSubstitution
    multiplicity: int

    def to_dict(self) -> Dict[str, Any]:
        return _prefixed.result_to_dict(self)

    def to_string(self) -> str:
        """The multi-line report: title, target, premises, status,
        multiplicity, the steps and the substitution's bindings."""
        return _prefixed.result_to_string(self)

    def __str__(self) -> str:
        return self.to_string()


_prefixed.register(PrefixedClause, PrefixedResolutionStep, PrefixedResolutionProofResult)


def clausify_prefixed(
    target: Formula, premises: Optional[List[Formula]] = None, multiplicity: int = 1
) -> Tuple[List[PrefixedClause], FormulaTree]:
    """The initial clauses of the prefixed method, one per vertical path of the
    formula tree of the normalised target and premises at ``multiplicity``
    (raised to 1 when lower), in path order, and that tree."""
    return _prefixed.clausify(target, premises, multiplicity)


def resolve_prefixed_clauses(
    c1: PrefixedClause,
    c2: PrefixedClause,
    subst: Optional[PrefixSubstitution] = None,
    tree: Optional[FormulaTree] = None,
) -> List[Tuple[PrefixedClause, PrefixSubstitution, PrefixedLiteral, PrefixedLiteral]]:
    """Every binary resolvent of ``c1`` and ``c2``: one entry (resolvent,
    unifier, literal of c1, literal of c2) per complementary pair and prefix
    unifier that extends ``subst`` and, when ``tree`` is given, is admissible."""
    return _prefixed.resolve(c1, c2, subst, tree)


def factor_prefixed_clause(
    clause: PrefixedClause,
    subst: Optional[PrefixSubstitution] = None,
    tree: Optional[FormulaTree] = None,
) -> List[Tuple[PrefixedClause, PrefixSubstitution, PrefixedLiteral, PrefixedLiteral]]:
    """Every binary factor of ``clause``: one entry (factor, unifier, literal
    kept, literal merged away) per pair of literals with equal atoms and
    polarities and prefix unifier (admissible for ``tree`` when given)."""
    return _prefixed.factor(clause, subst, tree)


__all__ = [
    "PrefixedLiteral",
    "PrefixedClause",
    "PrefixedResolutionStep",
    "PrefixedResolutionProofResult",
    "clausify_prefixed",
    "resolve_prefixed_clauses",
    "factor_prefixed_clause",
    "PrefixedResolutionProver",
    "prove_prefixed_resolution",
]

# ---- end of prefixed resolution ---------------------------------------------------------
