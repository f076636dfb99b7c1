// Python face of the first-order saturation engine: the internal functions
// that `orvanta.prover.engine` calls, with clauses (as signed atoms) or with
// formulas.
#include "convert.h"
#include "host.h"
#include "limits.h"
#include "skolem_sink.h"

#include "core/interrupt.h"
#include "core/printer.h"
#include "core/size_budget.h"
#include "prover/clause.h"
#include "prover/clause_form.h"
#include "prover/engine.h"

#include <algorithm>
#include <array>
#include <cmath>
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
            nb::object lits = attr(h, "literals");
            for (nb::handle l : nb::iter(lits))
                c.literals.push_back(
                    fol::InLiteral{to_obj(attr(l, "atom")), truthy(attr(l, "positive"))});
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

template <typename E, size_t N>
E read_choice(nb::handle value, const char *name, const std::pair<const char *, E> (&choices)[N]) {
    if (!PyUnicode_CheckExact(value.ptr()) && !PyUnicode_Check(value.ptr()))
        throw TypeError(std::string(name) + " must be a str, got " + PyForeign(value).class_name());
    const std::string text = nb::cast<std::string>(value);
    std::string known;
    for (const auto &c : choices) {
        if (text == c.first)
            return c.second;
        known += known.empty() ? "" : ", ";
        known += c.first;
    }
    throw ValueError(std::string(name) + " must be one of " + known + ", got " + repr_of(value));
}

bool read_flag(nb::handle value, const char *name) {
    if (!PyBool_Check(value.ptr()))
        throw TypeError(std::string(name) + " must be a bool, got " + PyForeign(value).class_name());
    return value.ptr() == Py_True;
}

// A tuple of three pick counts (goal, weight, age), each from 0 to 1000,
// not all 0.
static std::array<uint32_t, 3> read_picks(nb::handle v, const char *name) {
    const std::string what = std::string(name) +
                             " must be a tuple of three integers from 0 to 1000 (goal, weight, age), not all 0";
    if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 3)
        throw TypeError(what);
    std::array<uint32_t, 3> n{};
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject *e = PyTuple_GET_ITEM(v.ptr(), i);
        if (PyBool_Check(e) || !PyLong_Check(e))
            throw TypeError(what);
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(e, &overflow);
        if (overflow || k < 0 || k > 1000)
            throw ValueError(what);
        n[i] = uint32_t(k);
    }
    if (n[0] + n[1] + n[2] == 0)
        throw ValueError(what);
    return n;
}

