"""An independent checker of first-order refutations, and a finite model
search, both in plain Python for the engine's tests.

Terms and atoms are read into tuples: ("v", id, sort) for a variable,
("c", name, sort) for a constant, ("f", name, sort, args) for an application,
("p", name, args) for a predicate atom and ("=", (left, right)) for an
equation. A literal is (positive, atom); a clause a frozenset of literals.
Formulas in negation normal form without existential quantifiers (the
Skolemized forms of the engine's records) are read into ("lit", positive,
atom), ("and", a, b), ("or", a, b) and ("all", variable, body); formulas of
any connectives by `read_formula`.
"""

from itertools import permutations, product

from orvanta.core.ast import And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or, PredicateApp, Variable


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


def read_nnf(formula):
    """A formula in negation normal form without existential quantifiers,
    read iteratively."""
    out, stack = [], [(formula, False)]
    while stack:
        f, built = stack.pop()
        if built and isinstance(f, Forall):
            out.append(("all", read_term(f.variable), out.pop()))
        elif built:
            right, left = out.pop(), out.pop()
            out.append(("and" if isinstance(f, And) else "or", left, right))
        elif isinstance(f, Forall):
            stack += [(f, True), (f.body, False)]
        elif isinstance(f, (And, Or)):
            stack += [(f, True), (f.right, False), (f.left, False)]
        elif isinstance(f, Not):
            out.append(("lit", False, read_atom(f.operand)))
        else:
            out.append(("lit", True, read_atom(f)))
    return out[0]


def opened(tree, atom):
    """The form a name's record keeps for a direction, closed by universals
    over the name's variables (the first outermost), without them."""
    for v in atom[2]:
        assert tree[0] == "all" and tree[1] == v, f"a form of {atom[1]!r} not closed by the name's variables"
        tree = tree[2]
    return tree


def nnf_leaves(tree):
    """The literal nodes and the variables the quantifiers bind."""
    stack, out, bound = [tree], [], set()
    while stack:
        t = stack.pop()
        if t[0] == "lit":
            out.append(t)
        elif t[0] == "all":
            bound.add(t[1])
            stack.append(t[2])
        else:
            stack += [t[1], t[2]]
    return out, bound


def nnf_map(tree, leaf):
    """The tree without its quantifiers, every literal node replaced by
    leaf(positive, atom)."""
    if tree[0] == "lit":
        return leaf(tree[1], tree[2])
    if tree[0] == "all":
        return nnf_map(tree[2], leaf)
    return (tree[0], nnf_map(tree[1], leaf), nnf_map(tree[2], leaf))


def nnf_clauses(tree):
    """The clauses of distributing the tree, universals dropped (frozensets
    of literals)."""
    if tree[0] == "lit":
        return [frozenset({(tree[1], tree[2])})]
    if tree[0] == "all":
        return nnf_clauses(tree[2])
    left, right = nnf_clauses(tree[1]), nnf_clauses(tree[2])
    if tree[0] == "and":
        return left + right
    return [a | b for a in left for b in right]


def is_tautology(clause):
    return any((not pos, atom) in clause for pos, atom in clause)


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


def rename(t, s):
    """`t` with its variables replaced through `s` at once (no chains)."""
    if t[0] == "v":
        return s.get(t, t)
    if not args_of(t):
        return t
    return with_args(t, [rename(a, s) for a in args_of(t)])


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


def skeleton(t):
    """The term with every variable replaced by its sort: equal for variants."""
    if t[0] == "v":
        return ("v", t[2])
    if not args_of(t):
        return t
    return with_args(t, [skeleton(a) for a in args_of(t)])


class VariantIndex:
    """Clauses looked up up to a renaming of their variables."""

    def __init__(self, clauses=()):
        self.table = {}
        for c in clauses:
            self.add(c)

    @staticmethod
    def key(clause):
        return frozenset((pos, skeleton(atom)) for pos, atom in clause)

    def add(self, clause):
        self.table.setdefault(self.key(clause), []).append(clause)

    def __contains__(self, clause):
        return any(is_variant(clause, c) for c in self.table.get(self.key(clause), ()))


# ---- the engine's clause form ------------------------------------------------------------------


