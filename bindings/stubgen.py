"""Writes the type stub of the native module ``orvanta._core``.

    python bindings/stubgen.py --package python --extension build/dev \\
        --patterns bindings/stubgen.patterns -o build/dev/_core.pyi

The build runs it once the module is linked (CMakeLists.txt). It imports the
module from the build folder together with the package's Python sources and
has nanobind's stub generator write the stub, with these changes:

- The classes the module defines are presented by the package's modules
  (``Variable.__module__`` is "orvanta.core.ast"), so the generator would
  write them as imports from modules that import them from here; they are
  written here instead, as classes.
- Records (bindings/record.h) are written from their field tables
  (``_record_fields``): those that declare their fields to the host's record
  facility as frozen dataclasses, the others as classes with a constructor
  and read-only properties.
- The private submodules (``_kripke``, ...) are plain modules to a type
  checker.
- A class's header says what nanobind's generator leaves out, read from the
  class itself: ``@final`` when it refuses subclasses, PEP 800's
  ``@disjoint_base`` when its instances have a layout of their own (CPython's
  rule), and on every root class nanobind's metaclass, declared in the stub
  as the type-check-only ``_NbType`` (the module has no such name).
- A record states its ``__match_args__`` (the class's own tuple); a record
  without a constructor has an abstract ``__init__`` that takes nothing, so
  a type checker refuses to instantiate it, as the module does.

With ``--config-output`` it also writes the stub of ``orvanta.config``,
whose ``SolverConfig`` fields are made at import from the engine's settings
table: the stub lists them as the class has them, so a type checker sees
every field with its type and default.

Plain CPython entry points (``def_raw``) carry no signature nanobind can
read; the pattern file gives theirs. The run fails when a function is left
without a typed signature or a pattern matches nothing, so a new entry point
cannot slip into the stub untyped. The output depends only on the module:
two builds of the same sources write the same bytes.
"""

import argparse
import enum
import importlib
import os
import re
import struct
import sys
import types
from pathlib import Path
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

# Names of the typing module that signature and field texts use unqualified.
TYPING_NAMES = (
    "Any", "Callable", "Dict", "FrozenSet", "Iterable", "Iterator", "List", "Mapping",
    "Optional", "Sequence", "Set", "Tuple", "Type", "Union",
)

# Class attributes that a record's stub states otherwise or not at all. A
# declaring record's ``__replace__`` (Python 3.13 and newer) is the one a type
# checker gives the dataclass of the stub, typed by its fields on the
# Pythons that have it, so the stub is the same whichever Python writes it.
RECORD_SKIP = {
    "__init__", "__dict__", "__doc__", "__module__", "__match_args__", "__dataclass_fields__",
    "__annotations__", "__dataclass_params__", "__replace__",
}


# The stub's name for nanobind's metaclass (``nanobind.nb_type``).
METACLASS = "_NbType"


class Field(NamedTuple):
    name: str
    type: str
    kw_only: bool
    init: bool
    has_default: bool
    inherited: bool


def refuses_subclasses(tp: type) -> bool:
    """Whether deriving a class from ``tp`` raises TypeError (nanobind's
    ``is_final``), tried the way mypy's stub test tries it."""
    try:
        types.new_class("_Probe", (tp,))
    except TypeError:
        return True
    return False


def is_disjoint_base(tp: type) -> bool:
    """Whether CPython gives ``tp`` an instance layout of its own (PEP 800):
    its shape differs from its base's (typeobject.c, ``shape_differs``)."""
    base = tp.__base__
    if base is None:
        return True
    if sys.version_info >= (3, 12) or tp.__itemsize__ or base.__itemsize__:
        return tp.__basicsize__ != base.__basicsize__ or tp.__itemsize__ != base.__itemsize__
    # Before 3.12: the instance dictionary and weak reference list slots a
    # class adds to the end of its base's layout do not count.
    pointer = struct.calcsize("P")
    size = tp.__basicsize__
    if not base.__weakrefoffset__ and tp.__weakrefoffset__ + pointer == size:
        size -= pointer
    if not base.__dictoffset__ and tp.__dictoffset__ + pointer == size:
        size -= pointer
    return size != base.__basicsize__


