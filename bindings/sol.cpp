// Native side of orvanta.sol.substitutions_ext (higher-order pattern
// matching, predicate substitution) and orvanta.sol.kb_ext (the induction
// instance).
//
// A predicate variable's value crosses as the host sees it: a pair
// (parameter tuple, body), or the body alone for a variable applied to no
// argument.
#include "convert.h"
#include "host.h"
#include "record.h"

#include "core/interrupt.h"
#include "sol/second_order.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

std::vector<ObjRef> items_of(nb::handle iterable) {
    std::vector<ObjRef> out;
    for_each_element(iterable, [&](nb::handle item) { out.push_back(to_obj(item)); });
    return out;
}

nb::object py_ho_pattern_unify(nb::handle tmpl, nb::handle target, nb::handle bound_vars) {
    ObjRef t = to_obj(tmpl), g = to_obj(target);
    std::vector<ObjRef> bound;
    if (!bound_vars.is_none())
        bound = items_of(bound_vars);
    PredicateMap out;
    if (!ho_pattern_unify(t, g, bound_vars.is_none() ? nullptr : &bound, out))
        return nb::none();
    nb::object d = steal_checked(PyDict_New());
    for (const PredicateBinding &b : out) {
        nb::object value;
        if (b.bare) {
            value = from_obj(b.body);
        } else {
            nb::object params = steal_checked(PyTuple_New(Py_ssize_t(b.params.size())));
            for (size_t i = 0; i < b.params.size(); ++i)
                PyTuple_SET_ITEM(params.ptr(), Py_ssize_t(i), from_obj(b.params[i]).release().ptr());
            value = steal_checked(PyTuple_Pack(2, params.ptr(), from_obj(b.body).ptr()));
        }
        if (PyDict_SetItem(d.ptr(), from_obj(b.var).ptr(), value.ptr()) < 0)
            throw nb::python_error();
    }
    return d;
}

// One entry of a predicate mapping: (parameters, body) or the body alone.
PredicateBinding binding_of(nb::handle key, nb::handle value) {
    PredicateBinding b;
    b.var = to_obj(key);
    if (!PyTuple_Check(value.ptr())) {
        b.body = to_obj(value);
        b.bare = true;
        return b;
    }
    if (PyTuple_GET_SIZE(value.ptr()) != 2)
        throw TypeError("substitute_predicate: expected a pair (parameters, body) as the value of " +
                        obj_repr(b.var.get()) + ", got a tuple of " +
                        std::to_string(PyTuple_GET_SIZE(value.ptr())) + " elements");
    nb::handle params = PyTuple_GET_ITEM(value.ptr(), 0);
    if (!PyTuple_Check(params.ptr()) && !PyList_Check(params.ptr()))
        throw TypeError("substitute_predicate: expected a tuple of parameters for " + obj_repr(b.var.get()) +
                        ", got " + utf8(nb::str(nb::handle((PyObject *) Py_TYPE(params.ptr())))));
    b.params = items_of(params);
    b.body = to_obj(PyTuple_GET_ITEM(value.ptr(), 1));
    return b;
}

nb::object py_substitute_predicate(nb::handle formula, nb::handle mapping) {
    ObjRef f = to_obj(formula);
    if (!PyDict_Check(mapping.ptr()) && !optional_attr(mapping, "items").is_valid())
        throw TypeError("substitute_predicate: expected a mapping, got " +
                        utf8(nb::str(nb::handle((PyObject *) Py_TYPE(mapping.ptr())))));
    nb::object items = steal_checked(PyMapping_Items(mapping.ptr()));
    PredicateMap map;
    for (size_t i = 0, n = size_t(PyList_GET_SIZE(items.ptr())); i < n; ++i) {
        poll_interrupt();
        nb::handle item = PyList_GET_ITEM(items.ptr(), Py_ssize_t(i));
        if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2)
            throw TypeError("substitute_predicate: the mapping's items must be pairs");
        map.push_back(binding_of(PyTuple_GET_ITEM(item.ptr(), 0), PyTuple_GET_ITEM(item.ptr(), 1)));
    }
    return from_obj(substitute_predicate(f, map));
}

nb::object py_instantiate_induction(nb::handle body, nb::handle variable) {
    return from_obj(instantiate_induction(to_obj(body), to_obj(variable)));
}

}  // namespace

void bind_sol(nb::module_ &m) {
    m.def("ho_pattern_unify", &py_ho_pattern_unify, "template"_a.none(), "target"_a.none(),
          "bound_vars"_a.none() = nb::none(),
          nb::sig("def ho_pattern_unify(template: Formula, target: Formula, bound_vars: "
                  "Optional[Iterable[Variable]] = None) -> "
                  "Optional[Dict[PredicateVariable, Union[Tuple[Tuple[Variable, ...], Formula], Formula]]]"),
          "Higher-order pattern matching of `template` against `target`: a dict from each predicate variable "
          "of the template to its value, a pair (parameter tuple, body) or, for a variable applied to no "
          "argument, the body alone; None when there is no match. `bound_vars` lists variables of the template "
          "bound around it, each paired with a variable free in the target.");
    m.def("substitute_predicate", &py_substitute_predicate, "formula"_a.none(), "mapping"_a.none(),
          nb::sig("def substitute_predicate(formula: Formula, mapping: Mapping[PredicateVariable, "
                  "Union[Tuple[Tuple[Variable, ...], Formula], Formula]]) -> Formula"),
          "`formula` with every application of a mapped predicate variable replaced by its body, the "
          "parameters replaced by the arguments (capture avoiding). A value is a pair (parameters, body) or "
          "a formula (no parameters).");
    m.def("instantiate_induction", &py_instantiate_induction, "body"_a.none(), "variable"_a.none(),
          nb::sig("def instantiate_induction(body: Formula, variable: Variable) -> Formula"),
          "The induction instance (body[0/x] and forall x (body -> body[s(x)/x])) -> forall x body over the "
          "natural numbers (sort Nat, zero \"0\", successor \"s\").");
}

}  // namespace py
}  // namespace orv
