import dataclasses
import random

import pytest

import orvanta.constructive.common as common
import orvanta.constructive.ljt as ljt
from orvanta.core.ast import And, Constant, Equality, Forall, Iff, Implies, Not, Or, PredicateApp, Variable
from orvanta.constructive.ljt import (
    FALSUM, VERUM, LJTProofNode, LJTProofTree, LJTProver, Sequent, normalize_formula, prove_ljt,
)

from conftest import P, assert_latex_compiles, atom, imp, latex_available, not_

p, q, r = atom("p"), atom("q"), atom("r")


def seq(ants, goal):
    return Sequent(antecedents=tuple(ants), succedent=goal)


def shape(node):
    """(rule, [shapes of premises]) of a derivation."""
    return (node.rule, [shape(c) for c in node.premises])


# ---- the module ------------------------------------------------------------------


def test_module_surface():
    assert ljt.__all__ == [
        "FALSUM", "VERUM", "_is_falsum", "_is_verum", "_is_atomic", "normalize_formula", "_formula_weight",
        "Sequent", "LJTProofNode", "LJTProofTree", "LJTProver", "prove_ljt",
    ]
    for name in ljt.__all__[:7]:
        assert getattr(ljt, name) is getattr(common, name)
    from orvanta.core.parser import to_string
    assert ljt.to_string is to_string
    for cls in (Sequent, LJTProofNode, LJTProofTree, LJTProver):
        assert cls.__module__ == "orvanta.constructive.ljt"
    assert LJTProofTree.__annotations__ == {"root": LJTProofNode}


# ---- sequents --------------------------------------------------------------------


def test_default_sequent():
    s = Sequent()
    assert s.antecedents == () and s.succedent is FALSUM
    assert str(s) == " ==> _bot" and len(str(s)) == 9
    assert s.to_string("latex") == " \\vdash \\bot"


def test_antecedents_become_a_tuple():
    a, b = p, q
    s = Sequent(antecedents=[a, b], succedent=r)
    assert s.antecedents == (a, b) and type(s.antecedents) is tuple
    assert s == Sequent(antecedents=(a, b), succedent=r) and hash(s) == hash(Sequent((a, b), r))
    assert Sequent(antecedents=(x for x in [a, b]), succedent=r) == s
    t = (a, b)
    assert Sequent(antecedents=t, succedent=r).antecedents is t
    assert s.antecedents is s.antecedents
    with pytest.raises(TypeError):
        Sequent(antecedents=None)


def test_order_and_multiplicity_count():
    assert seq([q, p], r) != seq([p, q], r)
    assert seq([p, p], r) != seq([p], r)
    assert str(seq([p, p], r)) == "p, p ==> r"
    assert seq([p], r) != (p, r)


@pytest.mark.parametrize(
    "notation, text",
    [("infix", "_bot, _top ==> _bot"), ("latex", "\\bot, \\top \\vdash \\bot"), ("prefix", "_bot, _top ==> _bot")],
)
def test_constants_are_printed_by_the_sequent(notation, text):
    assert seq([FALSUM, VERUM], FALSUM).to_string(notation=notation).replace(" \\vdash", " \\vdash") == text


def test_sequent_text_uses_the_printer():
    s = seq([And(left=p, right=q)], imp(p, q))
    assert str(s) == s.to_string() == s.to_string("infix") == f"{s}" == "(p & q) ==> (p => q)"
    assert s.to_string(notation="latex") == "(p \\land q) \\vdash (p \\implies q)"
    with pytest.raises(ValueError, match="Unsupported notation: prefix"):
        s.to_string("prefix")


def test_records_are_frozen():
    s = Sequent()
    n = LJTProofNode(sequent=s, rule="Ax")
    for obj, field in [(s, "succedent"), (s, "antecedents"), (n, "rule"), (n, "other")]:
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(obj, field, None)
        with pytest.raises(dataclasses.FrozenInstanceError):
            delattr(obj, field)


def test_records_present_their_fields():
    assert [f.name for f in dataclasses.fields(Sequent)] == ["antecedents", "succedent"]
    assert [f.name for f in dataclasses.fields(LJTProofNode)] == ["sequent", "rule", "premises"]
    s = seq([p], q)
    assert dataclasses.replace(s, succedent=FALSUM) == seq([p], FALSUM)
    n = LJTProofNode(sequent=s, rule="Ax")
    assert dataclasses.replace(n, rule="L_Bot") == LJTProofNode(sequent=s, rule="L_Bot")