def import_core(package: Path, extension: Path) -> types.ModuleType:
    """``orvanta._core`` built in ``extension``, with ``orvanta`` from ``package``."""
    os.environ["NB_STUBGEN"] = "1"
    sys.path.insert(0, str(package))
    import orvanta

    if Path(orvanta.__file__).resolve().parent != (package / "orvanta").resolve():
        raise SystemExit(f"stubgen: imported orvanta from {orvanta.__file__}, not from {package}")
    orvanta.__path__.insert(0, str(extension))
    core = importlib.import_module("orvanta._core")
    if Path(core.__file__).resolve().parent != extension.resolve():
        raise SystemExit(f"stubgen: imported orvanta._core from {core.__file__}, not from {extension}")
    return core


def make_generator(base: Any) -> Any:
    class CoreStubGen(base):
        def __init__(self, module: types.ModuleType, patterns: List[Any]) -> None:
            super().__init__(
                module, include_docstrings=True, include_private=True, quiet=True, patterns=patterns
            )
            name = module.__name__
            # The classes the module defines, under their own names.
            self.own = {
                id(v): v
                for k, v in vars(module).items()
                if isinstance(v, type) and v.__name__ == k and v.__module__.split(".")[0] == name.split(".")[0]
            }
            self.untyped: List[str] = []
            metaclasses = {type(v) for v in self.own.values() if type(v).__module__ == "nanobind"}
            if len(metaclasses) > 1:
                raise SystemExit(f"stubgen: the module's classes have several nanobind metaclasses: {metaclasses}")
            self.metaclass = metaclasses.pop() if metaclasses else None

        def put_metaclass(self) -> None:
            """The declaration of nanobind's metaclass, which the module's root
            classes name."""
            if self.metaclass is None:
                return
            self.write_ln(f"@{self.bind('typing', 'type_check_only')}")
            self.write_ln(f"class {METACLASS}(type):")
            self.depth += 1
            self.put_docstr(
                f"The metaclass nanobind gives the module's classes ({self.metaclass.__module__}."
                f"{self.metaclass.__qualname__}); a name of the stub only."
            )
            self.depth -= 1
            self.write("\n")

        def put(self, value: object, name: Optional[str] = None, parent: Optional[object] = None) -> None:
            if isinstance(value, types.ModuleType) and value.__name__.startswith(self.module.__name__ + "."):
                if not self.apply_pattern(self.prefix + "." + str(name), value):
                    self.write_ln(f"{name}: {self.bind('types', 'ModuleType')}\n")
                return
            super().put(value, name, parent)

        def put_type(self, tp: type, name: Optional[str]) -> None:
            own = id(tp) in self.own and name == tp.__name__
            record = self.module._record_fields(tp) if own else None
            if record is not None:
                self.put_record(tp, record[0], [Field(*f) for f in record[1]])
            elif not own:
                super().put_type(tp, name)
            else:
                # nanobind's rendering, with the header completed.
                for decorator in self.class_decorators(tp):
                    self.write_ln(decorator)
                start = self._output.tell()
                super().put_type(tp, name)
                text = self._output.getvalue()[start:]
                header, rest = text.split("\n", 1)
                keyword = self.class_keyword(tp)
                if keyword:
                    if header.endswith("):"):
                        header = header[:-2] + f", {keyword}):"
                    elif header.endswith(f"class {tp.__name__}:"):
                        header = header[:-1] + f"({keyword}):"
                    else:
                        raise SystemExit(f"stubgen: unexpected class header {header!r}")
                self._output.seek(start)
                self._output.truncate()
                self.write(header + "\n" + rest)

        def class_decorators(self, tp: type) -> List[str]:
            """``@final`` for a class that refuses subclasses, else
            ``@disjoint_base`` for one with a layout of its own (a final
            class needs no second word)."""
            if isinstance(tp, enum.EnumMeta):
                return []
            if refuses_subclasses(tp):
                return [f"@{self.bind('typing', 'final')}"]
            if is_disjoint_base(tp):
                return [f"@{self.bind('typing_extensions', 'disjoint_base')}"]
            return []

        def class_keyword(self, tp: type) -> Optional[str]:
            """``metaclass=_NbType`` for a root class of nanobind's: a
            subclass inherits it."""
            if type(tp) is self.metaclass and type(tp.__base__) is not self.metaclass:
                return f"metaclass={METACLASS}"
            return None

        def put_function(self, fn: Any, name: Optional[str] = None, parent: Optional[object] = None) -> None:
            if id(parent) in self.own:
                # Methods of the module's classes are written in place, whatever
                # module their class presents; the slot wrappers (comparison,
                # hash, repr, attribute guard) add nothing to what object declares.
                if type(fn).__module__ == "nanobind":
                    self.put_nb_func(fn, name)
                    return
                if isinstance(fn, (types.WrapperDescriptorType, types.MethodWrapperType)):
                    return
            if isinstance(fn, types.BuiltinFunctionType) and getattr(fn, "__text_signature__", None) is None:
                self.untyped.append(self.prefix)
            super().put_function(fn, name, parent)

        def put_value(self, value: object, name: str, parent: Optional[object] = None, abbrev: bool = True) -> None:
            # An enumeration member inherits its class's docstring: not repeated.
            if isinstance(value, enum.Enum) and value.__doc__ == type(value).__doc__:
                keep, self.include_docstrings = self.include_docstrings, False
                try:
                    super().put_value(value, name, parent, abbrev)
                finally:
                    self.include_docstrings = keep
                return
            super().put_value(value, name, parent, abbrev)

        def put_record(self, tp: type, constructible: bool, fields: List[Field]) -> None:
            declared = "__dataclass_fields__" in tp.__dict__
            bases = [b.__name__ for b in tp.__bases__ if b is not object]
            for b in tp.__bases__:
                if b is not object and id(b) not in self.own:
                    raise SystemExit(f"stubgen: record {tp.__name__} derives from {b!r}, not a class of the module")
            for decorator in self.class_decorators(tp):
                self.write_ln(decorator)
            if declared:
                dataclass = self.bind("dataclasses", "dataclass")
                self.write_ln(f"@{dataclass}(frozen=True)" if constructible else f"@{dataclass}(frozen=True, init=False)")
            keyword = self.class_keyword(tp)
            if keyword:
                bases.append(keyword)
            self.write_ln(f"class {tp.__name__}" + (f"({', '.join(bases)})" if bases else "") + ":")
            self.depth += 1
            if tp.__doc__:
                self.put_docstr(tp.__doc__)
                self.write("\n")
            if not declared and "__match_args__" in tp.__dict__:
                # A record facility's class declares its own from its fields.
                self.write_ln(f"__match_args__ = {tuple(tp.__dict__['__match_args__'])!r}\n")
            if not constructible:
                # No constructor: instantiating the class raises TypeError.
                never = self.bind("typing", "Never")
                self.write_ln(f"@{self.bind('abc', 'abstractmethod')}")
                self.write_ln(f"def __init__(self, *args: {never}, **kwargs: {never}) -> None: ...\n")
            own = [f for f in fields if not f.inherited]
            if declared:
                # Positional fields, the caches, then the keyword-only fields.
                for f in own:
                    if f.init and not f.kw_only:
                        self.write_ln(f"{f.name}: {f.type}" + (" = ..." if f.has_default else ""))
                for f in own:
                    if not f.init:
                        self.write_ln(f"{f.name}: {f.type} = {self.bind('dataclasses', 'field')}(init=False)")
                keywords = [f for f in own if f.init and f.kw_only]
                if keywords:
                    self.write_ln(f"_: {self.bind('dataclasses', 'KW_ONLY')}")
                for f in keywords:
                    self.write_ln(f"{f.name}: {f.type}" + (" = ..." if f.has_default else ""))
                if own:
                    self.write("\n")
            else:
                if constructible:
                    params = [f for f in fields if f.init and not f.kw_only]
                    keywords = [f for f in fields if f.init and f.kw_only]
                    text = ["self"] + [f"{f.name}: {f.type}" + (" = ..." if f.has_default else "") for f in params]
                    if keywords:
                        text += ["*"] + [f"{f.name}: {f.type}" + (" = ..." if f.has_default else "") for f in keywords]
                    self.write_ln(f"def __init__({', '.join(text)}) -> None: ...\n")
                for f in own:
                    if f.name in tp.__dict__:
                        self.write_ln("@property")
                        self.write_ln(f"def {f.name}(self) -> {f.type}: ...\n")
            names = {f.name for f in fields}
            for k, v in tp.__dict__.items():
                if k not in names and k not in RECORD_SKIP:
                    self.put(v, k, tp)
            self.depth -= 1

    return CoreStubGen


