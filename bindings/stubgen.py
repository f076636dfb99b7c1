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
import sys
import types
from pathlib import Path
from typing import Any, Dict, List, NamedTuple, Optional, Tuple

# Names of the typing module that signature and field texts use unqualified.
TYPING_NAMES = (
    "Any", "Callable", "Dict", "FrozenSet", "Iterable", "Iterator", "List", "Mapping",
    "Optional", "Sequence", "Set", "Tuple", "Type", "Union",
)

# Class attributes that a record's stub states otherwise or not at all.
RECORD_SKIP = {
    "__init__", "__dict__", "__doc__", "__module__", "__match_args__", "__dataclass_fields__",
    "__annotations__", "__dataclass_params__",
}


class Field(NamedTuple):
    name: str
    type: str
    kw_only: bool
    init: bool
    has_default: bool
    inherited: bool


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

        def put(self, value: object, name: Optional[str] = None, parent: Optional[object] = None) -> None:
            if isinstance(value, types.ModuleType) and value.__name__.startswith(self.module.__name__ + "."):
                if not self.apply_pattern(self.prefix + "." + str(name), value):
                    self.write_ln(f"{name}: {self.bind('types', 'ModuleType')}\n")
                return
            super().put(value, name, parent)

        def put_type(self, tp: type, name: Optional[str]) -> None:
            record = self.module._record_fields(tp) if id(tp) in self.own and name == tp.__name__ else None
            if record is None:
                super().put_type(tp, name)
            else:
                self.put_record(tp, record[0], [Field(*f) for f in record[1]])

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
            if declared:
                dataclass = self.bind("dataclasses", "dataclass")
                self.write_ln(f"@{dataclass}(frozen=True)" if constructible else f"@{dataclass}(frozen=True, init=False)")
            self.write_ln(f"class {tp.__name__}" + (f"({', '.join(bases)})" if bases else "") + ":")
            self.depth += 1
            if tp.__doc__:
                self.put_docstr(tp.__doc__)
                self.write("\n")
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


def main(argv: Optional[List[str]] = None) -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--package", required=True, type=Path, help="the folder holding the orvanta package sources")
    ap.add_argument("--extension", required=True, type=Path, help="the folder holding the built _core module")
    ap.add_argument("--patterns", type=Path, help="nanobind pattern file with the entries it cannot read")
    ap.add_argument("-o", "--output", required=True, type=Path)
    args = ap.parse_args(argv)
    text = generate(import_core(args.package, args.extension), args.patterns)
    tmp = args.output.with_suffix(".pyi.tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, args.output)


if __name__ == "__main__":
    main()
