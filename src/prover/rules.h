// Clause-level inference rules: standardizing apart, binary resolution,
// factoring and paramodulation, and the subterm positions paramodulation
// rewrites.
//
// Every function reads its arguments and builds new values; none keeps state
// between calls. A clause's literals are walked in the clause's own array
// order (canonical and independent of the hash seed), so results come out in
// the same order in every process.
//
// Unification failures are routine here: they come back from the core
// unifier as a code (no message, no exception) and skip the pair or subterm
// being tried. A `UnificationError` (or `SortMismatchError`) thrown while a
// result is built skips it likewise, and so does a host error that the host
// classifies as one (`set_host_unification_test`). Every other error leaves
// the function at once; what was gathered is dropped.
//
// Nothing recurses on the shape of a term. Results whose size would not fit
// in memory are counted first and refused with `MemoryError`.
#pragma once

#include "core/ast.h"
#include "core/substitutions.h"
#include "prover/clause.h"

#include <memory>
#include <vector>

namespace orv {

// ---- subterms ---------------------------------------------------------------------

// `term` and every subterm below it, in pre-order (a node before its
// arguments, arguments left to right); a subterm occurring k times is listed
// k times. Only `FunctionApp` nodes are entered; every other value is a leaf.
// The listed values are the very objects of the input.
std::vector<ObjRef> extract_subterms(const ObjRef &term);
// The subterms of an atom's argument terms (a `PredicateApp`'s arguments in
// order, an `Equality`'s left then right side); empty for anything else.
std::vector<ObjRef> extract_atom_subterms(const ObjRef &atom);

// One term per position of `term` holding a value equal to `target` (the
// term being searched is the left operand of the comparison), in pre-order,
// each with that one occurrence replaced by `replacement` itself; the rest is
// shared with `term`. Rebuilt applications are new plain `FunctionApp`s.
std::vector<ObjRef> replace_subterm(const ObjRef &term, const ObjRef &target, const ObjRef &replacement);
// The same over an atom's argument terms (for an `Equality`: the left side's
// positions first), each result a new plain `PredicateApp` or `Equality`; the
// atom itself is never compared with `target`.
std::vector<ObjRef> replace_atom_subterm(const ObjRef &atom, const ObjRef &target, const ObjRef &replacement);

// ---- clause rules ---------------------------------------------------------------------

// A unifier shared by every result it produced.
using SharedSubst = std::shared_ptr<const Subst>;

struct Standardized {
    Ref<Clause> c1, c2;  // c1 itself; c2 itself or its renamed copy
    Subst renaming;      // variable of c2 -> its replacement (empty when c2 is kept)
};
// Moves the free variables of `c2` out of the way of those of `c1`: when both
// clauses have free variables, every free variable v of c2 becomes
// Variable(v.id + offset, v.kind, v.sort), offset = 1 + the largest free id of
// either clause; otherwise both clauses come back as they are.
Standardized standardize_clause_variables(const Ref<Clause> &c1, const Ref<Clause> &c2);

struct Resolvent {
    Ref<Clause> clause;
    SharedSubst mgu;
    Ref<Literal> l1, l2;  // l1 of c1; l2 of the standardized c2
};
// Every binary resolvent of c1 and the standardized c2, pairs tried in the
// order (literal of c1, literal of c2); a resolvent equal to an earlier one
// of the same call is dropped.
std::vector<Resolvent> resolve_clauses(const Ref<Clause> &c1, const Ref<Clause> &c2);

struct Derived {
    Ref<Clause> clause;
    SharedSubst mgu;
};
// Every binary factor of `c` with fewer literals than `c`, pairs (i, j), i < j,
// tried in the clause's order; equal factors are reported once.
std::vector<Derived> factor_clause(const Ref<Clause> &c);
// Every paramodulant of c1's positive equations into the standardized c2,
// then of c2's into the standardized c1; equal paramodulants are reported
// once (the first found). Paramodulants from one unification share its
// unifier object.
std::vector<Derived> paramodulate(const Ref<Clause> &c1, const Ref<Clause> &c2);

// The single steps, for callers that pick their own pairs. The two clauses
// must already be apart (no variable in common). False when the pair gives
// nothing: signs that do not fit, atoms that do not unify (no exception is
// thrown for that), or a factor with as many literals as `c`. Otherwise
// `mgu` holds the unifier and `out` the derived clause.
bool resolve_pair(const Clause &a, size_t i, const Clause &b, size_t j, Subst &mgu, Ref<Clause> &out);
bool factor_pair(const Clause &c, size_t i, size_t j, Subst &mgu, Ref<Clause> &out);

// The host's test, asked inside a `catch (...)` block for an exception the
// core does not know (a host error in flight): whether it is the host's
// unification error (or a subclass of it), which the rules skip like their
// own. Null: no host error is skipped.
using HostUnificationTest = bool (*)();
void set_host_unification_test(HostUnificationTest test) noexcept;

}  // namespace orv