def test_reprs():
    s = seq([p], q)
    assert repr(s) == f"Sequent(antecedents=({p!r},), succedent={q!r})"
    n = LJTProofNode(sequent=s, rule="Ax")
    assert repr(n) == f"LJTProofNode(sequent={s!r}, rule='Ax', premises=())"
    assert str(n) == repr(n)


# ---- proof nodes -----------------------------------------------------------------


def test_node_defaults_and_dict():
    s = seq([p], p)
    leaf = LJTProofNode(sequent=s, rule="Ax")
    assert leaf.premises == () and leaf.to_dict() == {"sequent": "p ==> p", "rule": "Ax", "premises": []}
    s2 = seq([], imp(p, p))
    top = LJTProofNode(s2, "R_Imp", (leaf, LJTProofNode(seq([q], VERUM), "R_Top")))
    d = top.to_dict()
    assert list(d) == ["sequent", "rule", "premises"]
    assert d["sequent"] == " ==> (p => p)"
    assert [c["rule"] for c in d["premises"]] == ["Ax", "R_Top"]
    assert d["premises"][1]["sequent"] == "q ==> _top"


def test_node_equality_and_hash():
    s = seq([p], p)
    a = LJTProofNode(sequent=s, rule="Ax")
    assert a == LJTProofNode(seq([p], p), "Ax", ()) and hash(a) == hash(LJTProofNode(seq([p], p), "Ax"))
    assert a != LJTProofNode(s, "L_Bot")
    listed = LJTProofNode(sequent=s, rule="R_Imp", premises=[a])
    assert listed.premises == [a]
    assert listed != LJTProofNode(sequent=s, rule="R_Imp", premises=(a,))
    assert listed == LJTProofNode(sequent=s, rule="R_Imp", premises=[a])
    with pytest.raises(TypeError, match="unhashable"):
        hash(listed)


# ---- proof trees: measures and validity --------------------------------------------


def leaf(rule="Ax", s=None):
    return LJTProofNode(sequent=s or seq([P], P), rule=rule)


def node(rule, *premises):
    return LJTProofNode(sequent=seq([P], P), rule=rule, premises=tuple(premises))


@pytest.mark.parametrize(
    "root, depth, size, valid",
    [
        (leaf("Ax"), 1, 1, True),
        (leaf("L_Bot"), 1, 1, True),
        (leaf("R_Top"), 1, 1, True),
        (leaf("R_Imp"), 1, 1, False),
        (leaf("ax"), 1, 1, False),
        (node("R_Imp", leaf()), 2, 2, True),
        (node("R_And", leaf(), node("L_And", leaf())), 3, 4, True),
        (node("R_And", leaf(), node("L_And", leaf("L_Imp_Atom"))), 3, 4, False),
        (node("Ax", node("R_Imp", leaf("Ax"))), 3, 3, True),
        (node("Ax", leaf("Ax"), leaf("R_Or1"), leaf("Ax")), 2, 4, False),
    ],
)
def test_tree_measures(root, depth, size, valid):
    tree = LJTProofTree(root)
    assert (tree.depth, tree.size, tree.is_valid()) == (depth, size, valid)
    assert tree.to_dict()["is_valid"] is valid


class FalseTuple(tuple):
    """Premises that are false although they hold a node."""

    def __bool__(self):
        return False


# Premises judged by their truth value: every false value makes a leaf, whose
# rule decides its validity, at the root and below it.
@pytest.mark.parametrize("empty", [None, 0, "", False, (), [], FalseTuple([leaf("R_Imp")])],
                         ids=["None", "0", "empty text", "False", "()", "[]", "false tuple"])
@pytest.mark.parametrize("rule, valid", [("Ax", True), ("R_Top", True), ("R_Imp", False)])
def test_false_premises_make_a_leaf(empty, rule, valid):
    for own in (LJTProofNode(sequent=seq([P], P), rule=rule, premises=empty), DuckNode(seq([P], P), rule, empty)):
        for root, depth in ((own, 1), (node("R_And", leaf(), own), 2)):
            tree = LJTProofTree(root)
            assert (tree.depth, tree.is_valid()) == (depth, valid)


# The size and the renderings iterate the premises: a text is a sequence, a
# number or None is not.
@pytest.mark.parametrize("empty, error", [("", None), (None, TypeError), (0, TypeError)])
def test_size_and_renderings_iterate_the_premises(empty, error):
    tree = LJTProofTree(LJTProofNode(sequent=seq([P], P), rule="Ax", premises=empty))
    for read, value in ((lambda: tree.size, 1), (tree.to_ascii, "[Ax] P ==> P"),
                        (lambda: tree.to_dict()["root"]["premises"], [])):
        if error:
            with pytest.raises(error, match="not iterable"):
                read()
        else:
            assert read() == value