// The search options of a configuration: its prover_* fields (the
// defaults where one is missing), checked.
fol::Options read_options(nb::handle config) {
    static const std::pair<const char *, fol::Selection> selections[] = {
        {"none", fol::Selection::Off},
        {"heaviest", fol::Selection::Heaviest},
        {"heaviest_always", fol::Selection::HeaviestAlways},
        {"unless_positive_maximal", fol::Selection::UnlessPositiveMaximal}};
    static const std::pair<const char *, fol::Precedence> precedences[] = {
        {"arity", fol::Precedence::ArityRarity}, {"rarity", fol::Precedence::Rarity}, {"arity_goal", fol::Precedence::ArityGoal}};
    static const std::pair<const char *, fol::KboWeights> kbo_weights[] = {
        {"one", fol::KboWeights::One}, {"frequency", fol::KboWeights::Frequency}, {"rarity", fol::KboWeights::Rarity}};
    static const std::pair<const char *, fol::GroundFirst> ground_firsts[] = {
        {"same", fol::GroundFirst::Same},
        {"heaviest_always", fol::GroundFirst::Heaviest},
        {"heaviest_always_frequency", fol::GroundFirst::HeaviestFrequency},
        {"heaviest_always_both", fol::GroundFirst::HeaviestBoth}};
    fol::Options o;
    if (config.is_none())
        return o;
    auto field = [&](const char *name) { return optional_attr(config, name); };
    if (nb::object v = field("prover_selection"); v.is_valid())
        o.selection = read_choice(v, "prover_selection", selections);
    if (nb::object v = field("prover_precedence"); v.is_valid())
        o.precedence = read_choice(v, "prover_precedence", precedences);
    if (nb::object v = field("prover_kbo_weights"); v.is_valid())
        o.kbo_weights = read_choice(v, "prover_kbo_weights", kbo_weights);
    if (nb::object v = field("prover_ground_first"); v.is_valid())
        o.ground_first = read_choice(v, "prover_ground_first", ground_firsts);
    if (nb::object v = field("prover_ordering_checks"); v.is_valid())
        o.checks_after_unification = read_flag(v, "prover_ordering_checks");
    if (nb::object v = field("prover_backward_rewriting"); v.is_valid())
        o.backward_rewriting = read_flag(v, "prover_backward_rewriting");
    if (nb::object v = field("prover_schedule"); v.is_valid())
        o.schedule = read_flag(v, "prover_schedule");
    if (nb::object v = field("prover_ground_check"); v.is_valid())
        o.ground_check = read_flag(v, "prover_ground_check");
    if (nb::object v = field("prover_third_search"); v.is_valid())
        o.third_search = read_flag(v, "prover_third_search");
    if (nb::object v = field("prover_select_var_equations"); v.is_valid())
        o.select_var_equations = read_flag(v, "prover_select_var_equations");
    if (nb::object v = field("prover_select_complex"); v.is_valid())
        o.select_complex = read_flag(v, "prover_select_complex");
    if (nb::object v = field("prover_select_unless_horn_maximal"); v.is_valid())
        o.select_unless_horn_maximal = read_flag(v, "prover_select_unless_horn_maximal");
    if (nb::object v = field("prover_select_avoid_positive"); v.is_valid())
        o.select_avoid_positive = read_flag(v, "prover_select_avoid_positive");
    if (nb::object v = field("prover_foreign_search"); v.is_valid())
        o.foreign_search = read_flag(v, "prover_foreign_search");
    if (nb::object v = field("prover_destructive_equality_resolution"); v.is_valid())
        o.destructive_equality_resolution = read_flag(v, "prover_destructive_equality_resolution");
    if (nb::object v = field("prover_goal_symbol_weights"); v.is_valid())
        o.goal_symbol_weights = read_flag(v, "prover_goal_symbol_weights");
    if (nb::object v = field("prover_positive_literal_weights"); v.is_valid())
        o.positive_literal_weights = read_flag(v, "prover_positive_literal_weights");
    if (nb::object v = field("prover_forward_simplification"); v.is_valid())
        o.forward_simplification = read_flag(v, "prover_forward_simplification");
    if (nb::object v = field("prover_symmetric_equations"); v.is_valid())
        o.symmetric_equations = read_flag(v, "prover_symmetric_equations");
    if (nb::object v = field("prover_subsumption_resolution"); v.is_valid())
        o.subsumption_resolution = read_flag(v, "prover_subsumption_resolution");
    if (nb::object v = field("prover_backward_unit_simplification"); v.is_valid())
        o.backward_unit_simplification = read_flag(v, "prover_backward_unit_simplification");
    if (nb::object v = field("prover_pure_predicates"); v.is_valid())
        o.pure_predicates = read_flag(v, "prover_pure_predicates");
    if (nb::object v = field("prover_equality_axioms"); v.is_valid())
        o.equality_axioms = read_flag(v, "prover_equality_axioms");
    if (nb::object v = field("prover_pick_ratio"); v.is_valid()) {
        const std::array<uint32_t, 3> n = read_picks(v, "prover_pick_ratio");
        o.goal_picks = n[0];
        o.weight_picks = n[1];
        o.age_picks = n[2];
    }
    if (nb::object v = field("prover_axiom_selection"); v.is_valid())
        o.axiom_selection = read_flag(v, "prover_axiom_selection");
    if (nb::object v = field("prover_axiom_tolerance"); v.is_valid()) {
        o.axiom_tolerance = check_seconds(v, "prover_axiom_tolerance");
        if (!(o.axiom_tolerance >= 1) || std::isinf(o.axiom_tolerance))
            throw ValueError("prover_axiom_tolerance must be a finite number of at least 1, got " + repr_of(v));
    }
    if (nb::object v = field("prover_axiom_depth"); v.is_valid()) {
        const int64_t depth = nb::cast<int64_t>(check_steps(v, "prover_axiom_depth"));
        if (host_compare(v, nb::int_(0), Py_LT))
            throw ValueError("prover_axiom_depth must not be negative, got " + repr_of(v));
        o.axiom_depth = uint32_t(std::min<int64_t>(depth, UINT32_MAX));
    }
    if (nb::object v = field("prover_axiom_share"); v.is_valid()) {
        o.axiom_share = check_seconds(v, "prover_axiom_share");
        if (!(o.axiom_share > 0 && o.axiom_share < 1))
            throw ValueError("prover_axiom_share must be a number between 0 and 1 (both excluded), got " + repr_of(v));
    }
    if (nb::object v = field("prover_axiom_pick_ratio"); v.is_valid()) {
        const std::array<uint32_t, 3> n = read_picks(v, "prover_axiom_pick_ratio");
        o.axiom_goal_picks = n[0];
        o.axiom_weight_picks = n[1];
        o.axiom_age_picks = n[2];
    }
    if (nb::object v = field("prover_axiom_var_equations"); v.is_valid())
        o.axiom_var_equations = read_flag(v, "prover_axiom_var_equations");
    return o;
}


// The records of a clause form: (name atom or None, formula, polarity text,
// positive form or None, negative form or None) each.
nb::tuple records_tuple(const std::vector<fol::Definition> &records) {
    nb::list out;
    for (const fol::Definition &d : records) {
        poll_interrupt();
        out.append(nb::make_tuple(from_obj(d.atom.get()), from_obj(d.formula.get()), text(fol::polarity_text(d.polarity)),
                                  from_obj(d.positive.get()), from_obj(d.negative.get())));
    }
    return nb::tuple(out);
}

