"""Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas."""

from abc import ABC
from typing import Any, FrozenSet, Tuple, Union

from orvanta.core.sorts import Sort, Ind
from orvanta.core.exceptions import InvalidFormulaError
from orvanta._core import (
    VariableKind,
    Term,
    Formula,
    Variable,
    Constant,
    FunctionApp,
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
    formula_depth,
    formula_size,
    canonicalize_bound_variables,
)

# The node classes are native and declare their record fields themselves;
# the host learns here only their abstract bases.
ABC.register(Term)
ABC.register(Formula)
