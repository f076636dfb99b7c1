"""The first-order engine: clausification and a saturation search for the
empty clause.

``TheoremProver(signature=..., config=...).prove(target=..., premises=...)``
turns every premise and the negated goal into clauses and runs the native
given-clause loop.

The clause form is that of ``to_cnf`` (``negate_and_clausify`` for the
goal) where that is few clauses: no disjunction whose distribution
multiplies clauses (both sides of at least two clauses, more than 32 when
multiplied) and at most 8 literals per node of the formula (plus 32).
Elsewhere it is structural: every operand of an equivalence that is not a
literal becomes a name (it occurs in both polarities, so its definition has
both directions), the named formula and each direction of each definition
are Skolemized apart, and where distributing a disjunction would multiply
clauses the side with more clauses becomes a name with a definition of one
direction; the clauses are then linear in the size of the input for any
nesting of connectives and quantifiers, and satisfiable exactly when the
input is. Every Skolem symbol and every name is a symbol of the call's own,
distinct from every input symbol and from each other whatever the names of
the input are or do: a proof shows each with a text that no input symbol and
no other such symbol has (a Skolem symbol as the clausifier names it,
``sk_c<n>`` or ``sk_f<n>`` from the process-wide counters, followed by
``_<k>`` when that text is taken; a name as ``def<k>``), and the signature
is told the Skolem symbols under those texts.

The search: ordered resolution, factoring and, when equality occurs,
ordered paramodulation, with subsumption, subsumption resolution,
tautology deletion, simplification by unit clauses and rewriting by unit
equations (of every inference as it is made); the ``SolverConfig`` fields
``prover_selection``, ``prover_precedence``, ``prover_ordering_checks``,
``prover_backward_rewriting``, ``prover_ground_check``, ``prover_schedule``,
``prover_third_search``, ``prover_pick_ratio``,
``prover_select_var_equations``, ``prover_select_complex``,
``prover_goal_symbol_weights``, ``prover_positive_literal_weights``,
``prover_forward_simplification``, ``prover_symmetric_equations``,
``prover_subsumption_resolution`` and the relevance selection's
``prover_axiom_selection``, ``prover_axiom_tolerance``,
``prover_axiom_depth``, ``prover_axiom_share``, ``prover_axiom_pick_ratio``
and ``prover_axiom_var_equations`` choose how it searches
(each choice keeps "saturated" meaning satisfiable). A proof comes back as
a ``ProofDAG``; every failure raises:
``ProofNotFoundError`` with its ``reason`` when the search ends without a
proof, the clausifier's own errors for bad input, ``KeyboardInterrupt`` on
Ctrl-C.

The limits hold for the whole call. The time limit starts when the call
does and covers the clause form, the search (both searches of a schedule
share it: the first one takes half of the time left) and building the
proof and handing it over: a refutation found too late for its proof to be
built in the time left ends the call with ``TIME_LIMIT`` (no proof is
delivered that could not be built within the limit). The step limit counts
the given clauses of every search of the call. The memory limit bounds what
the search holds (its terms, clauses, indexes and work space, counted as
they are allocated); it is at most half of the physical memory, or of the
address-space limit (``ulimit -v``) when that is lower, and all of it goes
back when the call ends. A proof is counted before it is built: one that
would not fit in the memory left beside the search raises ``MemoryError``
naming its steps, literals and term nodes.

The atoms ``FALSUM`` and ``VERUM`` of ``orvanta.constructive.common`` mean
false and true.

Besides the input clauses ("Axiom" for a premise's, "NegatedGoal" for the
goal's, either possibly holding names) and the clauses of definitions
("Definition"), each from a record of the proof's ``definitions``, a proof
may cite
as "Axiom" steps the axioms of the logic: ``x = x`` per sort, the
transitivity clauses ``~(x = y) | ~(y = z) | x = z`` (either outer equation
possibly written the other way round), ``~FALSUM`` and ``VERUM``;
``orvanta.prover.proof`` lists them with the rules of the other steps.
"""

from typing import Dict, Iterable, List, Mapping, Optional, Tuple

from orvanta._core import _check_megabytes, _check_seconds, _check_steps, _fol_prove, _fol_saturate
from orvanta.config import SolverConfig
from orvanta.core.ast import Formula
from orvanta.core.signature import Signature
from orvanta.prover.clausifier import Clause
from orvanta.prover.proof import Definition, ProofDAG, ProofStep