def generate(core: types.ModuleType, pattern_file: Optional[Path]) -> str:
    import nanobind
    from nanobind import stubgen

    if not hasattr(stubgen.StubGen, "bind"):
        raise SystemExit(f"stubgen: needs nanobind 3 or newer, found {nanobind.__version__}")
    patterns = stubgen.load_pattern_file(str(pattern_file)) if pattern_file else []
    gen = make_generator(stubgen.StubGen)(core, patterns)
    own: Dict[type, str] = {cls: cls.__module__ for cls in gen.own.values()}
    try:
        # Written as classes of this module (see above).
        for cls in own:
            cls.__module__ = core.__name__
        gen.put_metaclass()
        gen.put(core)
    finally:
        for cls, module in own.items():
            cls.__module__ = module

    problems = [f"no typed signature for {name} (give it one in the pattern file)" for name in gen.untyped]
    problems += [f"pattern {p.query.pattern!r} matches nothing" for p in patterns if p.matches == 0]
    text = gen.output
    problems += [
        f"untyped entry in the stub: {line.strip()}"
        for line in text.splitlines()
        if "(*args, **kwargs)" in line or "getset_descriptor" in line
    ]
    if problems:
        raise SystemExit("stubgen: " + "\n  ".join(["cannot write a typed stub:"] + problems))
    for name in TYPING_NAMES:
        if re.search(rf"(?<![\w.]){name}\[|(?<![\w.]){name}\b", text):
            gen.bind("typing", name)
    return gen.get()


