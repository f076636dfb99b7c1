"""A satisfiability oracle for small clause sets, for the engine's
differential tests.

The clauses (read into the tuples of `_proof_checker`) are instantiated over
the ground terms of their signature up to a depth, the axioms of equality
(transitivity, congruence; reflexivity and symmetry are built into how
equations are numbered) over the same terms, and the ground set is decided by
a small DPLL procedure.

Without function symbols the instances over the constants are all the
instances there are, so the answer is exact both ways (Herbrand's theorem).
With function symbols a refutation of the instances still proves the clause
set unsatisfiable, while a model of them proves nothing: `ground_status`
then answers "unsat" or "unknown".
"""

from collections import defaultdict
from itertools import product

from _proof_checker import apply, args_of, clause_vars

SAT, UNSAT, UNKNOWN = "sat", "unsat", "unknown"


def _symbols(clauses):
    """Constants (as terms), function symbols (name, sort, arity), predicate
    symbols (name, arity) and the sort of every variable or constant seen."""
    consts, funcs, preds, sorts = {}, {}, {}, {}
    stack = [atom for c in clauses for _, atom in c]
    while stack:
        t = stack.pop()
        if t[0] == "v":
            sorts[t[2]] = None
        elif t[0] == "c":
            consts[t] = None
            sorts[t[2]] = None
        elif t[0] == "f":
            funcs[(t[1], t[2], len(t[3]))] = None
        elif t[0] == "p":
            preds[(t[1], len(t[2]))] = None
        stack.extend(args_of(t))
    return list(consts), list(funcs), list(preds), list(sorts)


def _universe(clauses, depth):
    consts, funcs, _, sorts = _symbols(clauses)
    if not consts and sorts:
        consts = [("c", "_h0", sorts[0])]
    level = list(consts)
    terms = dict.fromkeys(level)
    for _ in range(depth):
        nxt = []
        for name, sort, arity in funcs:
            for args in product(level, repeat=arity):
                t = ("f", name, sort, tuple(args))
                if t not in terms:
                    terms[t] = None
                    nxt.append(t)
        level = list(terms)
        if not nxt:
            break
    return list(terms)


def _subterms(t, out):
    stack = [t]
    while stack:
        u = stack.pop()
        if u[0] in "cf" and u not in out:
            out[u] = None
            stack.extend(args_of(u))


class _Atoms:
    """Numbers ground atoms from 1; an equation and its mirror share a
    number, t = t is true."""

    TRUE = 0

    def __init__(self):
        self.ids = {}
        self.terms = {}  # term -> number, to order the sides of equations

    def number(self, atom):
        if atom[0] == "=":
            left, right = atom[1]
            if left == right:
                return self.TRUE
            nl = self.terms.setdefault(left, len(self.terms))
            nr = self.terms.setdefault(right, len(self.terms))
            atom = ("=", nl, nr) if nl < nr else ("=", nr, nl)
        if atom not in self.ids:
            self.ids[atom] = len(self.ids) + 1
        return self.ids[atom]

    def eq(self, s, t):
        return self.number(("=", (s, t)))


def ground_problem(clauses, depth=0):
    """The ground instances of `clauses` over the terms up to `depth`, with
    the equality axioms over every ground term they hold, as DIMACS-style
    integer clauses; returns (integer clauses, number of atoms)."""
    universe = _universe(clauses, depth)
    by_sort = defaultdict(list)
    for t in universe:
        by_sort[t[2]].append(t)
    atoms = _Atoms()
    out = []
    seen_terms = dict.fromkeys(universe)
    has_equality = False

    def add(lits):
        ints = []
        for positive, atom in lits:
            n = atoms.number(atom)
            if n == atoms.TRUE:
                if positive:
                    return
                continue
            ints.append(n if positive else -n)
        if any(-i in ints for i in ints):
            return
        out.append(sorted(set(ints)))

    for clause in clauses:
        vs = sorted(clause_vars(clause), key=lambda v: v[1])
        for values in product(*(by_sort[v[2]] for v in vs)):
            env = dict(zip(vs, values))
            inst = [(positive, apply(atom, env)) for positive, atom in clause]
            for _, atom in inst:
                has_equality = has_equality or atom[0] == "="
                for a in args_of(atom):
                    _subterms(a, seen_terms)
            add(inst)

    if has_equality:
        _equality_axioms(list(seen_terms), _symbols(clauses)[2], atoms, out)
    return out, len(atoms.ids)


