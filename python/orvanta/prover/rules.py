"""Inference rules for first-order clauses: binary resolution with
standardizing apart, factoring, paramodulation, subterm extraction and
replacement, the ``InferenceRule`` record and the rule registries.

The clause rules return lists in the order they find their results: a
clause's literals are walked in the clause's own fixed order, so the lists
are the same in every process. A derived clause equal to one found earlier in
the same call is dropped. A pair (or subterm) whose unification fails with
``UnificationError``, or an exception derived from it, is skipped; any other
exception reaches the caller.
"""

from typing import Any, Callable, Dict, List, Optional, Set, Tuple

from orvanta.core.ast import (
    Term,
    Variable,
    FunctionApp,
    Formula,
    PredicateApp,
    Equality,
    Not,
    And,
    Or,
    Implies,
    Iff,
    Forall,
    Exists,
    free_variables,
)
from orvanta.core.substitutions import (
    unify_formulas,
    unify_terms,
    UnificationError,
    substitute_formula,
    substitute_term,
)
from orvanta.prover.clausifier import Clause, Literal
from orvanta._core import InferenceRule
from orvanta._core import standardize_clause_variables, resolve_clauses, factor_clause
from orvanta._core import extract_subterms, extract_atom_subterms, replace_subterm, replace_atom_subterm
from orvanta._core import paramodulate


def get_resolution_rules() -> List[InferenceRule]:
    """The three rules of clause normal form resolution, in a new list."""
    return [
        InferenceRule(
            name="BinaryResolution",
            description="Resolve complementary literals",
            rule_type="resolution",
            apply=resolve_clauses,
        ),
        InferenceRule(
            name="Factoring",
            description="Merge unifiable literals in same clause",
            rule_type="resolution",
            apply=factor_clause,
        ),
        InferenceRule(
            name="Paramodulation",
            description="Equality subterm rewriting",
            rule_type="resolution",
            apply=paramodulate,
        ),
    ]


_RECONSTRUCTION_RULES = (
    ("Axiom", "Premise or hypothesis assumption"),
    ("NegatedGoal", "Clausified negation of target theorem"),
    ("ModusPonens", "A, A \u27f9 B  \u22a2  B"),
    ("UniversalInstantiation", "\u2200x P(x)  \u22a2  P(t)"),
    ("ExistentialIntroduction", "P(t)  \u22a2  \u2203x P(x)"),
    ("AndIntroduction", "A, B  \u22a2  A \u2227 B"),
    ("AndElimination", "A \u2227 B  \u22a2  A (or B)"),
    ("OrIntroduction", "A  \u22a2  A \u2228 B"),
    ("OrElimination", "A \u2228 B, A \u27f9 C, B \u27f9 C  \u22a2  C"),
    ("DoubleNegationElimination", "\u00ac\u00acA  \u22a2  A"),
    ("Contradiction", "A, \u00acA  \u22a2  \u22a5"),
    ("ResolutionTraceStep", "CNF trace resolution inference"),
)


def _reconstruction_stub() -> Callable[..., list]:
    def apply(*premises: Any) -> list:
        return []

    return apply


def get_reconstruction_rules() -> List[InferenceRule]:
    """The twelve natural-deduction rules of proof reconstruction, in a new
    list; each record gets a new ``apply`` that accepts any premises and no
    keyword, and returns a new empty list."""
    return [
        InferenceRule(name=name, description=description, rule_type="reconstruction", apply=_reconstruction_stub())
        for name, description in _RECONSTRUCTION_RULES
    ]


# ---- second-order template instantiation ----------------------------------------------------
from orvanta._core import _sol_match_and_instantiate


class SOLInstantiateRule(InferenceRule):
    """Instantiates a second-order axiom (universally quantified over a
    predicate variable, such as an induction axiom) for a goal and returns the
    clauses of the first-order instance. Its ``apply`` is the object's own
    ``match_and_instantiate``."""

    def __init__(self) -> None:
        super().__init__(
            name="SOLInstantiate",
            description="Second-order logic template instantiation via higher-order pattern matching",
            rule_type="resolution",
            apply=self.match_and_instantiate,
        )

    def match_and_instantiate(self, sol_axiom: Formula, target_goal: Formula, signature: Any = None) -> List[Clause]:
        """The clauses of one instance of ``sol_axiom`` for ``target_goal``.

        The template is the conclusion of the axiom's body (the body itself
        when it is no implication). When the template and the goal are both
        universally quantified, the template's body is matched against the
        goal's body under the template's variable x, and the predicate
        variable becomes lambda x. (the matched body); otherwise, or without
        such a match, the template is matched against the goal as a whole.
        The axiom's body with the predicate substituted goes through
        ``to_cnf``. Without a match, a universally quantified goal gives the
        clauses of its induction instance; anything else an empty list.

        The second-order modules and ``to_cnf`` are imported at each call;
        ``signature`` is handed to every ``to_cnf`` call. Nothing is caught.
        """
        return _sol_match_and_instantiate(sol_axiom, target_goal, signature)
# ---- end of second-order template instantiation ---------------------------------------------


def apply_rule(rule: InferenceRule, premises: List[Any], context: Optional[Dict[str, Any]] = None) -> List[Any]:
    """``rule.apply(*premises, **context)``: the premises in order as
    positional arguments, the entries of a non-empty context (copied) as
    keyword arguments; the result is returned as it is and nothing is
    caught."""
    if context:
        return rule.apply(*premises, **context)
    return rule.apply(*premises)
