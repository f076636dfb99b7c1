"""orvanta: automated theorem provers for classical first-order logic and
intuitionistic propositional logic, with a C++ core."""

__version__ = "0.1.0"
