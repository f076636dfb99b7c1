"""AST Visitor pattern implementations for traversal, size computation, and serialization."""

from abc import ABC, abstractmethod
from typing import Any, Dict, Generic, List, Optional, Set, TypeVar, Union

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
)
from orvanta.sol.ast_ext import (
    ForallPred,
    ExistsPred,
    ForallFunc,
    ExistsFunc,
    PredicateVariable,
    FunctionVariable,
)
from orvanta.core.sorts import Sort, PrimitiveSort, ParameterizedSort, FunctionSort, Ind, Nat, Bool
from orvanta._core import (
    _depth_op,
    _export_notation,
    _export_op,
    _free_variables_op,
    _light_substitution_op,
    _register_ready_visitor,
    _size_op,
    _transformer_op,
    _visitor_visit,
)

T = TypeVar("T")


class ASTVisitor(ABC, Generic[T]):
    """Generic visitor base class for AST traversal."""

    _dispatch_table: "Dict[type, str]" = {}

    def __init_subclass__(cls, **kwargs) -> None:
        super().__init_subclass__(**kwargs)
        cls._dispatch_table = {
            Variable: "visit_variable",
            Constant: "visit_constant",
            FunctionApp: "visit_function_app",
            PredicateApp: "visit_predicate_app",
            Equality: "visit_equality",
            Not: "visit_not",
            And: "visit_and",
            Or: "visit_or",
            Implies: "visit_implies",
            Iff: "visit_iff",
            Forall: "visit_forall",
            Exists: "visit_exists",
            ForallPred: "visit_forall_pred",
            ExistsPred: "visit_exists_pred",
            ForallFunc: "visit_forall_func",
            ExistsFunc: "visit_exists_func",
        }

    def visit(self, node: "Union[Term, Formula]") -> "T":
        """Master dispatch method targeting specific visit_* methods via O(1) dict lookup."""
        return _visitor_visit(self, node)

    @abstractmethod
    def visit_variable(self, node: "Variable") -> "T":
        pass

    @abstractmethod
    def visit_constant(self, node: "Constant") -> "T":
        pass

    @abstractmethod
    def visit_function_app(self, node: "FunctionApp") -> "T":
        pass

    @abstractmethod
    def visit_predicate_app(self, node: "PredicateApp") -> "T":
        pass

    @abstractmethod
    def visit_equality(self, node: "Equality") -> "T":
        pass

    @abstractmethod
    def visit_not(self, node: "Not") -> "T":
        pass

    @abstractmethod
    def visit_and(self, node: "And") -> "T":
        pass

    @abstractmethod
    def visit_or(self, node: "Or") -> "T":
        pass

    @abstractmethod
    def visit_implies(self, node: "Implies") -> "T":
        pass

    @abstractmethod
    def visit_iff(self, node: "Iff") -> "T":
        pass

    @abstractmethod
    def visit_forall(self, node: "Forall") -> "T":
        pass

    @abstractmethod
    def visit_exists(self, node: "Exists") -> "T":
        pass

    def visit_forall_pred(self, node: "ForallPred") -> "T":
        raise NotImplementedError

    def visit_exists_pred(self, node: "ExistsPred") -> "T":
        raise NotImplementedError

    def visit_forall_func(self, node: "ForallFunc") -> "T":
        raise NotImplementedError

    def visit_exists_func(self, node: "ExistsFunc") -> "T":
        raise NotImplementedError


class ASTTransformer(ASTVisitor[Union[Term, Formula]]):
    """Visitor that returns transformed AST nodes (bottom-up structural transformation)."""

    def visit_variable(self, node: "Variable") -> "Term":
        return _transformer_op(self, node, 0)

    def visit_constant(self, node: "Constant") -> "Term":
        return _transformer_op(self, node, 1)

    def visit_function_app(self, node: "FunctionApp") -> "Term":
        return _transformer_op(self, node, 2)

    def visit_predicate_app(self, node: "PredicateApp") -> "Formula":
        return _transformer_op(self, node, 3)

    def visit_equality(self, node: "Equality") -> "Formula":
        return _transformer_op(self, node, 4)

    def visit_not(self, node: "Not") -> "Formula":
        return _transformer_op(self, node, 5)

    def visit_and(self, node: "And") -> "Formula":
        return _transformer_op(self, node, 6)

    def visit_or(self, node: "Or") -> "Formula":
        return _transformer_op(self, node, 7)

    def visit_implies(self, node: "Implies") -> "Formula":
        return _transformer_op(self, node, 8)

    def visit_iff(self, node: "Iff") -> "Formula":
        return _transformer_op(self, node, 9)

    def visit_forall(self, node: "Forall") -> "Formula":
        return _transformer_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "Formula":
        return _transformer_op(self, node, 11)

    def visit_forall_pred(self, node: "ForallPred") -> "Formula":
        return _transformer_op(self, node, 12)

    def visit_exists_pred(self, node: "ExistsPred") -> "Formula":
        return _transformer_op(self, node, 13)

    def visit_forall_func(self, node: "ForallFunc") -> "Formula":
        return _transformer_op(self, node, 14)

    def visit_exists_func(self, node: "ExistsFunc") -> "Formula":
        return _transformer_op(self, node, 15)


