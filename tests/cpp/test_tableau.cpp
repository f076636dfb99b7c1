// C++-only checks of the tableau's step path: driven by a host that keeps
// core branch states (whose sets keep insertion order, as the engine's do),
// it must build the very trees, verdicts and countermodels of the native
// search, every rule and label included. Then the walks over trees whose
// nodes a host keeps.
#include "constructive/tableau.h"
#include "constructive/tableau_steps.h"
#include "constructive/tableau_walk.h"
#include "core/printer.h"
#include "core/truth_constants.h"
#include "check.h"

#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace orv;

namespace {

// A host value of the test host: an index into one of its tables (for a
// flag, 0 or 1).
class Handle final : public Foreign {
public:
    explicit Handle(int64_t i) : index(i) {}
    const int64_t index;
    uint64_t hash() const override { return uint64_t(index); }
    // Equality is identity, so two Handles with the same index still differ; the hash uses only
    // the index.
    bool equals(const Object &other) const override { return &other == this; }
    std::string repr() const override { return "Handle"; }
    std::string str() const override { return "Handle"; }
    std::string class_text() const override { return "Handle"; }
    std::string class_name() const override { return "Handle"; }
    // Used for flags, where value(1) is true and value(0) false; a handle to table entry 0 is
    // false too.
    bool truthy() const override { return index != 0; }
    bool is_none() const override { return false; }
    bool has_attr(const char *) const override { return false; }
    ObjRef get_attr(const char *) const override { return ObjRef(); }
    std::vector<ObjRef> items() const override { return {}; }
    ObjRef rebuild_quantifier(const ObjRef &, const ObjRef &) const override { return ObjRef(); }
};

// Each call makes a new Handle around the index; at() reads the index back by a static cast, so it
// must only get values this file made.
HostValue value(size_t i) { return HostValue(new Handle(int64_t(i))); }
size_t at(const HostValue &v) { return size_t(static_cast<const Handle *>(v.get())->index); }

// One tree node as the host records it; parent_id stays 0 unless add_child sets it, which matches
// the 0 that native_rows gives the root.
struct StepNode {
    int64_t id = 0, parent_id = 0;
    Sign sign = Sign::True;
    ObjRef formula;
    Ref<World> sf_world, world;
    std::string label, clash;
    bool closed = false;
};

// Every child is expanded by `expand_step` again; node ids come from the
// prover's counter.
class CoreHost final : public TableauStepHost {
public:
    explicit CoreHost(TableauProver &p) : p_(p) {}

    std::vector<BranchState> states;
    std::vector<StepNode> nodes;  // in creation order
    std::vector<std::string> clashes;
    std::vector<KripkeModel> models;

    // No clash gives an empty value; otherwise the clash text is stored and its index is returned,
    // so that set_clash_details can find it later.
    HostValue check_clash(const HostValue &state) override {
        std::optional<Clash> c = orv::check_clash(states[at(state)]);
        if (!c)
            return HostValue();
        clashes.push_back(c->text);
        return value(clashes.size() - 1);
    }
    // Depth is carried as a handle: the root is expanded at depth 1 and every child at its
    // parent's depth plus 1, which at_depth_limit compares with the prover's max_depth.
    StepResult expand(const HostValue &state, const HostValue &child, const HostValue &depth) override {
        return expand_step(p_, *this, state, child, value(at(depth) + 1));
    }
    StepResult expand_root(const HostValue &state, const HostValue &root) override {
        return expand_step(p_, *this, state, root, value(1));
    }
    HostValue extract_countermodel(const HostValue &state) override {
        models.push_back(orv::extract_countermodel(states[at(state)]));
        return value(models.size() - 1);
    }
    // Zeroing the counter lets the ids from next_node_id start where the native run's do; main
    // checks the final counters match.
    void reset_node_counter() override { p_.node_counter = 0; }
    bool at_depth_limit(const HostValue &depth) override { return int64_t(at(depth)) >= p_.max_depth; }
    int64_t max_worlds() override { return p_.max_worlds; }
    int64_t max_nodes() override { return p_.max_nodes; }

