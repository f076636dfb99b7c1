// Native side of orvanta.prover.clausifier: the steps of the clausification
// pipeline, the Skolem counters and the registration of Skolem symbols in a
// caller's signature.
#include "gil.h"
#include "record.h"
#include "skolem_sink.h"

#include "core/interrupt.h"
#include "prover/clause.h"
#include "prover/clausifier.h"

#include <optional>

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

nb::object step_eliminate_implications(nb::handle f) { return from_obj(eliminate_implications(to_obj(f))); }
nb::object step_to_nnf(nb::handle f) { return from_obj(to_nnf(to_obj(f))); }
nb::object step_standardize_variables(nb::handle f) { return from_obj(standardize_variables(to_obj(f))); }
nb::object step_drop_universals(nb::handle f) { return from_obj(drop_universals(to_obj(f))); }
nb::object step_distribute_cnf(nb::handle f) { return from_obj(distribute_cnf(to_obj(f))); }

nb::object clause_list(const std::vector<Ref<Clause>> &clauses) {
    nb::object list = steal_checked(PyList_New(Py_ssize_t(clauses.size())));
    for (size_t i = 0; i < clauses.size(); ++i) {
        poll_interrupt();
        PyList_SET_ITEM(list.ptr(), Py_ssize_t(i), from_obj(clauses[i].get()).release().ptr());
    }
    return list;
}

nb::object step_formula_to_clauses(nb::handle f) { return clause_list(formula_to_clauses(to_obj(f))); }

nb::object run_to_cnf(nb::handle f, nb::handle signature, bool negate) {
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    ObjRef formula = to_obj(f);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    SkolemSink *s = sink ? &*sink : nullptr;
    return clause_list(
        yielding([&] { return negate ? negate_and_clausify(formula, s) : to_cnf(formula, s); }));
}

nb::object run_skolemize(nb::handle f, nb::handle signature) {
    ObjRef formula = to_obj(f);
    if (signature.is_none())
        return from_obj(skolemize(formula, nullptr));
    SignatureSink sink(signature);
    return from_obj(skolemize(formula, &sink));
}

}  // namespace

void bind_clausifier(nb::module_ &m) {
    def_raw<&step_eliminate_implications>(m, "eliminate_implications", "formula");
    def_raw<&step_to_nnf>(m, "to_nnf", "formula");
    def_raw<&step_standardize_variables>(m, "standardize_variables", "formula");
    def_raw<&step_drop_universals>(m, "drop_universals", "formula");
    def_raw<&step_distribute_cnf>(m, "distribute_cnf", "formula");
    def_raw<&step_formula_to_clauses>(m, "formula_to_clauses", "formula");
    // A signature is an orvanta.core.signature.Signature.
    m.def("_cnf_to_cnf", [](nb::handle f, nb::handle s) { return run_to_cnf(f, s, false); }, "formula"_a.none(),
          "signature"_a.none(), nb::sig("def _cnf_to_cnf(formula: Formula, signature: Any) -> List[Clause]"));
    m.def("_cnf_negate_and_clausify", [](nb::handle f, nb::handle s) { return run_to_cnf(f, s, true); },
          "formula"_a.none(), "signature"_a.none(),
          nb::sig("def _cnf_negate_and_clausify(formula: Formula, signature: Any) -> List[Clause]"));
    m.def("_cnf_skolemize", &run_skolemize, "formula"_a.none(), "signature"_a.none(),
          nb::sig("def _cnf_skolemize(formula: Formula, signature: Any) -> Formula"));
    m.def("reset_skolem_counters", [] { reset_skolem_counters(); },
          "Restart the Skolem numbering: the next symbols are sk_c0 and sk_f0.");
    m.def("_cnf_skolem_counters", [] { return nb::make_tuple(next_skolem_constant(), next_skolem_function()); },
          nb::sig("def _cnf_skolem_counters() -> Tuple[int, int]"));
}

}  // namespace py
}  // namespace orv
