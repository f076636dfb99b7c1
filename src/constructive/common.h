// Helpers shared by the intuitionistic provers: the constants falsum and
// verum (core/truth_constants.h, passed on here), tests on formulas, the
// normaliser and the formula weight.
#pragma once

#include "core/ast.h"
#include "core/truth_constants.h"

namespace orv {

// True for atoms, equalities and quantified formulas (opaque propositions).
bool is_atomic(const Object *f);

// An equivalent formula over atoms, And, Or, Implies, falsum and verum, with
// the constants simplified away inside compound formulas. A formula already
// in normal form is returned as the same object.
ObjRef normalize_formula(const Object *f);
int64_t formula_weight(const Object *f);

}  // namespace orv
