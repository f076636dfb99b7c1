"""Writes the option table of docs/engine.md from the engine's settings table.

    PYTHONPATH=build/NAME/stage build/venv/bin/python scripts/settings_table.py [--check]

The rows (src/prover/engine_settings.cpp, read through the built extension's
``_search_settings``) give each setting's name, default, allowed values,
meaning and the measurement behind its default; the table in docs/engine.md
that starts with the header below is replaced by the one made from them.
With ``--check`` nothing is written: the exit status is 1 when the page's
table differs. tests/test_engine_settings.py checks the same with
``table()``, so a changed row fails the tests until this script has run.
"""

import argparse
import sys
from pathlib import Path
from typing import Tuple

DOCS = Path(__file__).resolve().parent.parent / "docs" / "engine.md"
HEADER = "| setting | default | allowed values | effect | measurement behind the default |"


def cell(text: str) -> str:
    """A table cell's text: a bar inside it would end the cell."""
    return text.replace("|", "\\|")


def table() -> str:
    """The option table as the rows make it, one line per setting."""
    from orvanta._core import _search_settings

    lines = [HEADER, "| --- | --- | --- | --- | --- |"]
    for name, _type, default, allowed, meaning, measured in _search_settings():
        lines.append(f"| `{name}` | `{default!r}` | {cell(allowed)} | {cell(meaning)} | {cell(measured)} |")
    return "\n".join(lines)


def documented(text: str) -> Tuple[int, int]:
    """Where the option table is in the page's text: from its header to the
    blank line after it (or the end)."""
    start = text.index(HEADER)
    end = text.find("\n\n", start)
    return start, end if end >= 0 else len(text.rstrip("\n"))


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description="Writes the option table of docs/engine.md from the settings table.")
    ap.add_argument("--check", action="store_true", help="only compare: exit status 1 when the page differs")
    args = ap.parse_args(argv)
    text = DOCS.read_text(encoding="utf-8")
    start, end = documented(text)
    made = table()
    if text[start:end] == made:
        return 0
    if args.check:
        print(f"{DOCS}: the option table differs from the settings table (run {sys.argv[0]})", file=sys.stderr)
        return 1
    DOCS.write_text(text[:start] + made + text[end:], encoding="utf-8")
    print(f"{DOCS}: option table written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
