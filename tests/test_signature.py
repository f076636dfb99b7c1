"""The symbol signature: registration, repeats, conflicts and read-back."""

import pytest

from orvanta.core.signature import Signature
from orvanta.core.sorts import Bool, Ind, Nat


def filled():
    sig = Signature()
    sig.register_predicate("R", 2, (Ind, Ind))
    sig.register_function("f", 1, [Nat], Ind)
    sig.register_constant("w0", Ind)
    sig.register_predicate("P", 0, ())
    return sig


def test_read_back_in_registration_order():
    sig = filled()
    assert list(sig.predicates) == ["R", "P"] and list(sig.functions) == ["f"] and list(sig.constants) == ["w0"]
    assert sig.predicates["R"] == (2, (Ind, Ind)) and sig.predicates["R"].arg_sorts == (Ind, Ind)
    assert sig.functions["f"] == (1, (Nat,), Ind) and sig.functions["f"].result_sort is Ind
    assert sig.constants["w0"].sort is Ind
    assert "R" in sig and "w0" in sig and "g" not in sig and 3 not in sig
    with pytest.raises(TypeError):
        sig.predicates["Q"] = (0, ())
    with pytest.raises(TypeError):
        del sig.constants["w0"]


@pytest.mark.parametrize(
    "call",
    [
        lambda s: s.register_predicate("R", 2, [Ind, Ind]),
        lambda s: s.register_function("f", 1, (Nat,), Ind),
        lambda s: s.register_constant("w0", Ind),
        lambda s: s.register_predicate("P", 0, []),
    ],
)
def test_same_data_again_changes_nothing(call):
    sig = filled()
    before = (dict(sig.predicates), dict(sig.functions), dict(sig.constants))
    assert call(sig) is None
    assert (dict(sig.predicates), dict(sig.functions), dict(sig.constants)) == before


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda s: s.register_predicate("R", 1, (Ind,)), ["predicate 'R'", "arity=2", "arity=1"]),
        (lambda s: s.register_predicate("R", 2, (Ind, Nat)), ["predicate 'R'"]),
        (lambda s: s.register_function("f", 1, (Nat,), Bool), ["function 'f'", "result_sort"]),
        (lambda s: s.register_constant("w0", Nat), ["constant 'w0'"]),
        (lambda s: s.register_constant("R", Ind), ["'R'", "already registered as a predicate"]),
        (lambda s: s.register_function("w0", 0, (), Ind), ["'w0'", "as a constant"]),
        (lambda s: s.register_predicate("Q", 2, (Ind,)), ["arity 2", "1 argument sorts"]),
        (lambda s: s.register_function("g", -1, (), Ind), ["non-negative"]),
        (lambda s: s.register_constant("", Ind), ["empty"]),
    ],
)
def test_conflicts_raise_value_error_and_change_nothing(call, words):
    sig = filled()
    before = (dict(sig.predicates), dict(sig.functions), dict(sig.constants))
    with pytest.raises(ValueError) as info:
        call(sig)
    for w in words:
        assert w in str(info.value)
    assert (dict(sig.predicates), dict(sig.functions), dict(sig.constants)) == before


@pytest.mark.parametrize(
    "call",
    [lambda s: s.register_predicate(1, 0, ()), lambda s: s.register_function("g", "1", (Ind,), Ind),
     lambda s: s.register_predicate("Q", True, (Ind,))],
)
def test_wrong_types(call):
    with pytest.raises(TypeError):
        call(Signature())
