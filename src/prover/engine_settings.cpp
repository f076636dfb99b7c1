// The table of the engine's search settings (see engine_settings.h). The
// measurements are those recorded when each default was chosen: on the ILTP
// first-order problems at 5 s, the "243" being the 143 problems only E
// solved and the 100 control problems that both solved at the time; "not
// measured" where no figure was recorded.
#include "prover/engine_settings.h"

#include "core/object.h"

#include <cmath>
#include <cstdio>

namespace orv {
namespace fol {

namespace {

using K = SettingKind;

// std::get throws if the variant holds another alternative, but set_setting compares the value's
// alternative with the row's default before any accepts or apply runs, so these two only ever see
// a value of the row's own kind.
bool flag(const SettingValue &v) { return std::get<bool>(v); }
PickCounts picks(const SettingValue &v) { return std::get<PickCounts>(v); }

// Each count must lie in 0..1000 and their sum must be positive, so at least one queue is ever
// picked from: (0, 0, 0) is refused and (2, 3, 1) is taken. The upper bound keeps each count well
// inside uint32_t for the casts in the apply functions.
bool picks_ok(const SettingValue &v) {
    const PickCounts n = picks(v);
    for (int64_t k : n)
        if (k < 0 || k > 1000)
            return false;
    return n[0] + n[1] + n[2] > 0;
}

// Shared by both Picks rows. The refusal text follows the setting's name in a ValueError, giving
// for example "prover_pick_ratio must be a tuple of three integers ..., got (0, 0, 0)".
const char *const kPicksAllowed = "three integers from 0 to 1000 (goal, weight, age), not all 0";
const char *const kPicksRefusal = "must be a tuple of three integers from 0 to 1000 (goal, weight, age), not all 0";

// A row of a Flag setting.
SearchSetting flag_row(const char *name, bool initial, void (*apply)(Options &, const SettingValue &),
                       const char *meaning, const char *measured) {
    // The braces fill the fields in declaration order: no choices, and null allowed, refusal and
    // accepts. With accepts null, set_setting checks only that a flag's value is a bool, and then
    // every bool is taken.
    return {name, K::Flag, initial, {}, nullptr, nullptr, nullptr, apply, meaning, measured};
}

// Options() applies the rows in the order they are pushed here, each through its own apply. For a
// Choice row the apply receives the index of the chosen text, so the order of its choices decides
// which enum value each text becomes.
std::vector<SearchSetting> make_table() {
    std::vector<SearchSetting> t;
    // The default is a std::string, so only a text value passes the kind check. set_setting hands
    // apply the index, not the text: "none" gives Selection(0) and "unless_positive_maximal" gives
    // Selection(3).
    t.push_back({"prover_selection", K::Choice, std::string("unless_positive_maximal"),
                 {"none", "heaviest", "heaviest_always", "unless_positive_maximal"}, nullptr, nullptr, nullptr,
                 [](Options &o, const SettingValue &v) { o.selection = Selection(std::get<int64_t>(v)); },
                 "Which negative literal of a clause alone takes part in inferences: none (its maximal literals "
                 "take part); the heaviest, in problems without equality only; the heaviest, with equality too "
                 "(heaviest_always); or the heaviest unless a positive literal is greater than every negative one "
                 "(unless_positive_maximal).",
                 "not measured"});
    // As above, "one" gives KboWeights(0) and "frequency" gives KboWeights(1).
    t.push_back({"prover_kbo_weights", K::Choice, std::string("one"), {"one", "frequency"}, nullptr, nullptr,
                 nullptr, [](Options &o, const SettingValue &v) { o.kbo_weights = KboWeights(std::get<int64_t>(v)); },
                 "The weights of the function symbols and constants in the term ordering (variables and predicates "
                 "weigh 1): one (every symbol 1) or frequency (the rarest symbols of the input 1, the next rarer 2 "
                 "and so on: frequent symbols are heavy, so equations orient towards terms of rare symbols).",
                 "one: not measured on its own; frequency, in the schedule's first search on ground problems with "
                 "equality (both first searches heaviest_always there): ALG 61 -> 64 solved"});
    t.push_back(flag_row(
        "prover_ordering_checks", true, [](Options &o, const SettingValue &v) { o.checks_after_unification = flag(v); },
        "The ordering conditions of an inference are checked again under its unifier (its literals must still be "
        "maximal), and paramodulation rewrites only a side of an equation that is not smaller than the other.",
        "not measured"));
    t.push_back(flag_row(
        "prover_backward_rewriting", true, [](Options &o, const SettingValue &v) { o.backward_rewriting = flag(v); },
        "A new unit equation also rewrites the clauses kept before it, which go back to the queues rewritten.",
        "not measured"));
    t.push_back(flag_row(
        "prover_ground_check", true, [](Options &o, const SettingValue &v) { o.ground_check = flag(v); },
        "A problem whose clauses hold no function symbol is first tried on its ground instances over its "
        "constants, when they are few; when those saturate, the answer is \"saturated\".",
        "not measured"));
    t.push_back(flag_row(
        "prover_schedule", true, [](Options &o, const SettingValue &v) { o.schedule = flag(v); },
        "Under a time limit, the searches of the schedule (relevance search, first search, short search for "
        "saturation, second search with the other selection) share the time; otherwise one search with these "
        "settings.",
        "not measured"));
    // With the default (2, 3, 1), six given clauses in a row are split into 2 by goal, 3 by weight
    // and 1 by age.
    t.push_back({"prover_pick_ratio", K::Picks, PickCounts{2, 3, 1}, {}, kPicksAllowed, kPicksRefusal, picks_ok,
                 [](Options &o, const SettingValue &v) {
                     const PickCounts n = picks(v);
                     // The comma operator chains the three stores into one statement; picks_ok has
                     // already bounded every count to 0..1000.
                     o.goal_picks = uint32_t(n[0]), o.weight_picks = uint32_t(n[1]), o.age_picks = uint32_t(n[2]);
                 },
                 "(goal, weight, age): of every goal + weight + age given clauses, that many are the lightest "
                 "clause derived from the goal, the lightest clause, the oldest clause.",
                 "with the goal-relative and positive-literal weights: +29 on the 243 problems"});
    t.push_back(flag_row(
        "prover_select_var_equations", false,
        [](Options &o, const SettingValue &v) { o.select_var_equations = flag(v); },
        "Under a selection, a negative equation between a variable and a term without it is selected first (its "
        "one inference is resolution with x = x).",
        "not measured (off since it came)"));
    t.push_back(flag_row(
        "prover_select_avoid_positive", false,
        [](Options &o, const SettingValue &v) { o.select_avoid_positive = flag(v); },
        "The selection takes a negative literal whose predicate no positive literal of the clause has before the "
        "others, and of two as heavy the one with more non-variable positions.",
        "on: SWV013+1 and SWV015+1 saturate, but near misses elsewhere are lost (not counted); the short search "
        "for saturation uses it"));
    t.push_back(flag_row(
        "prover_saturation_search", true, [](Options &o, const SettingValue &v) { o.saturation_search = flag(v); },
        "Under a time limit, a short search with prover_select_avoid_positive comes between the first search of "
        "the schedule and the second, taking 5% of the whole time from the searches after it; its proof or its "
        "saturation is the answer (nothing when prover_select_avoid_positive is on).",
        "SWV013+1 and SWV015+1 saturate in it; not measured on a set"));
    t.push_back(flag_row(
        "prover_goal_symbol_weights", true, [](Options &o, const SettingValue &v) { o.goal_symbol_weights = flag(v); },
        "The weight that orders the given clauses counts the goal's symbols 1 and every other symbol and "
        "variable 2.",
        "with picks (2, 3, 1) and positive-literal weights: +29 on the 243 problems"));
    t.push_back(flag_row(
        "prover_positive_literal_weights", true,
        [](Options &o, const SettingValue &v) { o.positive_literal_weights = flag(v); },
        "The weight that orders the given clauses counts positive literals 3/2 of negative ones.",
        "with picks (2, 3, 1) and goal-relative weights: +29 on the 243 problems"));
    t.push_back(flag_row(
        "prover_axiom_selection", true, [](Options &o, const SettingValue &v) { o.axiom_selection = flag(v); },
        "Under a time limit with a goal and at least 16 premises, a first search on the goal and the premises "
        "relevant to it takes prover_axiom_share of the time; only a proof there is the answer.",
        "with tolerance 1.0, depth 1, share 0.25: +17 on the 243 problems"));
    // The default 1.0 is a double, so an integer value fails the kind check here instead of being
    // converted.
    t.push_back({"prover_axiom_tolerance", K::Number, 1.0, {}, "a finite number, at least 1",
                 "must be a finite number of at least 1",
                 [](const SettingValue &v) {
                     // NaN fails x >= 1 and infinity fails the second test, so only finite values
                     // of at least 1 pass. index_triggers still clamps whatever it reads from
                     // Options to at least 1 and maps any non-finite value to 1e18.
                     const double x = std::get<double>(v);
                     return x >= 1 && !std::isinf(x);
                 },
                 [](Options &o, const SettingValue &v) { o.axiom_tolerance = std::get<double>(v); },
                 "A symbol triggers each premise that holds it and no symbol more than this many times rarer "
                 "(counted in premises); the premises triggered by relevant symbols are relevant.",
                 "with the relevance search's other defaults: +17 on the 243 problems"});
    // A depth of 0 lets choose_relevant keep running rounds until a round adds no new relevant
    // symbol.
    t.push_back({"prover_axiom_depth", K::Count, int64_t(1), {}, "an integer, at least 0", "must not be negative",
                 [](const SettingValue &v) { return std::get<int64_t>(v) >= 0; },
                 [](Options &o, const SettingValue &v) {
                     // Values above UINT32_MAX saturate instead of wrapping: 2^33 becomes
                     // 4294967295, which is in effect unlimited, while a wrapped cast would give
                     // 0.
                     o.axiom_depth = uint32_t(std::min<int64_t>(std::get<int64_t>(v), UINT32_MAX));
                 },
                 "The rounds of relevance from the goal's symbols: each makes the symbols of the premises it "
                 "takes relevant (0: until no new premise is found).",
                 "with the relevance search's other defaults: +17 on the 243 problems"});
    // Both ends are excluded.
    t.push_back({"prover_axiom_share", K::Number, 0.25, {}, "a number between 0 and 1, both excluded",
                 "must be a number between 0 and 1 (both excluded)",
                 [](const SettingValue &v) {
                     // Both comparisons are false for NaN, so NaN is refused as well.
                     const double x = std::get<double>(v);
                     return x > 0 && x < 1;
                 },
                 [](Options &o, const SettingValue &v) { o.axiom_share = std::get<double>(v); },
                 "The share of the time the search on the relevant premises takes.",
                 "with the relevance search's other defaults: +17 on the 243 problems"});
    // With the default (8, 1, 1), eight of every ten given clauses come by goal.
    t.push_back({"prover_axiom_pick_ratio", K::Picks, PickCounts{8, 1, 1}, {}, kPicksAllowed, kPicksRefusal,
                 picks_ok,
                 [](Options &o, const SettingValue &v) {
                     const PickCounts n = picks(v);
                     // Unlike the apply for prover_pick_ratio, these three stores are split over
                     // two statements, but they do the same work.
                     o.axiom_goal_picks = uint32_t(n[0]), o.axiom_weight_picks = uint32_t(n[1]);
                     o.axiom_age_picks = uint32_t(n[2]);
                 },
                 "The picks of the search on the relevant premises, read as prover_pick_ratio: it stays near the "
                 "goal.",
                 "with prover_axiom_var_equations: SWC 139 -> 151 solved"});
    t.push_back(flag_row(
        "prover_axiom_var_equations", true, [](Options &o, const SettingValue &v) { o.axiom_var_equations = flag(v); },
        "The search on the relevant premises selects variable equations first (as prover_select_var_equations).",
        "with picks (8, 1, 1) near the goal: SWC 139 -> 151 solved"));
    t.push_back(flag_row(
        "prover_forward_simplification", true,
        [](Options &o, const SettingValue &v) { o.forward_simplification = flag(v); },
        "Every inference is rewritten by the active unit equations and simplified by the active unit clauses as "
        "it is made, so that the queues weigh it as it will be given.",
        "with symmetric equations and subsumption resolution: +35 on the 243 problems"));
    t.push_back(flag_row(
        "prover_symmetric_equations", true, [](Options &o, const SettingValue &v) { o.symmetric_equations = flag(v); },
        "Equations are read up to symmetry by tautology deletion (s = t | ~(t = s) is one) and by unit "
        "simplification (a unit s = t drops ~(t = s), a unit ~(s = t) drops t = s).",
        "with forward simplification and subsumption resolution: +35 on the 243 problems"));
    t.push_back(flag_row(
        "prover_subsumption_resolution", true,
        [](Options &o, const SettingValue &v) { o.subsumption_resolution = flag(v); },
        "A literal L of a given clause goes when an active clause D | L' subsumes the clause with L complemented, "
        "L' going to ~L.",
        "with forward simplification and symmetric equations: +35 on the 243 problems"));
    t.push_back(flag_row(
        "prover_backward_unit_simplification", true,
        [](Options &o, const SettingValue &v) { o.backward_unit_simplification = flag(v); },
        "A new unit clause also simplifies the clauses kept before it: each with a literal the unit drops leaves "
        "the search, and what remains of it goes back to the queues.",
        "on: SET584+3, SET737+4, SWV026+1, SWV042+1 and SWV122+1 solved at 5 s, none of the 100 control "
        "problems lost"));
    // The vector is returned by value. search_settings keeps it in a static, so it is built only
    // once.
    return t;
}

// Used in the TypeError for a value of the wrong kind. The "?" after the switch is reached only by
// a value outside the five enumerators.
const char *kind_text(SettingKind k) {
    switch (k) {
    case K::Flag: return "a bool";
    case K::Choice: return "a text";
    case K::Number: return "a number";
    case K::Count: return "an integer";
    case K::Picks: return "three pick counts";
    }
    return "?";
}

}  // namespace

// The function-local static is built on the first call, and C++11 makes that initialisation
// thread-safe. The table lives until the program ends, so pointers from find_setting and the row
// texts stay valid.
const std::vector<SearchSetting> &search_settings() {
    static const std::vector<SearchSetting> table = make_table();
    return table;
}

// A linear scan with exact, case-sensitive matching of the string_view against each row's name.
const SearchSetting *find_setting(std::string_view name) {
    for (const SearchSetting &s : search_settings())
        if (name == s.name)
            return &s;
    return nullptr;
}

// set_setting by name consults this list only after find_setting misses, so a retired name is
// recognised only while no live row has that name.
const std::vector<RetiredSetting> &retired_settings() {
    static const std::vector<RetiredSetting> retired = {
        {"prover_precedence", "the precedence is always by arity, then rarer symbols higher (the others, rarity and "
                              "arity_goal, showed no gain)"},
        {"prover_ground_first", "on a ground problem with equality both first searches of the schedule select "
                                "heaviest_always, the first with frequent symbols heavy (the other choices showed "
                                "no gain)"},
        {"prover_third_search", "the schedule's third search showed no gain and was removed"},
        {"prover_select_complex", "selecting by non-variable positions showed no gain and was removed"},
        {"prover_select_unless_horn_maximal", "leaving Horn clauses with a maximal positive literal unselected "
                                              "showed no gain and was removed"},
        {"prover_destructive_equality_resolution", "destructive equality resolution showed no gain and was removed"},
        {"prover_pure_predicates", "leaving out clauses with pure literals showed no gain and was removed"},
        {"prover_equality_axioms", "every input clause is kept (leaving out the axioms of equality showed no gain "
                                   "and was removed)"},
        {"prover_foreign_search", "it is now prover_saturation_search"},
    };
    return retired;
}

// Builds, for example, "prover_foreign_search is no longer a setting of the engine: it is now
// prover_saturation_search".
std::string retired_message(const RetiredSetting &r) {
    return std::string(r.name) + " is no longer a setting of the engine: " + r.why;
}

// A Flag row gives "a bool". A Choice row joins its texts with ", ", for example "one, frequency".
// Every other kind gives the row's allowed text.
std::string allowed_text(const SearchSetting &s) {
    if (s.kind == K::Flag)
        return "a bool";
    if (s.kind != K::Choice)
        return s.allowed;
    std::string out;
    for (const char *c : s.choices)
        out += (out.empty() ? "" : ", ") + std::string(c);
    return out;
}

// Each alternative has its own overload: texts come in single quotes, and picks come as "(2, 3,
// 1)".
std::string value_text(const SettingValue &v) {
    struct Show {
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const std::string &t) const { return "'" + t + "'"; }
        // %.17g prints enough digits for the double to read back exactly, so 0.1 shows as
        // 0.10000000000000001. 32 bytes hold the longest such form, for example
        // "-1.2345678901234567e-308".
        std::string operator()(double x) const {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", x);
            return buf;
        }
        std::string operator()(int64_t n) const { return std::to_string(n); }
        std::string operator()(const PickCounts &n) const {
            std::string out = "(";
            for (size_t k = 0; k < n.size(); ++k)
                out.append(k ? ", " : "").append(std::to_string(n[k]));
            return out.append(")");
        }
    };
    return std::visit(Show{}, v);
}

void set_setting(Options &o, const SearchSetting &s, const SettingValue &value,
                 const std::function<std::string()> &shown) {
    // The check compares variant indexes against the row's default, with no conversion. An int64_t
    // 1 given for prover_axiom_share, whose default is a double, throws "prover_axiom_share must
    // be a number".
    if (value.index() != s.initial.index())
        throw TypeError(std::string(s.name) + " must be " + kind_text(s.kind));
    // The message text is built only when a value is refused. A caller's shown function lets a
    // binding show the value as its user wrote it, with value_text as the fallback.
    auto refused = [&](const std::string &refusal) {
        return ValueError(std::string(s.name) + " " + refusal + ", got " + (shown ? shown() : value_text(value)));
    };
    // A Choice row returns from this branch before the accepts test, so its accepts is never
    // consulted. apply receives the matching index as an int64_t, and a text with no match throws
    // ValueError listing every allowed text.
    if (s.kind == K::Choice) {
        const std::string &text = std::get<std::string>(value);
        for (size_t k = 0; k < s.choices.size(); ++k)
            if (text == s.choices[k]) {
                s.apply(o, int64_t(k));
                return;
            }
        throw refused("must be one of " + allowed_text(s));
    }
    // A null accepts takes every value of the kind, which is how Flag rows take any bool.
    if (s.accepts && !s.accepts(value))
        throw refused(s.refusal);
    s.apply(o, value);
}

// The overload with shown left empty is called, so value_text supplies the value in any refusal.
void set_setting(Options &o, std::string_view name, const SettingValue &value) {
    if (const SearchSetting *s = find_setting(name)) {
        set_setting(o, *s, value);
        return;
    }
    // Both a retired name and an unknown name throw TypeError, not ValueError; only the retired
    // one adds its reason.
    for (const RetiredSetting &r : retired_settings())
        if (name == r.name)
            throw TypeError(retired_message(r));
    throw TypeError(std::string(name) + " is not a setting of the engine");
}

// Every default goes through the same kind and accepts checks as a caller's value, so a default
// its own row refused would make this constructor throw.
Options::Options() {
    for (const SearchSetting &s : search_settings())
        set_setting(*this, s, s.initial);
}

}  // namespace fol
}  // namespace orv
