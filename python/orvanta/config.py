"""Solver settings handed to the first-order engine."""

from dataclasses import dataclass
from typing import Tuple

from orvanta._core import _check_megabytes, _check_search_options, _check_seconds, _check_steps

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

    The search options (each keeps the calculus complete: a "saturated"
    answer means the premises and the negated goal are satisfiable):

    ``prover_selection``: which negative literal of a clause alone takes
    part in inferences. ``"none"`` (the maximal literals take part),
    ``"heaviest"`` (the heaviest negative literal, in problems without
    equality only), ``"heaviest_always"`` (also with equality) or
    ``"unless_positive_maximal"`` (as ``"heaviest_always"``, except in a
    clause where a positive literal is greater than every negative one).
    ``prover_kbo_weights``: the weights of the function symbols and
    constants in the term ordering (variables and predicates weigh 1):
    ``"one"`` (every symbol 1), ``"frequency"`` (the rarest symbols in the
    input 1, the next rarer 2 and so on: frequent symbols are heavy, so
    equations are oriented towards terms of rare symbols).
    ``prover_ordering_checks``: the ordering
    conditions of an inference are checked again under its unifier, and
    paramodulation goes only into the side of an equation that is not
    smaller.
    ``prover_backward_rewriting``: a new unit equation also rewrites the
    clauses kept before it. ``prover_ground_check``: a problem whose clauses
    hold no function symbol is first tried on its ground instances over its
    constants (when they are few); when those saturate, the problem is
    satisfiable and the answer is "saturated". ``prover_schedule``: under a
    time limit, the search with these options takes half of the time; without
    an answer, a second search with the other selection
    (``"unless_positive_maximal"``, or ``"heaviest_always"`` after it) takes
    the rest (a step limit counts the given clauses of both; on a problem
    whose clauses are all ground with an equation among them, when
    ``prover_selection`` is ``"unless_positive_maximal"``, both searches
    select ``"heaviest_always"``, the first with ``prover_kbo_weights``
    ``"frequency"``).
    ``prover_forward_simplification``: every inference is rewritten by the
    active unit equations and simplified by the active unit clauses as it is
    made, before it enters the queues (dropped when it became a tautology),
    so that the queues weigh it as it will be given (otherwise only given
    clauses are). ``prover_symmetric_equations``: equations are read up to
    symmetry by tautology deletion (a clause with ``s = t`` and ``~(t = s)``
    is dropped) and by simplification by unit clauses (``~(t = s)`` is
    dropped by a unit ``s = t``, ``t = s`` by a unit ``~(s = t)``).
    ``prover_subsumption_resolution``: a literal ``L`` of a given clause is
    dropped when an active clause ``D | L'`` subsumes the given clause with
    ``L`` replaced by its complement, ``L'`` going to ``~L``.
    ``prover_backward_unit_simplification``: a new unit clause also
    simplifies the clauses kept before it: each with a literal the unit
    drops leaves the search, and what remains of it goes back to the queue.
    ``prover_pick_ratio``: ``(goal, weight, age)``,
    of every ``goal + weight + age`` given clauses that many are the
    lightest clause derived from the goal, the lightest clause, the oldest
    clause. ``prover_select_var_equations``: under a selection, a negative
    equation between a variable and a term without it is selected first
    (resolved only with ``x = x``).
    ``prover_select_avoid_positive``: the selection takes a negative literal
    whose predicate no positive literal of the clause has before the others.
    ``prover_saturation_search``: under a time limit, a short search with
    ``prover_select_avoid_positive`` comes between the first search of the
    schedule and the second, taking 5% of the time from the searches after
    it; its proof or its saturation is the answer.
    ``prover_goal_symbol_weights``:
    the weight that orders the given clauses counts the goal's symbols 1 and
    every other symbol and variable 2. ``prover_positive_literal_weights``:
    that weight counts positive literals 3/2 of negative ones.

    ``prover_axiom_selection``: under a time limit with a goal and at least
    16 premises, a first search on the goal and the premises relevant to it
    takes ``prover_axiom_share`` of the time (between 0 and 1); a proof found
    there is the answer, and otherwise the searches above follow with all
    the premises and the rest of the time and steps. Relevance starts from
    the goal's symbols: a symbol triggers each premise that holds it and no
    symbol more than ``prover_axiom_tolerance`` (at least 1) times rarer
    (counted in premises), the premises triggered by relevant symbols are
    relevant, and so are their symbols, for ``prover_axiom_depth`` rounds
    (0: until no new premise is found). That first search chooses its given
    clauses by ``prover_axiom_pick_ratio`` (read as ``prover_pick_ratio``)
    and, with ``prover_axiom_var_equations``, selects variable equations
    first (as ``prover_select_var_equations``): it stays near the goal.

    Each value is checked when the record is made, as the engine checks it:
    a step count is an integer (or a float with an integral value), a time
    or memory limit a number that is not NaN; anything else raises
    ``TypeError`` (``ValueError`` for NaN) naming the keyword. The values are
    kept as given.
    """

    prover_max_steps: int = 1000
    prover_timeout_sec: float = 10.0
    prover_memory_mb: float = 1024
    prover_selection: str = "unless_positive_maximal"
    prover_kbo_weights: str = "one"
    prover_ordering_checks: bool = True
    prover_backward_rewriting: bool = True
    prover_ground_check: bool = True
    prover_schedule: bool = True
    prover_pick_ratio: Tuple[int, int, int] = (2, 3, 1)
    prover_select_var_equations: bool = False
    prover_select_avoid_positive: bool = False
    prover_saturation_search: bool = True
    prover_goal_symbol_weights: bool = True
    prover_positive_literal_weights: bool = True
    prover_axiom_selection: bool = True
    prover_axiom_tolerance: float = 1.0
    prover_axiom_depth: int = 1
    prover_axiom_share: float = 0.25
    prover_axiom_pick_ratio: Tuple[int, int, int] = (8, 1, 1)
    prover_axiom_var_equations: bool = True
    prover_forward_simplification: bool = True
    prover_symmetric_equations: bool = True
    prover_subsumption_resolution: bool = True
    prover_backward_unit_simplification: bool = True

    def __post_init__(self) -> None:
        _check_steps(self.prover_max_steps, "prover_max_steps")
        _check_seconds(self.prover_timeout_sec, "prover_timeout_sec")
        _check_megabytes(self.prover_memory_mb, "prover_memory_mb")
        _check_search_options(self)
