// Python classes of the sorts.
#include "convert.h"


namespace orv {
namespace py {

using namespace nb::literals;

static std::vector<Ref<Sort>> sort_list(nb::handle seq, const char *what) {
    std::vector<Ref<Sort>> out;
    for (nb::handle item : seq) {
        if (!nb::isinstance<Sort>(item))
            throw TypeError(std::string(what) + " must be sorts, got " + PyForeign(item).class_text());
        require_ready(item);
        out.emplace_back(nb::inst_ptr<Sort>(item));
    }
    return out;
}

static nb::tuple sort_tuple(const std::vector<Ref<Sort>> &v) {
    nb::list l;
    for (auto &s : v)
        l.append(from_obj(s.get()));
    return nb::tuple(l);
}

void bind_sorts(nb::module_ &m) {
    nb::class_<Sort> sort(m, "Sort", "A sort (type) of terms.",
                          nb::intrusive_ptr<Sort>([](Sort *o, PyObject *po) noexcept { o->set_self_py(po); }));
    sort.def_prop_ro("name", [](const Sort &s) { return s.name; });
    sort.def("__repr__", &Sort::repr);
    sort.def("__str__", &Sort::str);
    sort.def("__hash__", [](const Sort &s) { return py_hash(s.hash()); });
    sort.def("__eq__", [](nb::handle self, nb::handle other) -> nb::object {
        if (!nb::isinstance<Sort>(other))
            return nb::borrow(Py_NotImplemented);
        require_ready(self);
        require_ready(other);
        return nb::bool_(nb::inst_ptr<Sort>(self)->equals(*nb::inst_ptr<Sort>(other)));
    }, "other"_a.none());
    auto frozen = [](nb::handle, nb::handle name, nb::handle) {
        throw AttributeError("sorts are immutable: cannot assign to '" + utf8(nb::str(name)) + "'");
    };
    sort.def("__setattr__", frozen, "name"_a, "value"_a.none());
    sort.def("__delattr__", [](nb::handle, nb::handle name) {
        throw AttributeError("sorts are immutable: cannot delete '" + utf8(nb::str(name)) + "'");
    });

    nb::class_<PrimitiveSort, Sort>(m, "PrimitiveSort", "A sort given by its name alone.")
        .def("__init__", [](PrimitiveSort *p, std::string name) { new (p) PrimitiveSort(std::move(name)); },
             "name"_a);

    nb::class_<ParameterizedSort, Sort>(m, "ParameterizedSort", "A sort constructor applied to sorts, as List[Ind].")
        .def(
            "__init__",
            [](ParameterizedSort *p, std::string name, nb::handle params) {
                new (p) ParameterizedSort(std::move(name), sort_list(params, "Sort parameters"));
            },
            "name"_a, "params"_a)
        .def_prop_ro("params", [](const ParameterizedSort &s) { return sort_tuple(s.params); });

    nb::class_<FunctionSort, Sort>(m, "FunctionSort", "The sort of functions from argument sorts to a result sort.")
        .def(
            "__init__",
            [](FunctionSort *p, nb::handle domain, nb::handle codomain) {
                if (!nb::isinstance<Sort>(codomain))
                    throw TypeError("Result sort must be a sort, got " + PyForeign(codomain).class_text());
                require_ready(codomain);
                new (p) FunctionSort(sort_list(domain, "Argument sorts"), Ref<Sort>(nb::inst_ptr<Sort>(codomain)));
            },
            "domain"_a, "codomain"_a)
        .def_prop_ro("domain", [](const FunctionSort &s) { return sort_tuple(s.domain); })
        .def_prop_ro("codomain", [](const FunctionSort &s) { return from_obj(s.codomain.get()); });

    for (const char *n : {"Sort", "PrimitiveSort", "ParameterizedSort", "FunctionSort"})
        m.attr(n).attr("__module__") = nb::str("orvanta.core.sorts");

    m.attr("Ind") = from_obj(sort_ind());
    m.attr("Nat") = from_obj(sort_nat());
    m.attr("Bool") = from_obj(sort_bool());
    m.def(
        "is_compatible",
        [](nb::handle expected, nb::handle actual) {
            return is_compatible(to_obj(expected).get(), to_obj(actual).get());
        },
        "expected"_a.none(), "actual"_a.none());
    m.def("sort_of_term", [](nb::handle term) { return from_obj(sort_of_term(to_obj(term).get())); },
          "term"_a.none());
}

}  // namespace py
}  // namespace orv