def test_tree_root_can_be_reassigned_and_trees_are_objects():
    tree = LJTProofTree(root=leaf())
    other = LJTProofTree(tree.root)
    assert tree != other and tree == tree
    tree.root = node("R_And", leaf(), leaf("R_Or2"))
    assert (tree.depth, tree.size, tree.is_valid()) == (2, 3, False)


class DuckNode:
    """A caller's own node class: the tree reads only its three fields."""

    def __init__(self, sequent, rule, premises=()):
        self.sequent, self.rule, self.premises = sequent, rule, premises

    def to_dict(self):
        return {"duck": self.rule}


def test_tree_reads_any_node_like_object():
    root = DuckNode(seq([P], P), "R_And", [leaf(), DuckNode(seq([], VERUM), "R_Top")])
    tree = LJTProofTree(root)
    assert (tree.depth, tree.size, tree.is_valid()) == (2, 3, True)
    assert tree.to_ascii() == "[R_And] P ==> P\n|-- [Ax] P ==> P\n`-- [R_Top]  ==> _top"
    assert tree.to_dict()["root"] == {"duck": "R_And"}
    assert LJTProofTree(node("R_Imp", root)).to_dict()["root"]["premises"] == [{"duck": "R_And"}]


@pytest.mark.parametrize("bad", [None, "Ax", p])
def test_tree_of_a_non_node_fails(bad):
    tree = LJTProofTree(bad)
    for read in (lambda: tree.depth, lambda: tree.size, tree.is_valid, tree.to_ascii, tree.to_latex):
        with pytest.raises(AttributeError, match="has no attribute"):
            read()


def test_cyclic_host_premises_raise_recursion_error():
    premises = []
    root = LJTProofNode(sequent=seq([P], P), rule="R_Imp", premises=premises)
    premises.append(root)
    with pytest.raises(RecursionError):
        LJTProofTree(root).size


# ---- renderings --------------------------------------------------------------------


def worked_tree():
    s = {k: seq([atom(k)], atom(k.lower())) for k in "ABCDE"}
    d = LJTProofNode(sequent=s["D"], rule="Ax")
    e = LJTProofNode(sequent=s["E"], rule="Ax")
    b = LJTProofNode(sequent=s["B"], rule="R_Imp", premises=(d,))
    c = LJTProofNode(sequent=s["C"], rule="R_Imp", premises=(e,))
    return LJTProofTree(LJTProofNode(sequent=s["A"], rule="R_And", premises=(b, c)))


def test_ascii_drawing():
    tree = worked_tree()
    assert tree.to_ascii() == "\n".join([
        "[R_And] A ==> a",
        "|-- [R_Imp] B ==> b",
        "|   `-- [Ax] D ==> d",
        "`-- [R_Imp] C ==> c",
        "    `-- [Ax] E ==> e",
    ])
    assert str(tree) == tree.to_ascii()

    class Shouting(LJTProofTree):
        def to_ascii(self):
            return "TREE"

    assert str(Shouting(tree.root)) == "TREE"


def test_latex_block():
    # Sequents stand in math mode and underscores of rule names are escaped,
    # so that the block compiles.
    assert worked_tree().to_latex() == "\n".join([
        "\\begin{prooftree}",
        "  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{$D \\vdash d$}",
        "  \\RightLabel{R\\_Imp}", "  \\UnaryInfC{$B \\vdash b$}",
        "  \\AxiomC{}", "  \\RightLabel{Ax}", "  \\UnaryInfC{$E \\vdash e$}",
        "  \\RightLabel{R\\_Imp}", "  \\UnaryInfC{$C \\vdash c$}",
        "  \\RightLabel{R\\_And}", "  \\BinaryInfC{$A \\vdash a$}",
        "\\end{prooftree}",
    ])


def test_single_node_renderings():
    tree = LJTProofTree(LJTProofNode(sequent=seq([P], P), rule="Ax"))
    assert tree.to_ascii() == "[Ax] P ==> P"
    assert tree.to_latex() == "\\begin{prooftree}\n  \\AxiomC{}\n  \\RightLabel{Ax}\n  \\UnaryInfC{$P \\vdash P$}\n\\end{prooftree}"
    d = tree.to_dict()
    assert list(d) == ["root", "depth", "size", "is_valid"]
    assert d == {"root": {"sequent": "P ==> P", "rule": "Ax", "premises": []}, "depth": 1, "size": 1, "is_valid": True}