def read_formula(f):
    """Any formula of the input's connectives, read into ("atom", atom),
    ("not", f), ("and" | "or" | "imp" | "iff", l, r) and ("all" | "ex",
    variable, body)."""
    if isinstance(f, Not):
        return ("not", read_formula(f.operand))
    for cls, tag in ((And, "and"), (Or, "or"), (Implies, "imp"), (Iff, "iff")):
        if isinstance(f, cls):
            return (tag, read_formula(f.left), read_formula(f.right))
    for cls, tag in ((Forall, "all"), (Exists, "ex")):
        if isinstance(f, cls):
            return (tag, read_term(f.variable), read_formula(f.body))
    return ("atom", read_atom(f))


def symbols_of(formulas):
    """The names of the constants, functions and predicates of formulas."""
    out = set()

    def term(t):
        if t[0] in "cf":
            out.add(t[1])
        for a in args_of(t):
            term(a)

    def walk(f):
        if f[0] == "atom":
            term(f[1])
            if f[1][0] == "p":
                out.add(f[1][1])
        else:
            for part in f[1:]:
                if isinstance(part, tuple) and part and part[0] in ("atom", "not", "and", "or", "imp", "iff", "all", "ex"):
                    walk(part)

    for f in formulas:
        walk(read_formula(f))
    return out


def free_vars_by_id(f):
    """The free variables of a read formula in increasing id order."""
    out = []

    def walk(f, bound):
        if f[0] == "atom":
            for v in sorted(variables(f[1], set()), key=lambda v: v[1]):
                if v not in bound and v not in out:
                    out.append(v)
        elif f[0] in ("all", "ex"):
            walk(f[2], bound | {f[1]})
        else:
            for part in f[1:]:
                walk(part, bound)

    walk(f, frozenset())
    return sorted(out, key=lambda v: v[1])


def negated_closure(goal):
    """~(forall x1 ... forall xn. goal), the free variables by increasing id."""
    from orvanta.core.ast import free_variables

    closed = goal
    for v in sorted(free_variables(goal), key=lambda v: v.id, reverse=True):
        closed = Forall(variable=v, body=closed)
    return Not(operand=closed)


FRESH = iter(range(10**9, 10**12))


def nnf_instance(tree, s):
    """The tree with its free variables replaced through `s` and the
    variables its quantifiers bind renamed apart."""
    if tree[0] == "lit":
        return ("lit", tree[1], rename(tree[2], s))
    if tree[0] == "all":
        v = ("v", next(FRESH), tree[1][2])
        return ("all", v, nnf_instance(tree[2], {**s, tree[1]: v}))
    return (tree[0], nnf_instance(tree[1], s), nnf_instance(tree[2], s))


