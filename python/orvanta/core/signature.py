"""Symbol signatures: the predicates, functions and constants of a problem
with their arities and sorts.

A ``Signature`` records each symbol once, under its name, in the order the
symbols were first registered. Registering a name again with the same kind,
arity and sorts changes nothing; registering it with anything different
raises ``ValueError``. The read-back mappings are read-only views.
"""

from types import MappingProxyType
from typing import Any, Dict, Iterable, Mapping, NamedTuple, Tuple, Union

from orvanta.core.sorts import Sort

__all__ = ["Signature", "PredicateSymbol", "FunctionSymbol", "ConstantSymbol"]


class PredicateSymbol(NamedTuple):
    """A predicate: its arity and the sorts of its arguments."""

    arity: int
    arg_sorts: Tuple[Sort, ...]


class FunctionSymbol(NamedTuple):
    """A function: its arity, the sorts of its arguments and its result sort."""

    arity: int
    arg_sorts: Tuple[Sort, ...]
    result_sort: Sort


class ConstantSymbol(NamedTuple):
    """A constant: its sort."""

    sort: Sort


_Entry = Union[PredicateSymbol, FunctionSymbol, ConstantSymbol]

_KINDS = {PredicateSymbol: "predicate", FunctionSymbol: "function", ConstantSymbol: "constant"}


def _arity(arity: object) -> int:
    if isinstance(arity, bool) or not isinstance(arity, int):
        raise TypeError(f"arity must be an int, got {type(arity).__name__}")
    if arity < 0:
        raise ValueError(f"arity must be non-negative, got {arity}")
    return arity


def _sorts(arity: int, arg_sorts: Iterable[Sort]) -> Tuple[Sort, ...]:
    sorts = tuple(arg_sorts)
    if len(sorts) != arity:
        raise ValueError(f"arity {arity} but {len(sorts)} argument sorts given")
    return sorts


class Signature:
    """The symbols of a problem, each registered once under its name."""

    def __init__(self) -> None:
        self._symbols: Dict[str, _Entry] = {}
        self._predicates: Dict[str, PredicateSymbol] = {}
        self._functions: Dict[str, FunctionSymbol] = {}
        self._constants: Dict[str, ConstantSymbol] = {}

    def _register(self, table: Dict[str, Any], name: str, entry: _Entry) -> None:
        if not isinstance(name, str):
            raise TypeError(f"symbol name must be a str, got {type(name).__name__}")
        if not name:
            raise ValueError("symbol name cannot be empty")
        old = self._symbols.get(name)
        if old is None:
            self._symbols[name] = entry
            table[name] = entry
            return
        if type(old) is not type(entry):
            raise ValueError(
                f"symbol {name!r} is already registered as a {_KINDS[type(old)]}, "
                f"cannot register it as a {_KINDS[type(entry)]}"
            )
        if old != entry:
            raise ValueError(
                f"{_KINDS[type(old)]} {name!r} is already registered with {_describe(old)}, "
                f"cannot register it with {_describe(entry)}"
            )

    def register_predicate(self, name: str, arity: int, arg_sorts: Iterable[Sort]) -> None:
        """Records a predicate symbol with its arity and argument sorts."""
        n = _arity(arity)
        self._register(self._predicates, name, PredicateSymbol(n, _sorts(n, arg_sorts)))

    def register_function(self, name: str, arity: int, arg_sorts: Iterable[Sort], result_sort: Sort) -> None:
        """Records a function symbol with its arity, argument sorts and result sort."""
        n = _arity(arity)
        self._register(self._functions, name, FunctionSymbol(n, _sorts(n, arg_sorts), result_sort))

    def register_constant(self, name: str, sort: Sort) -> None:
        """Records a constant symbol with its sort."""
        self._register(self._constants, name, ConstantSymbol(sort))

    @property
    def predicates(self) -> Mapping[str, PredicateSymbol]:
        """Predicate name -> (arity, arg_sorts), in registration order (read-only)."""
        return MappingProxyType(self._predicates)

    @property
    def functions(self) -> Mapping[str, FunctionSymbol]:
        """Function name -> (arity, arg_sorts, result_sort), in registration order (read-only)."""
        return MappingProxyType(self._functions)

    @property
    def constants(self) -> Mapping[str, ConstantSymbol]:
        """Constant name -> (sort,), in registration order (read-only)."""
        return MappingProxyType(self._constants)

    def __contains__(self, name: object) -> bool:
        return name in self._symbols

    def __len__(self) -> int:
        return len(self._symbols)

    def __repr__(self) -> str:
        return (
            f"Signature(predicates={len(self._predicates)}, functions={len(self._functions)}, "
            f"constants={len(self._constants)})"
        )


def _describe(entry: _Entry) -> str:
    return ", ".join(f"{k}={v!r}" for k, v in entry._asdict().items())
