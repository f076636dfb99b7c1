// Shared declarations of the prefixed resolution bindings: the records
// (prefixed_records.cpp), which the prover's conversions (prefixed.cpp)
// make.
#pragma once

#include "convert.h"
#include "host.h"
#include "registry.h"

#include "constructive/prefixed_records.h"

namespace orv {
namespace py {

// ---- records (prefixed_records.cpp) ------------------------------------------------

// The value behind a `PrefixedClause`: the caller's collection of literals,
// a host value never handed to the core's algorithms.
class ClauseValue final : public Object {
public:
    static constexpr size_t kFields = 1;  // literals
    explicit ClauseValue(nb::object literals) : Object(ObjType::Foreign), fields{std::move(literals)} {}
    nb::object fields[kFields];
};

// The value behind a `PrefixedResolutionStep`: its six fields, host values.
class StepValue final : public Object {
public:
    static constexpr size_t kFields = 6;  // id, rule_name, premise_ids, clause, substitution, parent_literals
    StepValue() : Object(ObjType::Foreign) {}
    nb::object fields[kFields];
};

// The Python classes the records refer to, registered by
// `_prefixed.register`: the result record and the substitution class.
struct PrefixedClasses {
    Held result, substitution;
};
extern PrefixedClasses g_prefixed;
void require_prefixed_registered();

// New records of the classes themselves, their fields stored directly.
nb::object new_clause(nb::object literals);
nb::object new_step(nb::object id, nb::object rule_name, nb::object premise_ids, nb::object clause,
                    nb::object substitution, nb::object parent_literals);
nb::object new_literal(const ObjRef &prefix, const ObjRef &polarity, const ObjRef &atom);
// A new empty `PrefixSubstitution`.
nb::object new_substitution();

// The literal record behind an instance of the literal class (a caller's
// subclass included), or null.
const PrefixedLiteral *native_literal(nb::handle h);
// The text of the literal `(prefix, polarity, atom)`: the atom's text, then
// the host's texts of the polarity and of the prefix.
std::string values_text(const Object *atom, nb::handle polarity, nb::handle prefix);
// The text a literal shows in a clause: its own `to_string()` when it is not
// an instance of the literal class itself.
std::string member_text(nb::handle lit);

void bind_prefixed_records(nb::module_ &m, nb::module_ &sub);

}  // namespace py
}  // namespace orv