__all__ = ["TheoremProver", "ProofNotFoundError", "refute_clauses"]


class ProofNotFoundError(Exception):
    """The search ended without a proof.

    ``reason`` is one of ``SATURATED`` (every inference was made: the goal
    does not follow from the premises), ``STEP_LIMIT``, ``TIME_LIMIT`` or
    ``MEMORY_LIMIT``; ``stats`` reports the search.
    """

    SATURATED = "saturated"
    STEP_LIMIT = "step_limit"
    TIME_LIMIT = "time_limit"
    MEMORY_LIMIT = "memory_limit"

    def __init__(self, reason: str, stats: Optional[Mapping[str, float]] = None) -> None:
        messages = {
            self.SATURATED: "saturated: the goal does not follow from the premises",
            self.STEP_LIMIT: "no proof within the step limit",
            self.TIME_LIMIT: "no proof within the time limit",
            self.MEMORY_LIMIT: "no proof within the memory limit",
        }
        super().__init__(messages.get(reason, reason))
        self.reason = reason
        self.stats = dict(stats or {})

    @property
    def is_limit(self) -> bool:
        """True when a limit ended the search (the answer is unknown)."""
        return self.reason != self.SATURATED


def _result(
    status: str,
    steps: List[Tuple[int, Clause, str, Tuple[int, ...]]],
    stats: Dict[str, float],
    definitions: Tuple[Tuple[Optional[Formula], Formula, str, Optional[Formula], Optional[Formula]], ...],
) -> ProofDAG:
    if status != "proved":
        raise ProofNotFoundError(status, stats)
    records = tuple(
        ProofStep(step_id=step_id, clause=clause, rule=rule, premises=premises)
        for step_id, clause, rule, premises in steps
    )
    return ProofDAG(steps=records, stats=stats, definitions=tuple(Definition(*d) for d in definitions))


def refute_clauses(
    axioms: Iterable[Clause],
    negated_goal: Iterable[Clause] = (),
    max_steps: int = 1000,
    timeout_sec: float = 10.0,
    memory_mb: float = 1024,
    config: Optional[SolverConfig] = None,
) -> ProofDAG:
    """Searches for the empty clause from ``axioms`` and ``negated_goal``
    (iterables of ``Clause``); returns the ``ProofDAG`` or raises
    ``ProofNotFoundError``. The clauses of ``negated_goal`` are recorded as
    "NegatedGoal" steps. ``config`` (a ``SolverConfig``) gives the search
    options; the limits are the arguments."""
    return _result(*_fol_saturate(axioms, negated_goal, _check_steps(max_steps), _check_seconds(timeout_sec, "timeout_sec"),
                                  _check_megabytes(memory_mb, "memory_mb"), config))


class TheoremProver:
    """First-order prover over a signature (which receives the Skolem
    symbols of clausification) with the limits and search options of a
    ``SolverConfig``."""

    def __init__(self, signature: Optional[Signature] = None, config: Optional[SolverConfig] = None) -> None:
        self.signature = signature
        self.config = config if config is not None else SolverConfig()

    def prove(
        self,
        target: Optional[Formula] = None,
        premises: Optional[Iterable[Formula]] = None,
        max_steps: Optional[int] = None,
        timeout_sec: Optional[float] = None,
    ) -> ProofDAG:
        """Proves ``target`` from ``premises`` (an iterable of formulas, or
        None). Without a target, refutes the premises. ``max_steps`` (given
        clauses) and ``timeout_sec`` default to the configuration's limits;
        the time and memory limits hold for the whole call, clausification
        included. Returns a ``ProofDAG``; raises ``ProofNotFoundError`` when
        no proof is found."""
        config = self.config
        if max_steps is None:
            max_steps = _check_steps(getattr(config, "prover_max_steps", 1000), "prover_max_steps")
        else:
            max_steps = _check_steps(max_steps)
        if timeout_sec is None:
            timeout_sec = _check_seconds(getattr(config, "prover_timeout_sec", 10.0), "prover_timeout_sec")
        else:
            timeout_sec = _check_seconds(timeout_sec, "timeout_sec")
        memory = _check_megabytes(getattr(config, "prover_memory_mb", 1024), "prover_memory_mb")
        return _result(*_fol_prove(list(premises or ()), target, self.signature, max_steps, timeout_sec, memory, config))
