"""An independent checker of first-order refutations, and a finite model
search, both in plain Python for the engine's tests.

Terms and atoms are read into tuples: ("v", id, sort) for a variable,
("c", name, sort) for a constant, ("f", name, sort, args) for an application,
("p", name, args) for a predicate atom and ("=", (left, right)) for an
equation. A literal is (positive, atom); a clause a frozenset of literals.
"""

from itertools import permutations, product

from orvanta.core.ast import Constant, Equality, FunctionApp, PredicateApp, Variable


# ---- reading ----------------------------------------------------------------------------------


def read_term(t):
    if isinstance(t, Variable):
        return ("v", t.id, t.sort)
    if isinstance(t, Constant):
        return ("c", t.name, t.sort)
    if isinstance(t, FunctionApp):
        return ("f", t.func, t.sort, tuple(read_term(a) for a in t.args))
    raise AssertionError(f"unexpected term {t!r}")


def read_atom(a):
    if isinstance(a, PredicateApp):
        return ("p", a.pred, tuple(read_term(t) for t in a.args))
    if isinstance(a, Equality):
        return ("=", (read_term(a.left), read_term(a.right)))
    raise AssertionError(f"unexpected atom {a!r}")


def read_clause(clause):
    return frozenset((lit.positive, read_atom(lit.atom)) for lit in clause.literals)


def args_of(t):
    if t[0] == "f":
        return t[3]
    if t[0] == "p":
        return t[2]
    if t[0] == "=":
        return t[1]
    return ()


def with_args(t, args):
    if t[0] == "f":
        return ("f", t[1], t[2], tuple(args))
    if t[0] == "p":
        return ("p", t[1], tuple(args))
    if t[0] == "=":
        return ("=", tuple(args))
    return t


def sort_of(t):
    return t[2]


# ---- substitutions ----------------------------------------------------------------------------


def walk(t, s):
    while t[0] == "v" and t in s:
        t = s[t]
    return t


def apply(t, s):
    t = walk(t, s)
    if t[0] == "v" or not args_of(t):
        return t
    return with_args(t, [apply(a, s) for a in args_of(t)])


def occurs(v, t, s):
    t = walk(t, s)
    if t == v:
        return True
    return any(occurs(v, a, s) for a in args_of(t))


def unify(a, b, s=None):
    """A most general unifier extending `s` (triangular form), or None."""
    s = dict(s or {})
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        x, y = walk(x, s), walk(y, s)
        if x == y:
            continue
        if x[0] != "v" and y[0] == "v":
            x, y = y, x
        if x[0] == "v":
            if sort_of(x) != sort_of(y) or occurs(x, y, s):
                return None
            s[x] = y
            continue
        if x[0] != y[0] or len(args_of(x)) != len(args_of(y)):
            return None
        if x[0] in "cfp" and x[1] != y[1]:
            return None
        if x[0] in "cf" and x[2] != y[2]:
            return None
        stack.extend(zip(args_of(x), args_of(y)))
    return s


def variables(t, out):
    if t[0] == "v":
        out.add(t)
    for a in args_of(t):
        variables(a, out)
    return out


def clause_vars(clause):
    out = set()
    for _, atom in clause:
        variables(atom, out)
    return out


def rename_apart(clause, avoid):
    """The clause with its variables moved above every id in `avoid`."""
    own = clause_vars(clause)
    top = max((v[1] for v in avoid | own), default=-1) + 1
    ren = {v: ("v", v[1] + top, v[2]) for v in own}
    return frozenset((pos, apply(atom, ren)) for pos, atom in clause)


def subst_clause(clause, s):
    return frozenset((pos, apply(atom, s)) for pos, atom in clause)


# ---- variants ---------------------------------------------------------------------------------


def match_var(p, t, m, inv):
    """Extends the injective variable renaming m (p side -> t side)."""
    if p[0] == "v":
        if t[0] != "v" or p[2] != t[2]:
            return False
        if p in m:
            return m[p] == t
        if t in inv:
            return False
        m[p] = t
        inv[t] = p
        return True
    if p[0] != t[0] or len(args_of(p)) != len(args_of(t)):
        return False
    if p[0] in "cfp" and p[1] != t[1]:
        return False
    if p[0] in "cf" and p[2] != t[2]:
        return False
    return all(match_var(x, y, m, inv) for x, y in zip(args_of(p), args_of(t)))


