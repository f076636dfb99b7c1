"""The engine's search settings as one native table: the settings record
made from it (fields, defaults, copies, errors), the settings the engine no
longer has, and the option table of docs/engine.md."""

import dataclasses
import importlib.util

import pytest

from conftest import REPO, a, predicate
from orvanta._core import _retired_search_settings, _search_settings
from orvanta.config import SolverConfig
from orvanta.prover.engine import ProofNotFoundError, TheoremProver, refute_clauses

P = predicate("P")
LIMITS = ["prover_max_steps", "prover_timeout_sec", "prover_memory_mb"]


def test_the_record_has_the_limits_then_one_field_per_setting_with_its_default():
    fields = dataclasses.fields(SolverConfig)
    assert [f.name for f in fields] == LIMITS + [row[0] for row in _search_settings()]
    defaults = {f.name: f.default for f in fields}
    for name, _type, default, *_ in _search_settings():
        assert defaults[name] == default and type(defaults[name]) is type(default), name
        assert name in SolverConfig.__doc__


def test_the_record_copies_compares_and_shows_as_a_dataclass():
    config = SolverConfig(prover_selection="none", prover_pick_ratio=(1, 4, 1))
    assert config.prover_selection == "none" and config.prover_kbo_weights == "one"
    assert config == SolverConfig(prover_pick_ratio=(1, 4, 1), prover_selection="none") != SolverConfig()
    assert eval(repr(config), {"SolverConfig": SolverConfig}) == config
    copy = dataclasses.replace(config, prover_axiom_share=0.5)
    assert (copy.prover_axiom_share, copy.prover_selection) == (0.5, "none")
    with pytest.raises(ValueError, match="prover_axiom_share must be a number between 0 and 1"):
        dataclasses.replace(config, prover_axiom_share=2)
    with pytest.raises(TypeError, match="unexpected keyword argument 'prover_bogus'"):
        SolverConfig(prover_bogus=1)


class Settings:
    """A configuration that is no SolverConfig: the engine reads its prover_*
    attributes."""

    def __init__(self, **values):
        self.__dict__.update(values)


# Every setting the engine no longer has, with a value it once took.
RETIRED = {
    "prover_precedence": "arity",
    "prover_ground_first": "heaviest_always_both",
    "prover_third_search": False,
    "prover_select_complex": False,
    "prover_select_unless_horn_maximal": False,
    "prover_destructive_equality_resolution": False,
    "prover_pure_predicates": False,
    "prover_equality_axioms": True,
    "prover_foreign_search": True,
}


def test_the_retired_settings_are_the_ones_listed():
    assert sorted(_retired_search_settings()) == sorted(RETIRED)
    assert not set(RETIRED) & {row[0] for row in _search_settings()}


@pytest.mark.parametrize("name", sorted(RETIRED))
def test_a_setting_no_longer_there_is_refused_naming_it(name):
    message = f"{name} is no longer a setting of the engine"
    with pytest.raises(TypeError, match=message):
        SolverConfig(**{name: RETIRED[name]})
    with pytest.raises(TypeError, match=message):
        dataclasses.replace(SolverConfig(), **{name: RETIRED[name]})
    # A configuration of its own that still has the attribute, even with
    # every other setting right.
    duck = Settings(**{f.name: getattr(SolverConfig(), f.name) for f in dataclasses.fields(SolverConfig)},
                    **{name: RETIRED[name]})
    with pytest.raises(TypeError, match=message):
        TheoremProver(config=duck).prove(target=P(a), premises=[P(a)])
    with pytest.raises(TypeError, match=message):
        refute_clauses([], config=duck)


def test_a_renamed_setting_names_its_new_name():
    with pytest.raises(TypeError, match="prover_foreign_search .*it is now prover_saturation_search"):
        SolverConfig(prover_foreign_search=False)


@pytest.mark.parametrize("values, outcome", [
    ({}, "proved"),
    ({"prover_selection": "none", "prover_pick_ratio": (0, 0, 1)}, "proved"),
    ({"prover_selection": "bogus"}, ValueError),
    ({"prover_pick_ratio": [1, 1, 1]}, TypeError),
    ({"prover_axiom_depth": -1}, ValueError),
])
def test_a_configuration_of_its_own_is_read_through_the_table(values, outcome):
    config = Settings(prover_max_steps=10, **values)
    if outcome == "proved":
        assert TheoremProver(config=config).prove(target=P(a), premises=[P(a)]).steps
        return
    with pytest.raises(outcome) as info:
        TheoremProver(config=config).prove(target=P(a), premises=[P(a)])
    assert next(iter(values)) in str(info.value)


def test_a_configuration_without_settings_searches_with_the_defaults():
    with pytest.raises(ProofNotFoundError) as info:
        TheoremProver(config=Settings()).prove(target=P(a), premises=[])
    assert info.value.reason == ProofNotFoundError.SATURATED


def load_writer():
    """scripts/settings_table.py, which writes the page's table from the rows."""
    spec = importlib.util.spec_from_file_location("settings_table", REPO / "scripts" / "settings_table.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_docs_option_table_is_the_native_table():
    writer = load_writer()
    text = writer.DOCS.read_text(encoding="utf-8")
    start, end = writer.documented(text)
    assert text[start:end] == writer.table(), "run scripts/settings_table.py to write docs/engine.md's option table"


def test_the_table_writer_replaces_only_the_table(tmp_path, monkeypatch):
    writer = load_writer()
    page = tmp_path / "engine.md"
    page.write_text("# Engine\n\nBefore.\n\n" + writer.HEADER + "\n| --- |\n| `old` | row |\n\nAfter.\n")
    monkeypatch.setattr(writer, "DOCS", page)
    assert writer.main(["--check"]) == 1
    assert writer.main([]) == 0 and writer.main(["--check"]) == 0
    assert page.read_text() == "# Engine\n\nBefore.\n\n" + writer.table() + "\n\nAfter.\n"
