"""Abstract Syntax Tree (AST) definitions for First-Order Logic terms and formulas."""

import dataclasses as _dataclasses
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

# The node classes are native; the host learns here what it would learn from
# a record declaration: the abstract bases, and each class's record fields
# (name, declared type, default, and whether the field takes part in the
# constructor, the representation, equality and the hash).
ABC.register(Term)
ABC.register(Formula)


def _declare_records():
    missing = _dataclasses.MISSING

    def field(name, type_text, default=missing, kw_only=False):
        f = _dataclasses.field(default=default, kw_only=kw_only)
        f.name, f.type, f._field_type = name, type_text, _dataclasses._FIELD
        return f

    def cache(name, type_text):
        f = _dataclasses.field(init=False, repr=False, hash=False, compare=False, kw_only=False)
        f.name, f.type, f._field_type = name, type_text, _dataclasses._FIELD
        return f

    def sort():
        return field("sort", "Sort", Ind, kw_only=True)

    def hashed():
        return cache("_hash_cache", "int")

    def free_vars():
        return cache("_free_vars", "FrozenSet[Variable]")

    records = {
        Term: [sort()],
        Formula: [],
        Variable: [sort(), field("id", "int"), field("kind", "VariableKind", VariableKind.INDIVIDUAL)],
        Constant: [sort(), field("name", "str")],
        FunctionApp: [sort(), field("func", "Union[str, Any]"), field("arity", "int"),
                      field("args", "Tuple[Term, ...]"), field("return_sort", "Sort", Ind), hashed(), free_vars()],
        PredicateApp: [field("pred", "Union[str, Any]"), field("arity", "int"), field("args", "Tuple[Term, ...]"),
                       hashed(), free_vars()],
        Equality: [field("left", "Term"), field("right", "Term"), hashed(), free_vars()],
        Not: [field("operand", "Formula"), hashed()],
    }
    for cls in (And, Or, Implies, Iff):
        records[cls] = [field("left", "Formula"), field("right", "Formula"), hashed()]
    for cls in (Forall, Exists):
        records[cls] = [field("variable", "Variable"), field("body", "Formula"), hashed()]
    for cls, fields in records.items():
        cls.__dataclass_fields__ = {f.name: f for f in fields}
        inherited = {"sort"} if cls is not Term and issubclass(cls, Term) else set()
        cls.__annotations__ = {f.name: f.type for f in fields if f.name not in inherited}


_declare_records()
del _declare_records
