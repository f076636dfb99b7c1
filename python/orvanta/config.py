"""Solver settings handed to the first-order engine.

``SolverConfig`` is a dataclass: the three limits written below, then one
field per search setting of the engine, made at import from the engine's
settings table (``_search_settings``: name, type, default, allowed values,
meaning), as is the part of its docstring that describes them. The type stub
``config.pyi`` beside this module is written from the same class when the
extension is built (bindings/stubgen.py), so a type checker sees every field.
"""

import dataclasses
import functools
import textwrap
from typing import Any, Dict, Tuple

from orvanta._core import (
    _check_megabytes,
    _check_search_options,
    _check_seconds,
    _check_steps,
    _retired_search_settings,
    _search_settings,
)

__all__ = ["SolverConfig"]


class SolverConfig:
    """Limits and search settings of the first-order engine.

    ``prover_max_steps`` bounds the number of given clauses one proof search
    processes, ``prover_timeout_sec`` its wall-clock time in seconds, and
    ``prover_memory_mb`` the memory (estimated, in megabytes) the engine may
    hold; a search that reaches any of them ends with a limit failure. The
    time and memory limits hold for the whole proof call, clausification
    included.

    The search settings (each keeps the calculus complete: a "saturated"
    answer means the premises and the negated goal are satisfiable):

    {settings}

    Each value is checked when the record is made, as the engine checks it:
    a step count is an integer (or a float with an integral value), a time
    or memory limit a number that is not NaN, and each search setting a
    value it allows; anything else raises ``TypeError`` (``ValueError`` for
    a value of the right type that is not allowed, or NaN) naming the
    keyword. A keyword naming a setting the engine no longer has raises
    ``TypeError`` saying so. The values are kept as given.
    """

    prover_max_steps: int = 1000
    prover_timeout_sec: float = 10.0
    prover_memory_mb: float = 1024

    def __post_init__(self) -> None:
        _check_steps(self.prover_max_steps, "prover_max_steps")
        _check_seconds(self.prover_timeout_sec, "prover_timeout_sec")
        _check_megabytes(self.prover_memory_mb, "prover_memory_mb")
        _check_search_options(self)


_TYPES: Dict[str, Any] = {"bool": bool, "str": str, "float": float, "int": int,
                          "Tuple[int, int, int]": Tuple[int, int, int]}


def _add_search_settings(cls: Any) -> None:
    """One field per row of the engine's settings table, and their text in
    the docstring (none under ``python -OO``, which drops docstrings)."""
    entries = []
    for name, type_name, default, allowed, meaning, _measured in _search_settings():
        cls.__annotations__[name] = _TYPES[type_name]
        setattr(cls, name, default)
        entries.append(textwrap.fill(f"``{name}`` (default ``{default!r}``; {allowed}): {meaning}", width=72,
                                     subsequent_indent="    "))
    if cls.__doc__ is not None:
        cls.__doc__ = cls.__doc__.replace("{settings}", "\n\n    ".join(entries))


_add_search_settings(SolverConfig)
dataclasses.dataclass(SolverConfig)


def _refuse_retired(init: Any) -> Any:
    """The generated ``__init__``, refusing first a keyword that names a
    setting the engine no longer has, with the engine's message."""
    retired = _retired_search_settings()

    @functools.wraps(init)
    def __init__(self: SolverConfig, *args: Any, **kwargs: Any) -> None:
        for name in kwargs:
            if name in retired:
                raise TypeError(retired[name])
        init(self, *args, **kwargs)

    return __init__


SolverConfig.__init__ = _refuse_retired(SolverConfig.__init__)  # type: ignore[method-assign]
