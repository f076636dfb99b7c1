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

An "Axiom" step (no premises) is a premise clause or one of the axioms of the
logic that the engine may cite, each over the variables of one sort:

- ``x = x`` (reflexivity, one per sort an equation uses);
- ``~(x = y) | ~(y = z) | x = z`` (transitivity), also with the first
  equation written ``y = x``, the last one ``z = x``, or both (equality
  factoring is recorded as a resolution with one of these and a factoring);
- ``~FALSUM`` and ``VERUM`` (the atoms of ``orvanta.constructive.common`` that
  mean false and true).

A checker that accepts these and re-derives every other step by its rule
accepts every proof the engine returns.
"""

from dataclasses import dataclass, field

__all__ = ["ProofStep", "ProofDAG", "INPUT_RULES", "INFERENCE_RULES"]

INPUT_RULES = ("Axiom", "NegatedGoal")
INFERENCE_RULES = ("BinaryResolution", "Factoring", "Paramodulation")


@dataclass(frozen=True)
class ProofStep:
    """One step of a proof: ``clause`` derived by ``rule`` from ``premises``."""

    step_id: int
    clause: object
    rule: str
    premises: tuple = ()

    def to_string(self):
        text = f"[{self.step_id}] {self.clause.to_string()}  ({self.rule}"
        if self.premises:
            text += " " + ", ".join(str(p) for p in self.premises)
        return text + ")"

    def to_dict(self):
        return {
            "id": self.step_id,
            "clause": self.clause.to_string(),
            "rule": self.rule,
            "premises": list(self.premises),
        }

    def __str__(self):
        return self.to_string()


@dataclass
class ProofDAG:
    """A refutation: ``steps`` in order, the last one deriving the empty clause.

    ``stats`` reports the search (given clauses, inferences, kept clauses,
    subsumed clauses, simplified literals, seconds).
    """

    steps: tuple = ()
    stats: dict = field(default_factory=dict)

    def __len__(self):
        return len(self.steps)

    @property
    def conclusion(self):
        """The clause of the last step (the empty clause of a refutation)."""
        return self.steps[-1].clause if self.steps else None

    def step(self, step_id):
        """The step numbered ``step_id``."""
        return self.steps[step_id]

    def to_string(self):
        lines = [f"=== First-Order Refutation ({len(self.steps)} steps) ==="]
        lines.extend(s.to_string() for s in self.steps)
        return "\n".join(lines)

    def to_dict(self):
        return {
            "num_steps": len(self.steps),
            "steps": [s.to_dict() for s in self.steps],
            "stats": dict(self.stats),
        }

    def __str__(self):
        return self.to_string()