@pytest.mark.parametrize(
    "node_, ascii_line, latex_line",
    [
        (LJTProofNode(seq([], VERUM), "R_Top"), "[R_Top]  ==> _top", "  \\UnaryInfC{$ \\vdash \\top$}"),
        (LJTProofNode(seq([FALSUM], P), "L_Bot"), "[L_Bot] _bot ==> P", "  \\UnaryInfC{$\\bot \\vdash P$}"),
        (LJTProofNode(seq([], P), "R_Imp"), "[R_Imp]  ==> P", "  \\UnaryInfC{$ \\vdash P$}"),
    ],
)
def test_constants_and_empty_antecedents(node_, ascii_line, latex_line):
    tree = LJTProofTree(node_)
    assert tree.to_ascii() == ascii_line
    assert tree.to_latex().split("\n")[3] == latex_line


@pytest.mark.parametrize("n, opening", [(3, "TrinaryInfC"), (4, "QuaternaryInfC"), (5, "QuaternaryInfC")])
def test_wide_nodes(n, opening):
    tree = LJTProofTree(node("X", *[leaf() for _ in range(n)]))
    lines = tree.to_latex().split("\n")
    assert len(lines) == 3 * n + 4
    assert lines[-2].startswith("  \\" + opening + "{")
    assert sum(line.startswith("  \\AxiomC") for line in lines) == n


def test_rule_names_are_escaped_for_latex():
    tree = LJTProofTree(leaf("a_b&c%d#e$f{g}h~i^j\\k"))
    assert tree.to_latex().split("\n")[2] == (
        "  \\RightLabel{a\\_b\\&c\\%d\\#e\\$f\\{g\\}h\\textasciitilde{}i\\textasciicircum{}j\\textbackslash{}k}"
    )


def test_grandchildren_of_a_middle_premise_carry_the_bar():
    tree = LJTProofTree(node("R_And", node("L_Or", leaf(), leaf()), leaf()))
    lines = tree.to_ascii().split("\n")
    assert lines[2].startswith("|   |-- [") and lines[3].startswith("|   `-- [") and lines[4].startswith("`-- [")


# ---- the search: worked examples and edge cases -----------------------------------


def search(ants, goal):
    return LJTProver()._search(seq(ants, goal))


def test_worked_example_commuted_conjunction():
    n = search([], imp(And(left=p, right=q), And(left=q, right=p)))
    assert shape(n) == ("R_Imp", [("R_And", [("L_And", [("Ax", [])]), ("L_And", [("Ax", [])])])])
    tree = LJTProofTree(n)
    assert (tree.size, tree.depth) == (6, 4)
    assert n.premises[0].premises[0].premises[0].sequent == seq([p, q], q)


def test_worked_example_nested_implication():
    n = search([], imp(imp(imp(p, p), q), q))
    assert shape(n) == ("R_Imp", [("L_Imp_Imp", [("Ax", []), ("Ax", [])])])
    first, second = n.premises[0].premises
    assert first.sequent == seq([imp(p, q), p], p)
    assert second.sequent == seq([q], q)


@pytest.mark.parametrize(
    "formula",
    [
        imp(imp(imp(p, q), p), p),  # Peirce's law
        Or(left=p, right=imp(p, FALSUM)),  # excluded middle
        Or(left=p, right=not_(p)),
        imp(not_(not_(p)), p),
        Or(left=imp(p, q), right=imp(q, p)),
        imp(imp(imp(p, q), q), Or(left=p, right=q)),
    ],
)
def test_classical_only_formulas_are_not_derivable(formula):
    assert prove_ljt(formula) is None
    assert LJTProver().is_provable(formula) is False


@pytest.mark.parametrize(
    "formula",
    [
        not_(not_(Or(left=p, right=not_(p)))),  # double negation of excluded middle
        imp(p, not_(not_(p))),
        imp(not_(not_(not_(p))), not_(p)),
        imp(imp(VERUM, P), P),
        Iff(left=And(left=p, right=q), right=And(left=q, right=p)),
        imp(Or(left=p, right=q), Or(left=q, right=p)),
        imp(And(left=imp(p, r), right=imp(q, r)), imp(Or(left=p, right=q), r)),
        imp(not_(Or(left=p, right=q)), And(left=not_(p), right=not_(q))),
        not_(not_(imp(imp(imp(p, q), p), p))),
        VERUM,
        imp(FALSUM, p),
    ],
)
def test_intuitionistic_theorems_are_derivable(formula):
    tree = prove_ljt(formula)
    assert tree is not None and tree.is_valid()
    assert LJTProver().is_provable(formula) is True


def test_premises_none_and_empty_agree():
    t = imp(p, p)
    results = [LJTProver().prove(t), LJTProver().prove(t, None), LJTProver().prove(t, []), prove_ljt(t, ())]
    assert all(res.root == results[0].root for res in results)
    assert results[0].root.sequent.antecedents == ()


