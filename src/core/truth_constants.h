// The propositional constants falsum and verum: the atoms "_bot" and "_top",
// each one shared object, and the tests that recognise them (also as atoms
// of those names built elsewhere). The printer writes them as \bot and \top
// in LaTeX, the saturation engine adds their axioms, and the intuitionistic
// provers pass them on (constructive/common.h).
#pragma once

#include "core/ast.h"

namespace orv {

// The propositional atoms "_bot" and "_top"; each is one shared object.
const ObjRef &falsum();
const ObjRef &verum();

bool is_falsum(const Object *f);
bool is_verum(const Object *f);

}  // namespace orv