nb::dict stats_dict(const fol::Stats &s) {
    nb::dict stats;
    stats["given_clauses"] = nb::int_(s.given);
    stats["generated"] = nb::int_(s.generated);
    stats["kept"] = nb::int_(s.kept);
    stats["subsumed"] = nb::int_(s.subsumed);
    stats["simplified"] = nb::int_(s.simplified);
    stats["rewritten_back"] = nb::int_(s.rewritten_back);
    stats["blocked"] = nb::int_(s.blocked);
    stats["seconds"] = nb::float_(s.seconds);
    return stats;
}

// (status, steps, statistics, records) of a result, made under the call's
// deadline: a proof that cannot be handed over in time is no proof within
// the time limit.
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
        return nb::make_tuple(text(fol::status_name(r.status)), steps, stats_dict(r.stats),
                              records_tuple(r.definitions));
    } catch (const DeadlineReached &) {
        return nb::make_tuple(text(fol::status_name(fol::Status::TimeLimit)), nb::list(), stats_dict(r.stats),
                              nb::tuple());
    }
}

// The heap the call freed, back to the system (the GIL released: it may
// take a while on a large heap and touches nothing of Python's).
void give_back_memory() {
    HostReleased released;
    return_freed_memory();
}

nb::object run_engine(nb::handle axioms, nb::handle negated_goal, int64_t max_steps, double timeout_sec,
                      int64_t memory_bytes, nb::handle config) {
    const fol::Options options = read_options(config);
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<fol::InClause> in;
    read_clauses(axioms, fol::Origin::Axiom, in);
    read_clauses(negated_goal, fol::Origin::NegatedGoal, in);
    const fol::Result r = fol::saturate(std::move(in), limits, options);
    give_back_memory();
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
    return nb::make_tuple(clauses, records_tuple(form.records()));
}

nb::object run_prove(nb::handle premises, nb::handle target, nb::handle signature, int64_t max_steps,
                     double timeout_sec, int64_t memory_bytes, nb::handle config) {
    const fol::Options options = read_options(config);
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<ObjRef> in = formulas(premises);
    ObjRef goal = target.is_none() ? ObjRef() : to_obj(target);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    const fol::Result r = fol::prove(in, goal, sink ? &*sink : nullptr, limits, options);
    give_back_memory();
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
        for (nb::handle l : nb::iter(attr(clause, "literals")))
            lits.emplace_back(to_obj(attr(l, "atom")), truthy(attr(l, "positive")));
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
          "memory_bytes"_a, "config"_a.none() = nb::none(),
          nb::sig("def _fol_saturate(axioms: Iterable[Clause], negated_goal: Iterable[Clause], max_steps: int, "
                  "timeout_sec: float, memory_bytes: int, config: Any = None) -> Tuple[str, List[Tuple[int, Clause, "
                  "str, Tuple[int, ...]]], Dict[str, float], Tuple[Tuple[Optional[Formula], Formula, str, "
                  "Optional[Formula], Optional[Formula]], ...]]"),
          "Runs the saturation engine on two iterables of clauses (the second one the negated goal), with the "
          "search options of config (a SolverConfig or None). Returns (status, steps, statistics, ()); steps are "
          "(id, Clause, rule name, premise ids).");
    m.def("_check_search_options", [](nb::handle config) { (void) read_options(config); }, "config"_a.none(),
          nb::sig("def _check_search_options(config: Any) -> None"),
          "Checks the search options of a SolverConfig (TypeError or ValueError naming the field).");
    m.def("_fol_prove", &run_prove, "premises"_a, "target"_a.none(), "signature"_a.none(), "max_steps"_a,
          "timeout_sec"_a, "memory_bytes"_a, "config"_a.none() = nb::none(),
          nb::sig("def _fol_prove(premises: Iterable[Formula], target: Optional[Formula], signature: Any, "
                  "max_steps: int, timeout_sec: float, memory_bytes: int, config: Any = None) -> Tuple[str, "
                  "List[Tuple[int, Clause, str, Tuple[int, ...]]], Dict[str, float], Tuple[Tuple[Optional[Formula], "
                  "Formula, str, Optional[Formula], Optional[Formula]], ...]]"),
          "Proves target (None: refutes the premises) from the premises through the engine's clause form, Skolem "
          "symbols registered in signature (None: nowhere); the limits hold for the whole call. Returns (status, "
          "steps, statistics, records); records are the clause form's (name atom or None, formula, polarity, positive "
          "form, negative form).");
    m.def("_fol_clause_text", &clause_text, "clause"_a.none(), nb::sig("def _fol_clause_text(clause: Clause) -> str"),
          "The infix text of a clause: its literals through the formula printer, joined by \" | \"; \"\u25a1\" for "
          "the empty clause.");
    m.def("_fol_clause_form", &run_clause_form, "premises"_a, "target"_a.none(), "signature"_a.none(),
          "memory_bytes"_a,
          nb::sig("def _fol_clause_form(premises: Iterable[Formula], target: Optional[Formula], signature: Any, "
                  "memory_bytes: int) -> Optional[Tuple[List[Tuple[Clause, str]], Tuple[Tuple[Optional[Formula], "
                  "Formula, str, Optional[Formula], Optional[Formula]], ...]]]"),
          "The engine's clause form of a problem: (clauses with their origins, every record), or None when it "
          "would take more than memory_bytes.");
}

}  // namespace py
}  // namespace orv