def test_premise_equal_to_target_closes_at_once():
    tree = prove_ljt(imp(p, q), [imp(p, q)])
    assert shape(tree.root) == ("Ax", []) and tree.root.sequent == seq([imp(p, q)], imp(p, q))
    assert shape(prove_ljt(FALSUM, [FALSUM]).root) == ("L_Bot", [])
    assert shape(prove_ljt(VERUM, [FALSUM]).root) == ("R_Top", [])
    assert prove_ljt(p, [q, imp(q, p)]).root.rule == "L_Imp_Atom"


@pytest.mark.parametrize(
    "ants, goal, expected",
    [
        ([FALSUM], FALSUM, ("L_Bot", [])),
        ([FALSUM, p], VERUM, ("R_Top", [])),
        ([], FALSUM, None),
        ([], p, None),
        ([], imp(Or(left=p, right=q), Or(left=p, right=q)), ("R_Imp", [("Ax", [])])),
        ([And(left=p, right=q)], And(left=p, right=q), ("Ax", [])),
        ([], imp(p, imp(q, p)), ("R_Imp", [("R_Imp", [("Ax", [])])])),
        ([PredicateApp(pred="P", arity=1, args=(Constant("c"),))], PredicateApp(pred="P", arity=1, args=(Constant("c"),)), ("Ax", [])),
        ([PredicateApp(pred="P", arity=1, args=(Constant("c"),))], PredicateApp(pred="P", arity=1, args=(Constant("d"),)), None),
        # Nodes outside the fragment are never taken apart.
        ([not_(p), p], FALSUM, None),
        ([Iff(left=p, right=q), p], q, None),
        ([not_(p)], not_(p), ("Ax", [])),
        ([imp(not_(p), q), not_(p)], q, None),
        ([imp(FALSUM, q)], q, None),
        ([imp(VERUM, q), VERUM], q, ("L_Imp_Atom", [("Ax", [])])),
        ([imp(VERUM, q)], q, None),
    ],
)
def test_search_edge_cases(ants, goal, expected):
    n = search(ants, goal)
    assert (None if n is None else shape(n)) == expected


def test_duplicates_stay_and_the_first_copy_is_taken():
    pq = And(left=p, right=q)
    n = search([pq, pq], imp(r, r))
    assert n.rule == "R_Imp"
    n = search([pq, pq], r)
    assert n is None
    n = search([pq, pq, r], r)
    assert shape(n) == ("Ax", [])
    n = search([pq, pq, imp(p, r)], r)
    assert n.rule == "L_And" and n.premises[0].sequent.antecedents == (pq, imp(p, r), p, q)


def test_l_imp_atom_takes_the_first_match_and_keeps_the_atom():
    n = search([imp(p, q), imp(q, r), p], r)
    assert n.rule == "L_Imp_Atom"
    assert n.premises[0].sequent == seq([imp(q, r), p, q], r)
    assert n.premises[0].premises[0].sequent == seq([p, q, r], r)
    n = search([imp(q, r), imp(p, q), p], r)
    assert n.premises[0].sequent == seq([imp(q, r), p, q], r)


def test_atoms_with_arguments_and_opaque_formulas():
    pc = PredicateApp(pred="P", arity=1, args=(Constant("c"),))
    qc = PredicateApp(pred="Q", arity=1, args=(Constant("c"),))
    assert shape(search([imp(pc, qc), pc], qc)) == ("L_Imp_Atom", [("Ax", [])])
    all_p = Forall(variable=Variable(0), body=PredicateApp(pred="P", arity=1, args=(Variable(0),)))
    eq = Equality(left=Constant("a"), right=Constant("b"))
    tree = prove_ljt(imp(And(left=imp(all_p, eq), right=all_p), eq))
    assert tree is not None and tree.is_valid()


def test_root_node_holds_the_callers_sequent():
    s = seq([imp(p, q), p], q)
    n = LJTProver()._search(s)
    assert n.sequent is s
    assert LJTProver().prove(q, [imp(p, q), p]).root.sequent == s


class SequentLike:
    def __init__(self, antecedents, succedent):
        self.antecedents, self.succedent = antecedents, succedent

    def __str__(self):
        return "custom"


def test_search_accepts_any_sequent_like_object():
    s = SequentLike([imp(p, q), p], q)
    n = LJTProver()._search(s)
    assert n.sequent is s and shape(n) == ("L_Imp_Atom", [("Ax", [])])
    assert LJTProofTree(n).to_ascii().split("\n")[0] == "[L_Imp_Atom] custom"
    with pytest.raises(AttributeError):
        LJTProver()._search(object())