def config_stub() -> str:
    """The stub of ``orvanta.config``: its dataclass ``SolverConfig`` with
    every field the module made from the engine's settings table, its type
    and its default."""
    import dataclasses

    from orvanta.config import SolverConfig

    lines = [
        '"""Solver settings handed to the first-order engine (written by bindings/stubgen.py from',
        'the engine\'s settings table)."""',
        "",
        "from dataclasses import dataclass",
        "from typing import Tuple",
        "",
        '__all__ = ["SolverConfig"]',
        "",
        "",
        "@dataclass",
        "class SolverConfig:",
    ]
    for f in dataclasses.fields(SolverConfig):
        if isinstance(f.type, type):
            type_text = f.type.__name__
        else:
            type_text = repr(f.type).replace("typing.", "")
        lines.append(f"    {f.name}: {type_text} = {f.default!r}")
    lines.append("    def __post_init__(self) -> None: ...")
    return "\n".join(lines) + "\n"


def write(path: Path, text: str) -> None:
    tmp = path.with_suffix(".pyi.tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)


def main(argv: Optional[List[str]] = None) -> None:
    # No docstring under `python -OO`.
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0] if __doc__ else None)
    ap.add_argument("--package", required=True, type=Path, help="the folder holding the orvanta package sources")
    ap.add_argument("--extension", required=True, type=Path, help="the folder holding the built _core module")
    ap.add_argument("--patterns", type=Path, help="nanobind pattern file with the entries it cannot read")
    ap.add_argument("-o", "--output", required=True, type=Path)
    ap.add_argument("--config-output", type=Path, help="where to write the stub of orvanta.config")
    args = ap.parse_args(argv)
    write(args.output, generate(import_core(args.package, args.extension), args.patterns))
    if args.config_output:
        write(args.config_output, config_stub())


if __name__ == "__main__":
    main()
