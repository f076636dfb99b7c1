// Helpers shared by the intuitionistic provers: the constants falsum and
// verum, tests on formulas, the normaliser and the formula weight.
#pragma once

#include "core/ast.h"

namespace orv {

// The propositional atoms "_bot" and "_top"; each is one shared object.
const ObjRef &falsum();
const ObjRef &verum();

bool is_falsum(const Object *f);
bool is_verum(const Object *f);
// True for atoms, equalities and quantified formulas (opaque propositions).
bool is_atomic(const Object *f);

// An equivalent formula over atoms, And, Or, Implies, falsum and verum, with
// the constants simplified away inside compound formulas. A formula already
// in normal form is returned as the same object.
ObjRef normalize_formula(const Object *f);
int64_t formula_weight(const Object *f);

}  // namespace orv