    HostValue new_state() override {
        states.emplace_back();
        return value(states.size() - 1);
    }
    // Returns a copy; changes to the branch go through the add_ methods, which edit the stored
    // state.
    BranchState read_state(const HostValue &state) override { return states[at(state)]; }
    // The state is copied out first because push_back may reallocate the vector that holds the
    // source.
    HostValue copy_state(const HostValue &state) override {
        BranchState copy = states[at(state)];
        states.push_back(std::move(copy));
        return value(states.size() - 1);
    }
    int64_t world_count(const HostValue &state) override { return int64_t(states[at(state)].worlds.size()); }
    void add_world(const HostValue &state, const Ref<World> &w) override { states[at(state)].add_world(w); }
    void add_relation(const HostValue &state, const Ref<World> &s, const Ref<World> &t) override {
        states[at(state)].add_relation(s, t);
    }
    // True-signed formulas go to the branch's true set and every other sign to its false set.
    void add_formula(const HostValue &state, Sign sign, const Ref<World> &w, const ObjRef &f) override {
        if (sign == Sign::True)
            states[at(state)].add_t_formula(w, f);
        else
            states[at(state)].add_f_formula(w, f);
    }
    void add_applied(const HostValue &state, const RuleSignature &sig) override {
        states[at(state)].applied_rules.push_back(sig);
    }

    // The id is drawn from the prover's counter when the node is made, so creation order fixes
    // ids; closed and clash are filled in later by set_closed and set_clash_details.
    HostValue new_node(Sign sign, const ObjRef &formula, const Ref<World> &sf_world, const std::string &label,
                       const Ref<World> &world) override {
        nodes.push_back({.id = p_.next_node_id(), .sign = sign, .formula = formula, .sf_world = sf_world,
                         .world = world, .label = label, .clash = {}, .closed = false});
        return value(nodes.size() - 1);
    }
    // Only the parent id is kept, which is all the rows compare; the host keeps no child lists.
    void add_child(const HostValue &node, const HostValue &child) override {
        nodes[at(child)].parent_id = nodes[at(node)].id;
    }
    void set_closed(const HostValue &node, const HostValue &flag) override { nodes[at(node)].closed = at(flag) != 0; }
    void set_clash_details(const HostValue &node, const HostValue &clash) override {
        nodes[at(node)].clash = clashes[at(clash)];
    }
    // The root handle serves as the tree.
    HostValue new_tree(const HostValue &root) override { return root; }

    HostValue flag(bool closed) override { return value(closed ? 1 : 0); }
    bool truthy(const HostValue &v) override { return at(v) != 0; }
    bool checks(const HostValue &) override { return true; }
    // The formula handle is evaluated as a formula object in the stored model at world w.
    bool forces(const HostValue &model, const HostValue &formula, const Ref<World> &w) override {
        return models[at(model)].evaluate(formula.get(), w);
    }

private:
    TableauProver &p_;
};

using Row = std::tuple<int64_t, int64_t, std::string, Sign, std::string, std::string, std::string, bool, std::string>;

std::string text(const Object *f) { return to_string(f, Notation::Infix); }

// The root row gets parent 0; every other node's parent index is turned into that node's id, so
// rows match the host's parent ids.
std::vector<Row> native_rows(const TableauTree &t) {
    std::vector<Row> rows;
    for (size_t i = 0; i < t.nodes.size(); ++i) {
        const TableauTree::Node &n = t.nodes[i];
        rows.emplace_back(n.id, i == 0 ? 0 : t.nodes[n.parent].id, t.label_text(n), n.sign,
                          text(t.formulas[size_t(n.sf_formula)].get()), t.worlds[size_t(n.sf_world)]->name,
                          t.worlds[size_t(n.world)]->name, n.is_closed, t.clash_text(n));
    }
    return rows;
}

// Rows in creation order; equality with native_rows therefore also requires the step path to
// create nodes in the native order.
std::vector<Row> step_rows(const CoreHost &h) {
    std::vector<Row> rows;
    for (const StepNode &n : h.nodes)
        rows.emplace_back(n.id, n.parent_id, n.label, n.sign, text(n.formula.get()), n.sf_world->name,
                          n.world->name, n.closed, n.clash);
    return rows;
}

// A linear congruential step on 64 bits; the high bits after the shift are taken modulo n. The
// fixed seed in the test makes every run draw the same problems.
struct Rng {
    uint64_t s;
    uint32_t below(uint32_t n) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t((s >> 33) % n);
    }
};

