"""Solver settings handed to the first-order engine."""

from dataclasses import dataclass

__all__ = ["SolverConfig"]


@dataclass
class SolverConfig:
    """Limits of the first-order engine.

    ``prover_max_steps`` bounds the number of given clauses one proof search
    processes, ``prover_timeout_sec`` its wall-clock time in seconds, and
    ``prover_memory_mb`` the memory (estimated, in megabytes) the engine may
    hold; a search that reaches any of them ends with a limit failure.
    """

    prover_max_steps: int = 1000
    prover_timeout_sec: float = 10.0
    prover_memory_mb: int = 1024