@pytest.mark.parametrize("bad", [None, 42, Constant("a")])
def test_bad_targets_raise(bad):
    with pytest.raises(TypeError):
        prove_ljt(bad)
    with pytest.raises(TypeError):
        prove_ljt(p, [bad])


# ---- a caller's subclass ----------------------------------------------------------------


class Recording(LJTProver):
    def __init__(self):
        super().__init__()
        self.seen = []

    def _search(self, seq):
        self.seen.append(seq)
        return super()._search(seq)


def test_overriding_search_is_used_for_every_premise():
    formula = not_(not_(Or(left=p, right=not_(p))))
    prover = Recording()
    tree = prover.prove(formula)
    assert tree.root == prove_ljt(formula).root
    assert prover.seen[0] == tree.root.sequent
    assert len(prover.seen) >= tree.size
    # Failed branches are searched through the override too.
    prover = Recording()
    assert prover.prove(imp(imp(imp(p, q), p), p)) is None
    assert len(prover.seen) == 3


def test_override_can_cut_the_search():
    class NoDisjunction(LJTProver):
        def _search(self, seq):
            if isinstance(seq.succedent, Or):
                return None
            return super()._search(seq)

    assert NoDisjunction().prove(imp(p, Or(left=p, right=q))) is None
    assert NoDisjunction().prove(imp(p, p)) is not None


def _hooked_provers(calls):
    """Provers each replacing one method `is_provable` goes through, in one
    way, and recording the call; each hook answers the opposite of the
    search (a tree for an unprovable target, None for a provable one), so
    the answer shows whose verdict `is_provable` took."""

    def flip(target):
        calls.append(target)
        return None if prove_ljt(target) is not None else "yes"

    def search_flip(seq):
        calls.append(seq)
        return None if LJTProver()._search(seq) is not None else "node"

    class ProveSub(LJTProver):
        def prove(self, target, premises=None):
            return flip(target)

    class ProveGrandchild(ProveSub):
        pass

    class SearchSub(LJTProver):
        def _search(self, seq):
            return search_flip(seq)

    class LaterProve(LJTProver):
        pass

    LaterProve.prove = lambda self, target, premises=None: flip(target)

    class LaterSearch(LJTProver):
        pass

    LaterSearch._search = lambda self, seq: search_flip(seq)

    class Lookup(LJTProver):
        def __getattribute__(self, name):
            if name == "prove":
                return lambda target, premises=None: flip(target)
            return super().__getattribute__(name)

    class Missing(LJTProver):
        def __getattr__(self, name):
            raise AttributeError(name)

    on_instance_prove = LJTProver()
    on_instance_prove.prove = lambda target, premises=None: flip(target)
    on_instance_search = LJTProver()
    on_instance_search._search = search_flip
    # (name, prover, whether the hook decides)
    return [
        ("subclass prove", ProveSub(), True),
        ("inherited prove", ProveGrandchild(), True),
        ("subclass _search", SearchSub(), True),
        ("prove set on the class later", LaterProve(), True),
        ("_search set on the class later", LaterSearch(), True),
        ("instance prove", on_instance_prove, True),
        ("instance _search", on_instance_search, True),
        ("__getattribute__", Lookup(), True),
        ("__getattr__ only", Missing(), False),
        ("plain subclass", type("Plain", (LJTProver,), {})(), False),
        ("the class itself", LJTProver(), False),
    ]


@pytest.mark.parametrize("target", [imp(p, p), FALSUM, imp(imp(imp(p, q), p), p), Or(left=p, right=imp(p, q))])
def test_every_replaced_method_is_used_by_is_provable(target):
    searched = prove_ljt(target) is not None
    calls = []
    for name, prover, hooked in _hooked_provers(calls):
        del calls[:]
        assert prover.is_provable(target) is (searched != hooked), name
        assert bool(calls) == hooked, name
        assert prover.is_provable(target, []) is prover.is_provable(target, None), name


def test_override_results_are_taken_as_they_come():
    class Stub(LJTProver):
        def _search(self, seq):
            if not seq.antecedents:
                return super()._search(seq)
            return "stub"

    n = Stub()._search(seq([], imp(p, q)))
    assert n.rule == "R_Imp" and n.premises == ("stub",)


# ---- cross-check against a direct reading of the calculus ---------------------------------


class OutOfBudget(Exception):
    pass


