"""Resolution for intuitionistic propositional logic.

Two methods, behind one facade:

- "prefixed": prefixed resolution over the vertical paths of the formula
  tree, with increasing multiplicity (``PrefixedResolutionProver``).
- "translation": the relational translation into first-order logic over an
  accessibility relation "R", with the frame axioms, handed to the
  first-order engine (``TranslationResolutionProver``). It accepts
  propositional formulas only: a target or premise whose normal form holds
  an atom with arguments, an equality or a quantified formula is refused
  with ``ValueError``. A result record is returned when the engine proves
  the translated target; an engine failure of any kind means "not proved"
  (None).
- "auto": the prefixed method, then the translation method when the first
  finds no proof.

``translate_ipc_to_fol(formula, world_term=None, var_counter=None)`` is the
translation: tau(p, w) = p(w); tau(A and B, w) and tau(A or B, w) keep the
connective; tau(not A, w) = forall v. (R(w, v) -> not tau(A, v)) and
tau(A -> B, w) = forall v. ((R(w, v) and tau(A, v)) -> tau(B, v)) for a fresh
world variable v; an equivalence is translated through its normal form;
falsum, verum, equalities and quantified formulas come back unchanged. Fresh
ids are handed out in pre-order from ``var_counter[0]``, which is advanced in
place; without a counter they start above every variable id of
``world_term`` (at 1 for the default world constant ``w0``), so no fresh
variable captures the world.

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

from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from orvanta._core import (
    PrefixedClause,
    PrefixedLiteral,
    PrefixedResolutionProver,
    PrefixedResolutionStep,
    _at_least,
    _prefixed,
    _translation,
    prove_prefixed_resolution,
)
from orvanta.config import SolverConfig
from orvanta.constructive.common import FALSUM, VERUM, _is_atomic, _is_falsum, _is_verum, normalize_formula
from orvanta.constructive.matrix import FormulaTree
from orvanta.constructive.prefix import (
    Prefix,
    PrefixConstant,
    PrefixSubstitution,
    PrefixVariable,
    is_admissible,
    unify_prefixes,
)
from orvanta.core.ast import Constant, Formula
from orvanta.core.parser import to_string
from orvanta.core.signature import Signature
from orvanta.core.sorts import Ind
from orvanta.prover.engine import TheoremProver
from orvanta.prover.proof import ProofDAG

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
    "translate_ipc_to_fol",
    "get_frame_axioms",
    "TranslationResolutionResult",
    "TranslationResolutionProver",
    "prove_translation_resolution",
    "ConstructiveResolutionProver",
    "prove_resolution",
]


# ---- prefixed resolution -------------------------------------------------------------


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


_prefixed.register(PrefixedResolutionProofResult, PrefixSubstitution)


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


# ---- the translation method ----------------------------------------------------------

translate_ipc_to_fol = _translation.translate_ipc_to_fol
get_frame_axioms = _translation.get_frame_axioms
_extract_predicate_names = _translation._extract_predicate_names


@dataclass
class TranslationResolutionResult:
    """A proof by the translation method: the normalised input, the
    translated problem (frame axioms first among the premises) and the
    engine's proof record."""

    is_valid: bool
    target_ipc: Formula
    premises_ipc: Tuple[Formula, ...]
    target_fol: Formula
    premises_fol: Tuple[Formula, ...]
    frame_axioms: Tuple[Formula, ...]
    proof_dag: Optional["ProofDAG"]

    def to_dict(self) -> Dict[str, Any]:
        return _translation.result_to_dict(self)

    def to_string(self) -> str:
        return _translation.result_to_string(self)

    def __str__(self) -> str:
        return self.to_string()


