"""A slow, literal rendition of the prefixed refutation search in plain Python,
used by the tests as an oracle for the native search.

It calls the prefix module's own `unify_prefixes` and `is_admissible`, copies
the open-clause list at every level and recurses; clauses yield their
literals in the order of their texts (then the kinds of their prefix
symbols), as the native search takes them.
"""

from orvanta.constructive.common import _is_falsum
from orvanta.constructive.prefix import PrefixSubstitution, PrefixVariable, is_admissible, unify_prefixes


def literal_order(clause):
    return sorted(
        clause.literals,
        key=lambda lit: (str(lit), [isinstance(s, PrefixVariable) for s in lit.prefix.symbols]),
    )


def pairs(clause):
    lits = literal_order(clause)
    out = []
    for i, a in enumerate(lits):
        for b in lits[i + 1 :]:
            if a.atom == b.atom and a.polarity != b.polarity:
                out.append((a, b) if a.polarity == 1 else (b, a))
    return out


def closed(clause, subst):
    inst = clause.substitute(subst)
    lits = list(inst.literals)
    if any(_is_falsum(l.atom) and l.polarity == 1 for l in lits):
        return True
    return any(
        a.atom == b.atom and a.polarity != b.polarity and a.prefix == b.prefix for a in lits for b in lits
    )


def search(clauses, tree):
    """(steps, final id, substitution) as plain values, or None. A step is
    (id, rule, premise ids, parent literals or None, substitution mapping)."""
    initial = [(f"init_{i + 1}", "initial", (), None, {}) for i in range(len(clauses))]

    def backtrack(remaining, subst, steps, counter):
        unclosed = [(c, cid) for c, cid in remaining if not closed(c, subst)]
        if not unclosed:
            if not is_admissible(tree, subst):
                return None
            final = f"s{counter + 1}"
            prem = tuple(s[0] for s in steps[-2:])
            return steps + [(final, "empty_clause", prem, None, dict(subst.mapping))], final, subst
        unclosed.sort(key=lambda e: len(pairs(e[0])))
        (target, tid), rest = unclosed[0], unclosed[1:]
        for pos, neg in pairs(target):
            for unif in unify_prefixes(pos.prefix, neg.prefix, subst):
                if not is_admissible(tree, unif):
                    continue
                counter += 1
                step = (f"s{counter}", "resolution", (tid,), (pos, neg), dict(unif.mapping))
                found = backtrack(rest, unif, steps + [step], counter)
                if found:
                    return found
        return None

    remaining = [(c, f"init_{i + 1}") for i, c in enumerate(clauses)]
    return backtrack(remaining, PrefixSubstitution(), initial, len(clauses))