// At depth 0 or below only k 0 to 3 is drawn, so the result is an atom or a truth constant; above
// that, 6 of the 10 values build a connective from smaller formulas, which ends the recursion.
ObjRef random_formula(Rng &rng, int depth) {
    static const ObjRef atoms[3] = {ObjRef(new PredicateApp("P")), ObjRef(new PredicateApp("Q")),
                                    ObjRef(new PredicateApp("R"))};
    uint32_t k = rng.below(depth <= 0 ? 4 : 10);
    if (k < 3)
        return atoms[k];
    if (k == 3)
        return rng.below(2) ? falsum() : verum();
    ObjRef a = random_formula(rng, depth - 1);
    switch (k) {
    case 4: return ObjRef(new Not(a));
    // A -> falsum is kept apart from Not(A), so the tree meets both forms.
    case 5: return make_binary(NodeKind::Implies, a, falsum());
    case 6: return make_binary(NodeKind::And, a, random_formula(rng, depth - 1));
    case 7: return make_binary(NodeKind::Or, a, random_formula(rng, depth - 1));
    case 8: return make_binary(NodeKind::Implies, a, random_formula(rng, depth - 1));
    default: return make_binary(NodeKind::Iff, a, random_formula(rng, depth - 1));
    }
}

void step_path_builds_the_native_trees() {
    // Each row is passed as the three constructor arguments of both provers; the row is drawn at
    // random per problem, so both runs always share the same limits.
    const int64_t limits[][3] = {{30, 5, 1000000}, {4, 3, 1000000}, {100, 2, 1000000},
                                 {30, 5, 40},      {30, 5, 7},      {12, 1, 1000000}};
    Rng rng{12345};
    std::set<std::string> labels;
    int proofs = 0, valid = 0, models = 0, inconclusive = 0;
    // 600 problems, each with a target of depth 2 to 4 and 0 to 2 premises of depth 2.
    for (int i = 0; i < 600; ++i) {
        ObjRef target = random_formula(rng, 2 + int(rng.below(3)));
        std::vector<ObjRef> premises;
        for (uint32_t k = rng.below(3); k > 0; --k)
            premises.push_back(random_formula(rng, 2));
        const int64_t *lim = limits[rng.below(6)];

        TableauProver native(lim[0], lim[1], lim[2]);
        TableauOutcome out = native.prove(target, premises);
        // A separate prover for the step path, so that its node counter is compared with the
        // native one rather than shared.
        TableauProver stepper(lim[0], lim[1], lim[2]);
        CoreHost host(stepper);
        StepProof proof = prove_steps(stepper, host, target, premises);

        std::vector<Row> want = native_rows(*out.tree), got = step_rows(host);
        CHECK(got == want);
        CHECK(host.truthy(proof.closed) == out.is_valid);
        CHECK(proof.inconclusive == out.inconclusive);
        CHECK(bool(proof.countermodel) == bool(out.countermodel));
        if (proof.countermodel && out.countermodel)
            CHECK(host.models[at(proof.countermodel)].to_string() == out.countermodel->to_string());
        CHECK(stepper.node_counter == native.node_counter);
        // Only the label's first word, the rule's name, is collected.
        for (const Row &r : got)
            labels.insert(std::get<2>(r).substr(0, std::get<2>(r).find(' ')));
        ++proofs;
        valid += out.is_valid;
        models += bool(out.countermodel);
        inconclusive += out.inconclusive;
    }
    // Every label (so every rule) and every kind of outcome was met.
    CHECK(labels.size() == 15);
    CHECK(proofs == 600 && valid > 0 && models > 0 && inconclusive > 0);
}

