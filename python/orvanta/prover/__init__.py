"""Clause normal form and first-order inference rules."""