class TranslationResolutionProver:
    """Proves a propositional formula by handing its relational translation,
    with the frame axioms, to the first-order engine. Each ``prove`` builds
    its own signature, settings and engine."""

    def __init__(self, max_steps: int = 1000, timeout_sec: float = 10.0):
        self.max_steps = _at_least(max_steps, 1)
        self.timeout_sec = _at_least(timeout_sec, 0.1)

    def prove(
        self, target: Formula, premises: Optional[List[Formula]] = None
    ) -> Optional[TranslationResolutionResult]:
        """A result when the engine proves the translated target from the
        frame axioms and the translated premises, None when it fails.
        Raises ``ValueError`` for input that is not propositional."""
        norm_target = normalize_formula(target)
        norm_premises = tuple(normalize_formula(p) for p in premises) if premises else ()
        _translation.require_propositional(norm_target)
        for p in norm_premises:
            _translation.require_propositional(p)
        atoms = _extract_predicate_names(norm_target)
        for p in norm_premises:
            atoms |= _extract_predicate_names(p)
        # Sorted once: the registrations and the axioms come in one order
        # whatever the hash seed.
        names = sorted(atoms)

        sig = Signature()
        sig.register_predicate("R", 2, (Ind, Ind))
        for name in names:
            sig.register_predicate(name, 1, (Ind,))
        sig.register_constant("w0", Ind)

        w0 = Constant(name="w0", sort=Ind)
        target_fol = translate_ipc_to_fol(norm_target, world_term=w0)
        premises_fol_list = [translate_ipc_to_fol(p, world_term=w0) for p in norm_premises]
        frame_axioms = get_frame_axioms(names)
        all_fol_premises = list(frame_axioms) + premises_fol_list

        config = SolverConfig(prover_max_steps=self.max_steps, prover_timeout_sec=self.timeout_sec)
        fol_prover = TheoremProver(signature=sig, config=config)
        try:
            proof_dag = fol_prover.prove(
                target=target_fol,
                premises=all_fol_premises,
                max_steps=self.max_steps,
                timeout_sec=self.timeout_sec,
            )
            return TranslationResolutionResult(
                is_valid=True,
                target_ipc=norm_target,
                premises_ipc=norm_premises,
                target_fol=target_fol,
                premises_fol=tuple(all_fol_premises),
                frame_axioms=tuple(frame_axioms),
                proof_dag=proof_dag,
            )
        except Exception:
            return None


def prove_translation_resolution(
    formula: Formula,
    premises: Optional[List[Formula]] = None,
    max_steps: int = 1000,
    timeout_sec: float = 10.0,
) -> Optional[TranslationResolutionResult]:
    """Proves ``formula`` with a new ``TranslationResolutionProver``."""
    return TranslationResolutionProver(max_steps=max_steps, timeout_sec=timeout_sec).prove(
        target=formula, premises=premises
    )


# ---- the facade ----------------------------------------------------------------------


class ConstructiveResolutionProver:
    """Resolution by the method "prefixed" (default), "translation" or
    "auto" (prefixed, then translation when the first finds no proof). The
    method name is lower-cased here and checked by ``prove``."""

    def __init__(
        self,
        method: str = "prefixed",
        max_multiplicity: int = 3,
        max_steps: int = 1000,
        timeout_sec: float = 10.0,
    ):
        self.method = method.lower()
        self.max_multiplicity = _at_least(max_multiplicity, 1)
        self.max_steps = _at_least(max_steps, 1)
        self.timeout_sec = _at_least(timeout_sec, 0.1)

    def _prefixed(self, target, premises):
        prover = PrefixedResolutionProver(max_multiplicity=self.max_multiplicity, max_steps=self.max_steps)
        return prover.prove(target=target, premises=premises)

    def _translation(self, target, premises):
        prover = TranslationResolutionProver(max_steps=self.max_steps, timeout_sec=self.timeout_sec)
        return prover.prove(target=target, premises=premises)

    def prove(self, target: Formula, premises: Optional[List[Formula]] = None):
        """The chosen prover's result, unchanged (None when it finds no
        proof)."""
        if self.method == "prefixed":
            return self._prefixed(target, premises)
        if self.method == "translation":
            return self._translation(target, premises)
        if self.method == "auto":
            result = self._prefixed(target, premises)
            if result is not None:
                return result
            return self._translation(target, premises)
        raise ValueError("Unknown constructive resolution method: " + str(self.method))


def prove_resolution(
    formula: Formula,
    premises: Optional[List[Formula]] = None,
    method: str = "prefixed",
    max_multiplicity: int = 3,
    max_steps: int = 1000,
    timeout_sec: float = 10.0,
):
    """Proves ``formula`` with a new ``ConstructiveResolutionProver``."""
    return ConstructiveResolutionProver(
        method=method, max_multiplicity=max_multiplicity, max_steps=max_steps, timeout_sec=timeout_sec
    ).prove(target=formula, premises=premises)
