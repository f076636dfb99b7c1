// Python face of the first-order saturation engine: one internal function
// that `orvanta.prover.engine` calls with the clauses as signed atoms.
#include "convert.h"

#include "prover/engine.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

nb::object run_engine(nb::handle clauses, int64_t max_steps, double timeout_sec, int64_t memory_bytes) {
    std::vector<fol::InClause> in;
    for (nb::handle entry : nb::iter(clauses)) {
        nb::tuple pair = nb::borrow<nb::tuple>(entry);
        if (!nb::isinstance<nb::tuple>(entry) || nb::len(pair) != 2)
            throw TypeError("engine input: expected (origin, literals) pairs");
        fol::InClause c;
        c.origin = nb::cast<int>(pair[0]) == 1 ? fol::Origin::NegatedGoal : fol::Origin::Axiom;
        for (nb::handle lit : nb::iter(pair[1])) {
            if (!nb::isinstance<nb::tuple>(lit) || nb::len(lit) != 2)
                throw TypeError("engine input: expected (atom, positive) pairs");
            nb::tuple lt = nb::borrow<nb::tuple>(lit);
            c.literals.push_back(fol::InLiteral{to_obj(lt[0]), PyObject_IsTrue(lt[1].ptr()) == 1});
        }
        in.push_back(std::move(c));
    }
    fol::Limits lim;
    lim.max_steps = max_steps;
    lim.timeout_sec = timeout_sec;
    lim.memory_bytes = memory_bytes;
    fol::Result r = fol::saturate(in, lim);

    nb::list steps;
    for (const fol::OutStep &s : r.proof) {
        nb::list lits;
        for (const fol::InLiteral &l : s.literals)
            lits.append(nb::make_tuple(from_obj(l.atom), nb::bool_(l.positive)));
        nb::list prem;
        for (int64_t p : s.premises)
            prem.append(nb::int_(p));
        steps.append(nb::make_tuple(nb::int_(s.id), nb::tuple(lits), text(fol::rule_name(s.rule)), nb::tuple(prem)));
    }
    nb::dict stats;
    stats["given_clauses"] = nb::int_(r.stats.given);
    stats["generated"] = nb::int_(r.stats.generated);
    stats["kept"] = nb::int_(r.stats.kept);
    stats["subsumed"] = nb::int_(r.stats.subsumed);
    stats["simplified"] = nb::int_(r.stats.simplified);
    stats["seconds"] = nb::float_(r.stats.seconds);
    return nb::make_tuple(text(fol::status_name(r.status)), steps, stats);
}

}  // namespace

void bind_engine(nb::module_ &m) {
    m.def("_fol_saturate", &run_engine, "clauses"_a, "max_steps"_a, "timeout_sec"_a, "memory_bytes"_a,
          "Runs the saturation engine on (origin, ((atom, positive), ...)) clauses; origin 1 marks the negated goal. "
          "Returns (status, proof steps, statistics).");
}

}  // namespace py
}  // namespace orv
