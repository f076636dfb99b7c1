"""How the limits callers give the provers are checked and clamped: the
native functions every prover front end goes through (the stored values
themselves are tested with each prover)."""

import math

import pytest

from orvanta._core import _at_least, _check_seconds, _check_steps

CAP = 2**62


class Steps(int):
    pass


class Integral(float):
    # A float subclass that calls every value integral: the step check asks
    # the value itself.
    def is_integer(self):
        return True

    def __int__(self):
        return 9


@pytest.mark.parametrize(
    "given, expected",
    [
        (0, 0),
        (7, 7),
        (-3, 0),
        (-(10**30), 0),
        (CAP, CAP),
        (CAP + 1, CAP),
        (10**30, CAP),
        (3.0, 3),
        (-2.0, 0),
        (1e300, CAP),
        (Integral(2.5), 9),
    ],
)
def test_steps_are_clamped_integers(given, expected):
    r = _check_steps(given)
    assert r == expected and type(r) is int


def test_steps_within_range_are_kept_as_given():
    given = Steps(5)
    assert _check_steps(given) is given
    assert type(_check_steps(Steps(CAP + 1))) is int


@pytest.mark.parametrize(
    "given, name",
    [(True, "bool"), (False, "bool"), (1.5, "float"), (math.inf, "float"), (math.nan, "float"), ("10", "str"),
     (None, "NoneType"), (Steps, "type")],
)
def test_steps_refuse_non_integers(given, name):
    with pytest.raises(TypeError) as info:
        _check_steps(given)
    assert str(info.value) == f"max_steps must be an integer, got {name}"


@pytest.mark.parametrize(
    "given, expected",
    [(2, 2.0), (0.25, 0.25), (-1, 0.0), (-math.inf, 0.0), (math.inf, math.inf), (Steps(3), 3.0), (10**300, 1e300)],
)
def test_seconds_are_non_negative_floats(given, expected):
    r = _check_seconds(given, "timeout_sec")
    assert r == expected and type(r) is float


def test_seconds_keep_the_sign_of_zero():
    # `max(-0.0, 0.0)` is the first argument: the check keeps -0.0 as given.
    assert math.copysign(1.0, _check_seconds(-0.0, "timeout_sec")) == -1.0


@pytest.mark.parametrize(
    "given, error, message",
    [
        (True, TypeError, "memory_mb must be a number, got bool"),
        ("1", TypeError, "memory_mb must be a number, got str"),
        (None, TypeError, "memory_mb must be a number, got NoneType"),
        (math.nan, ValueError, "memory_mb must not be NaN"),
        (10**400, OverflowError, "int too large to convert to float"),
    ],
)
def test_seconds_refuse_what_is_no_number(given, error, message):
    with pytest.raises(error) as info:
        _check_seconds(given, "memory_mb")
    assert str(info.value) == message


def test_at_least_keeps_the_value_or_gives_the_bound():
    big = 10**40
    assert _at_least(big, 1) is big
    bound = 0.1
    assert _at_least(math.nan, bound) is bound and _at_least(0.05, bound) is bound
    with pytest.raises(TypeError, match="'>' not supported between instances of 'str' and 'int'"):
        _at_least("10", 1)
