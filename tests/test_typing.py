"""The package's types, as an editor or a type checker sees them.

The extension ships its stub (_core.pyi, written by bindings/stubgen.py at
build time, with config.pyi for the settings record the engine's settings
table makes at import) and the package its py.typed marker. mypy checks, in one run, the
installed or staged package itself (the stub, the annotated Python modules),
examples/tour.py and tests/typing_usage.py, whose ``assert_type`` lines pin
the types callers read and whose ``type: ignore`` lines pin misuses that must
stay errors (an ignore that is no longer needed is reported). The usage file
also runs, so the types it states are the ones the package returns. mypy's
stub test compares the stub and the package's annotations with the objects
they describe.

A sanitizer build has no stub (its generator would have to import the
instrumented module): there the checks that need one are skipped.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import orvanta

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
PACKAGE = Path(orvanta.__file__).resolve().parent
STUB = PACKAGE / "_core.pyi"

needs_stub = pytest.mark.skipif(
    os.environ.get("ORVANTA_SANITIZED") == "1", reason="a sanitizer build writes no stub"
)

# The package is checked as its annotations stand (bodies of unannotated
# functions are not), the tour and the usage file throughout.
MYPY_CONFIG = """\
[mypy]
warn_unused_ignores = True
warn_redundant_casts = True

[mypy-tour,typing_usage]
check_untyped_defs = True
"""


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=600, **kwargs)


@needs_stub
def test_stub_and_marker_ship_beside_the_extension():
    assert (PACKAGE / "py.typed").is_file()
    assert STUB.is_file(), f"no stub beside the extension in {PACKAGE}"
    text = STUB.read_text(encoding="utf-8")
    # Classes of the module are defined in the stub, not imported from the
    # modules that import them from it.
    for cls in ("class Variable(Term):", "class LJTProofTree(metaclass=_NbType):", "class Clause(metaclass=_NbType):",
                "class TableauProver(metaclass=_NbType):"):
        assert cls in text


def nanobind_functions():
    """The module's functions that nanobind binds: each is a nanobind.nb_func,
    neither a Python function nor a builtin, with no signature the inspect
    module can read. The stub test reports each as "is not a function" and
    can check nothing else of it (a method of a class is a method descriptor,
    which it accepts), so these, and nothing else, are its allowlist."""
    from orvanta import _core

    return sorted(
        name for name, value in vars(_core).items()
        if type(value).__module__ == "nanobind" and type(value).__name__ == "nb_func"
    )


@needs_stub
def test_stub_agrees_with_the_module(tmp_path):
    pytest.importorskip("mypy")
    names = nanobind_functions()
    assert "resolve_clauses" in names and "free_variables" not in names  # a plain entry point is checked
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("".join(f"orvanta\\._core\\.{name}\n" for name in names))
    # Run from an empty folder, on the package under test; an allowlist
    # entry that matches no error fails the run too.
    path = os.pathsep.join(p for p in (str(PACKAGE.parent), os.environ.get("PYTHONPATH")) if p)
    r = run(
        [sys.executable, "-m", "mypy.stubtest", "orvanta", "--concise", "--allowlist", str(allowlist)],
        cwd=tmp_path,
        env={**os.environ, "PYTHONPATH": path},
    )
    assert r.returncode == 0, r.stdout + r.stderr


@needs_stub
def test_mypy_accepts_the_package_the_tour_and_typed_use(tmp_path):
    pytest.importorskip("mypy")
    config = tmp_path / "mypy.ini"
    config.write_text(MYPY_CONFIG)
    # The package's sources and stub, without the extension, in a folder of
    # their own: mypy checks every file of a folder it is given as a source
    # root, and an installed package's folder holds other packages too.
    package = tmp_path / "src" / "orvanta"
    shutil.copytree(PACKAGE, package, ignore=lambda d, names: [n for n in names if n.endswith((".so", ".pyc"))])
    r = run(
        [sys.executable, "-m", "mypy", "--config-file", str(config), "--cache-dir", str(tmp_path / "cache"),
         "--no-color-output", str(package), str(ROOT / "examples" / "tour.py"), str(HERE / "typing_usage.py")],
        cwd=tmp_path,
    )
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.startswith("Success: no issues found"), r.stdout + r.stderr


def test_typed_use_runs():
    import typing_usage

    typing_usage.main()


@needs_stub
def test_stub_is_current_and_the_same_under_any_hash_seed_and_without_docstrings(tmp_path):
    pytest.importorskip("nanobind")
    texts = []
    # The second run also as `python -OO` (no docstrings in Python code):
    # the build's interpreter may run so.
    for seed, optimize in (("0", "0"), ("1", "2")):
        out, config = tmp_path / f"_core_{seed}.pyi", tmp_path / f"config_{seed}.pyi"
        r = run(
            [sys.executable, str(ROOT / "bindings" / "stubgen.py"), "--package", str(PACKAGE.parent),
             "--extension", str(PACKAGE), "--patterns", str(ROOT / "bindings" / "stubgen.patterns"),
             "--output", str(out), "--config-output", str(config)],
            env={**os.environ, "PYTHONHASHSEED": seed, "PYTHONOPTIMIZE": optimize},
            cwd=tmp_path,
        )
        assert r.returncode == 0, r.stdout + r.stderr
        texts.append((out.read_bytes(), config.read_bytes()))
    assert texts[0] == texts[1]
    assert texts[0][0] == STUB.read_bytes(), "the stub beside the extension is not what its generator writes now"
    assert texts[0][1] == (PACKAGE / "config.pyi").read_bytes(), "config.pyi is not what its generator writes now"
