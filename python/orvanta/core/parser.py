"""Formula printer: the text of a term or formula.

``to_string(formula, notation="infix")`` renders in the notation "infix"
(plain text, every connective parenthesised) or "latex" (math-mode content
for callers to place inside math mode); any other notation raises
``ValueError``.
"""

from orvanta._core import to_string

__all__ = ["to_string"]
