"""Second-order axioms instantiated for a goal: the induction instance over
the natural numbers."""

from orvanta._core import instantiate_induction

__all__ = ["instantiate_induction"]
