"""Clausification pipeline for translating First-Order Logic formulas to Conjunctive Normal Form (CNF)."""

from dataclasses import dataclass, field
from typing import Dict, FrozenSet, List, Optional, Set, Tuple
import itertools

from orvanta.core.ast import (
    Term,
    Variable,
    Constant,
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
    bound_variables,
)
from orvanta.core.sorts import Sort, Ind
from orvanta.core.signature import Signature
from orvanta.core.substitutions import substitute_formula, substitute_term

# The clause-level values are native records: hash, free variables and the
# tautology flag are computed once, when a value is built, and a clause keeps
# its literals in one canonical order (see docs/architecture.md, "Literals
# and clauses"). ``substitute`` of a literal calls this module's
# ``substitute_formula``.
from orvanta._core import Literal, Clause

# The pipeline runs natively (src/prover/clausifier.cpp); see
# docs/architecture.md, "Clause normal form". The Skolem counters are
# process-wide: every call continues the numbering of the calls before it
# until ``reset_skolem_counters()``.
from orvanta._core import (
    reset_skolem_counters,
    eliminate_implications,
    to_nnf,
    standardize_variables,
    drop_universals,
    distribute_cnf,
    formula_to_clauses,
    _cnf_skolemize,
    _cnf_to_cnf,
    _cnf_negate_and_clausify,
)


def skolemize(formula: Formula, signature: Optional[Signature] = None) -> Formula:
    """Replace every existential quantifier by a Skolem term: a constant
    ``sk_c<n>`` when no universal quantifier encloses it, otherwise a function
    ``sk_f<n>`` applied to the enclosing universal variables, outermost first.
    New symbols are registered in ``signature`` when one is given; whatever
    the registration raises is ignored."""
    return _cnf_skolemize(formula, signature)


def to_cnf(formula: Formula, signature: Optional[Signature] = None) -> List[Clause]:
    """The clauses of ``formula``: implications eliminated, negation normal
    form, bound variables standardized, Skolemized, universals dropped,
    distributed, tautologies left out. Free variables of ``formula`` count as
    universally quantified around it (in increasing id order), so an
    existential below them becomes a Skolem function of them."""
    return _cnf_to_cnf(formula, signature)


def negate_and_clausify(formula: Formula, signature: Optional[Signature] = None) -> List[Clause]:
    """The clauses of the negated goal, for a proof by refutation. An open
    goal is read as its universal closure (free variables quantified in
    increasing id order), which is then negated."""
    return _cnf_negate_and_clausify(formula, signature)
