// C++-only checks of prefixed resolution: one level run in the core alone
// (formula tree, clauses of its paths, search, derivation), the literal
// order of the reader, the texts and the two rules over a host of plain
// values.
#include "constructive/common.h"
#include "constructive/prefix.h"
#include "constructive/prefixed_derivation.h"
#include "constructive/prefixed_rules.h"
#include "core/ast.h"
#include "check.h"

#include <string>
#include <vector>

using namespace orv;
namespace pf = orv::prefixed;

static ObjRef atom(const char *p) { return ObjRef(new PredicateApp(make_str(p), 0, {})); }
static ObjRef implies(ObjRef l, ObjRef r) { return ObjRef(new Implies(std::move(l), std::move(r))); }
static ObjRef disj(ObjRef l, ObjRef r) { return ObjRef(new Or(std::move(l), std::move(r))); }
static ObjRef cst(const std::string &n) { return make_prefix_symbol(SymbolKind::Constant, n); }
static ObjRef var(const std::string &n) { return make_prefix_symbol(SymbolKind::Variable, n); }

static std::string clause_text(const pf::ProblemReader &r, std::span<const uint32_t> c) {
    std::vector<std::string> texts;
    for (uint32_t l : c) {
        const auto &v = r.values(l);
        texts.push_back(signed_text(signed_formula_text(v.atom.get()), obj_str(v.polarity.get()),
                                         obj_str(v.prefix.get())));
    }
    return pf::clause_text(texts);
}

// P -> P: one clause, closed by binding V1 to the empty word.
static void test_native_level() {
    ObjRef p = atom("P");
    pf::ProblemReader r;
    auto found = pf::search_tree_level(r, {}, implies(p, p), 1, make_str("0"), make_str("1"));
    CHECK(found.has_value());
    CHECK(r.problem.clauses.size() == 1 && clause_text(r, r.problem.clauses[0]) == "[ P^0:c0.c1, P^1:c0.c1.V1 ]");
    CHECK(found->connections.size() == 1 && found->connections[0].subst.bindings.size() == 1 &&
          found->connections[0].subst.bindings[0].word.empty());
    std::vector<pf::PlannedStep> plan = pf::plan_derivation(1, *found);
    std::vector<std::string> ids;
    for (const auto &s : plan)
        ids.push_back(s.id + ":" + pf::rule_name(s.rule));
    CHECK((ids == std::vector<std::string>{"init_1:initial", "s2:resolution", "s3:empty_clause"}));
    CHECK((plan[1].premises == std::vector<std::string>{"init_1"}));
    CHECK((plan[2].premises == std::vector<std::string>{"init_1", "s2"}));

    // Premise Q -> P, target P at two copies: four clauses in path order.
    pf::ProblemReader r2;
    ObjRef q = atom("Q");
    pf::search_tree_level(r2, {implies(q, p)}, p, 2, make_str("0"), make_str("1"));
    std::vector<std::string> texts;
    for (size_t i = 0; i < r2.problem.clauses.size(); ++i)
        texts.push_back(clause_text(r2, r2.problem.clauses[i]));
    CHECK((texts == std::vector<std::string>{"[ P^0:c0, Q^0:c0.V1, Q^0:c0.V3 ]", "[ P^0:c0, P^1:c0.V3.V4, Q^0:c0.V1 ]",
                                             "[ P^0:c0, P^1:c0.V1.V2, Q^0:c0.V3 ]",
                                             "[ P^0:c0, P^1:c0.V1.V2, P^1:c0.V3.V4 ]"}));
    // P | Q is no theorem: no refutation.
    pf::ProblemReader r3;
    CHECK(!pf::search_tree_level(r3, {}, disj(p, q), 1, make_str("0"), make_str("1")).has_value());
}

