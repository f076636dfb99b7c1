"""Solver settings handed to the first-order engine."""

from dataclasses import dataclass

from orvanta._core import _check_megabytes, _check_seconds, _check_steps

__all__ = ["SolverConfig"]


@dataclass
class SolverConfig:
    """Limits of the first-order engine.

    ``prover_max_steps`` bounds the number of given clauses one proof search
    processes, ``prover_timeout_sec`` its wall-clock time in seconds, and
    ``prover_memory_mb`` the memory (estimated, in megabytes) the engine may
    hold; a search that reaches any of them ends with a limit failure. The
    time and memory limits hold for the whole proof call, clausification
    included.

    Each value is checked when the record is made, as the engine checks it:
    a step count is an integer (or a float with an integral value), a time
    or memory limit a number that is not NaN; anything else raises
    ``TypeError`` (``ValueError`` for NaN) naming the keyword. The values are
    kept as given.
    """

    prover_max_steps: int = 1000
    prover_timeout_sec: float = 10.0
    prover_memory_mb: float = 1024

    def __post_init__(self) -> None:
        _check_steps(self.prover_max_steps, "prover_max_steps")
        _check_seconds(self.prover_timeout_sec, "prover_timeout_sec")
        _check_megabytes(self.prover_memory_mb, "prover_memory_mb")
