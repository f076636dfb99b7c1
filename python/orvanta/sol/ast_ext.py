"""Second-order quantifiers and the predicate and function variables they bind.

``ForallPred``/``ExistsPred`` bind a ``PredicateVariable``; ``ForallFunc``/
``ExistsFunc`` bind a ``FunctionVariable``. The quantifiers are formula nodes
built with the keywords ``variable`` and ``body``. A predicate or function
variable may also stand as the symbol of an application.
"""

from orvanta._core import (
    ForallPred,
    ExistsPred,
    ForallFunc,
    ExistsFunc,
    PredicateVariable,
    FunctionVariable,
)

__all__ = [
    "ForallPred",
    "ExistsPred",
    "ForallFunc",
    "ExistsFunc",
    "PredicateVariable",
    "FunctionVariable",
]
