"""Kripke semantics for intuitionistic propositional logic.

A ``World`` is an immutable ``(id, name)`` pair that prints as its name. A
``KripkeModel`` M = (W, <=, V) keeps its worlds in the list ``worlds``, the
accessibility preorder in ``relations`` (a dictionary from each world to the
set of worlds it reaches) and the valuation in ``valuations`` (a dictionary
from each world to the set of formulas true there). These are ordinary
containers that callers may read and change; ``add_world``, ``add_relation``
and ``add_valuation`` keep the relation reflexive and transitive and the
valuation monotone (u <= v implies V(u) is a subset of V(v)).

``evaluate(formula, world)`` decides whether the world forces the formula:
falsum nowhere, verum everywhere, an atom where the valuation holds it, a
conjunction or disjunction by its parts at the same world, and a negation,
implication or equivalence by what holds at every accessible world.
"""

from dataclasses import dataclass
from typing import List, Optional, Dict, Any, Set

from orvanta.core.ast import Formula, PredicateApp, Not, And, Or, Implies, Iff
from orvanta.core.parser import to_string
from orvanta.constructive.common import FALSUM, VERUM, _is_falsum, _is_verum, _is_atomic
from orvanta._core import World, _kripke

__all__ = ["World", "KripkeModel"]


class KripkeModel:
    """A finite Kripke model M = (W, <=, V).

    The constructor copies the given list and dictionaries one level deep
    (new list, new dictionaries, new sets holding the same worlds and
    formulas) and does nothing else. Two models are equal only when they are
    the same object.

    Every operation reads the three attributes afresh. ``add_relation`` goes
    through ``add_world``, ``_compute_transitive_closure`` and
    ``_enforce_monotonicity``; ``add_valuation`` through ``add_world`` and
    ``accessible_worlds``; ``evaluate`` through ``accessible_worlds`` and,
    for every subformula, ``evaluate``. A subclass that replaces one of these
    methods has its own called at that point.
    """

    worlds: List[World]
    relations: Dict[World, Set[World]]
    valuations: Dict[World, Set[Formula]]

    def __init__(
        self,
        worlds: Optional[List[World]] = None,
        relations: Optional[Dict[World, Set[World]]] = None,
        valuations: Optional[Dict[World, Set[Formula]]] = None,
    ) -> None:
        _kripke.init(self, worlds, relations, valuations)

    def add_world(self, world: World) -> None:
        """Lists the world, makes it reach itself and gives it a valuation entry."""
        _kripke.add_world(self, world)

    def add_relation(self, source: World, target: World) -> None:
        """Adds source <= target, then closes the relation and the valuation."""
        _kripke.add_relation(self, source, target)

    def add_valuation(self, world: World, formula: Formula) -> None:
        """Makes the formula true at the world and at every world it reaches."""
        _kripke.add_valuation(self, world, formula)

    def is_accessible(self, source: World, target: World) -> bool:
        """Whether target is in R(source); a world without an entry reaches nothing."""
        return _kripke.is_accessible(self, source, target)

    def accessible_worlds(self, world: World) -> Set[World]:
        """A new set: a copy of R(world), or {world} when it has no entry."""
        return _kripke.accessible_worlds(self, world)

    def _compute_transitive_closure(self) -> None:
        _kripke.compute_transitive_closure(self)

    def _enforce_monotonicity(self) -> None:
        _kripke.enforce_monotonicity(self)

    def evaluate(self, formula: Formula, world: World) -> bool:
        """Whether ``world`` forces ``formula`` in this model."""
        return _kripke.evaluate(self, formula, world)

    def to_dict(self) -> Dict[str, Any]:
        """``{"worlds": [...], "relations": {...}, "valuations": {...}}`` with names
        in list order and every set sorted."""
        return _kripke.to_dict(self)

    def to_string(self) -> str:
        """The worlds, the relation and the valuation, one line per world."""
        return _kripke.to_string(self)

    def __str__(self) -> str:
        return self.to_string()


_kripke.register(KripkeModel)