def reference_search(sq, budget=None):
    """The depth-first search with the fixed rule order, written plainly
    (no memory of failed sequents). `budget`, a one-element list, bounds the
    number of sequents searched."""
    if budget is not None:
        budget[0] -= 1
        if budget[0] < 0:
            raise OutOfBudget
    gamma, goal = list(sq.antecedents), sq.succedent

    def mk(rule, *premises):
        return LJTProofNode(sequent=sq, rule=rule, premises=tuple(premises))

    def sub(ants, g):
        return reference_search(Sequent(antecedents=tuple(ants), succedent=g), budget)

    if common._is_verum(goal):
        return mk("R_Top")
    if any(common._is_falsum(x) for x in gamma):
        return mk("L_Bot")
    if goal in gamma:
        return mk("Ax")
    if isinstance(goal, Implies):
        n = sub(gamma + [goal.left], goal.right)
        return n and mk("R_Imp", n)
    if isinstance(goal, And):
        n1 = sub(gamma, goal.left)
        n2 = n1 and sub(gamma, goal.right)
        return n2 and mk("R_And", n1, n2)
    rest = lambda i: gamma[:i] + gamma[i + 1:]
    for i, a in enumerate(gamma):
        if isinstance(a, And):
            n = sub(rest(i) + [a.left, a.right], goal)
            return n and mk("L_And", n)
    for i, a in enumerate(gamma):
        if isinstance(a, Or):
            n1 = sub(rest(i) + [a.left], goal)
            n2 = n1 and sub(rest(i) + [a.right], goal)
            return n2 and mk("L_Or", n1, n2)
    for i, a in enumerate(gamma):
        if isinstance(a, Implies) and common._is_atomic(a.left) and a.left in gamma:
            n = sub(rest(i) + [a.right], goal)
            return n and mk("L_Imp_Atom", n)
    for i, a in enumerate(gamma):
        if isinstance(a, Implies) and isinstance(a.left, And):
            c, d, b = a.left.left, a.left.right, a.right
            n = sub(rest(i) + [imp(c, imp(d, b))], goal)
            return n and mk("L_Imp_And", n)
    for i, a in enumerate(gamma):
        if isinstance(a, Implies) and isinstance(a.left, Or):
            c, d, b = a.left.left, a.left.right, a.right
            n = sub(rest(i) + [imp(c, b), imp(d, b)], goal)
            return n and mk("L_Imp_Or", n)
    if isinstance(goal, Or):
        n = sub(gamma, goal.left)
        if n:
            return mk("R_Or1", n)
        n = sub(gamma, goal.right)
        if n:
            return mk("R_Or2", n)
    for i, a in enumerate(gamma):
        if isinstance(a, Implies) and isinstance(a.left, Implies):
            c, d, b = a.left.left, a.left.right, a.right
            n1 = sub(rest(i) + [imp(d, b), c], d)
            n2 = n1 and sub(rest(i) + [b], goal)
            if n2:
                return mk("L_Imp_Imp", n1, n2)
    return None


def random_formula(rng, depth, atoms, constants=()):
    if depth == 0 or rng.random() < 0.2:
        if constants and rng.random() < 0.1:
            return rng.choice(constants)
        return rng.choice(atoms)
    kind = rng.choice([Not, And, Or, Implies, Implies, Implies, Iff])
    if kind is Not:
        return Not(operand=random_formula(rng, depth - 1, atoms, constants))
    return kind(left=random_formula(rng, depth - 1, atoms, constants),
                right=random_formula(rng, depth - 1, atoms, constants))


def test_random_formulas_match_the_plain_search_and_check():
    rng = random.Random(20261214)
    sizes, skipped = [], 0
    for i in range(600):
        target = random_formula(rng, 4, [p, q, r], (FALSUM, VERUM))
        premises = [random_formula(rng, 2, [p, q, r], (FALSUM,)) for _ in range(rng.randrange(3))]
        if rng.random() < 0.5:
            # Theorems are rarer; an implication of a formula by itself and
            # a few conjuncts makes sure that there are plenty of them.
            target = imp(And(left=target, right=rng.choice([p, q])), Or(left=target, right=r))
        tree = prove_ljt(target, premises)
        root = Sequent(antecedents=tuple(normalize_formula(x) for x in premises), succedent=normalize_formula(target))
        try:
            expected = reference_search(root, [20_000])
        except OutOfBudget:
            skipped += 1
            continue
        assert (tree is None) == (expected is None), (target, premises)
        assert LJTProver().is_provable(target, premises) is (tree is not None)
        if tree is not None:
            sizes.append(tree.size)
            assert tree.root == expected
            assert tree.is_valid()
            assert tree.to_dict()["root"] == expected.to_dict()
            assert Recording().prove(target, premises).root == expected
    assert skipped < 10
    assert len(sizes) > 300 and sum(size >= 10 for size in sizes) > 100