class Records:
    """The records of a proof (``ProofDAG.definitions``), checked as they are
    read against the input formulas: each name a predicate of no input
    formula, defined once over the distinct free variables of its formula,
    which holds only names defined before it; every direction a record
    holds a Skolemization of its formula (or of the negation) closed by
    universals over the name's variables, each Skolem symbol fresh and made
    for one existential of one form; and every input
    record's formula the input formula it stands for, with some subformulas
    replaced by names of them."""

    def __init__(self, records, premises, goal):
        inputs = list(premises) + ([negated_closure(goal)] if goal is not None else [])
        self.taken = symbols_of(inputs)
        self.names = {}  # name -> (atom tuple, record, read formula)
        self.later = {read_atom(r.name)[1] for r in records if r.name is not None and isinstance(r.name, PredicateApp)}
        self.site_of = {}
        self.sites = iter(range(10**12))
        self.premise_forms, self.goal_forms, self.definition_forms = [], [], {}
        read_premises = [read_formula(p) for p in premises]
        read_goal = read_formula(inputs[-1]) if goal is not None else None
        # The names first (each formula holds only names before it), then
        # every form (which may hold the names of its sides, made later).
        for record in records:
            assert record.polarity in ("+", "-", "+-"), f"bad polarity {record.polarity!r}"
            if record.name is None:
                continue
            formula = read_formula(record.formula)
            atom = read_atom(record.name)
            assert atom[0] == "p", f"a name that is no predicate atom: {record.name!r}"
            name, params = atom[1], atom[2]
            assert name not in self.taken and name not in self.names, f"name {name!r} is not fresh"
            assert all(p[0] == "v" for p in params) and len(set(params)) == len(params), f"bad name atom {atom!r}"
            assert set(free_vars_by_id(formula)) == set(params), f"the formula of {name!r} has other variables"
            self.later.discard(name)
            self.uses_earlier_names(formula, name)
            self.names[name] = (atom, record, formula)
        for record in records:
            formula = read_formula(record.formula)
            if record.name is None:
                assert record.polarity == "+" and record.negative is None, "an input record of another polarity"
                outer = tuple(free_vars_by_id(formula))
                form = read_nnf(record.positive)
                self.skolemized(formula, False, form, outer)
                if any(self.stands_for(p, formula) for p in read_premises):
                    self.premise_forms.append(VariantIndex(nnf_clauses(form)))
                elif read_goal is not None and self.stands_for(read_goal, formula):
                    self.goal_forms.append(VariantIndex(nnf_clauses(form)))
                else:
                    raise AssertionError(f"an input record of no input formula: {record.formula!r}")
                continue
            atom, _, _ = self.names[read_atom(record.name)[1]]
            clauses = []
            for sign, direction, form in (("+", False, record.positive), ("-", True, record.negative)):
                if sign not in record.polarity:
                    assert form is None, f"{atom[1]!r} has a direction its polarity does not"
                    continue
                tree = opened(read_nnf(form), atom)
                self.skolemized(formula, direction, tree, atom[2])
                clauses += nnf_clauses(("or", ("lit", direction, atom), tree))
            self.definition_forms[atom[1]] = VariantIndex(clauses)

    def uses_earlier_names(self, formula, name):
        stack = [formula]
        while stack:
            f = stack.pop()
            if f[0] == "atom":
                assert f[1][0] != "p" or f[1][1] != name, f"{name!r} is defined by itself"
                assert f[1][0] != "p" or f[1][1] not in self.later, f"{name!r} uses a name defined after it"
            elif f[0] in ("all", "ex"):
                stack.append(f[2])
            else:
                stack.extend(f[1:])

    # -- an input formula and the formula of its record

    def stands_for(self, f, g):
        """Whether the read formula g is f with some subformulas replaced by
        names of them (checked as names are read)."""
        if g[0] == "atom" and g[1][0] == "p" and g[1][1] in self.names:
            atom, _, formula = self.names[g[1][1]]
            if g[1] == atom:
                return f == g or self.stands_for(f, formula)
        if f[0] != g[0]:
            return False
        if f[0] == "atom":
            return f == g
        if f[0] in ("all", "ex"):
            return f[1] == g[1] and self.stands_for(f[2], g[2])
        return all(self.stands_for(x, y) for x, y in zip(f[1:], g[1:]))

    # -- Skolemization

    def skolemized(self, formula, negated, form, outer):
        """Asserts that `form` is the Skolemized negation normal form of the
        formula (of its negation when `negated`) with `outer` as the
        outermost universals, up to the product names it holds."""
        env = {v: v for v in outer}
        assert self.walk(formula, negated, form, env, tuple(outer), {}), (
            f"not a Skolemization of its formula: {formula!r} / {form!r}")

    def unfold(self, s):
        """A positive atom of a name of polarity "+" whose formula is its own
        Skolemized form: that form for its arguments; else None."""
        if s[0] != "lit" or not s[1] or s[2][0] != "p" or s[2][1] not in self.names:
            return None
        atom, record, _ = self.names[s[2][1]]
        if record.polarity != "+":
            return None
        form = opened(read_nnf(record.positive), atom)
        if form != read_nnf(record.formula):
            return None
        return nnf_instance(form, dict(zip(atom[2], s[2][2])))

    def walk(self, f, neg, s, env, univ, bound):
        kind = f[0]
        if kind == "not":
            return self.walk(f[1], not neg, s, env, univ, bound)
        if kind in ("all", "ex") and (kind == "all") == neg:
            # An existential: its variable stands for the Skolem term made for it.
            site = next(self.sites)
            return self.walk(f[2], neg, s, {**env, f[1]: ("sk", site, univ, f[1][2])}, univ, bound)
        if kind == "atom" and s[0] == "lit" and s[1] == (not neg) and self.match(f[1], s[2], env, bound):
            return True
        if s[0] == "lit" and (kind != "atom" or s[2][0] != "p" or f[1][0] != "p" or f[1][1] != s[2][1]):
            unfolded = self.unfold(s)
            return unfolded is not None and self.walk(f, neg, unfolded, env, univ, bound)
        if kind == "atom":
            return False
        if kind in ("and", "or"):
            want = kind if not neg else {"and": "or", "or": "and"}[kind]
            return s[0] == want and self.walk(f[1], neg, s[1], env, univ, bound) and self.walk(
                f[2], neg, s[2], env, univ, bound)
        if kind == "imp":
            return s[0] == ("and" if neg else "or") and self.walk(f[1], not neg, s[1], env, univ, bound) and self.walk(
                f[2], neg, s[2], env, univ, bound)
        if kind == "iff":
            a, b = f[1], f[2]
            outer, inner = ("or", "and") if neg else ("and", "or")
            if s[0] != outer:
                return False
            # (~a | b) & (~b | a), negated (a & ~b) | (b & ~a); either half
            # may be a side named for its product.
            halves = [h if h[0] != "lit" else self.unfold(h) for h in (s[1], s[2])]
            if any(h is None or h[0] != inner for h in halves):
                return False
            parts = ((a, not neg, halves[0][1]), (b, neg, halves[0][2]), (b, not neg, halves[1][1]),
                     (a, neg, halves[1][2]))
            return all(self.walk(x, n, y, env, univ, bound) for x, n, y in parts)
        # A universal: the form's, over a variable of its own.
        if s[0] != "all" or s[1] in univ or s[1][2] != f[1][2]:
            return False
        return self.walk(f[2], neg, s[2], {**env, f[1]: s[1]}, univ + (s[1],), bound)

    def match(self, ft, st, env, bound):
        """The formula's term (atom) with its variables read through `env`
        is the form's; a Skolem site is bound at its first occurrence to a
        fresh symbol over the universals around its existential."""
        if ft[0] == "v":
            val = env.get(ft, ft)
            if val[0] != "sk":
                return val == st
            _, site, univ, sort = val
            if site in bound:
                return bound[site] == st
            if univ:
                ok = st[0] == "f" and st[3] == univ and st[2] == sort
            else:
                ok = st[0] == "c" and st[2] == sort
            if not ok or st[1] in self.taken or st[1] in self.names:
                return False
            if self.site_of.setdefault(st[1], site) != site:
                return False
            bound[site] = st
            return True
        if ft[0] != st[0] or len(args_of(ft)) != len(args_of(st)):
            return False
        if ft[0] in "cfp" and ft[1] != st[1]:
            return False
        if ft[0] in "cf" and ft[2] != st[2]:
            return False
        return all(self.match(x, y, env, bound) for x, y in zip(args_of(ft), args_of(st)))

    # -- steps

    def from_premise(self, clause):
        return any(clause in index for index in self.premise_forms)

    def from_goal(self, clause):
        return any(clause in index for index in self.goal_forms)

    def from_definition(self, clause):
        return any(atom[0] == "p" and atom[1] in self.definition_forms and clause in self.definition_forms[atom[1]]
                   for _, atom in clause)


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


