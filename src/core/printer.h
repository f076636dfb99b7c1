// Formula printing: the infix text and the LaTeX (math-mode) text of terms
// and formulas.
#pragma once

#include "core/ast.h"

namespace orv {

enum class Notation : uint8_t { Infix, Latex };

// Appends the text of a term or formula. Iterative: any depth is fine.
void to_string(const Object *node, Notation notation, std::string &out);
std::string to_string(const Object *node, Notation notation = Notation::Infix);

}  // namespace orv