def random_implication(rng, depth, atoms):
    if depth == 0 or rng.random() < 0.25:
        return rng.choice(atoms)
    kind = rng.choice([Implies, Implies, Implies, Or, And])
    return kind(left=random_implication(rng, depth - 1, atoms), right=random_implication(rng, depth - 1, atoms))


def test_nested_implications_match_the_plain_search():
    # Nested implications on the left are where the search backtracks.
    rng = random.Random(77)
    verdicts = []
    for _ in range(400):
        premises = [random_implication(rng, 3, [p, q, r, FALSUM]) for _ in range(rng.randrange(1, 4))]
        target = random_implication(rng, 3, [p, q, r])
        root = Sequent(antecedents=tuple(normalize_formula(x) for x in premises), succedent=normalize_formula(target))
        try:
            expected = reference_search(root, [20_000])
        except OutOfBudget:
            continue
        tree = prove_ljt(target, premises)
        assert (None if tree is None else tree.root) == expected, (target, premises)
        assert LJTProver().is_provable(target, premises) is (tree is not None)
        verdicts.append(tree is not None)
    assert len(verdicts) > 350 and 50 < sum(verdicts) < len(verdicts) - 50


def test_unnormalised_sequents_match_the_plain_search():
    rng = random.Random(5)
    for _ in range(300):
        ants = [random_formula(rng, 2, [p, q], (FALSUM, VERUM)) for _ in range(rng.randrange(4))]
        goal = random_formula(rng, 3, [p, q], (VERUM,))
        s = seq(ants, goal)
        assert LJTProver()._search(s) == reference_search(s)


def test_normalisation_keeps_intuitionistic_equivalence():
    rng = random.Random(11)
    for _ in range(200):
        f = random_formula(rng, 3, [p, q], (FALSUM, VERUM))
        assert prove_ljt(Iff(left=f, right=normalize_formula(f))) is not None


# ---- depth -------------------------------------------------------------------------------


def nested_conjunction(n):
    goal = p
    for _ in range(n):
        goal = And(left=p, right=goal)
    return goal


def test_deep_search():
    # A conjunction nested 100,000 levels deep on the right: R_And down to
    # the bottom, with one antecedent throughout.
    n = 100_000
    tree = prove_ljt(imp(p, nested_conjunction(n)))
    assert (tree.depth, tree.size) == (n + 2, 2 * n + 2) and tree.is_valid()
    assert LJTProofTree(tree.root).size == 2 * n + 2
    # Left rules: a chain of 3,000 implications used one after another.
    m = 3_000
    atoms = [atom(f"p{i}") for i in range(m + 1)]
    premises = [atoms[0]] + [imp(atoms[i], atoms[i + 1]) for i in range(m)]
    tree = prove_ljt(atoms[m], premises)
    assert tree.depth == m + 1 and tree.size == m + 1 and tree.is_valid()


def test_deep_renderings():
    # The texts grow with the square of the depth, so the tree is kept to a
    # few thousand levels (still far beyond any recursion limit).
    n = 3_000
    tree = prove_ljt(imp(p, nested_conjunction(n)))
    assert tree.to_ascii().count("\n") == tree.size - 1
    assert tree.to_latex().count("RightLabel") == tree.size
    d = tree.to_dict()["root"]
    levels = 0
    while d["premises"]:
        d = d["premises"][-1]
        levels += 1
    assert levels == tree.depth - 1
    other = prove_ljt(imp(p, nested_conjunction(n)))
    assert tree.root == other.root and hash(tree.root) == hash(other.root)
    assert repr(tree.root).count("LJTProofNode(") == tree.size


# ---- LaTeX compiles -----------------------------------------------------------------------


@pytest.mark.skipif(not latex_available("bussproofs"), reason="pdflatex with bussproofs is not installed")
def test_latex_output_compiles(tmp_path):
    formulas = [
        imp(And(left=p, right=q), And(left=q, right=p)),
        not_(not_(Or(left=p, right=not_(p)))),
        imp(imp(imp(p, p), q), q),
        imp(And(left=imp(p, r), right=imp(q, r)), imp(Or(left=p, right=q), r)),
        imp(PredicateApp(pred="R", arity=2, args=(Constant("a"), Variable(1))), VERUM),
    ]
    blocks = [prove_ljt(f).to_latex() for f in formulas]
    blocks.append(prove_ljt(FALSUM, [FALSUM]).to_latex())
    blocks.append(LJTProofTree(node("R_And", leaf(), leaf(), leaf("odd_rule#1"))).to_latex())
    blocks.append(LJTProofTree(node("R_And", leaf(), leaf(), leaf(), node("L_Or", leaf(), leaf()))).to_latex())
    assert_latex_compiles(tmp_path, "bussproofs", blocks, timeout=120)