class DepthVisitor(ASTVisitor[int]):
    """Computes the maximum depth of an AST tree."""

    def visit_variable(self, node: "Variable") -> "int":
        return _depth_op(self, node, 0)

    def visit_constant(self, node: "Constant") -> "int":
        return _depth_op(self, node, 1)

    def visit_function_app(self, node: "FunctionApp") -> "int":
        return _depth_op(self, node, 2)

    def visit_predicate_app(self, node: "PredicateApp") -> "int":
        return _depth_op(self, node, 3)

    def visit_equality(self, node: "Equality") -> "int":
        return _depth_op(self, node, 4)

    def visit_not(self, node: "Not") -> "int":
        return _depth_op(self, node, 5)

    def visit_and(self, node: "And") -> "int":
        return _depth_op(self, node, 6)

    def visit_or(self, node: "Or") -> "int":
        return _depth_op(self, node, 7)

    def visit_implies(self, node: "Implies") -> "int":
        return _depth_op(self, node, 8)

    def visit_iff(self, node: "Iff") -> "int":
        return _depth_op(self, node, 9)

    def visit_forall(self, node: "Forall") -> "int":
        return _depth_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "int":
        return _depth_op(self, node, 11)

    def visit_forall_pred(self, node: "ForallPred") -> "int":
        return _depth_op(self, node, 12)

    def visit_exists_pred(self, node: "ExistsPred") -> "int":
        return _depth_op(self, node, 13)

    def visit_forall_func(self, node: "ForallFunc") -> "int":
        return _depth_op(self, node, 14)

    def visit_exists_func(self, node: "ExistsFunc") -> "int":
        return _depth_op(self, node, 15)


class SizeVisitor(ASTVisitor[int]):
    """Computes the total number of nodes in an AST tree."""

    def visit_variable(self, node: "Variable") -> "int":
        return _size_op(self, node, 0)

    def visit_constant(self, node: "Constant") -> "int":
        return _size_op(self, node, 1)

    def visit_function_app(self, node: "FunctionApp") -> "int":
        return _size_op(self, node, 2)

    def visit_predicate_app(self, node: "PredicateApp") -> "int":
        return _size_op(self, node, 3)

    def visit_equality(self, node: "Equality") -> "int":
        return _size_op(self, node, 4)

    def visit_not(self, node: "Not") -> "int":
        return _size_op(self, node, 5)

    def visit_and(self, node: "And") -> "int":
        return _size_op(self, node, 6)

    def visit_or(self, node: "Or") -> "int":
        return _size_op(self, node, 7)

    def visit_implies(self, node: "Implies") -> "int":
        return _size_op(self, node, 8)

    def visit_iff(self, node: "Iff") -> "int":
        return _size_op(self, node, 9)

    def visit_forall(self, node: "Forall") -> "int":
        return _size_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "int":
        return _size_op(self, node, 11)

    def visit_forall_pred(self, node: "ForallPred") -> "int":
        return _size_op(self, node, 12)

    def visit_exists_pred(self, node: "ExistsPred") -> "int":
        return _size_op(self, node, 13)

    def visit_forall_func(self, node: "ForallFunc") -> "int":
        return _size_op(self, node, 14)

    def visit_exists_func(self, node: "ExistsFunc") -> "int":
        return _size_op(self, node, 15)


