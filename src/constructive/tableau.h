// The labelled tableau for intuitionistic propositional logic: signed
// formulas at explicit Kripke worlds, branch states with eager upward
// propagation of true formulas, ten expansion rules in a fixed priority,
// clash detection, depth and world limits, countermodel extraction, and the
// renderings of tableau trees and results.
#pragma once

#include "constructive/kripke.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

enum class Sign : uint8_t { True, False };
inline const char *sign_letter(Sign s) noexcept { return s == Sign::True ? "T" : "F"; }

// Prints a formula in a notation given by name.
using NotationPrinter = std::function<std::string(const Object *formula, const std::string &notation)>;
// The formula printer for "infix" and "latex"; any other notation is a
// ValueError.
std::string print_in_notation(const Object *formula, const std::string &notation);

// "T(P, w0)": the sign, the formula text and the world name. Falsum and verum
// print as "_bot" and "_top" ("\bot" and "\top" when the notation is
// "latex"); any other formula through `print` with the notation unchanged.
std::string signed_formula_text(const std::string &sign, const Object *formula, const std::string &world_name,
                                const std::string &notation, const NotationPrinter &print);

// The ten rules, in priority order.
enum class TabRule : uint8_t { TAnd, FOr, TNot, FImp, FNot, FAnd, TOr, TImp, TIff, FIff };
constexpr int kTabRules = 10;
const char *rule_name(TabRule r) noexcept;
std::optional<TabRule> rule_from_name(std::string_view name) noexcept;
// T_Not and T_Imp record the successor world as a fourth member.
inline bool rule_has_successor(TabRule r) noexcept { return r == TabRule::TNot || r == TabRule::TImp; }

// The world a rule creates as the n-th world of its branch: id n, name "w<n>".
Ref<World> branch_world(int64_t n);

// One applied rule instance: (name, formula, world) or (name, formula,
// world, successor).
struct RuleSignature {
    TabRule rule;
    ObjRef formula;
    Ref<World> world;
    Ref<World> successor;  // null for the three-member signatures
};

// The state of one branch: its worlds in creation order, the relation
// (reflexive, closed towards each new edge's target), the formulas signed
// true and false per world, and the applied rule instances.
class BranchState {
public:
    std::vector<Ref<World>> worlds;
    WorldMap<ObjSet> relations;
    WorldMap<ObjSet> t_formulas;
    WorldMap<ObjSet> f_formulas;
    std::vector<RuleSignature> applied_rules;

    void add_world(const Ref<World> &world);
    void add_relation(const Ref<World> &source, const Ref<World> &target);
    void add_t_formula(const Ref<World> &world, const ObjRef &formula);
    void add_f_formula(const Ref<World> &world, const ObjRef &formula);

private:
    bool listed(const World *w) const;
};

struct Clash {
    Ref<World> world;
    ObjRef formula;
    std::string text;
};

// The first clash of a branch: worlds in list order; at each world a true
// falsum, then a false verum, then a formula both true and false.
std::optional<Clash> check_clash(const BranchState &state);
// The Kripke model read off a branch: its worlds, its relation closed
// reflexively and transitively, and the atoms true at each world.
KripkeModel extract_countermodel(const BranchState &state);

// The nodes built by one run of the rule engine, in creation order (node ids
// rise with the index). Formulas and worlds are kept in tables.
class TableauTree {
public:
    enum class Label : uint8_t {
        Expanded,  // the node whose branch was handed to the engine
        Target, TAnd, FOr, TNot, FImp, FNot, FAndL, FAndR, TOrL, TOrR, TImpF, TImpT, TIff, FIffL, FIffR,
    };
    enum class ClashKind : uint8_t { None, Falsum, Verum, Complementary };
    struct Node {
        int64_t id = 0;
        uint32_t parent = 0;
        int32_t sf_formula = -1, sf_world = -1;  // the signed formula, if any
        int32_t world = -1;
        int32_t label_w1 = -1, label_w2 = -1;    // worlds named in the label
        int32_t clash_world = -1, clash_formula = -1;
        Sign sign = Sign::True;
        Label label = Label::Expanded;
        ClashKind clash = ClashKind::None;
        bool is_closed = false;
    };
    std::vector<ObjRef> formulas;
    std::vector<Ref<World>> worlds;
    std::deque<Node> nodes;  // chunked: a tree of millions of nodes never copies itself