def match(pattern, target, s=None):
    """A substitution of the pattern's variables only (extending `s`) under
    which the pattern is the target, or None; the target's variables are
    constants here. The two must not share variables."""
    s = dict(s or {})
    stack = [(pattern, target)]
    while stack:
        p, t = stack.pop()
        if p[0] == "v":
            if p in s:
                if s[p] != t:
                    return None
            elif sort_of(p) != sort_of(t):
                return None
            else:
                s[p] = t
            continue
        if p[0] != t[0] or len(args_of(p)) != len(args_of(t)):
            return None
        if p[0] in "cfp" and p[1] != t[1]:
            return None
        if p[0] in "cf" and p[2] != t[2]:
            return None
        stack.extend(zip(args_of(p), args_of(t)))
    return s


def unit_simplified(result, clause, units):
    """Whether `result` is `clause` without literals each of which is the
    complement of an instance of one of the unit clauses `units`: all such
    literals up to a renaming of the result, or some of them with the
    clause's own variables."""
    if not units or any(len(u) != 1 for u in units):
        return False
    units = [rename_apart(u, clause_vars(clause)) for u in units]

    def cut(lit):
        return any(pos != lit[0] and match(atom, lit[1]) is not None for ((pos, atom),) in units)

    dropped = frozenset(lit for lit in clause if cut(lit))
    if is_variant(result, clause - dropped):
        return True
    return result <= clause and all(cut(lit) for lit in clause - result)