def is_variant(c1, c2):
    """True when the clauses are equal up to a renaming of variables."""
    if len(c1) != len(c2):
        return False
    l1, l2 = list(c1), list(c2)

    def search(i, m, inv, used):
        if i == len(l1):
            return True
        pos, atom = l1[i]
        for j, (pos2, atom2) in enumerate(l2):
            if j in used or pos != pos2:
                continue
            m2, inv2 = dict(m), dict(inv)
            if match_var(atom, atom2, m2, inv2) and search(i + 1, m2, inv2, used | {j}):
                return True
        return False

    return search(0, {}, {}, frozenset())


# ---- the rules --------------------------------------------------------------------------------


def resolvents(c1, c2):
    c2 = rename_apart(c2, clause_vars(c1))
    for l1 in c1:
        for l2 in c2:
            if l1[0] == l2[0]:
                continue
            s = unify(l1[1], l2[1])
            if s is not None:
                yield subst_clause((c1 - {l1}) | (c2 - {l2}), s)


def factors(c):
    lits = list(c)
    for i, l1 in enumerate(lits):
        for l2 in lits[i + 1:]:
            if l1[0] == l2[0]:
                s = unify(l1[1], l2[1])
                if s is not None:
                    yield subst_clause(c, s)


def positions(t, path=()):
    """Non-variable subterm positions of an atom's arguments."""
    if path and t[0] != "v":
        yield path, t
    for i, a in enumerate(args_of(t)):
        yield from positions(a, path + (i,))


def replace(t, path, by):
    if not path:
        return by
    args = list(args_of(t))
    args[path[0]] = replace(args[path[0]], path[1:], by)
    return with_args(t, args)


def paramodulants(eq_clause, into_clause):
    into_clause = rename_apart(into_clause, clause_vars(eq_clause))
    for l_eq in eq_clause:
        if not l_eq[0] or l_eq[1][0] != "=":
            continue
        left, right = l_eq[1][1]
        for lhs, rhs in ((left, right), (right, left)):
            for l_t in into_clause:
                for path, sub in positions(l_t[1]):
                    s = unify(sub, lhs)
                    if s is None:
                        continue
                    new = (l_t[0], replace(l_t[1], path, rhs))
                    yield subst_clause((eq_clause - {l_eq}) | (into_clause - {l_t}) | {new}, s)


def theory_axioms():
    """Clauses the engine may cite as axioms of the logic itself, as test
    functions of a read clause."""
    from orvanta.constructive.common import FALSUM, VERUM

    bot, top = read_atom(FALSUM), read_atom(VERUM)

    def reflexivity(c):
        if len(c) != 1:
            return False
        ((pos, atom),) = c
        return pos and atom[0] == "=" and atom[1][0] == atom[1][1] and atom[1][0][0] == "v"

    def transitivity(c):
        # ~(x = y) | ~(y = z) | x = z, each of the outer equations written
        # either way round.
        if len(c) != 3:
            return False
        vs = sorted(clause_vars(c), key=lambda v: v[1])
        if len(vs) != 3 or len({v[2] for v in vs}) != 1:
            return False
        for xv, yv, zv in permutations(vs):
            for first in ((xv, yv), (yv, xv)):
                for last in ((xv, zv), (zv, xv)):
                    shape = frozenset({(False, ("=", first)), (False, ("=", (yv, zv))), (True, ("=", last))})
                    if c == shape:
                        return True
        return False

    return [
        reflexivity,
        transitivity,
        lambda c: c == frozenset({(False, bot)}),
        lambda c: c == frozenset({(True, top)}),
    ]


