"""A slow, literal rendition of the labelled tableau procedure in plain Python,
used by the tests as an oracle for the native prover.

Sets are dictionaries (insertion order), branch states are copied at every
split, and the expansion recurses: it follows the procedure step by step with
none of the native engine's bookkeeping, so the two must build the same trees.
"""

from orvanta.core.ast import And, Or, Not, Implies, Iff
from orvanta.core.parser import to_string
from orvanta.constructive.common import FALSUM, _is_falsum, _is_verum, _is_atomic
from orvanta.constructive.kripke import World, KripkeModel


class State:
    def __init__(self):
        self.worlds = []
        self.rel = {}
        self.t = {}
        self.f = {}
        self.applied = set()

    def copy(self):
        s = State()
        s.worlds = list(self.worlds)
        s.rel = {k: dict(v) for k, v in self.rel.items()}
        s.t = {k: dict(v) for k, v in self.t.items()}
        s.f = {k: dict(v) for k, v in self.f.items()}
        s.applied = set(self.applied)
        return s

    def add_world(self, w):
        if w not in self.worlds:
            self.worlds.append(w)
        if w not in self.rel:
            self.rel[w] = {w: None}
        self.t.setdefault(w, {})
        self.f.setdefault(w, {})

    def add_relation(self, s, t):
        self.add_world(s)
        self.add_world(t)
        self.rel[s][t] = None
        for u in self.worlds:
            if s in self.rel.get(u, {}):
                self.rel[u][t] = None
        for u in self.worlds:
            if t in self.rel.get(u, {}) and u != t:
                for f in list(self.t.get(u, {})):
                    self.t[t][f] = None

    def add_t(self, w, f):
        self.add_world(w)
        self.t[w][f] = None
        for s in list(self.rel[w]):
            self.t.setdefault(s, {})[f] = None

    def add_f(self, w, f):
        self.add_world(w)
        self.f[w][f] = None


def clash(st):
    for w in st.worlds:
        T, F = st.t.get(w, {}), st.f.get(w, {})
        for f in T:
            if _is_falsum(f):
                return "Falsum bot asserted TRUE at " + w.name
        for f in F:
            if _is_verum(f):
                return "Verum top asserted FALSE at " + w.name
        for f in T:
            if f in F:
                return "Complementary clash on " + to_string(f) + " at " + w.name
    return None


def _is_neg(f):
    return isinstance(f, Not) or (isinstance(f, Implies) and _is_falsum(f.right))


def _negated(f):
    return f.operand if isinstance(f, Not) else f.left


def _node(nid, sign, formula, world, rule, node_world):
    return {
        "id": nid,
        "sf": None if formula is None else (sign, formula, world),
        "rule": rule,
        "world": node_world,
        "children": [],
        "closed": False,
        "clash": None,
    }


