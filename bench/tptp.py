#!/usr/bin/env python3
"""A small reader of TPTP first-order (fof) problems, for the benchmarks.

    from tptp import read_problem
    premises, goal = read_problem(text, axioms={"Axioms/SET006+0.ax": "..."}, name="SET001+1")

gives the problem's premises (every formula whose role is not "conjecture")
and its goal (the conjecture; the conjunction of the conjectures when there
are several; None when there is none, which asks to refute the premises) as
orvanta formulas. ``read_formulas`` gives every formula with its name and
role. ``header_status`` reads the classical status from a problem's header.

What is read: ``fof(name, role, formula[, annotations]).``; ``! [X,Y] :``
and ``? [X] :``; ``~ & | => <= <=> <~> ~| ~&``; ``=`` and ``!=``; ``$true``
and ``$false`` (the engine's VERUM and FALSUM); single-quoted names ('abc'
is the symbol abc; a quoted name that is not a plain word keeps its quotes,
so '_top' is never the engine's VERUM); double-quoted distinct objects and
numbers, read as plain constants (E, which reads the text itself, knows
distinct objects are pairwise unequal: no problem of the benchmark has
one); comments (``%`` and ``/* */``); ``include('Axioms/F.ax')`` and
``include('F', [names])`` (only the named formulas), resolved from the
``axioms`` mapping (file name -> text). ``cnf``, ``tff`` and ``thf``
formulas are refused.

A symbol is its name and arity: ``p(a)`` and ``p(a, b)`` are two
predicates, as in the engine. Every quantifier gets variables of its own
(numbered from 0 per problem), so a variable bound twice (shadowing) is two
variables; a free variable (not allowed in fof) is universally quantified
over the whole formula. The grammar is read as strictly as E reads it:
``a & b | c`` or ``a => b => c`` without parentheses is an error.

The parser keeps its own stack (it never recurses per level of nesting), so
deep formulas and deep terms read like flat ones. Text it cannot read raises
``TptpError`` (a ValueError) naming the problem, the file and the line.

    python3 bench/tptp.py --self-test        # a few checks of the reader
    python3 bench/tptp.py [FILE]             # reads every problem of an iltp-fo JSON file
    python3 bench/tptp.py [FILE] --check-with-e [--timeout 2] [-j 3]

The last runs E on each problem's text and on the reader's formulas written
back as fof, and lists every problem where the two verdicts differ.
"""

from __future__ import annotations

import re
import sys
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

REPO = Path(__file__).resolve().parent.parent


def shared_bench_file(name: str) -> Path:
    """The benchmark data file `name` in shared/bench beside the repository
    (or beside a folder that holds it, for a worktree under work/wt/)."""
    for folder in REPO.parents:
        candidate = folder / "shared" / "bench" / name
        if candidate.exists():
            return candidate
    return REPO.parent / "shared" / "bench" / name


DEFAULT_FO_FILE = shared_bench_file("iltp-fo-dev.json")

PREMISE_ROLES = {"axiom", "hypothesis", "definition", "assumption", "lemma", "theorem", "corollary", "plain",
                 "negated_conjecture"}
GOAL_ROLE = "conjecture"


class TptpError(ValueError):
    """Text the reader cannot read."""


