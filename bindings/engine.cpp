// Python face of the first-order saturation engine: the internal functions
// that `orvanta.prover.engine` calls, with clauses (as signed atoms) or with
// formulas.
#include "convert.h"
#include "gil.h"
#include "host.h"
#include "limits.h"
#include "skolem_sink.h"

#include "core/interrupt.h"
#include "core/printer.h"
#include "core/size_budget.h"
#include "prover/clause.h"
#include "prover/clause_form.h"
#include "prover/engine.h"
#include "prover/engine_settings.h"

#include <algorithm>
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

bool read_flag(nb::handle value, const char *name) {
    if (!PyBool_Check(value.ptr()))
        throw TypeError(std::string(name) + " must be a bool, got " + PyForeign(value).class_name());
    return value.ptr() == Py_True;
}

// A setting's value as the core takes it, checked for its kind (the core
// checks the rest): a bool; a str (or subclass); a number (as the limits
// read it: not NaN, negative read as 0); an integer (or integral float),
// its sign kept; a tuple of three integers, each clamped to 64 bits.
fol::SettingValue host_setting(nb::handle v, const fol::SearchSetting &s) {
    switch (s.kind) {
    case fol::SettingKind::Flag: return read_flag(v, s.name);
    case fol::SettingKind::Choice:
        if (!PyUnicode_Check(v.ptr()))
            throw TypeError(std::string(s.name) + " must be a str, got " + PyForeign(v).class_name());
        return nb::cast<std::string>(v);
    case fol::SettingKind::Number: return check_seconds(v, s.name);
    case fol::SettingKind::Count: (void) check_steps(v, s.name); return engine_limit(v);
    case fol::SettingKind::Picks: {
        if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 3)
            throw TypeError(std::string(s.name) + " " + s.refusal);
        fol::PickCounts n{};
        for (Py_ssize_t i = 0; i < 3; ++i) {
            PyObject *e = PyTuple_GET_ITEM(v.ptr(), i);
            if (PyBool_Check(e) || !PyLong_Check(e))
                throw TypeError(std::string(s.name) + " " + s.refusal);
            n[size_t(i)] = engine_limit(e);
        }
        return n;
    }
    }
    throw TypeError(std::string(s.name) + ": unknown kind of setting");
}

// The search options of a configuration: its prover_* attributes (the
// defaults where one is missing), each read and checked through the
// settings table; an attribute naming a setting that is no more is refused.
fol::Options read_options(nb::handle config) {
    fol::Options o;
    if (config.is_none())
        return o;
    for (const fol::RetiredSetting &r : fol::retired_settings())
        if (optional_attr(config, r.name).is_valid())
            throw TypeError(fol::retired_message(r));
    for (const fol::SearchSetting &s : fol::search_settings())
        if (nb::object v = optional_attr(config, s.name); v.is_valid())
            fol::set_setting(o, s, host_setting(v, s), [&] { return repr_of(v); });
    return o;
}

// The settings table for the Python settings record and its stub: (name,
// type, default, allowed values, meaning, measurement) per row, in order.
nb::tuple settings_rows() {
    nb::list rows;
    for (const fol::SearchSetting &s : fol::search_settings()) {
        nb::object initial, type;
        switch (s.kind) {
        case fol::SettingKind::Flag: initial = nb::bool_(std::get<bool>(s.initial)), type = text("bool"); break;
        case fol::SettingKind::Choice: initial = text(std::get<std::string>(s.initial)), type = text("str"); break;
        case fol::SettingKind::Number: initial = nb::float_(std::get<double>(s.initial)), type = text("float"); break;
        case fol::SettingKind::Count: initial = nb::int_(std::get<int64_t>(s.initial)), type = text("int"); break;
        case fol::SettingKind::Picks: {
            const fol::PickCounts n = std::get<fol::PickCounts>(s.initial);
            initial = nb::make_tuple(nb::int_(n[0]), nb::int_(n[1]), nb::int_(n[2]));
            type = text("Tuple[int, int, int]");
            break;
        }
        }
        rows.append(nb::make_tuple(text(s.name), type, initial, text(fol::allowed_text(s)), text(s.meaning),
                                   text(s.measured)));
    }
    return nb::tuple(rows);
}

// The settings no longer there: {name: message}.
nb::dict retired_rows() {
    nb::dict out;
    for (const fol::RetiredSetting &r : fol::retired_settings())
        out[text(r.name)] = text(fol::retired_message(r));
    return out;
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
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    const fol::Options options = read_options(config);
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<fol::InClause> in;
    read_clauses(axioms, fol::Origin::Axiom, in);
    read_clauses(negated_goal, fol::Origin::NegatedGoal, in);
    const fol::Result r = yielding([&] { return fol::saturate(std::move(in), limits, options); });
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
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    std::vector<ObjRef> in = formulas(premises);
    ObjRef goal = target.is_none() ? ObjRef() : to_obj(target);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    fol::ClauseForm form(sink ? &*sink : nullptr, memory_bytes);
    if (!yielding([&] { return fol::add_problem(form, in, goal); }))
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
    CallInProgress in_call;  // lets the program end while the call runs Python code (gil.h)
    const fol::Options options = read_options(config);
    const fol::Limits limits = make_limits(max_steps, timeout_sec, memory_bytes);
    std::vector<ObjRef> in = formulas(premises);
    ObjRef goal = target.is_none() ? ObjRef() : to_obj(target);
    std::optional<SignatureSink> sink;
    if (!signature.is_none())
        sink.emplace(signature);
    const fol::Result r =
        yielding([&] { return fol::prove(in, goal, sink ? &*sink : nullptr, limits, options); });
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
    m.def("_search_settings", &settings_rows,
          nb::sig("def _search_settings() -> Tuple[Tuple[str, str, Any, str, str, str], ...]"),
          "The engine's search settings: (name, type, default, allowed values, meaning, measurement behind the "
          "default) per setting, in the settings record's order.");
    m.def("_retired_search_settings", &retired_rows, nb::sig("def _retired_search_settings() -> Dict[str, str]"),
          "The settings the engine no longer has, each with the message a configuration naming it gets.");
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
