// Shortcuts of the structural queries for formulas built of plain nodes.
//
// `free_variables`, `bound_variables` and `formula_depth` (`core/ast.h`) walk
// any input: caller's subclasses, host values, second-order quantifiers. Most
// formulas hold none of these, and for them the functions here give the same
// result faster, reading the facts every node stores at construction (its walk
// flags, its depth, and the free-variable lists of keyed formulas) and handing
// back plain pointers instead of counted references. Each answers `false` (or -1) when the input is not one it can
// handle, with nothing useful in its output; the caller then takes the
// general walk, which also gives every error.
//
// Results are the distinct variables in the order the general walk yields
// them, each the first one met among those equal to it. The pointers stay
// valid as long as the formula does. Every loop polls for interruption once
// per iteration; no walk recurses.
#pragma once

#include "core/ast.h"
#include "core/small_vec.h"

namespace orv {

using VarPtrs = SmallVec<const Variable *, 16>;

// The free variables of `root` (a formula or term) when it and every node
// below it carry `Node::kPlain`; false otherwise. `out` is cleared first.
bool plain_free_variables(const Object *root, VarPtrs &out);

// The bound variables of `root` when every node the general walk would visit
// is a first-order node and every quantifier binds a plain variable (an exact
// `Variable` with its hash stored); false otherwise. Subtrees without a
// quantifier are skipped unvisited. `out` is cleared first.
bool plain_bound_variables(const Object *root, VarPtrs &out);

// The depth of a formula built only of first-order formula nodes, read from
// the root; -1 for every other input.
inline int64_t plain_formula_depth(const Object *root) noexcept {
    const Node *n = as_node(root);
    return n && n->stored_depth() ? int64_t(n->stored_depth()) : -1;
}

}  // namespace orv