# ---- tokens -------------------------------------------------------------------------------------

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>%[^\n]*|/\*.*?\*/)
  | (?P<single>'(?:[ -&(-\[\]-~]|\\[\\'])*')
  | (?P<double>"(?:[ -!\#-\[\]-~]|\\[\\"])*")
  | (?P<punct><~>|<=>|=>|<=|~\||~&|!=|[()\[\],.:!?~&|=])
  | (?P<dollar>\$\$?[a-zA-Z][a-zA-Z0-9_]*)
  | (?P<upper>[A-Z][a-zA-Z0-9_]*)
  | (?P<lower>[a-z][a-zA-Z0-9_]*)
  | (?P<number>[+-]?[0-9]+(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?(?:/[0-9]+)?)
""", re.VERBOSE | re.DOTALL)

_LOWER_WORD = re.compile(r"[a-z][a-zA-Z0-9_]*")
BINARY = ("&", "|", "=>", "<=", "<=>", "<~>", "~|", "~&")
ASSOCIATIVE = ("&", "|")


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind: str, text: str, line: int):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return f"{self.text!r}"


def tokenize(text: str, where: str) -> List[Token]:
    """The tokens of `text` (comments and blanks dropped), each with its line;
    `where` names the text in errors."""
    if not isinstance(text, str):
        raise TptpError(f"{where}: the text is a {type(text).__name__}, not a str")
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if m is None:
            if text.startswith(("'", '"'), pos):
                raise TptpError(f"{where} line {line}: unterminated quoted name, or a character other than "
                                f"printable ASCII in it: {text[pos:pos + 20]!r}")
            if text.startswith("/*", pos):
                raise TptpError(f"{where} line {line}: unterminated comment")
            raise TptpError(f"{where} line {line}: unexpected character {text[pos]!r}")
        kind = m.lastgroup or ""
        if kind not in ("space", "comment"):
            tokens.append(Token(kind, m.group(), line))
        line += m.group().count("\n")
        pos = m.end()
    tokens.append(Token("end", "<end of text>", line))
    return tokens


def _unquote(quoted: str) -> str:
    return re.sub(r"\\(.)", r"\1", quoted[1:-1])


def _symbol_name(tok: Token) -> str:
    """The symbol a name token stands for: 'abc' is abc; a quoted name that
    is not a plain word keeps its quotes ("'an apple'"), as do distinct
    objects ('"x"')."""
    if tok.kind == "single":
        inner = _unquote(tok.text)
        return inner if _LOWER_WORD.fullmatch(inner) else tok.text
    return tok.text


def _formula_name(tok: Token) -> str:
    return _unquote(tok.text) if tok.kind == "single" else tok.text


# ---- formulas -----------------------------------------------------------------------------------


class _Level:
    """One level of parentheses: its operands and the one connective that
    joins them (a chain of & or of |, or one non-associative connective)."""

    def __init__(self, opened_at: Optional[int]):
        self.opened_at = opened_at  # the line of its "(", None for the formula itself
        self.op: Optional[str] = None
        self.operands: list = []


class _Prefix:
    """A negation or a quantifier waiting for the formula it applies to."""

    def __init__(self, kind: str, variables=()):
        self.kind, self.variables = kind, variables  # kind "~", "!" or "?"; variables: (name, Variable)


class _Parser:
    def __init__(self, tokens: List[Token], where: str, ast, verum, falsum, counter: List[int]):
        self.tokens, self.pos, self.where = tokens, 0, where
        self.ast, self.verum, self.falsum = ast, verum, falsum
        self.counter = counter  # [next variable id], shared by every file of a problem
        self.scope: Dict[str, List[object]] = {}  # variable name -> bound Variables, innermost last
        self.free: Dict[str, object] = {}  # the free variables of the current formula

    # -- token helpers

    def error(self, message: str, tok: Optional[Token] = None):
        tok = tok or self.tokens[self.pos]
        return TptpError(f"{self.where} line {tok.line}: {message} (at {tok.text!r})")

    def peek(self) -> Token:
        return self.tokens[self.pos]

    def next(self) -> Token:
        tok = self.tokens[self.pos]
        if tok.kind != "end":
            self.pos += 1
        return tok

    def expect(self, text: str) -> Token:
        tok = self.next()
        if tok.kind != "punct" or tok.text != text:
            raise self.error(f"expected {text!r}", tok)
        return tok

    def fresh_variable(self):
        v = self.ast.Variable(id=self.counter[0])
        self.counter[0] += 1
        return v

    # -- terms

    def variable(self, tok: Token):
        bound = self.scope.get(tok.text)
        if bound:
            return bound[-1]
        if tok.text not in self.free:
            self.free[tok.text] = self.fresh_variable()
        return self.free[tok.text]

    def is_functor(self, tok: Token) -> bool:
        return tok.kind in ("lower", "single")

    def constant(self, tok: Token):
        if tok.kind in ("lower", "single", "double", "number"):
            return self.ast.Constant(name=_symbol_name(tok))
        if tok.kind == "upper":
            return self.variable(tok)
        raise self.error("expected a term", tok)

    def application(self, head: Token):
        """The arguments after a functor `head` (its "(" is next): the terms,
        read with a stack of the applications still open."""
        ast = self.ast
        self.expect("(")
        open_apps: List[Tuple[Token, list]] = [(head, [])]
        while True:
            tok = self.next()
            if self.is_functor(tok) and self.peek().text == "(":
                self.next()
                open_apps.append((tok, []))
                continue
            arg = self.constant(tok)
            while True:  # the argument is complete: a "," or ")" follows
                open_apps[-1][1].append(arg)
                sep = self.next()
                if sep.text == "," and sep.kind == "punct":
                    break
                if sep.text != ")" or sep.kind != "punct":
                    raise self.error("expected ',' or ')' in an argument list", sep)
                functor, args = open_apps.pop()
                if not open_apps:
                    return functor, tuple(args)
                arg = ast.FunctionApp(func=_symbol_name(functor), arity=len(args), args=tuple(args))

    def term(self, tok: Token):
        if self.is_functor(tok) and self.peek().text == "(":
            functor, args = self.application(tok)
            return self.ast.FunctionApp(func=_symbol_name(functor), arity=len(args), args=args)
        return self.constant(tok)

    def atom(self, tok: Token):
        """An atomic formula starting at `tok`: p, p(t, ...), t = s, t != s,
        $true, $false."""
        ast = self.ast
        if tok.kind == "dollar":
            if tok.text == "$true":
                return self.verum
            if tok.text == "$false":
                return self.falsum
            raise self.error("unsupported defined symbol", tok)
        if self.is_functor(tok) and self.peek().text == "(":
            functor, args = self.application(tok)
            left = None
        else:
            functor, args = tok, ()
            left = self.constant(tok) if tok.kind != "lower" and tok.kind != "single" else None
        if self.peek().text in ("=", "!=") and self.peek().kind == "punct":
            if left is None:
                name = _symbol_name(functor)
                left = (ast.FunctionApp(func=name, arity=len(args), args=args) if args
                        else ast.Constant(name=name))
            op = self.next().text
            eq = ast.Equality(left=left, right=self.term(self.next()))
            return eq if op == "=" else ast.Not(operand=eq)
        if not self.is_functor(functor):
            raise self.error("expected a formula", tok)
        return ast.PredicateApp(pred=_symbol_name(functor), arity=len(args), args=args)

    # -- formulas

    def quantifier(self, kind: str) -> _Prefix:
        self.expect("[")
        variables = []
        while True:
            tok = self.next()
            if tok.kind != "upper":
                raise self.error("expected a variable", tok)
            variables.append((tok.text, self.fresh_variable()))
            sep = self.next()
            if sep.text == "]":
                break
            if sep.text != ",":
                raise self.error("expected ',' or ']' in a variable list", sep)
        self.expect(":")
        for name, v in variables:
            self.scope.setdefault(name, []).append(v)
        return _Prefix(kind, variables)

    def apply_prefix(self, prefix: _Prefix, body):
        ast = self.ast
        if prefix.kind == "~":
            return ast.Not(operand=body)
        quantifier = ast.Forall if prefix.kind == "!" else ast.Exists
        for name, v in reversed(prefix.variables):
            self.scope[name].pop()
            body = quantifier(variable=v, body=body)
        return body

    def close(self, level: _Level):
        ast = self.ast
        ops = level.operands
        if level.op is None:
            return ops[0]
        if level.op in ASSOCIATIVE:
            node = ast.And if level.op == "&" else ast.Or
            f = ops[0]
            for g in ops[1:]:
                f = node(left=f, right=g)
            return f
        a, b = ops
        return {
            "=>": lambda: ast.Implies(left=a, right=b),
            "<=": lambda: ast.Implies(left=b, right=a),
            "<=>": lambda: ast.Iff(left=a, right=b),
            "<~>": lambda: ast.Not(operand=ast.Iff(left=a, right=b)),
            "~|": lambda: ast.Not(operand=ast.Or(left=a, right=b)),
            "~&": lambda: ast.Not(operand=ast.And(left=a, right=b)),
        }[level.op]()

    def formula(self):
        """One fof formula, up to the "," or ")" that ends it, universally
        closed over its free variables."""
        self.free = {}
        stack: list = [_Level(None)]  # _Level and _Prefix frames
        while True:
            # A formula starts here.
            tok = self.next()
            if tok.kind == "punct" and tok.text == "(":
                stack.append(_Level(tok.line))
                continue
            if tok.kind == "punct" and tok.text == "~":
                stack.append(_Prefix("~"))
                continue
            if tok.kind == "punct" and tok.text in ("!", "?"):
                stack.append(self.quantifier(tok.text))
                continue
            f = self.atom(tok)
            # A formula `f` is complete: apply the negations and quantifiers
            # waiting for it, then see what follows it.
            while True:
                while isinstance(stack[-1], _Prefix):
                    f = self.apply_prefix(stack.pop(), f)
                level = stack[-1]
                level.operands.append(f)
                tok = self.peek()
                if tok.kind == "punct" and tok.text in BINARY:
                    self.next()
                    if level.op is None:
                        level.op = tok.text
                    elif level.op != tok.text or tok.text not in ASSOCIATIVE:
                        raise self.error(f"{level.op!r} and {tok.text!r} at one level need parentheses", tok)
                    break  # the next operand starts
                if tok.kind == "punct" and tok.text == ")" and level.opened_at is not None:
                    self.next()
                    f = self.close(stack.pop())
                    continue
                if len(stack) != 1:
                    raise self.error("expected a connective or ')'", tok)
                f = self.close(stack.pop())
                for name in reversed(list(self.free)):
                    f = self.ast.Forall(variable=self.free[name], body=f)
                return f


# ---- problems -----------------------------------------------------------------------------------


def _ast_module():
    from orvanta.constructive.common import FALSUM, VERUM
    from orvanta.core import ast

    return ast, VERUM, FALSUM


def read_formulas(text: str, axioms: Optional[Dict[str, str]] = None, name: str = "problem") -> List[Tuple[str, str, object]]:
    """(formula name, role, formula) for every formula of the problem, those
    of its included files in place of each include."""
    ast, verum, falsum = _ast_module()
    counter = [0]
    axioms = axioms or {}
    out: List[Tuple[str, str, object]] = []
    # Files to read: (text, where, only these formula names or None, include chain).
    # Each include is read when it is met, so formulas keep the file's order.
    pending: List[Tuple[str, str, Optional[set], Tuple[str, ...]]] = [(text, name, None, ())]
    readers: list = []
    while pending or readers:
        if pending:
            file_text, where, only, chain = pending.pop()
            p = _Parser(tokenize(file_text, where), where, ast, verum, falsum, counter)
            readers.append((p, only, chain))
        p, only, chain = readers[-1]
        tok = p.next()
        if tok.kind == "end":
            readers.pop()
            continue
        if tok.kind != "lower" or tok.text not in ("fof", "include", "cnf", "tff", "thf", "tcf"):
            raise p.error("expected fof(...) or include(...)", tok)
        if tok.text == "include":
            file_name, selection = _read_include(p)
            if file_name in chain:
                raise p.error(f"include cycle through {file_name!r}", tok)
            if file_name not in axioms:
                raise p.error(f"included file {file_name!r} is not among the axiom files", tok)
            if only is not None:  # an include inside a selected include: the outer selection holds
                selection = only if selection is None else selection & only
            pending.append((axioms[file_name], f"{name} (in {file_name})", selection, chain + (file_name,)))
            continue
        if tok.text != "fof":
            raise p.error(f"only fof formulas are read, not {tok.text}", tok)
        p.expect("(")
        fname = p.next()
        if fname.kind not in ("lower", "single", "number"):
            raise p.error("expected a formula name", fname)
        p.expect(",")
        role = p.next()
        if role.kind != "lower":
            raise p.error("expected a role", role)
        if role.text not in PREMISE_ROLES and role.text != GOAL_ROLE:
            raise p.error(f"unsupported role {role.text!r}", role)
        p.expect(",")
        formula = p.formula()
        _skip_annotations(p)
        p.expect(".")
        if only is None or _formula_name(fname) in only:
            out.append((_formula_name(fname), role.text, formula))
    return out


def _read_include(p: _Parser) -> Tuple[str, Optional[set]]:
    p.expect("(")
    tok = p.next()
    if tok.kind != "single":
        raise p.error("expected a quoted file name", tok)
    selection: Optional[set] = None
    sep = p.next()
    if sep.text == ",":
        p.expect("[")
        selection = names = set()
        while True:
            n = p.next()
            if n.text == "]" and not selection:
                break
            if n.kind not in ("lower", "single", "number"):
                raise p.error("expected a formula name", n)
            names.add(_formula_name(n))
            sep2 = p.next()
            if sep2.text == "]":
                break
            if sep2.text != ",":
                raise p.error("expected ',' or ']'", sep2)
        sep = p.next()
    if sep.text != ")":
        raise p.error("expected ')'", sep)
    p.expect(".")
    return _unquote(tok.text), selection


def _skip_annotations(p: _Parser) -> None:
    """Skips the optional source and useful-info terms after a formula, up to
    and including the closing ")" of fof(...)."""
    depth = 0
    tok = p.next()
    if tok.text == ")":
        return
    if tok.text != ",":
        raise p.error("expected ',' or ')' after the formula", tok)
    while True:
        tok = p.next()
        if tok.kind == "end":
            raise p.error("unterminated annotations", tok)
        if tok.kind == "punct" and tok.text in ("(", "["):
            depth += 1
        elif tok.kind == "punct" and tok.text in (")", "]"):
            if depth == 0:
                if tok.text != ")":
                    raise p.error("unbalanced ']'", tok)
                return
            depth -= 1


def read_problem(text: str, axioms: Optional[Dict[str, str]] = None, name: str = "problem") -> Tuple[list, object]:
    """(premise formulas, goal formula or None) of a TPTP fof problem; the
    goal is the conjunction of the conjectures."""
    from orvanta.core.ast import And

    premises: list = []
    goals: list = []
    for _, role, formula in read_formulas(text, axioms, name):
        (goals if role == GOAL_ROLE else premises).append(formula)
    goal = None
    for g in goals:
        goal = g if goal is None else And(left=goal, right=g)
    return premises, goal


def header_status(text: str) -> Optional[str]:
    """The classical status in a problem's header ("% Status   : Theorem"):
    Theorem, CounterSatisfiable, Unsatisfiable, Satisfiable, Unsolved, ...;
    None when the header has none."""
    m = re.search(r"^%\s*Status\s*:\s*(\w+)", text, re.M)
    return m.group(1) if m else None


def intuitionistic_status(text: str) -> Optional[str]:
    """The intuitionistic status in an ILTP header ("% Status (intuit.) : ...")."""
    m = re.search(r"^%\s*Status\s*\(intuit\.\)\s*:\s*([\w-]+)", text, re.M)
    return m.group(1) if m else None


# ---- checks -------------------------------------------------------------------------------------


def self_test() -> None:
    """A few checks of the reader (run with --self-test)."""
    from orvanta.constructive.common import FALSUM, VERUM
    from orvanta.core.ast import (And, Constant, Equality, Exists, Forall, FunctionApp, Iff, Implies, Not, Or,
                                  PredicateApp, Variable, free_variables)

    def P(name, *args):
        return PredicateApp(pred=name, arity=len(args), args=tuple(args))

    a = Constant(name="a")
    x0, x1 = Variable(id=0), Variable(id=1)
    text = """
        % comment
        /* block
           comment */
        fof(ax1, axiom, ! [X] : ( p(X) => ? [Y] : q(X, Y) ), file('x', [a]), [info(1)]).
        fof('ax 2', hypothesis, ( a = b | a != f(a) )).
        fof(c1, conjecture, ( $true & ~ $false & 'q'(a, 'Big name') ) ).
    """
    premises, goal = read_problem(text, name="t1")
    assert premises[0] == Forall(variable=x0, body=Implies(left=P("p", x0), right=Exists(variable=x1, body=P("q", x0, x1))))
    b, fa = Constant(name="b"), FunctionApp(func="f", arity=1, args=(a,))
    assert premises[1] == Or(left=Equality(left=a, right=b), right=Not(operand=Equality(left=a, right=fa)))
    assert goal == And(left=And(left=VERUM, right=Not(operand=FALSUM)), right=P("q", a, Constant(name="'Big name'")))

    # Connectives, shadowing, free variables, arities, several conjectures.
    text = """
        fof(f1, axiom, (p <= q) & (p <~> q) & (p ~| q) & (p ~& q)).
        fof(f2, axiom, ! [X] : (r(X) & ! [X] : r(X))).
        fof(f3, axiom, r(Z) | r(Z, Z)).
        fof(g1, conjecture, p).
        fof(g2, conjecture, q).
    """
    premises, goal = read_problem(text, name="t2")
    p, q = P("p"), P("q")
    assert premises[0] == And(left=And(left=And(left=Implies(left=q, right=p), right=Not(operand=Iff(left=p, right=q))),
                                       right=Not(operand=Or(left=p, right=q))), right=Not(operand=And(left=p, right=q)))
    outer: Any = premises[1]
    assert outer.variable != outer.body.right.variable and not free_variables(outer)
    closed = premises[2]
    assert isinstance(closed, Forall) and not free_variables(closed)
    body: Any = closed.body
    assert body.left.arity == 1 and body.right.arity == 2
    assert goal == And(left=p, right=q)

    # Includes, with and without a selection; no conjecture.
    axioms = {"Axioms/A.ax": "fof(a1, axiom, p). fof(a2, axiom, q). include('Axioms/B.ax').",
              "Axioms/B.ax": "fof(b1, axiom, r)."}
    premises, goal = read_problem("include('Axioms/A.ax', [a2, b1]).", axioms, name="t3")
    assert premises == [q, P("r")] and goal is None
    premises, _ = read_problem("include('Axioms/A.ax').", axioms, name="t3")
    assert premises == [p, q, P("r")]

    # Deep nesting reads without recursion.
    depth = 100_000
    premises, _ = read_problem("fof(d, axiom, " + "~ (" * depth + "p" + ")" * depth + ").", name="deep")
    premises, _ = read_problem("fof(d, axiom, p(" + "f(" * depth + "a" + ")" * depth + ")).", name="deep")

    # Unreadable text: a TptpError that names the problem.
    bad = ["fof(x, axiom, p & q | r).", "fof(x, axiom, p => q => r).", "fof(x, axiom, (p).", "fof(x, axiom, p",
           "fof(x, axiom, ! [X] p(X)).", "fof(x, question, p).", "cnf(x, axiom, p).", "include('nowhere').",
           "fof(x, axiom, 'p).", "fof(x, axiom, p(a,)).", "fof(x, axiom, X).", "fof(x, axiom, $distinct(a)).",
           "fof(x, axiom, p\x00).", "/* open", "fof(x, axiom, a = ).", "fof(x, axiom, p)"]
    for t in bad:
        try:
            read_problem(t, name="badproblem")
        except TptpError as e:
            assert "badproblem" in str(e), e
        else:
            raise AssertionError(f"read without error: {t!r}")
    try:
        read_problem("include('Axioms/C.ax').", {"Axioms/C.ax": "include('Axioms/C.ax')."}, name="cyc")
    except TptpError as e:
        assert "cycle" in str(e)
    else:
        raise AssertionError("include cycle read")
    print("tptp self-test: ok")


def read_all(path: Path) -> int:
    """Reads every problem of an iltp-fo JSON file; prints those it cannot
    read. Returns the number of failures."""
    import json
    import time

    data = json.loads(Path(path).read_text())
    failures, start, formulas = 0, time.perf_counter(), 0
    for prob in data["problems"]:
        try:
            premises, goal = read_problem(prob["text"], data["axioms"], prob["name"])
            formulas += len(premises) + (goal is not None)
        except TptpError as e:
            failures += 1
            print(e)
    print(f"{len(data['problems'])} problems, {formulas} formulas, {failures} unreadable, "
          f"{time.perf_counter() - start:.1f} s")
    return failures


def check_with_e(path: Path, timeout: float, jobs: int) -> int:
    """E on every problem of an iltp-fo JSON file twice: on its text, and on
    the formulas this reader makes of it written back as fof (E clausifies
    both). Lists every problem where the two verdicts differ; returns their
    number. A difference is a formula read wrong (or E's luck with a
    different clause order when one of the two runs is near the limit)."""
    import concurrent.futures
    import json

    from engine import UNKNOWN, _fo_text, ensure_eprover, run_e_text, to_tptp_fof

    data = json.loads(Path(path).read_text())
    exe = ensure_eprover()
    if exe is None:
        print("E is not available")
        return 1

    def both(prob):
        text, includes = _fo_text(prob, data["axioms"])()
        original = run_e_text(exe, text, timeout, includes)
        premises, goal = read_problem(text, data["axioms"], prob["name"])
        return prob["name"], original, run_e_text(exe, to_tptp_fof(premises, goal), timeout)

    differ = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for name, original, ours in pool.map(both, data["problems"]):
            if original.status != ours.status:
                known = UNKNOWN not in (original.status, ours.status)
                differ += known
                print(f"{'DIFFER' if known else 'differ'} {name}: E on the text {original.note} "
                      f"{original.seconds:.2f}s, on the reader's formulas {ours.note} {ours.seconds:.2f}s")
    print(f"{len(data['problems'])} problems, {differ} with opposite verdicts")
    return differ


def main(argv=None) -> int:
    import argparse

    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("file", nargs="?", default=str(DEFAULT_FO_FILE))
    ap.add_argument("--self-test", action="store_true", help="a few checks of the reader")
    ap.add_argument("--check-with-e", action="store_true",
                    help="E on each problem's text and on the reader's formulas: the verdicts must agree")
    ap.add_argument("--timeout", type=float, default=2.0)
    ap.add_argument("-j", "--jobs", type=int, default=3)
    args = ap.parse_args(argv)
    if args.self_test:
        self_test()
        return 0
    if args.check_with_e:
        return 1 if check_with_e(Path(args.file), args.timeout, args.jobs) else 0
    return 1 if read_all(Path(args.file)) else 0


if __name__ == "__main__":
    sys.exit(main())
