// Python face of the first-order saturation engine: the internal functions
// that `orvanta.prover.engine` calls, with clauses (as signed atoms) or with
// formulas.
#include "convert.h"
#include "host.h"
#include "skolem_sink.h"

#include "core/interrupt.h"
#include "core/printer.h"
#include "core/size_budget.h"
#include "prover/clause.h"
#include "prover/clause_form.h"
#include "prover/engine.h"

#include <optional>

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
                    fol::InLiteral{to_obj(nb::getattr(l, "atom")), truthy(nb::getattr(l, "positive"))});
        }
        out.push_back(std::move(c));
    }
}

// The limits of a call, its deadline counted from now.
fol::Limits make_limits(int64_t max_steps, double timeout_sec, int64_t memory_bytes) {
    fol::Limits lim;
    lim.max_steps = max_steps;
    lim.deadline = Deadline::after(timeout_sec);
    lim.memory_bytes = memory_bytes;
    return lim;
}

nb::dict stats_dict(const fol::Stats &s) {
    nb::dict stats;
    stats["given_clauses"] = nb::int_(s.given);
    stats["generated"] = nb::int_(s.generated);
    stats["kept"] = nb::int_(s.kept);
    stats["subsumed"] = nb::int_(s.subsumed);
    stats["simplified"] = nb::int_(s.simplified);
    stats["seconds"] = nb::float_(s.seconds);
    return stats;
}

// (status, steps, statistics, definitions) of a result, made under the
// call's deadline: a proof that cannot be handed over in time is no proof
// within the time limit.
nb::object result_tuple(const fol::Result &r, const Deadline &deadline) {
    try {
        ScopedDeadline scope(deadline);
        nb::list steps;
        for (const fol::OutStep &s : r.proof) {
            poll_interrupt();
            std::vector<Ref<Literal>> lits;
            for (const fol::InLiteral &l : s.literals)
                lits.push_back(make_literal(l.atom, l.positive));
            Ref<Clause> clause = make_clause(std::move(lits));
            nb::list prem;
            for (int64_t p : s.premises)
                prem.append(nb::int_(p));
            steps.append(
                nb::make_tuple(nb::int_(s.id), from_obj(clause.get()), text(fol::rule_name(s.rule)), nb::tuple(prem)));
        }
        nb::list definitions;
        for (const fol::Definition &d : r.definitions)
            definitions.append(nb::make_tuple(from_obj(d.atom), from_obj(d.definiens)));
        return nb::make_tuple(text(fol::status_name(r.status)), steps, stats_dict(r.stats), nb::tuple(definitions));
    } catch (const DeadlineReached &) {
        return nb::make_tuple(text(fol::status_name(fol::Status::TimeLimit)), nb::list(), stats_dict(r.stats),
                              nb::tuple());
    }
}

nb::object run_engine(nb::handle axioms, nb::handle negated_goal, int64_t max_steps, double timeout_sec,
                      int64_t memory_bytes) {
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<fol::InClause> in;
    read_clauses(axioms, fol::Origin::Axiom, in);
    read_clauses(negated_goal, fol::Origin::NegatedGoal, in);
    const fol::Result r = fol::saturate(std::move(in), limits);
    return_freed_memory();
    return result_tuple(r, limits.deadline);
}

std::vector<ObjRef> formulas(nb::handle iterable) {
    std::vector<ObjRef> out;
    for (nb::handle h : nb::iter(iterable))
        out.push_back(to_obj(h));
    return out;
}

nb::object run_clause_form(nb::handle premises, nb::handle target, nb::handle signature, int64_t memory_bytes) {
    std::vector<ObjRef> in = formulas(premises);
    ObjRef goal = target.is_none() ? ObjRef() : to_obj(target);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    fol::ClauseForm form(sink ? &*sink : nullptr, memory_bytes);
    if (!fol::add_problem(form, in, goal))
        return nb::none();
    nb::list clauses;
    for (const fol::InClause &c : form.clauses()) {
        std::vector<Ref<Literal>> lits;
        for (const fol::InLiteral &l : c.literals)
            lits.push_back(make_literal(l.atom, l.positive));
        clauses.append(nb::make_tuple(from_obj(make_clause(std::move(lits)).get()), text(fol::origin_name(c.origin))));
    }
    nb::list definitions;
    for (const fol::Definition &d : form.definitions())
        definitions.append(nb::make_tuple(from_obj(d.atom), from_obj(d.definiens)));
    return nb::make_tuple(clauses, nb::tuple(definitions));
}

