"""Substitutions and term/formula unification algorithms."""

from __future__ import annotations

from typing import Dict, Optional, Set, Type

from orvanta.core.ast import (
    Term,
    Variable,
    Constant,
    FunctionApp,
    Formula,
    PredicateApp,
    Equality,
    Forall,
    Exists,
    free_variables,
    bound_variables,
)
from orvanta.core.sorts import is_compatible, sort_of_term
from orvanta.core.visitors import ASTTransformer
from orvanta.core.exceptions import UnificationError, SortMismatchError
from orvanta._core import (
    _register_ready_visitor,
    _subst_compose,
    _subst_fresh_variable,
    _subst_handle_quantifier,
    _subst_op,
    _subst_rename,
    _subst_setup,
    _subst_substitute,
    _subst_unify_formulas,
    _subst_unify_terms,
    _subst_validate,
)


# The transformer works on the caller's ``mapping`` itself: at a quantifier
# whose variable is a key, that binding is taken out while the body is visited
# and put back afterwards (at the end of the mapping's order), also when an
# error ends the visit. ``scope_bound_vars`` holds the variables bound around
# the node being visited.
class SubstitutionTransformer(ASTTransformer):
    """AST transformer for capture-avoiding variable substitution."""

    mapping: Dict[Variable, Term]
    scope_bound_vars: Set[Variable]

    def __init__(self, mapping: Dict[Variable, Term]) -> None:
        super().__init__()
        self.mapping = mapping
        self.scope_bound_vars = set()

    def visit_variable(self, node: Variable) -> Term:
        return _subst_op(self, node, 0)

    def visit_constant(self, node: Constant) -> Term:
        return _subst_op(self, node, 1)

    def visit_function_app(self, node: FunctionApp) -> Term:
        return _subst_op(self, node, 2)

    def visit_predicate_app(self, node: PredicateApp) -> Formula:
        return _subst_op(self, node, 3)

    def visit_equality(self, node: Equality) -> Formula:
        return _subst_op(self, node, 4)

    def visit_forall(self, node: Forall) -> Formula:
        return _subst_op(self, node, 10)

    def visit_exists(self, node: Exists) -> Formula:
        return _subst_op(self, node, 11)

    def _handle_quantifier(self, bound_var: Variable, body: Formula, constructor: Type[Formula]) -> Formula:
        return _subst_handle_quantifier(self, bound_var, body, constructor)

    def _generate_fresh_variable(self, base_var: Variable, forbidden: Set[Variable]) -> Variable:
        return _subst_fresh_variable(self, base_var, forbidden)

    def _rename_bound_variable(self, formula: Formula, old_var: Variable, new_var: Variable) -> Formula:
        return _subst_rename(self, formula, old_var, new_var)


def _validate_mapping_sorts(mapping: Dict[Variable, Term]) -> None:
    """Raise SortMismatchError for the first binding whose term's sort is
    incompatible with its variable's sort."""
    _subst_validate(mapping)


def substitute_term(term: Term, mapping: Dict[Variable, Term]) -> Term:
    """Capture-avoiding substitution in a term, after checking the sorts of
    the whole mapping. An empty mapping returns ``term`` itself."""
    return _subst_substitute(term, mapping, False)


def substitute_formula(formula: Formula, mapping: Dict[Variable, Term]) -> Formula:
    """Capture-avoiding substitution in a formula, after checking the sorts
    of the whole mapping. An empty mapping returns ``formula`` itself."""
    return _subst_substitute(formula, mapping, True)


def apply_substitution(subst: Dict[Variable, Term], term: Term) -> Term:
    """``substitute_term(term, subst)``, with the substitution first."""
    return substitute_term(term, subst)


def compose_substitutions(s1: Dict[Variable, Term], s2: Dict[Variable, Term]) -> Dict[Variable, Term]:
    """The substitution that acts like ``s2`` followed by ``s1``: first the
    kept bindings of ``s2``'s keys (values substituted by ``s1``), then those
    of the keys only ``s1`` binds. Neither argument changes."""
    return _subst_compose(s1, s2)


def unify_terms(t1: Term, t2: Term, subst: Optional[Dict[Variable, Term]] = None) -> Dict[Variable, Term]:
    """Most general unifier of two terms, extending a copy of ``subst``.

    Raises UnificationError when the terms do not unify (occur check,
    clashing constants or symbols, a cyclic starting substitution) and
    SortMismatchError when they would unify only across incompatible sorts.
    """
    return _subst_unify_terms(t1, t2, subst)


def unify_formulas(f1: Formula, f2: Formula) -> Dict[Variable, Term]:
    """Most general unifier of two atoms: two predicate applications, or two
    equations side by side."""
    return _subst_unify_formulas(f1, f2)


# An exact instance whose map is a plain dict visits in one native walk, as
# long as neither the class nor the instance replaces an operation, the
# dispatch table or one of the helpers below; the entry functions also rely
# on this module's name for the class.
_register_ready_visitor(
    SubstitutionTransformer,
    "capture_substitution",
    ("__init__", "_handle_quantifier", "_generate_fresh_variable", "_rename_bound_variable"),
)
_subst_setup(SubstitutionTransformer, globals())
