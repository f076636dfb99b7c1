"""Terms and formulas, their walks, substitution and unification."""