// A clause's literals go by their texts, then by the kinds of their
// symbols, then by the order they were met.
static void test_literal_order() {
    pf::ProblemReader r;
    auto lit = [&](const char *a, const char *pol, const char *text) {
        r.start_literal(atom(a), make_str(pol));
        r.set_polarity_one(std::string(pol) == "1");
        return r.finish_literal(ObjRef(), ObjRef(), make_str(pol), atom(a), text);
    };
    uint32_t z = lit("Z", "0", "Z^0:c0"), b = lit("B", "1", "B^1:c0"), u = lit("u", "0", "_bot^1:c0");
    const uint32_t clause[3] = {z, b, u};
    r.add_clause(clause);
    r.order_clauses(false);
    const std::span<const uint32_t> ordered = r.problem.clauses[0];
    CHECK((std::vector<uint32_t>(ordered.begin(), ordered.end()) == std::vector<uint32_t>{b, z, u}));
}

// The report: optional lines left out, steps and bindings one per line.
static void test_texts() {
    pf::Report rep;
    rep.target = "(P => P)";
    rep.valid = true;
    rep.multiplicity = "1";
    CHECK(pf::report_text(rep) ==
          "=== Prefixed Resolution Proof (IPC) ===\nTarget: (P => P)\nStatus: VALID (Intuitionistically Proven)\n"
          "Multiplicity: 1");
    rep.premises = std::vector<std::string>{"Q", "R"};
    rep.valid = false;
    rep.steps = std::vector<pf::Report::Step>{{"init_1", "[ P^0:c0 ]", "initial", std::nullopt},
                                              {"s3", "[]", "resolution", std::string("a, b")}};
    rep.bindings = std::vector<std::pair<std::string, std::vector<std::string>>>{{"V1", {"c1", "V2"}}, {"V2", {}}};
    CHECK(pf::report_text(rep) ==
          "=== Prefixed Resolution Proof (IPC) ===\nTarget: (P => P)\nPremises: Q, R\nStatus: UNPROVABLE\n"
          "Multiplicity: 1\nDerivation Steps:\n  [init_1] [ P^0:c0 ] (initial)\n  [s3] [] (resolution from a, b)\n"
          "Prefix Substitution:\n  sigma(V1) = c1.V2\n  sigma(V2) = ");
    CHECK(pf::clause_text({}) == "[]" && pf::clause_text({"b", "_a", "A"}) == "[ A, _a, b ]");
    CHECK(signed_formula_text(falsum().get()) == "_bot");
}

// The rules over plain values: atoms and polarities as texts, every pair of
// prefixes with one unifier, every unifier admissible but the second.
struct PlainRules : pf::RuleHost {
    std::vector<std::pair<std::string, int>> lits;
    std::vector<std::string> out;
    size_t unified = 0;
    bool same_atom(size_t a, size_t b) override { return lits[a].first == lits[b].first; }
    bool same_polarity(size_t a, size_t b) override { return lits[a].second == lits[b].second; }
    size_t unify(size_t, size_t) override { return 1; }
    bool admissible(size_t) override { return ++unified != 2; }
    void conclude(const std::vector<size_t> &keep, size_t, size_t a, size_t b) override {
        std::string s = std::to_string(a) + std::to_string(b) + ":";
        for (size_t k : keep)
            s += std::to_string(k);
        out.push_back(s);
    }
};

static void test_rules() {
    PlainRules h;
    h.lits = {{"P", 1}, {"Q", 1}, {"P", 0}, {"P", 0}};
    // literals 0, 1 of the first clause; 2, 3 of the second (one object twice)
    pf::resolve(h, {0, 1}, {5, 5});
    CHECK((h.out == std::vector<std::string>{"02:1"}));  // the second unifier is not admissible
    PlainRules f;
    f.lits = {{"P", 1}, {"P", 1}, {"Q", 0}, {"P", 1}};
    pf::factor(f, 4);
    CHECK((f.out == std::vector<std::string>{"01:023", "13:012"}));
}

// A symbol compared with another value answers (it used to loop forever).
static void test_symbol_against_other_values() {
    ObjRef c0 = cst("c0");
    CHECK(!symbol_equal(c0.get(), make_str("c0").get()) && !symbol_equal(make_str("c0").get(), c0.get()));
    CHECK(!prefix_equal(Prefix({c0}), Prefix({atom("P")})));
    CHECK(symbol_equal(var("V1").get(), var("V1").get()) && !symbol_equal(var("V1").get(), cst("V1").get()));
}

int main() {
    test_native_level();
    test_literal_order();
    test_texts();
    test_rules();
    test_symbol_against_other_values();
    return failures ? 1 : 0;
}
