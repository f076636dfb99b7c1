"""An independent checker of first-order refutations, and a finite model
search, both in plain Python for the engine's tests.

Terms and atoms are read into tuples: ("v", id, sort) for a variable,
("c", name, sort) for a constant, ("f", name, sort, args) for an application,
("p", name, args) for a predicate atom and ("=", (left, right)) for an
equation. A literal is (positive, atom); a clause a frozenset of literals.
Formulas in negation normal form without existential quantifiers (the
definientia of the engine's names) are read into ("lit", positive, atom),
("and", a, b), ("or", a, b) and ("all", variable, body).
"""

from itertools import permutations, product

from orvanta.core.ast import And, Constant, Equality, Forall, FunctionApp, Not, Or, PredicateApp, Variable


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


# ---- the engine's names ---------------------------------------------------------------------------


class Definitions:
    """The (name atom, definiens) pairs of a proof, checked as they are read:
    each name a predicate of no input clause and defined once, over distinct
    variables that hold every variable of its definiens, which uses only
    names defined before it, and only positively."""

    def __init__(self, pairs, input_clauses):
        used = {atom[1] for c in input_clauses for _, atom in c if atom[0] == "p"}
        names = {read_atom(atom)[1] for atom, _ in pairs}
        self.defs, self.bound = {}, {}
        for atom, definiens in pairs:
            name_atom, tree = read_atom(atom), read_nnf(definiens)
            assert name_atom[0] == "p", f"a name that is no predicate atom: {atom!r}"
            name, params = name_atom[1], name_atom[2]
            assert name not in used and name not in self.defs, f"name {name!r} is not fresh"
            assert all(p[0] == "v" for p in params) and len(set(params)) == len(params), f"bad name atom {atom!r}"
            leaves, bound = nnf_leaves(tree)
            variables_in = set()
            for _, _, a in leaves:
                variables(a, variables_in)
            assert variables_in - bound <= set(params), f"the definiens of {name!r} has variables outside {params}"
            assert not bound & set(params), f"the definiens of {name!r} binds an argument"
            for _, pos, a in leaves:
                if a[0] == "p" and a[1] in names:
                    assert a[1] in self.defs, f"{name!r} uses a name defined after it"
                    assert pos, f"{name!r} uses a name negatively"
            self.defs[name] = (name_atom, tree, None)
            self.bound[name] = bound

    def is_name(self, atom):
        return atom[0] == "p" and atom[1] in self.defs

    def definition_clauses(self, name):
        """The clauses of ~name(params) | definiens, indexed."""
        name_atom, tree, index = self.defs[name]
        if index is None:
            index = VariantIndex(nnf_clauses(("or", ("lit", False, name_atom), tree)))
            self.defs[name] = (name_atom, tree, index)
        return index

    def expand(self, clause):
        """The clauses of `clause` with every name replaced by its definiens
        (recursively; the variables the definiens binds renamed apart at
        each replacement), tautologies left out; None when a name occurs
        negatively."""
        if any(not pos and self.is_name(atom) for pos, atom in clause):
            return None
        fresh = iter(range(10**9, 10**10))

        def leaf(pos, atom):
            if not (pos and self.is_name(atom)):
                return ("lit", pos, atom)
            name_atom, tree, _ = self.defs[atom[1]]
            s = dict(zip(name_atom[2], atom[2]))
            s.update({v: ("v", next(fresh), v[2]) for v in self.bound[atom[1]]})
            return nnf_map(tree, lambda p, a: leaf(p, rename(a, s)))

        lits = sorted(clause, key=repr)
        tree = leaf(*lits[0]) if lits else None
        for lit in lits[1:]:
            tree = ("or", tree, leaf(*lit))
        if tree is None:
            return [clause]
        return [c for c in nnf_clauses(tree) if not is_tautology(c)]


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


def check_proof(dag, axioms, negated_goal=()):
    """Checks every step of `dag` (a ProofDAG) against the inputs (Clause
    values: the clauses of `to_cnf` of the premises and of
    `negate_and_clausify` of the goal); returns the number of steps checked.
    Raises AssertionError with the step at fault.

    A step holding the engine's names (its definitions in `dag.definitions`)
    is checked through them: a "Definition" step must be a clause of
    ~name | definiens for a name of the proof; an "Axiom" or "NegatedGoal"
    step, with each name replaced by its definiens, must distribute into
    clauses of the inputs. Reading every name as its definiens then makes
    every input step true wherever the input is, so the refutation refutes
    the input."""
    inputs = [read_clause(c) for c in axioms]
    goals = [read_clause(c) for c in negated_goal]
    definitions = Definitions(getattr(dag, "definitions", ()), inputs + goals)
    input_index, goal_index = VariantIndex(inputs), VariantIndex(goals)
    theory = theory_axioms()

    def from_input(clause, index, axioms_too):
        expanded = definitions.expand(clause)
        if expanded is None:
            return False
        return all(c in index or (axioms_too and any(t(c) for t in theory)) for c in expanded)

    seen = {}
    steps = list(dag.steps)
    assert steps, "an empty proof"
    for index, step in enumerate(steps):
        assert step.step_id == index, f"step numbers out of order at {step}"
        clause = read_clause(step.clause)
        assert all(p in seen for p in step.premises), f"premise not before {step}"
        prem = [seen[p] for p in step.premises]
        if step.rule == "Axiom":
            ok = not prem and from_input(clause, input_index, True)
        elif step.rule == "NegatedGoal":
            ok = not prem and from_input(clause, goal_index, False)
        elif step.rule == "Definition":
            ok = not prem and any(
                definitions.is_name(atom) and clause in definitions.definition_clauses(atom[1])
                for pos, atom in clause if not pos)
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