class FreeVariableCollector(ASTVisitor[Set[Variable]]):
    """Collects all free individual variables in a term or formula."""

    def visit_variable(self, node: "Variable") -> "Set[Variable]":
        return _free_variables_op(self, node, 0)

    def visit_constant(self, node: "Constant") -> "Set[Variable]":
        return _free_variables_op(self, node, 1)

    def visit_function_app(self, node: "FunctionApp") -> "Set[Variable]":
        return _free_variables_op(self, node, 2)

    def visit_predicate_app(self, node: "PredicateApp") -> "Set[Variable]":
        return _free_variables_op(self, node, 3)

    def visit_equality(self, node: "Equality") -> "Set[Variable]":
        return _free_variables_op(self, node, 4)

    def visit_not(self, node: "Not") -> "Set[Variable]":
        return _free_variables_op(self, node, 5)

    def visit_and(self, node: "And") -> "Set[Variable]":
        return _free_variables_op(self, node, 6)

    def visit_or(self, node: "Or") -> "Set[Variable]":
        return _free_variables_op(self, node, 7)

    def visit_implies(self, node: "Implies") -> "Set[Variable]":
        return _free_variables_op(self, node, 8)

    def visit_iff(self, node: "Iff") -> "Set[Variable]":
        return _free_variables_op(self, node, 9)

    def visit_forall(self, node: "Forall") -> "Set[Variable]":
        return _free_variables_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "Set[Variable]":
        return _free_variables_op(self, node, 11)

    def visit_forall_pred(self, node: "ForallPred") -> "Set[Variable]":
        return _free_variables_op(self, node, 12)

    def visit_exists_pred(self, node: "ExistsPred") -> "Set[Variable]":
        return _free_variables_op(self, node, 13)

    def visit_forall_func(self, node: "ForallFunc") -> "Set[Variable]":
        return _free_variables_op(self, node, 14)

    def visit_exists_func(self, node: "ExistsFunc") -> "Set[Variable]":
        return _free_variables_op(self, node, 15)


class SubstitutionTransformer(ASTTransformer):
    """Applies variable substitutions to terms and formulas with capture avoidance."""

    def __init__(self, mapping: "Dict[Variable, Term]"):
        self.mapping = mapping

    def visit_variable(self, node: "Variable") -> "Term":
        return _light_substitution_op(self, node, 0)

    def visit_forall(self, node: "Forall") -> "Formula":
        return _light_substitution_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "Formula":
        return _light_substitution_op(self, node, 11)


class ExportVisitor(ASTVisitor[str]):
    """Translates AST to string in various notations ('infix', 'prefix', 'latex')."""

    def __init__(self, notation: "str" = "infix"):
        self.notation = _export_notation(notation)

    def visit_variable(self, node: "Variable") -> "str":
        return _export_op(self, node, 0)

    def visit_constant(self, node: "Constant") -> "str":
        return _export_op(self, node, 1)

    def visit_function_app(self, node: "FunctionApp") -> "str":
        return _export_op(self, node, 2)

    def visit_predicate_app(self, node: "PredicateApp") -> "str":
        return _export_op(self, node, 3)

    def visit_equality(self, node: "Equality") -> "str":
        return _export_op(self, node, 4)

    def visit_not(self, node: "Not") -> "str":
        return _export_op(self, node, 5)

    def visit_and(self, node: "And") -> "str":
        return _export_op(self, node, 6)

    def visit_or(self, node: "Or") -> "str":
        return _export_op(self, node, 7)

    def visit_implies(self, node: "Implies") -> "str":
        return _export_op(self, node, 8)

    def visit_iff(self, node: "Iff") -> "str":
        return _export_op(self, node, 9)

    def visit_forall(self, node: "Forall") -> "str":
        return _export_op(self, node, 10)

    def visit_exists(self, node: "Exists") -> "str":
        return _export_op(self, node, 11)

    def visit_forall_pred(self, node: "ForallPred") -> "str":
        return _export_op(self, node, 12)

    def visit_exists_pred(self, node: "ExistsPred") -> "str":
        return _export_op(self, node, 13)

    def visit_forall_func(self, node: "ForallFunc") -> "str":
        return _export_op(self, node, 14)

    def visit_exists_func(self, node: "ExistsFunc") -> "str":
        return _export_op(self, node, 15)


# An instance of exactly one of these classes runs a whole visit natively.
_register_ready_visitor(ASTTransformer, "transformer")
_register_ready_visitor(DepthVisitor, "depth")
_register_ready_visitor(SizeVisitor, "size")
_register_ready_visitor(FreeVariableCollector, "free_variables")
_register_ready_visitor(SubstitutionTransformer, "light_substitution")
_register_ready_visitor(ExportVisitor, "export")
