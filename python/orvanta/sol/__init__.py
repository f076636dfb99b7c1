"""Second-order extensions of the formula syntax."""
