"""The LJT records and worlds as frozen records, and the points where a
caller's class or instance replaces a method of the prover or of a node."""

import copy
import dataclasses
import pickle

import pytest

from orvanta.constructive.kripke import World
from orvanta.constructive.ljt import FALSUM, LJTProofNode, LJTProofTree, LJTProver, Sequent, prove_ljt
from conftest import atom, imp

p, q = atom("p"), atom("q")
AX = Sequent((p,), p)


def leaf(rule="Ax"):
    return LJTProofNode(sequent=AX, rule=rule)


class SubSequent(Sequent):
    pass


class SubNode(LJTProofNode):
    pass


# ---- declarations ------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, declared",
    [
        (Sequent, [("antecedents", "Tuple[Formula, ...]", dataclasses.MISSING, tuple),
                   ("succedent", "Formula", FALSUM, dataclasses.MISSING)]),
        (LJTProofNode, [("sequent", "Sequent", dataclasses.MISSING, dataclasses.MISSING),
                        ("rule", "str", dataclasses.MISSING, dataclasses.MISSING),
                        ("premises", "Tuple[LJTProofNode, ...]", dataclasses.MISSING, tuple)]),
        (World, [("id", "int", dataclasses.MISSING, dataclasses.MISSING),
                 ("name", "str", dataclasses.MISSING, dataclasses.MISSING)]),
    ],
)
def test_field_declarations(cls, declared):
    got = [(f.name, f.type, f.default, f.default_factory) for f in dataclasses.fields(cls)]
    assert got == declared
    assert cls.__match_args__ == tuple(name for name, *_ in declared)
    assert cls.__annotations__ == {name: t for name, t, *_ in declared}
    assert all(f.init and f.repr and f.compare and not f.kw_only for f in dataclasses.fields(cls))


@pytest.mark.parametrize(
    "make, bad",
    [
        (lambda: Sequent((p,), q, 1), TypeError),
        (lambda: Sequent(antecedents=(), goal=p), TypeError),
        (lambda: LJTProofNode(AX), TypeError),
        (lambda: World(1), TypeError),
        (lambda: World("1", "w"), TypeError),
        (lambda: World(1, b"w"), TypeError),
        (lambda: World(2 ** 64, "w"), OverflowError),
    ],
)
def test_constructor_errors(make, bad):
    with pytest.raises(bad):
        make()


def test_world_is_final_and_pickles():
    with pytest.raises(TypeError):
        type("W", (World,), {})
    w = World(3, "w3")
    for back in (pickle.loads(pickle.dumps(w)), copy.copy(w), copy.deepcopy(w)):
        assert back == w and hash(back) == hash(w) and type(back) is World
    assert dataclasses.replace(w, name="v") == World(3, "v")


# ---- frozen, with an attribute dictionary -------------------------------------------------


@pytest.mark.parametrize(
    "obj",
    [AX, leaf(), SubSequent((p,), p), SubNode(sequent=AX, rule="Ax"), World(0, "w0")],
    ids=["sequent", "node", "sub-sequent", "sub-node", "world"],
)
def test_every_assignment_refused(obj):
    for name in ("rule", "succedent", "extra", "__dict__"):
        with pytest.raises(dataclasses.FrozenInstanceError):
            setattr(obj, name, None)
        with pytest.raises(dataclasses.FrozenInstanceError):
            delattr(obj, name)


@pytest.mark.parametrize("obj", [AX, leaf(), SubSequent((p,), p), SubNode(sequent=AX, rule="Ax")])
def test_records_keep_their_attribute_dictionary(obj):
    assert obj.__dict__ == {}
    obj.__dict__["tag"] = 1
    assert obj.tag == 1


def test_subclass_instances_compare_by_class():
    assert SubSequent((p,), p) == SubSequent((p,), p) != AX
    assert SubNode(sequent=AX, rule="Ax") != leaf()
    assert hash(SubSequent((p,), p)) == hash(SubSequent((p,), p))


# ---- replaced methods ---------------------------------------------------------------------


def test_search_replaced_on_the_instance_or_the_class():
    prover = LJTProver()
    assert prover.prove(imp(p, p)) is not None
    prover._search = lambda seq: None
    assert prover.prove(imp(p, p)) is None
    del prover._search
    assert prover.prove(imp(p, p)) is not None

    seen = []

    class Counting(LJTProver):
        def _search(self, seq):
            seen.append(seq)
            return super()._search(seq)

    tree = Counting().prove(imp(p, p))
    assert tree.root == prove_ljt(imp(p, p)).root
    assert seen == [Sequent((), imp(p, p)), Sequent((p,), p)]
    # The class changed after its first use is seen too.
    Counting._search = lambda self, seq: None
    assert Counting().prove(imp(p, p)) is None
    assert LJTProver().prove(imp(p, p)) is not None


def test_to_dict_replaced_on_a_premise_instance():
    inner = SubNode(sequent=AX, rule="Ax")
    root = LJTProofNode(sequent=AX, rule="R_And", premises=(inner, leaf()))
    plain = {"sequent": "p ==> p", "rule": "Ax", "premises": []}
    assert root.to_dict()["premises"] == [plain, plain]
    inner.__dict__["to_dict"] = lambda: {"own": True}
    assert root.to_dict()["premises"] == [{"own": True}, plain]
    assert LJTProofTree(inner).to_dict()["root"] == {"own": True}
    del inner.__dict__["to_dict"]
    assert LJTProofTree(root).to_dict()["root"]["premises"] == [plain, plain]