class Reference:
    def __init__(self, max_depth=100, max_worlds=50):
        self.max_depth = max(1, max_depth)
        self.max_worlds = max(1, max_worlds)
        self.counter = 0

    def nid(self):
        self.counter += 1
        return self.counter

    def prove(self, target, premises=()):
        self.counter = 0
        w0 = World(0, "w0")
        st = State()
        st.add_world(w0)
        for p in premises:
            st.add_t(w0, p)
        st.add_f(w0, target)
        root = _node(self.nid(), "F", target, w0, "Target", w0)
        closed, open_state = self.expand(st, root, 1)
        root["closed"] = closed
        return closed, root, open_state

    # -- steps

    def linear(self, st, node, depth, sig, sf, rule, node_world, asserts):
        st.applied.add(sig)
        for sign, w, f in asserts:
            (st.add_t if sign == "T" else st.add_f)(w, f)
        child = _node(self.nid(), sf[0], sf[1], sf[2], rule, node_world)
        node["children"].append(child)
        closed, open_state = self.expand(st, child, depth + 1)
        node["closed"] = closed
        return closed, open_state

    def create_world(self, st, node, depth, sig, f, w, rule, t_part, f_part):
        st.applied.add(sig)
        n = len(st.worlds)
        nw = World(id=n, name="w" + str(n))
        st.add_world(nw)
        st.add_relation(w, nw)
        st.add_t(nw, t_part)
        st.add_f(nw, f_part)
        child = _node(self.nid(), "F", f, w, rule + " (" + w.name + " <= " + nw.name + ")", nw)
        node["children"].append(child)
        closed, open_state = self.expand(st, child, depth + 1)
        node["closed"] = closed
        return closed, open_state

    def split(self, st, node, depth, sig, W, left, right):
        st.applied.add(sig)
        results = []
        for sign, comp, rule in (left, right):
            s2 = st.copy()
            (s2.add_t if sign == "T" else s2.add_f)(W, comp)
            child = _node(self.nid(), sign, comp, W, rule, W)
            node["children"].append(child)
            closed, open_state = self.expand(s2, child, depth + 1)
            if not closed:
                node["closed"] = False
                return False, open_state
        node["closed"] = True
        return True, None

    def expand(self, st, node, depth):
        c = clash(st)
        if c is not None:
            node["closed"] = True
            node["clash"] = c
            return True, None
        if depth >= self.max_depth:
            return False, st
        worlds = list(st.worlds)

        def walk(sets, test):
            for w in worlds:
                for f in list(sets.get(w, {})):
                    if test(f):
                        yield w, f

        for w, f in walk(st.t, lambda f: isinstance(f, And)):
            sig = ("T_And", f, w)
            if sig not in st.applied:
                return self.linear(st, node, depth, sig, ("T", f, w), "T_And", w, [("T", w, f.left), ("T", w, f.right)])
        for w, f in walk(st.f, lambda f: isinstance(f, Or)):
            sig = ("F_Or", f, w)
            if sig not in st.applied:
                return self.linear(st, node, depth, sig, ("F", f, w), "F_Or", w, [("F", w, f.left), ("F", w, f.right)])
        for w, f in walk(st.t, _is_neg):
            for w2 in list(st.rel.get(w, {})):
                sig = ("T_Not", f, w, w2)
                if sig not in st.applied:
                    return self.linear(st, node, depth, sig, ("T", f, w), "T_Not", w2, [("F", w2, _negated(f))])
        for w, f in walk(st.f, lambda f: isinstance(f, Implies) and not _is_falsum(f.right)):
            sig = ("F_Imp", f, w)
            if sig not in st.applied and len(st.worlds) < self.max_worlds:
                return self.create_world(st, node, depth, sig, f, w, "F_Imp", f.left, f.right)
        for w, f in walk(st.f, _is_neg):
            sig = ("F_Not", f, w)
            if sig not in st.applied and len(st.worlds) < self.max_worlds:
                return self.create_world(st, node, depth, sig, f, w, "F_Not", _negated(f), FALSUM)
        for w, f in walk(st.f, lambda f: isinstance(f, And)):
            sig = ("F_And", f, w)
            if sig not in st.applied:
                return self.split(st, node, depth, sig, w, ("F", f.left, "F_And_L"), ("F", f.right, "F_And_R"))
        for w, f in walk(st.t, lambda f: isinstance(f, Or)):
            sig = ("T_Or", f, w)
            if sig not in st.applied:
                return self.split(st, node, depth, sig, w, ("T", f.left, "T_Or_L"), ("T", f.right, "T_Or_R"))
        for w, f in walk(st.t, lambda f: isinstance(f, Implies) and not _is_falsum(f.right)):
            for w2 in list(st.rel.get(w, {})):
                sig = ("T_Imp", f, w, w2)
                if sig not in st.applied:
                    return self.split(
                        st, node, depth, sig, w2,
                        ("F", f.left, "T_Imp_F (" + w2.name + ")"), ("T", f.right, "T_Imp_T (" + w2.name + ")"),
                    )
        for w, f in walk(st.t, lambda f: isinstance(f, Iff)):
            sig = ("T_Iff", f, w)
            if sig not in st.applied:
                imp1, imp2 = Implies(left=f.left, right=f.right), Implies(left=f.right, right=f.left)
                return self.linear(st, node, depth, sig, ("T", f, w), "T_Iff", w, [("T", w, imp1), ("T", w, imp2)])
        for w, f in walk(st.f, lambda f: isinstance(f, Iff)):
            sig = ("F_Iff", f, w)
            if sig not in st.applied:
                imp1, imp2 = Implies(left=f.left, right=f.right), Implies(left=f.right, right=f.left)
                return self.split(st, node, depth, sig, w, ("F", imp1, "F_Iff_L"), ("F", imp2, "F_Iff_R"))
        return False, st


def reference_model(st):
    """The countermodel read off a reference branch state."""
    m = KripkeModel()
    for w in st.worlds:
        m.add_world(w)
    for u in st.worlds:
        for v in st.rel.get(u, {}):
            m.add_relation(u, v)
    for w in st.worlds:
        for f in st.t.get(w, {}):
            if _is_atomic(f) and not _is_falsum(f) and not _is_verum(f):
                m.add_valuation(w, f)
    return m


def tree_rows(root):
    """(id, signed text, rule, world, closed, clash) of a reference tree, pre-order."""
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        sf = None
        if n["sf"] is not None:
            from orvanta.constructive.tableau import Sign, SignedFormula

            sign, f, w = n["sf"]
            sf = SignedFormula(Sign(sign), f, w).to_string()
        out.append((n["id"], sf, n["rule"], n["world"].name, n["closed"], n["clash"]))
        stack.extend(reversed(n["children"]))
    return out


def native_rows(root):
    """The same rows for a tree of TableauNode records."""
    out, stack = [], [root]
    while stack:
        n = stack.pop()
        sf = None if n.signed_formula is None else n.signed_formula.to_string()
        out.append((n.id, sf, n.rule, n.world.name, n.is_closed, n.clash_details))
        stack.extend(reversed(n.children))
    return out