def check_proof(dag, axioms, negated_goal=()):
    """Checks every step of `dag` (a ProofDAG) against the inputs (Clause
    values); returns the number of steps checked. Raises AssertionError with
    the step at fault."""
    inputs = [read_clause(c) for c in axioms]
    goals = [read_clause(c) for c in negated_goal]
    theory = theory_axioms()
    seen = {}
    steps = list(dag.steps)
    assert steps, "an empty proof"
    for index, step in enumerate(steps):
        assert step.step_id == index, f"step numbers out of order at {step}"
        clause = read_clause(step.clause)
        assert all(p in seen for p in step.premises), f"premise not before {step}"
        prem = [seen[p] for p in step.premises]
        if step.rule == "Axiom":
            ok = not prem and (any(is_variant(clause, c) for c in inputs) or any(t(clause) for t in theory))
        elif step.rule == "NegatedGoal":
            ok = not prem and any(is_variant(clause, c) for c in goals)
        elif step.rule == "BinaryResolution":
            ok = len(prem) == 2 and any(is_variant(clause, r) for r in resolvents(prem[0], prem[1]))
        elif step.rule == "Factoring":
            ok = len(prem) == 1 and any(is_variant(clause, r) for r in factors(prem[0]))
        elif step.rule == "Paramodulation":
            ok = len(prem) == 2 and any(is_variant(clause, r) for r in paramodulants(prem[0], prem[1]))
        else:
            ok = False
        assert ok, f"step does not follow by its rule: {step}"
        seen[step.step_id] = clause
    assert not seen[steps[-1].step_id], "the last step is not the empty clause"
    return len(steps)


# ---- finite models ----------------------------------------------------------------------------


def signature_of(clauses):
    """Predicate and function symbols (with arities) and constants."""
    preds, funcs, consts = set(), set(), set()

    def term(t):
        if t[0] == "c":
            consts.add(t[1])
        elif t[0] == "f":
            funcs.add((t[1], len(t[3])))
            for a in t[3]:
                term(a)

    for c in clauses:
        for _, atom in c:
            if atom[0] == "p":
                preds.add((atom[1], len(atom[2])))
                for a in atom[2]:
                    term(a)
            else:
                term(atom[1][0])
                term(atom[1][1])
    return sorted(preds), sorted(funcs), sorted(consts)


def has_model(clauses, max_size=2):
    """Searches every interpretation with at most `max_size` elements for a
    model of the read clauses (variables universally quantified). Returns
    True when one is found. FALSUM is false and VERUM true in every
    interpretation."""
    from orvanta.constructive.common import FALSUM, VERUM

    bot, top = read_atom(FALSUM), read_atom(VERUM)
    preds, funcs, consts = signature_of(clauses)
    preds = [p for p in preds if ("p", p[0], ()) not in (bot, top) or p[1] != 0]
    for n in range(1, max_size + 1):
        dom = range(n)
        tables = []
        for _, k in preds + funcs:
            tables.append(list(product(dom, repeat=k)))
        pred_choices = [list(product((False, True), repeat=len(tables[i]))) for i in range(len(preds))]
        func_choices = [list(product(dom, repeat=len(tables[len(preds) + i]))) for i in range(len(funcs))]
        for cvals in product(dom, repeat=len(consts)):
            cmap = dict(zip(consts, cvals))
            for fvals in product(*func_choices):
                fmap = {}
                for (name, k), tbl, vals in zip(funcs, tables[len(preds):], fvals):
                    fmap[(name, k)] = dict(zip(tbl, vals))
                for pvals in product(*pred_choices):
                    pmap = {}
                    for (name, k), tbl, vals in zip(preds, tables, pvals):
                        pmap[(name, k)] = dict(zip(tbl, vals))
                    if _satisfies(clauses, n, cmap, fmap, pmap, bot, top):
                        return True
    return False


def _satisfies(clauses, n, cmap, fmap, pmap, bot, top):
    def ev(t, env):
        if t[0] == "v":
            return env[t]
        if t[0] == "c":
            return cmap[t[1]]
        return fmap[(t[1], len(t[3]))][tuple(ev(a, env) for a in t[3])]

    def holds(atom, env):
        if atom == bot:
            return False
        if atom == top:
            return True
        if atom[0] == "=":
            return ev(atom[1][0], env) == ev(atom[1][1], env)
        return pmap[(atom[1], len(atom[2]))][tuple(ev(a, env) for a in atom[2])]

    for c in clauses:
        vs = sorted(clause_vars(c), key=lambda v: v[1])
        for vals in product(range(n), repeat=len(vs)):
            env = dict(zip(vs, vals))
            if not any(holds(atom, env) == pos for pos, atom in c):
                return False
    return True
