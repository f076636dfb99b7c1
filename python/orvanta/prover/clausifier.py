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