def rewrites(clause, equation):
    """The clauses made from `clause` by one rewrite with the unit equation
    `equation` (a clause): an instance of either side at a non-variable
    position of an atom replaced by the same instance of the other side,
    every variable of that side bound by matching."""
    ((pos, eq),) = rename_apart(equation, clause_vars(clause))
    if not pos or eq[0] != "=":
        return
    for lit in clause:
        for path, sub in positions(lit[1]):
            for lhs, rhs in (eq[1], eq[1][::-1]):
                s = match(lhs, sub)
                if s is not None and variables(rhs, set()) <= set(s):
                    yield (clause - {lit}) | {(lit[0], replace(lit[1], path, apply(rhs, s)))}


def demodulated(result, clause, equations):
    """Whether `result` is `clause` rewritten once by each of `equations` in
    turn (unit equations, one per rewrite), up to a renaming of variables."""
    frontier = {clause}
    for e in equations:
        if len(e) != 1:
            return False
        frontier = {c for before in frontier for c in rewrites(before, e)}
        if not frontier:
            return False
    return any(is_variant(result, c) for c in frontier)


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


def check_proof(dag, axioms=(), negated_goal=(), premises=None, target=None):
    """Checks every step of `dag` (a ProofDAG); returns the number of steps
    checked. Raises AssertionError with the step at fault.

    A proof of clauses (`refute_clauses`, no records) is checked against
    its inputs `axioms` and `negated_goal` (Clause values). A proof of
    formulas (`TheoremProver.prove`) is checked against the formulas
    `premises` and `target` through its records (``dag.definitions``, see
    `Records`): an "Axiom" step must be a clause of the Skolemized form of a
    premise's record (or an axiom of the logic), a "NegatedGoal" step one of
    the goal's, a "Definition" step one of a direction of a name's
    definition. Every other step is re-derived by its rule."""
    records = tuple(getattr(dag, "definitions", ()))
    theory = theory_axioms()
    if records:
        assert premises is not None, "a proof with records is checked against its input formulas"
        checked = Records(records, premises, target)
        from_axioms = lambda c: checked.from_premise(c) or any(t(c) for t in theory)
        from_goal, from_definition = checked.from_goal, checked.from_definition
    else:
        input_index = VariantIndex(read_clause(c) for c in axioms)
        goal_index = VariantIndex(read_clause(c) for c in negated_goal)
        from_axioms = lambda c: c in input_index or any(t(c) for t in theory)
        from_goal = lambda c: c in goal_index
        from_definition = lambda c: False

    seen = {}
    steps = list(dag.steps)
    assert steps, "an empty proof"
    for index, step in enumerate(steps):
        assert step.step_id == index, f"step numbers out of order at {step}"
        clause = read_clause(step.clause)
        assert all(p in seen for p in step.premises), f"premise not before {step}"
        prem = [seen[p] for p in step.premises]
        if step.rule == "Axiom":
            ok = not prem and from_axioms(clause)
        elif step.rule == "NegatedGoal":
            ok = not prem and from_goal(clause)
        elif step.rule == "Definition":
            ok = not prem and from_definition(clause)
        elif step.rule == "BinaryResolution":
            ok = len(prem) == 2 and any(is_variant(clause, r) for r in resolvents(prem[0], prem[1]))
        elif step.rule == "Factoring":
            ok = len(prem) == 1 and any(is_variant(clause, r) for r in factors(prem[0]))
        elif step.rule == "Paramodulation":
            ok = len(prem) == 2 and any(is_variant(clause, r) for r in paramodulants(prem[0], prem[1]))
        elif step.rule == "UnitSimplification":
            ok = len(prem) >= 2 and unit_simplified(clause, prem[0], prem[1:])
        elif step.rule == "Demodulation":
            ok = len(prem) >= 2 and demodulated(clause, prem[0], prem[1:])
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
