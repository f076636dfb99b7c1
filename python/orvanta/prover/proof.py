"""Proof records of the first-order engine.

A ``ProofDAG`` holds the steps that lead from the input clauses to the empty
clause, premises before conclusions. Every step is a ``ProofStep``: its number,
its clause (a ``Clause`` of ``orvanta.prover.clausifier``), the rule that made
it and the numbers of its premises. Rules are "Axiom", "NegatedGoal" (a clause
of the negated goal), "BinaryResolution" and "Paramodulation" (two premises, in
that order: for paramodulation the clause of the equation first) and
"Factoring" (one premise). Each derived clause is, up to the names of its
variables, what the rule of that name gives for its premises with variables
renamed apart and a most general unifier applied.

Two rules record a simplification of one clause, its first premise, by the
clauses after it, as one step however many clauses it cites (so a proof
stays as long as the work that found it):

- "UnitSimplification": the clause without literals each of which is the
  complement of an instance of one of the cited unit clauses (one premise
  per literal dropped); the literals kept are the clause's own, variables
  and all.
- "Demodulation": the clause rewritten once by each cited unit equation
  ``l = r`` in turn (one premise per rewrite, in order; an equation may
  come back), each rewrite replacing an instance of one side (the variables
  of the other side all bound by matching it) at a non-variable position
  of an atom by the same instance of the other side.

An "Axiom" step (no premises) is a premise clause or one of the axioms of the
logic that the engine may cite, each over the variables of one sort:

- ``x = x`` (reflexivity, one per sort an equation uses);
- ``~(x = y) | ~(y = z) | x = z`` (transitivity), also with the first
  equation written ``y = x``, the last one ``z = x``, or both (equality
  factoring is recorded as a resolution with one of these and a factoring);
- ``~FALSUM`` and ``VERUM`` (the atoms of ``orvanta.constructive.common`` that
  mean false and true).

The engine's clause form may name subformulas (see
``orvanta.prover.engine``). ``definitions`` then holds, in the order they
were made, the definitions of the names the proof uses: pairs of a name
atom ``def<k>(x1, ..., xn)`` (a predicate of none of the input formulas,
applied to distinct variables) and its definiens, a formula in negation
normal form without existential quantifiers (conjunctions, disjunctions,
universal quantifiers, atoms and negated atoms) whose free variables are
among those variables and which may hold the names of earlier definitions
(positively). A "Definition" step (no premises) is a clause of
``~def<k>(x1, ..., xn) | definiens`` with the universals dropped and
distributed. An "Axiom" or "NegatedGoal" step may hold names, always as
positive literals: replacing each by its definiens (with the name's
arguments for its variables, the variables the definiens binds renamed
apart) and distributing gives clauses of the premise's (or negated goal's)
``to_cnf`` (tautologies aside). Reading every name as its definiens makes the
definition clauses valid and the input clauses consequences of the input,
so the refutation refutes the input.

A checker that accepts these and re-derives every other step by its rule
accepts every proof the engine returns.

The texts (``to_string``, ``to_dict``) show clauses and definitions in the
infix notation of the formula printer (``orvanta.core.parser.to_string``):
a clause as its literals joined by " | " (a negative one as the printer
shows the negation of its atom), "□" for the empty clause.
"""

from dataclasses import dataclass, field
from typing import Any, Dict, Optional, Tuple

from orvanta._core import _fol_clause_text, to_string
from orvanta.core.ast import Formula
from orvanta.prover.clausifier import Clause

__all__ = ["ProofStep", "ProofDAG", "INPUT_RULES", "INFERENCE_RULES", "SIMPLIFICATION_RULES"]

INPUT_RULES = ("Axiom", "NegatedGoal", "Definition")
INFERENCE_RULES = ("BinaryResolution", "Factoring", "Paramodulation")
SIMPLIFICATION_RULES = ("UnitSimplification", "Demodulation")


@dataclass(frozen=True)
class ProofStep:
    """One step of a proof: ``clause`` derived by ``rule`` from ``premises``."""

    step_id: int
    clause: Clause
    rule: str
    premises: Tuple[int, ...] = ()

    def to_string(self) -> str:
        """``[id] clause  (rule premises)``, the clause in infix notation."""
        text = f"[{self.step_id}] {_fol_clause_text(self.clause)}  ({self.rule}"
        if self.premises:
            text += " " + ", ".join(str(p) for p in self.premises)
        return text + ")"

    def to_dict(self) -> Dict[str, Any]:
        """The step's number, clause (infix), rule and premises."""
        return {
            "id": self.step_id,
            "clause": _fol_clause_text(self.clause),
            "rule": self.rule,
            "premises": list(self.premises),
        }

    def __str__(self) -> str:
        return self.to_string()


@dataclass
class ProofDAG:
    """A refutation: ``steps`` in order, the last one deriving the empty clause.

    ``stats`` reports the search (given clauses, inferences, kept clauses,
    subsumed clauses, simplified literals, seconds); ``definitions`` the
    (name atom, definiens) pairs of the names the proof uses.
    """

    steps: Tuple[ProofStep, ...] = ()
    stats: Dict[str, float] = field(default_factory=dict)
    definitions: Tuple[Tuple[Formula, Formula], ...] = ()

    def __len__(self) -> int:
        return len(self.steps)

    @property
    def conclusion(self) -> Optional[Clause]:
        """The clause of the last step (the empty clause of a refutation)."""
        return self.steps[-1].clause if self.steps else None

    def step(self, step_id: int) -> ProofStep:
        """The step numbered ``step_id``."""
        return self.steps[step_id]

    def to_string(self) -> str:
        """The title, a line per definition (``name := definiens``), a line
        per step, all in infix notation."""
        lines = [f"=== First-Order Refutation ({len(self.steps)} steps) ==="]
        lines.extend(f"{to_string(atom)} := {to_string(definiens)}" for atom, definiens in self.definitions)
        lines.extend(s.to_string() for s in self.steps)
        return "\n".join(lines)

    def to_dict(self) -> Dict[str, Any]:
        """The steps and statistics; with definitions, also "definitions":
        a list of {"name": ..., "definiens": ...} in infix notation."""
        out = {
            "num_steps": len(self.steps),
            "steps": [s.to_dict() for s in self.steps],
            "stats": dict(self.stats),
        }
        if self.definitions:
            out["definitions"] = [
                {"name": to_string(atom), "definiens": to_string(definiens)} for atom, definiens in self.definitions
            ]
        return out

    def __str__(self) -> str:
        return self.to_string()