def _equality_axioms(terms, preds, atoms, out):
    """Transitivity over the terms, and congruence one argument at a time:
    for functions where both applications are among the terms, for every
    predicate over all tuples of them."""
    index = {t: k for k, t in enumerate(terms)}
    n = len(terms)
    eq = [[atoms.number(("=", (s, t))) for t in terms] for s in terms]  # 0 on the diagonal: true
    same_sort = [[terms[i][2] == terms[j][2] for j in range(n)] for i in range(n)]
    for i in range(n):
        for j in range(n):
            if i == j or not same_sort[i][j]:
                continue
            for k in range(n):
                if k != i and k != j and same_sort[j][k]:
                    out.append([-eq[i][j], -eq[j][k], eq[i][k]])
    for t in terms:
        if t[0] != "f":
            continue
        args = [index[a] for a in t[3]]
        for pos, arg in enumerate(args):
            for other in range(n):
                if other == arg or not same_sort[arg][other]:
                    continue
                moved = list(t[3])
                moved[pos] = terms[other]
                u = index.get(("f", t[1], t[2], tuple(moved)))
                if u is not None and eq[index[t]][u]:
                    out.append([-eq[arg][other], eq[index[t]][u]])
    for name, arity in preds:
        number = {}
        for args in product(range(n), repeat=arity):
            number[args] = atoms.number(("p", name, tuple(terms[k] for k in args)))
        for args, here in number.items():
            for pos, arg in enumerate(args):
                for other in range(n):
                    if other != arg and same_sort[arg][other]:
                        moved = args[:pos] + (other,) + args[pos + 1:]
                        out.append([-eq[arg][other], -here, number[moved]])


def satisfiable(clauses, nvars):
    """DPLL with two watched literals over integer clauses."""
    val = [0] * (nvars + 1)
    watches = defaultdict(list)
    trail, units = [], []
    cls = []
    for c in clauses:
        if not c:
            return False
        if len(c) == 1:
            units.append(c[0])
        else:
            watches[c[0]].append(len(cls))
            watches[c[1]].append(len(cls))
            cls.append(list(c))

    def value(lit):
        v = val[abs(lit)]
        return v if lit > 0 else -v

    def assign(lit):
        val[abs(lit)] = 1 if lit > 0 else -1
        trail.append(lit)

    def propagate(head):
        """Returns the new queue head, or None on a conflict."""
        while head < len(trail):
            false_lit = -trail[head]
            head += 1
            watching = watches[false_lit]
            keep = []
            for n, ci in enumerate(watching):
                c = cls[ci]
                if c[0] == false_lit:
                    c[0], c[1] = c[1], c[0]
                if value(c[0]) == 1:
                    keep.append(ci)
                    continue
                for k in range(2, len(c)):
                    if value(c[k]) != -1:
                        c[1], c[k] = c[k], c[1]
                        watches[c[1]].append(ci)
                        break
                else:
                    keep.append(ci)
                    if value(c[0]) == -1:
                        keep.extend(watching[n + 1:])
                        watches[false_lit] = keep
                        return None
                    if value(c[0]) == 0:
                        assign(c[0])
            watches[false_lit] = keep
        return head

    for u in units:
        if value(u) == -1:
            return False
        if value(u) == 0:
            assign(u)
    head = propagate(0)
    if head is None:
        return False
    decisions = []  # (trail length before, literal, flipped)
    while True:
        free = next((v for v in range(1, nvars + 1) if val[v] == 0), None)
        if free is None:
            return True
        decisions.append((len(trail), -free, False))
        assign(-free)
        head = propagate(head)
        while head is None:
            while decisions and decisions[-1][2]:
                decisions.pop()
            if not decisions:
                return False
            mark, lit, _ = decisions.pop()
            for undone in trail[mark:]:
                val[abs(undone)] = 0
            del trail[mark:]
            decisions.append((mark, -lit, True))
            assign(-lit)
            head = propagate(mark)


def ground_status(clauses, depth=0):
    """"sat" or "unsat" for a clause set without function symbols (exact),
    "unsat" or "unknown" for one with them (instances up to `depth`)."""
    _, funcs, _, _ = _symbols(clauses)
    ints, nvars = ground_problem(clauses, depth if funcs else 0)
    if not satisfiable(ints, nvars):
        return UNSAT
    return UNKNOWN if funcs else SAT
