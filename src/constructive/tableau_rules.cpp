// Signed-formula texts, rule names, clash explanations and node labels of
// the labelled tableau.
#include "constructive/tableau_engine.h"

#include "constructive/common.h"
#include "core/latex.h"
#include "core/printer.h"

namespace orv {

// ---- signed formulas ------------------------------------------------------------

std::string print_in_notation(const Object *formula, const std::string &notation) {
    // Only the strings "infix" and "latex" are accepted; any other notation throws ValueError
    // instead of falling back to a default printer.
    if (notation == "infix")
        return to_string(formula, Notation::Infix);
    if (notation == "latex")
        return to_string(formula, Notation::Latex);
    throw ValueError("Unsupported notation: " + notation);
}

std::string signed_formula_text(const std::string &sign, const Object *formula, const std::string &world_name,
                                const std::string &notation, const NotationPrinter &print) {
    std::string text;
    // Falsum and verum get fixed tokens and never reach `print`. For example, sign "T", falsum and
    // world "w1" in infix give "T(_bot, w1)".
    if (is_falsum(formula))
        text = notation == "latex" ? "\\bot" : "_bot";
    else if (is_verum(formula))
        text = notation == "latex" ? "\\top" : "_top";
    else
        text = print(formula, notation);
    std::string out;
    // The four extra characters are "(", ", " and ")". The reservation is exact for plain text,
    // but LaTeX names may grow past it.
    out.reserve(sign.size() + text.size() + world_name.size() + 4);
    // In LaTeX the sign and the world name are names like any other: every
    // character shows as itself.
    const bool latex = notation == "latex";
    if (latex)
        append_latex_name(out, sign, LatexMode::Math);
    else
        out += sign;
    out += '(';
    out += text;
    out += ", ";
    if (latex)
        append_latex_name(out, world_name, LatexMode::Math);
    else
        out += world_name;
    out += ')';
    return out;
}

// ---- rules --------------------------------------------------------------------------

static const char *const kRuleNames[kTabRules] = {"T_And", "F_Or",  "T_Not", "F_Imp", "F_Not",
                                                  "F_And", "T_Or",  "T_Imp", "T_Iff", "F_Iff"};

// The table is indexed by the enum's value, so `r` must be one of the kTabRules rules, and the
// names follow TabRule order.
const char *rule_name(TabRule r) noexcept { return kRuleNames[int(r)]; }

std::optional<TabRule> rule_from_name(std::string_view name) noexcept {
    // This is a linear, exact, case-sensitive match against the table. For example, "T_Imp" is the
    // eighth entry and gives TabRule(7); an unknown name gives nullopt.
    for (int i = 0; i < kTabRules; ++i)
        if (name == kRuleNames[i])
            return TabRule(i);
    return std::nullopt;
}

Ref<World> branch_world(int64_t n) {
    // The name is "w" followed by the number, so branch_world(3) makes a world with index 3 named
    // "w3".
    std::string name = "w";
    name += std::to_string(n);
    return Ref<World>(new World(n, std::move(name)));
}

// ---- clash texts --------------------------------------------------------------------

namespace tableau_engine {

std::string falsum_clash_text(const std::string &w) { return "Falsum bot asserted TRUE at " + w; }
std::string verum_clash_text(const std::string &w) { return "Verum top asserted FALSE at " + w; }
std::string complementary_clash_text(const Object *f, const std::string &w) {
    // The formula is always printed in infix, whatever notation the tree itself is shown in.
    return "Complementary clash on " + to_string(f, Notation::Infix) + " at " + w;
}

}  // namespace tableau_engine

using namespace tableau_engine;

// ---- tree labels ---------------------------------------------------------------------

std::string node_label(TableauTree::Label label, const World *w1, const World *w2) {
    using L = TableauTree::Label;
    switch (label) {
    case L::Expanded: return "";
    case L::Target: return "Target";
    case L::TAnd: return "T_And";
    case L::FOr: return "F_Or";
    case L::TNot: return "T_Not";
    // The F_Imp and F_Not labels read both worlds, and the T_Imp labels read `w1`. For these
    // labels the worlds must be non-null; the other labels ignore them.
    case L::FImp: return "F_Imp (" + w1->name + " <= " + w2->name + ")";
    case L::FNot: return "F_Not (" + w1->name + " <= " + w2->name + ")";
    case L::FAndL: return "F_And_L";
    case L::FAndR: return "F_And_R";
    case L::TOrL: return "T_Or_L";
    case L::TOrR: return "T_Or_R";
    case L::TImpF: return "T_Imp_F (" + w1->name + ")";
    case L::TImpT: return "T_Imp_T (" + w1->name + ")";
    case L::TIff: return "T_Iff";
    case L::FIffL: return "F_Iff_L";
    case L::FIffR: return "F_Iff_R";
    }
    // This is reached only for a value outside the enum, which gets an empty label.
    return "";
}

std::string TableauTree::label_text(const Node &n) const {
    // A negative index stands for no world and maps to null, which node_label only dereferences
    // for labels that name worlds.
    auto world = [&](int32_t w) { return w < 0 ? nullptr : worlds[size_t(w)].get(); };
    return node_label(n.label, world(n.label_w1), world(n.label_w2));
}

std::string TableauTree::clash_text(const Node &n) const {
    switch (n.clash) {
    case ClashKind::None: return "";
    // Every clash kind needs a valid clash_world; only Complementary also reads clash_formula.
    case ClashKind::Falsum: return falsum_clash_text(worlds[size_t(n.clash_world)]->name);
    case ClashKind::Verum: return verum_clash_text(worlds[size_t(n.clash_world)]->name);
    case ClashKind::Complementary:
        return complementary_clash_text(formulas[size_t(n.clash_formula)].get(), worlds[size_t(n.clash_world)]->name);
    }
    return "";
}

}  // namespace orv
