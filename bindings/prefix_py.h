// Conversions between the Python objects of the prefix module and the core's
// prefix values, for binding files that hand prefixes and substitutions to
// the core (formula trees, prefixed resolution).
#pragma once

#include "convert.h"

#include "constructive/prefix.h"

namespace orv {
namespace py {

// A prefix element: a symbol of ours as itself, anything else as a host value.
ObjRef prefix_element(nb::handle h);
// The Python object of a core prefix (the very object when it has one).
nb::object prefix_to_py(const Prefix *p);
// A value where a prefix belongs (a literal's field): a `Prefix` of the
// class itself as the core prefix (its equality, hash and texts are the
// core's), anything else, a caller's subclass included, as a host value.
ObjRef prefix_value(nb::handle h);
// The core prefix of a `Prefix` (TypeError for anything else).
Ref<Prefix> prefix_from_py(nb::handle h);
// The symbols of a prefix, or of any object with a `symbols` sequence.
Word word_of_prefix(nb::handle h);
// A new `PrefixSubstitution` over a new dictionary of the entries (each word
// a new tuple).
nb::object subst_to_py(const PrefixSubst &s);
// The entries of `s.mapping`, read in its order.
PrefixSubst subst_from_py(nb::handle s);
// The unifiers as a new list of `PrefixSubstitution`s: the start itself as
// `start_py` (when given), every other one over a new dictionary.
nb::object unifiers_to_py(const UnifyResult &r, nb::handle start_py = nb::handle());
// The tree ordering of `tree.tree_order` (a mapping from symbols to
// collections of symbols), numbered once for many `admits` calls.
OrderGraph order_graph_from_py(nb::handle tree);

}  // namespace py
}  // namespace orv
