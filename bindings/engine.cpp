// Python face of the first-order saturation engine: one internal function
// that `orvanta.prover.engine` calls with the clauses as signed atoms.
#include "convert.h"

#include "prover/clause.h"
#include "prover/engine.h"

namespace orv {
namespace py {

using namespace nb::literals;

namespace {

// The clause behind one element of an input list: a native clause (its
// literals in their canonical order) or anything with `literals` holding
// objects with `atom` and `positive`.
void read_clauses(nb::handle clauses, fol::Origin origin, std::vector<fol::InClause> &out) {
    for (nb::handle h : nb::iter(clauses)) {
        fol::InClause c;
        c.origin = origin;
        if (nb::isinstance<Clause>(h)) {
            require_ready(h);
            const Clause &cl = *nb::inst_ptr<Clause>(h);
            for (const Ref<Literal> &l : cl)
                c.literals.push_back(fol::InLiteral{l->atom(), l->positive()});
        } else {
            nb::object lits = nb::getattr(h, "literals");
            for (nb::handle l : nb::iter(lits))
                c.literals.push_back(
                    fol::InLiteral{to_obj(nb::getattr(l, "atom")), PyObject_IsTrue(nb::getattr(l, "positive").ptr()) == 1});
        }
        out.push_back(std::move(c));
    }
}

nb::object run_engine(nb::handle axioms, nb::handle negated_goal, int64_t max_steps, double timeout_sec,
                      int64_t memory_bytes) {
    std::vector<fol::InClause> in;
    read_clauses(axioms, fol::Origin::Axiom, in);
    read_clauses(negated_goal, fol::Origin::NegatedGoal, in);
    fol::Limits lim;
    lim.max_steps = max_steps;
    lim.timeout_sec = timeout_sec;
    lim.memory_bytes = memory_bytes;
    fol::Result r = fol::saturate(in, lim);

    nb::list steps;
    for (const fol::OutStep &s : r.proof) {
        std::vector<Ref<Literal>> lits;
        for (const fol::InLiteral &l : s.literals)
            lits.push_back(make_literal(l.atom, l.positive));
        Ref<Clause> clause = make_clause(std::move(lits));
        nb::list prem;
        for (int64_t p : s.premises)
            prem.append(nb::int_(p));
        steps.append(nb::make_tuple(nb::int_(s.id), from_obj(clause.get()), text(fol::rule_name(s.rule)), nb::tuple(prem)));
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
    m.def("_fol_saturate", &run_engine, "axioms"_a, "negated_goal"_a, "max_steps"_a, "timeout_sec"_a,
          "memory_bytes"_a,
          nb::sig("def _fol_saturate(axioms: Iterable[Clause], negated_goal: Iterable[Clause], max_steps: int, "
                  "timeout_sec: float, memory_bytes: int) -> Tuple[str, List[Tuple[int, Clause, str, Tuple[int, "
                  "...]]], Dict[str, float]]"),
          "Runs the saturation engine on two iterables of clauses (the second one the negated goal). Returns "
          "(status, steps, statistics); steps are (id, Clause, rule name, premise ids).");
}

}  // namespace py
}  // namespace orv
