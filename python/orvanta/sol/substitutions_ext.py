"""Second-order substitution: higher-order pattern matching of templates
whose predicate variables stand for unknown predicates, and substitution of
predicates for predicate variables.

A predicate variable's value is a pair ``(params, body)``, a tuple of
distinct variables and a formula over them (lambda params. body), or, for a
variable applied to no argument, the body alone.
"""

from orvanta._core import ho_pattern_unify, substitute_predicate

__all__ = ["ho_pattern_unify", "substitute_predicate"]
