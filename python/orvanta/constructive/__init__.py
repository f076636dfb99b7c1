"""Provers for intuitionistic propositional logic."""
