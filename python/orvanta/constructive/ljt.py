"""Dyckhoff's contraction-free sequent calculus LJT for intuitionistic
propositional logic.

``prove_ljt(formula, premises=None)`` (or ``LJTProver().prove``) normalises
the target and the premises, searches backwards, depth first, for a
derivation of the sequent premises ==> target, and returns it as an
``LJTProofTree`` (``depth``, ``size``, ``is_valid()``, ``to_ascii()``,
``to_latex()``, ``to_dict()``), or None when there is none. The search
always terminates.

Rules, in the order they are tried: R_Top, L_Bot, Ax (closing), R_Imp,
R_And, L_And, L_Or, L_Imp_Atom, L_Imp_And, L_Imp_Or (invertible, applied to
the first place they fit), R_Or1, R_Or2, L_Imp_Imp (tried in turn, with
backtracking).

A subclass of ``LJTProver`` may override ``prove`` or ``_search``; an
overriding ``_search`` is called for the root sequent and, by the inherited
``_search``, for every premise.

Errors. A derivation can be far larger than the work of deciding its
sequent (tens of millions of nodes). The search counts the derivation while
it builds it, and one that outgrows the memory budget (half the physical
memory, or of the address-space limit when that is lower) raises
MemoryError, everything built released::

    LJT derivation: stopped after building <nodes> nodes (about <bytes> bytes), more than the memory budget of <budget> bytes

``is_provable`` decides without building the derivation, so it is never
refused (unless ``prove`` or ``_search`` is replaced: then it calls
``prove``).
"""

from dataclasses import dataclass, field
from typing import List, Tuple, Optional, Dict, Any

from orvanta.core.ast import Formula, And, Or, Implies
from orvanta.core.parser import to_string
from orvanta.constructive.common import (
    FALSUM,
    VERUM,
    _is_falsum,
    _is_verum,
    _is_atomic,
    normalize_formula,
    _formula_weight,
)
from orvanta._core import Sequent, LJTProofNode, LJTProofTree, LJTProver, prove_ljt


__all__ = [
    "FALSUM",
    "VERUM",
    "_is_falsum",
    "_is_verum",
    "_is_atomic",
    "normalize_formula",
    "_formula_weight",
    "Sequent",
    "LJTProofNode",
    "LJTProofTree",
    "LJTProver",
    "prove_ljt",
]