// ---- walks over trees a host keeps -------------------------------------------------

struct HostNode {
    int id;
    std::vector<HostNode *> children;
};

// Counts every read of a node's children; identity returns the node's address, the key by which
// the walks tell nodes apart.
struct HostNodes {
    int reads = 0;
    void children(HostNode *const &n, std::vector<HostNode *> &out) {
        ++reads;
        out.insert(out.end(), n->children.begin(), n->children.end());
    }
    static const void *identity(HostNode *const &n) { return n; }
};

// True only for a RecursionError with exactly this message; a normal return or another message
// gives false, and other exception types pass through.
bool refuses_cycle(HostNode *root) {
    HostNodes nodes;
    try {
        measure_tree(root, nodes);
    } catch (const RecursionError &e) {
        return e.message() == "maximum recursion depth exceeded: the tableau tree holds a cycle";
    }
    return false;
}

void walks_over_host_trees() {
    // The root holds `shared` twice, so the same subtree is reached at two places.
    HostNode leaf{4, {}}, shared{3, {&leaf}}, other{2, {}}, root{1, {&shared, &other, &shared}};
    // Pre-order, each node handed its parent's token; children are read when
    // their parent is reached, so a change made before that is seen.
    HostNodes nodes;
    std::vector<std::tuple<int, int, size_t>> seen;
    // The callback receives the node, its parent's token (0 for the root) and a depth starting at
    // 1; the id it returns is the token handed to the node's children, and clearing descend skips
    // them.
    walk_host_tree(&root, 0, nodes, [&](HostNode *const &n, int parent, size_t depth, bool &descend) {
        seen.emplace_back(n->id, parent, depth);
        // At the first visit of node 3, node 2 is given the leaf; node 2's children are read only
        // when it is reached, so the walk then meets 4 under 2.
        if (n->id == 3 && parent == 1 && seen.size() == 2)
            other.children = {&leaf};
        descend = !(n->id == 3 && seen.size() > 4);  // the second time: its leaf left out
        return n->id;
    });
    // Trace: 1, then 3 with its leaf 4, then 2 with the leaf just added, then 3 again without
    // descending; the five reads are 1, 3, the 4 under 3, 2 and the 4 under 2.
    const std::vector<std::tuple<int, int, size_t>> want = {{1, 0, 1}, {3, 1, 2}, {4, 3, 3}, {2, 1, 2},
                                                            {4, 2, 3}, {3, 1, 2}};
    CHECK(seen == want);
    CHECK(nodes.reads == 5);
    // A shared subtree counts at every place.
    TreeMeasures m = measure_tree(&root, nodes);
    CHECK(m.depth == 3 && m.size == 7);

    // A node met again on its own path is refused, near the root and deep down
    // (where the path is kept in a hash set); a deep chain is walked.
    leaf.children = {&root};
    CHECK(refuses_cycle(&root));
    leaf.children.clear();
    // A chain of 100000 nodes, each with one child, so depth and size both equal its length.
    std::vector<HostNode> chain(100000);
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i] = {int(i), {&chain[i + 1]}};
    m = measure_tree(&chain[0], nodes);
    CHECK(m.depth == 100000 && m.size == 100000);
    // A back edge to node 70, near the start of the path, then one to node 50000, deep in it; both
    // must be refused.
    chain.back().children = {&chain[70]};
    CHECK(refuses_cycle(&chain[0]));
    chain.back().children = {&chain[50000]};
    CHECK(refuses_cycle(&chain[0]));
}

}  // namespace

int main() {
    step_path_builds_the_native_trees();
    walks_over_host_trees();
    return failures ? 1 : 0;
}