nb::object run_prove(nb::handle premises, nb::handle target, nb::handle signature, int64_t max_steps,
                     double timeout_sec, int64_t memory_bytes) {
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<ObjRef> in = formulas(premises);
    ObjRef goal = target.is_none() ? ObjRef() : to_obj(target);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    const fol::Result r = fol::prove(in, goal, sink ? &*sink : nullptr, limits);
    return_freed_memory();
    return result_tuple(r, limits.deadline);
}

// The infix text of a clause (a native clause, or anything with `literals`
// holding objects with `atom` and `positive`): its literals in their order,
// each through the formula printer (a negative one as the printer shows the
// negation of its atom), joined by " | "; "□" for the empty clause.
std::string clause_text(nb::handle clause) {
    std::vector<std::pair<ObjRef, bool>> lits;
    if (nb::isinstance<Clause>(clause)) {
        require_ready(clause);
        for (const Ref<Literal> &l : *nb::inst_ptr<Clause>(clause))
            lits.emplace_back(l->atom(), l->positive());
    } else {
        for (nb::handle l : nb::iter(nb::getattr(clause, "literals")))
            lits.emplace_back(to_obj(nb::getattr(l, "atom")), truthy(nb::getattr(l, "positive")));
    }
    if (lits.empty())
        return "□";
    std::string out;
    for (size_t k = 0; k < lits.size(); ++k) {
        poll_interrupt();
        if (k)
            out += " | ";
        if (lits[k].second) {
            to_string(lits[k].first.get(), Notation::Infix, out);
        } else {
            ObjRef negation(new Not(lits[k].first));
            to_string(negation.get(), Notation::Infix, out);
        }
    }
    return out;
}

}  // namespace

void bind_engine(nb::module_ &m) {
    m.def("_fol_saturate", &run_engine, "axioms"_a, "negated_goal"_a, "max_steps"_a, "timeout_sec"_a,
          "memory_bytes"_a,
          nb::sig("def _fol_saturate(axioms: Iterable[Clause], negated_goal: Iterable[Clause], max_steps: int, "
                  "timeout_sec: float, memory_bytes: int) -> Tuple[str, List[Tuple[int, Clause, str, Tuple[int, "
                  "...]]], Dict[str, float], Tuple[Tuple[Formula, Formula], ...]]"),
          "Runs the saturation engine on two iterables of clauses (the second one the negated goal). Returns "
          "(status, steps, statistics, ()); steps are (id, Clause, rule name, premise ids).");
    m.def("_fol_prove", &run_prove, "premises"_a, "target"_a.none(), "signature"_a.none(), "max_steps"_a,
          "timeout_sec"_a, "memory_bytes"_a,
          nb::sig("def _fol_prove(premises: Iterable[Formula], target: Optional[Formula], signature: Any, "
                  "max_steps: int, timeout_sec: float, memory_bytes: int) -> Tuple[str, List[Tuple[int, Clause, str, "
                  "Tuple[int, ...]]], Dict[str, float], Tuple[Tuple[Formula, Formula], ...]]"),
          "Proves target (None: refutes the premises) from the premises through the engine's clause form, Skolem "
          "symbols registered in signature (None: nowhere); the limits hold for the whole call. Returns (status, "
          "steps, statistics, definitions); definitions are (name atom, definiens) pairs the proof uses.");
    m.def("_fol_clause_text", &clause_text, "clause"_a.none(), nb::sig("def _fol_clause_text(clause: Clause) -> str"),
          "The infix text of a clause: its literals through the formula printer, joined by \" | \"; \"\u25a1\" for "
          "the empty clause.");
    m.def("_fol_clause_form", &run_clause_form, "premises"_a, "target"_a.none(), "signature"_a.none(),
          "memory_bytes"_a,
          nb::sig("def _fol_clause_form(premises: Iterable[Formula], target: Optional[Formula], signature: Any, "
                  "memory_bytes: int) -> Optional[Tuple[List[Tuple[Clause, str]], Tuple[Tuple[Formula, Formula], "
                  "...]]]"),
          "The engine's clause form of a problem: (clauses with their origins, every definition), or None when it "
          "would take more than memory_bytes.");
}

}  // namespace py
}  // namespace orv