    std::string label_text(const Node &n) const;
    // Empty when the node did not close on a clash.
    std::string clash_text(const Node &n) const;
};

// The text of a node label: "F_Imp (w0 <= w1)" names the worlds `w1` and
// `w2`, "T_Imp_F (w1)" the world `w1`; the other labels name none.
std::string node_label(TableauTree::Label label, const World *w1 = nullptr, const World *w2 = nullptr);

struct TableauOutcome {
    bool is_valid = false;
    // The search stopped at a limit and the model of its open branch does
    // not refute the target, or the tree outgrew the node budget: neither a
    // proof nor a countermodel.
    bool inconclusive = false;
    std::shared_ptr<TableauTree> tree;  // the root is node 0
    std::unique_ptr<KripkeModel> countermodel;
};

struct ExpandOutcome {
    bool closed = false;
    // When the branch stayed open: either the state that was expanded (which
    // then holds the open branch) or a state of its own.
    bool open_is_input = false;
    std::unique_ptr<BranchState> open_state;
    // Node 0 stands for the expanded node; the new nodes hang below it.
    std::shared_ptr<TableauTree> tree;
};

// The default node budget of a proof: the trees that fit stay well within
// the memory of an ordinary machine, Python objects included.
constexpr int64_t kDefaultMaxNodes = 1000000;

class TableauProver {
public:
    explicit TableauProver(int64_t max_depth = 100, int64_t max_worlds = 50, int64_t max_nodes = kDefaultMaxNodes);

    int64_t max_depth, max_worlds;
    // At most this many nodes per proof; a search that needs more stops
    // without a verdict.
    int64_t max_nodes;
    int64_t node_counter = 0;
    // Nodes made by the current proof, and whether it ran out of budget.
    int64_t nodes_used = 0;
    bool budget_exhausted = false;
    // Proofs on the step path in progress (tableau_steps.h).
    int proofs_running = 0;

    int64_t next_node_id() noexcept { return ++node_counter; }
    // An expansion asked for outside a proof has a budget of its own.
    void start_expansion() noexcept {
        if (proofs_running == 0) {
            nodes_used = 0;
            budget_exhausted = false;
        }
    }

    TableauOutcome prove(const ObjRef &target, const std::vector<ObjRef> &premises);
    // Expands `state` below a node at `depth`. The state is extended in place
    // up to the first split; the new nodes are numbered from this prover's
    // counter and count against the budget left by `nodes_used`.
    ExpandOutcome expand_branch(BranchState &state, int64_t depth);
};

// ---- renderings of trees given by their display data ------------------------

struct RenderNode {
    std::string rule;
    std::optional<std::string> signed_formula;  // the text in the rendering's notation
    bool is_closed = false;
    std::string clash_details;  // empty: none shown
    std::vector<uint32_t> children;
    // The node renders itself (its whole subtree) through `AsciiDelegate`.
    bool delegated = false;
};

// The text of a delegated node's subtree, given its index, prefix and whether
// it is the last child.
using AsciiDelegate = std::function<std::string(uint32_t node, const std::string &prefix, bool is_last)>;

// One line per node, pre-order, with "+-- "/"|-- " connectors.
std::string render_ascii(const std::vector<RenderNode> &nodes, uint32_t root, const std::string &prefix,
                         bool is_last, const AsciiDelegate &delegate = nullptr);
// A `forest` environment; node contents are braced and rule names set upright,
// every TeX special character of a rule name printed as itself.
std::string render_latex(const std::vector<RenderNode> &nodes, uint32_t root);
// A rule name as upright math text that prints each character literally.
std::string latex_rule_text(const std::string &rule);

struct ReportParts {
    enum class Status : uint8_t { Valid, Unprovable, Unknown };
    std::optional<std::string> target;
    std::vector<std::string> premises;
    Status status = Status::Unprovable;
    std::string size, depth;
    std::string tree_text;
    std::optional<std::string> model_text;
};
std::string tableau_report(const ReportParts &parts);

}  // namespace orv
