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

The engine's clause form (see ``orvanta.prover.engine``) is certified by
``definitions``: its records, each a ``Definition``, in the order they were
made. A record with a ``name`` defines that name: an atom
``def<k>(x1, ..., xn)`` of a predicate of the clause form's own (its text
that of no symbol of the input), applied to the distinct free variables of
``formula``, which it stands for. ``polarity`` says which directions the
clause form holds: "+" (the name implies the formula), "-" (the formula
implies the name) or "+-" (both). ``positive`` is then the Skolemized
negation normal form of the formula, ``negative`` that of its negation,
each closed by universals over the name's variables (``x1`` outermost, whose
values its Skolem terms take as arguments): conjunctions, disjunctions,
universal quantifiers, atoms and negated atoms, whose Skolem symbols are
made for that form alone; a "Definition" step (no premises) is a clause of
``~name | positive`` or of ``name | negative`` with the universals dropped
and distributed. A record without a name is an input
formula's: ``formula`` is a premise (or the negation of the goal's
universal closure, its free variables quantified in increasing id order)
with some subformulas replaced by names of both directions, ``positive`` its
Skolemized negation normal form (its free variables the outermost
universals); the formula's "Axiom" (or "NegatedGoal") steps are clauses of
``positive``.

A name's formula holds only names of earlier records. Where a Skolemized
form holds the atom of a name of polarity "+" whose formula is itself in
that form (a side of a disjunction the clause form named so as not to
multiply clauses), the form stands for the formula with that side in place
of the atom. Every Skolem symbol (a constant, or a function of the
universals around its existential) stands for one existential of one
form, in no other record and in no input formula. Reading every name as
its formula and every Skolem symbol as a witness of its existential makes
every direction a record holds true wherever the input holds, so a
refutation of these clauses refutes the input.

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
from orvanta.core.ast import Formula, Iff, Implies
from orvanta.prover.clausifier import Clause

__all__ = ["ProofStep", "ProofDAG", "Definition", "INPUT_RULES", "INFERENCE_RULES", "SIMPLIFICATION_RULES"]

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


@dataclass(frozen=True)
class Definition:
    """A record of the engine's clause form: a name's definition, or (no
    ``name``) an input formula's own record (see the module's text)."""

    name: Optional[Formula]
    formula: Formula
    polarity: str = "+"
    positive: Optional[Formula] = None
    negative: Optional[Formula] = None

    def to_string(self) -> str:
        """In the infix notation of the formula printer: ``(name => formula)``
        for polarity "+", ``(formula => name)`` for "-", ``(name <=>
        formula)`` for "+-"; ``input formula`` for an input formula's
        record."""
        if self.name is None:
            return f"input {to_string(self.formula)}"
        if self.polarity == "+":
            return to_string(Implies(self.name, self.formula))
        if self.polarity == "-":
            return to_string(Implies(self.formula, self.name))
        return to_string(Iff(self.name, self.formula))

    def to_dict(self) -> Dict[str, Optional[str]]:
        """The name (None for an input formula's record) and formula in
        infix notation, and the polarity."""
        return {
            "name": None if self.name is None else to_string(self.name),
            "formula": to_string(self.formula),
            "polarity": self.polarity,
        }


@dataclass
class ProofDAG:
    """A refutation: ``steps`` in order, the last one deriving the empty clause.

    ``stats`` reports the search (given clauses, inferences, kept clauses,
    subsumed clauses, simplified literals, seconds); ``definitions`` the
    records (``Definition``) of the clause form the proof's input steps come
    from.
    """

    steps: Tuple[ProofStep, ...] = ()
    stats: Dict[str, float] = field(default_factory=dict)
    definitions: Tuple["Definition", ...] = ()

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
        """The title, a line per record of the clause form (see
        ``Definition.to_string``), a line per step, all in infix notation."""
        lines = [f"=== First-Order Refutation ({len(self.steps)} steps) ==="]
        lines.extend(d.to_string() for d in self.definitions)
        lines.extend(s.to_string() for s in self.steps)
        return "\n".join(lines)

    def to_dict(self) -> Dict[str, Any]:
        """The steps and statistics; with records, also "definitions": a
        list of ``Definition.to_dict()`` (in infix notation)."""
        out = {
            "num_steps": len(self.steps),
            "steps": [s.to_dict() for s in self.steps],
            "stats": dict(self.stats),
        }
        if self.definitions:
            out["definitions"] = [d.to_dict() for d in self.definitions]
        return out

    def __str__(self) -> str:
        return self.to_string()
