// The search: clash test and instance choice on the numbered branch, the
// rule applications, the depth-first run with its explicit stack, and the
// prover's entry points.
#include "constructive/tableau_engine.h"

#include "constructive/common.h"

#include "core/interrupt.h"

#include <algorithm>

namespace orv {
namespace tableau_engine {

// ---- search ------------------------------------------------------------------------

// Only worlds changed or listed since the last test can hold a new clash;
// they are tested in list order, so the first clash found is the first of
// the branch.
bool Engine::find_clash(TableauTree::Node &node) {
    using CK = TableauTree::ClashKind;
    // A world's dirty flag is cleared before it is tested. A clean world is skipped until it
    // changes again. A world left untested because an earlier one clashed keeps its flag for the
    // next call.
    for (int32_t x : worlds_) {
        WorldRec &r = wr_[size_t(x)];
        if (!r.dirty)
            continue;
        r.dirty = false;
        CK kind = CK::None;
        int32_t hit = -1;
        // Falsum is tested before verum, and verum before a complementary pair, so a world holding
        // both a true falsum and a pair reports Falsum. The reported formula is the first falsum
        // in the world's true-list order.
        for (int32_t f : falsum_ids_)
            if (r.t.has(f)) {
                kind = CK::Falsum;
                break;
            }
        if (kind == CK::Falsum) {
            for (int32_t f : r.t.order)
                if (info_[size_t(f)].falsum) {
                    hit = f;
                    break;
                }
        } else {
            for (int32_t f : verum_ids_)
                if (r.f.has(f)) {
                    kind = CK::Verum;
                    break;
                }
            if (kind == CK::Verum) {
                for (int32_t f : r.f.order)
                    if (info_[size_t(f)].verum) {
                        hit = f;
                        break;
                    }
            } else if (r.t.bits.intersects(r.f.bits)) {
                kind = CK::Complementary;
                for (int32_t f : r.t.order)
                    if (r.f.has(f)) {
                        hit = f;
                        break;
                    }
            }
        }
        // The first clashing world wins, so the node records the earliest clash in world order.
        if (kind != CK::None) {
            node.clash = kind;
            node.clash_world = x;
            node.clash_formula = hit;
            return true;
        }
    }
    return false;
}

bool Engine::find_instance(Instance &out) {
    // Rules are tried in TabRule order, then worlds in list order. The first rule with any pending
    // instance is taken, and total_ lets rules with none be skipped at once.
    for (int ri = 0; ri < kTabRules; ++ri) {
        if (total_[ri] == 0)
            continue;
        TabRule rule = TabRule(ri);
        // Once the branch holds max_worlds worlds, F_Imp and F_Not are skipped for every world,
        // even while their pending counts stay nonzero.
        if ((rule == TabRule::FImp || rule == TabRule::FNot) && int64_t(worlds_.size()) >= prover_.max_worlds)
            continue;  // every instance is blocked by the world limit
        const RuleShape sh = kShape[ri];
        for (int32_t x : worlds_) {
            WorldRec &r = wr_[size_t(x)];
            if (r.pending[ri] == 0)
                continue;
            // The cursor persists between calls and is only advanced, so entries before it are
            // never looked at again. Its position goes into the instance for record().
            uint32_t &c = r.cursor[ri];
            if (rule_has_successor(rule)) {
                const std::vector<int32_t> &list = r.t_kind[sh.kind];
                // Formulas with no open successor left are passed over. The first related world
                // `y` not yet paired with the formula by this rule then gives the instance.
                while (c < list.size() && r.open_succ[size_t(list[c])] == 0)
                    ++c;
                // A nonzero pending count promises an entry past the cursor; the assert guards
                // that bookkeeping.
                assert(c < list.size());
                int32_t f = list[c];
                for (int32_t y : r.rel.order)
                    if (!applied4(rule, f, x, y)) {
                        out = {rule, f, x, y, c};
                        return true;
                    }
            } else {
                const std::vector<int32_t> &list = sh.t_side ? r.t_kind[sh.kind] : r.f_kind[sh.kind];
                // A non-successor instance is done once its formula is in the applied set of its
                // side, true or false as the rule's shape says.
                const Bits &done = sh.t_side ? r.applied_t : r.applied_f;
                while (c < list.size() && done.test(list[c]))
                    ++c;
                assert(c < list.size());
                out = {rule, list[c], x, -1, c};
                return true;
            }
            // Reached only when pending promises a successor instance but every related world has
            // already been applied.
            assert(false && "pending instance not found");
        }
    }
    return false;
}

uint32_t Engine::new_node(uint32_t parent, Sign s, int32_t f, int32_t sf_world, TableauTree::Label label,
                          int32_t world, int32_t lw1, int32_t lw2) {
    // Each node spends one unit of budget. run() checks budget_left <= 0 before applying a rule,
    // so it stops at zero rather than going far below.
    --budget_left;
    TableauTree::Node n;
    // The id comes from the prover's counter, while the returned value is the node's index in
    // tree_.nodes, which is what `parent` refers to.
    n.id = prover_.next_node_id();
    n.parent = parent;
    n.sign = s;
    n.sf_formula = f;
    n.sf_world = sf_world;
    n.label = label;
    n.world = world;
    n.label_w1 = lw1;
    n.label_w2 = lw2;
    tree_.nodes.push_back(n);
    return uint32_t(tree_.nodes.size() - 1);
}

// This maps a component tag to a formula index; Falsum maps to the shared falsum entry, and an
// unknown tag gives -1.
int32_t Engine::component(const FInfo &fi, Component p) const {
    switch (p) {
    case Component::Left: return fi.a;
    case Component::Right: return fi.b;
    case Component::Forward: return fi.imp1;
    case Component::Backward: return fi.imp2;
    case Component::Falsum: return falsum_id_;
    }
    return -1;
}

// The world `at` names for the instance `in`; `created`: the world the rule
// created.
static int32_t world_of(At at, const Instance &in, int32_t created = -1) {
    switch (at) {
    case At::Here: return in.x;
    case At::Successor: return in.y;
    case At::New: return created;
    case At::None: break;
    }
    // At::None, or any other value, gives -1, meaning no world.
    return -1;
}

void Engine::record(const Instance &in) {
    if (rule_has_successor(in.rule))
        record4(in.rule, in.f, in.x, in.y, in.pos);
    else
        record3(in.rule, in.f, in.x, in.pos);
}

uint32_t Engine::apply_linear(const Instance &in, uint32_t parent) {
    const RuleForm &form = rule_form(in.rule);
    const FInfo fi = info_[size_t(in.f)];
    // The instance is recorded before its assertions so it is not chosen again. A created world
    // takes its index from the world count, and it is related to `x` before any formula lands on
    // it.
    record(in);
    int32_t nw = -1;
    if (form.new_world) {
        nw = world_for_count(worlds_.size());
        add_world(nw);
        add_relation(in.x, nw);
    }
    auto world = [&](At at) { return world_of(at, in, nw); };
    auto child = [&] {
        return new_node(parent, principal_sign(in.rule), in.f, in.x, form.label, world(form.node_world),
                        world(form.label_w1), world(form.label_w2));
    };
    // The rule form decides whether the single child is made before or after the assertions;
    // either way, that child becomes the new tip of the branch.
    uint32_t c = form.asserts_first ? 0 : child();
    for (uint8_t i = 0; i < form.n_asserts; ++i) {
        const Assertion &a = form.asserts[i];
        assert_signed(a.sign, world(a.at), component(fi, a.component));
    }
    if (form.asserts_first)
        c = child();
    return c;
}

bool Engine::run(uint32_t node, int64_t depth) {
    using L = TableauTree::Label;
    // A split frame keeps the undo mark, world, component, sign, label and label world needed to
    // build the right half later. A linear frame only passes the closed flag back to its node.
    struct Frame {
        uint32_t node;
        int64_t depth;
        bool split, right;
        size_t mark;
        int32_t at, comp, label_world;
        Sign sign;
        L label;
    };
    std::vector<Frame> stack;
    uint32_t cur = node;
    int64_t d = depth;
    bool closed = false;
    // The outer loop alternates a descent with an unwind over an explicit stack, so the call depth
    // stays flat however long a branch grows.
    for (;;) {
        // Expand `cur` until its branch closes, is cut or runs out of rules.
        for (;;) {
            poll_interrupt();
            TableauTree::Node &n = tree_.nodes[cur];
            if (find_clash(n)) {
                n.is_closed = true;
                closed = true;
                break;
            }
            // A clash is tested before the depth limit, so a branch that clashes exactly at the
            // limit still counts as closed.
            if (d >= prover_.max_depth) {
                n.is_closed = false;
                closed = false;
                break;
            }
            Instance in;
            if (!find_instance(in)) {
                n.is_closed = false;
                closed = false;
                break;
            }
            // The budget is tested only once an instance exists, so a saturated branch with no
            // budget left is open but not marked exhausted.
            if (budget_left <= 0) {
                exhausted = true;
                n.is_closed = false;
                closed = false;
                break;
            }
            const RuleForm &form = rule_form(in.rule);
            if (form.split) {
                const FInfo fi = info_[size_t(in.f)];
                record(in);
                // The snapshot is taken after record(), so the state it holds already counts this
                // split instance as applied.
                if (snapshot_on_first_split && !split_seen_)
                    root_snapshot = std::make_unique<BranchState>(export_state());
                split_seen_ = true;
                int32_t at = world_of(form.split_world, in), label_world = world_of(form.half_label_world, in);
                const Half &l = form.halves[0], &r = form.halves[1];
                int32_t left = component(fi, l.component), right = component(fi, r.component);
                // Storing log_.size() lets undo_to() later erase everything the left subtree
                // asserted before the right half starts.
                stack.push_back({cur, d, true, false, log_.size(), at, right, label_world, r.sign, r.label});
                assert_signed(l.sign, at, left);
                cur = new_node(cur, l.sign, left, at, l.label, at, label_world);
            } else {
                uint32_t child = apply_linear(in, cur);
                stack.push_back({cur, d, false, false, 0, -1, -1, -1, Sign::True, L::Expanded});
                cur = child;
            }
            // Depth counts the nodes along the branch, one per rule application.
            ++d;
        }
        // Pass the result up until a split still has its right half to do.
        bool descend = false;
        while (!stack.empty()) {
            poll_interrupt();
            Frame &fr = stack.back();
            // When the left half closed but no budget is left for the right half, the whole result
            // turns open and exhausted, and every ancestor is then marked open.
            if (fr.split && !fr.right && closed && budget_left <= 0) {
                exhausted = true;
                closed = false;
            }
            // The right half runs only after a closed left half, since an open left half already
            // leaves the split open. The branch is rewound to the split, and the depth is taken
            // from the frame.
            if (fr.split && !fr.right && closed) {
                undo_to(fr.mark);
                assert_signed(fr.sign, fr.at, fr.comp);
                fr.right = true;
                cur = new_node(fr.node, fr.sign, fr.comp, fr.at, fr.label, fr.at, fr.label_world);
                d = fr.depth + 1;
                descend = true;
                break;
            }
            // Once both halves are done, the right half's result is the split's result, because
            // reaching it required a closed left half.
            tree_.nodes[fr.node].is_closed = closed;
            stack.pop_back();
        }
        // The result for `node` is returned once the stack empties with no right half left to
        // build.
        if (!descend)
            return closed;
    }
}

}  // namespace tableau_engine

using namespace tableau_engine;

// ---- the prover ------------------------------------------------------------------

TableauProver::TableauProver(int64_t max_depth_, int64_t max_worlds_, int64_t max_nodes_)
    : max_depth(max_depth_ > 1 ? max_depth_ : 1), max_worlds(max_worlds_ > 1 ? max_worlds_ : 1),
      max_nodes(max_nodes_ > 1 ? max_nodes_ : 1) {}

TableauOutcome TableauProver::prove(const ObjRef &target, const std::vector<ObjRef> &premises) {
    // nodes_used starts at 1 to count the root node built below.
    node_counter = 0;
    nodes_used = 1;
    budget_exhausted = false;
    Ref<World> w0(new World(0, "w0"));
    BranchState root;
    root.add_world(w0);
    for (auto &p : premises)
        root.add_t_formula(w0, p);
    // The root branch holds every premise true and the target false at w0.
    root.add_f_formula(w0, target);

    TableauOutcome out;
    out.tree = std::make_shared<TableauTree>();
    Engine engine(*this, *out.tree);
    engine.load(root);
    engine.budget_left = max_nodes - nodes_used;
    TableauTree::Node rn;
    rn.id = next_node_id();
    rn.sign = Sign::False;
    // The root node is pushed by hand at index 0 rather than through new_node, so it spends no
    // budget.
    rn.sf_formula = engine.formula_index(target.get());
    rn.sf_world = rn.world = engine.world_index(w0.get());
    rn.label = TableauTree::Label::Target;
    out.tree->nodes.push_back(rn);

    bool closed = engine.run(0, 1);
    // The nodes the run created are added, excluding the hand-built root.
    nodes_used += int64_t(out.tree->nodes.size()) - 1;
    out.tree->nodes[0].is_closed = closed;
    out.is_valid = closed;
    // An exhausted budget makes the outcome inconclusive, and no countermodel is read.
    if (engine.exhausted) {
        budget_exhausted = true;
        out.inconclusive = true;
    } else if (!closed) {
        // A branch cut by a limit is not saturated: its model is a
        // countermodel only when it really refutes the target.
        auto model = std::make_unique<KripkeModel>(extract_countermodel(engine.export_state()));
        // The model refutes only if the target fails at w0 and every premise holds there; the loop
        // stops at the first premise that fails.
        bool refutes = !model->evaluate(target.get(), w0);
        for (size_t i = 0; refutes && i < premises.size(); ++i)
            refutes = model->evaluate(premises[i].get(), w0);
        if (refutes)
            out.countermodel = std::move(model);
        else
            out.inconclusive = true;
    }
    return out;
}

ExpandOutcome TableauProver::expand_branch(BranchState &state, int64_t depth) {
    ExpandOutcome out;
    out.tree = std::make_shared<TableauTree>();
    Engine engine(*this, *out.tree);
    engine.load(state);
    engine.snapshot_on_first_split = true;
    engine.budget_left = max_nodes - nodes_used;
    // Node 0 is a blank placeholder root whose expansion is continued from `state` at `depth`.
    out.tree->nodes.emplace_back();
    bool closed = engine.run(0, depth);
    nodes_used += int64_t(out.tree->nodes.size()) - 1;
    if (engine.exhausted)
        budget_exhausted = true;
    out.closed = closed;
    // After a split, `state` becomes the snapshot from the first split and any open branch goes to
    // open_state. Without a split, `state` is the final branch itself and open_is_input marks it.
    if (engine.root_snapshot) {
        if (!closed)
            out.open_state = std::make_unique<BranchState>(engine.export_state());
        state = std::move(*engine.root_snapshot);
    } else {
        state = engine.export_state();
        out.open_is_input = !closed;
    }
    return out;
}

namespace tableau_engine {

ObjRef TableauStep::component(Component p) const {
    switch (p) {
    case Component::Left: return left;
    case Component::Right: return right;
    case Component::Forward: return forward;
    case Component::Backward: return backward;
    // Falsum is the shared falsum object, not a member of the step.
    case Component::Falsum: return falsum();
    }
    return ObjRef();
}

std::optional<TableauStep> first_step(const BranchState &state, int64_t max_worlds) {
    // A prover with max_depth 1 only carries the world limit; the engine picks an instance but
    // builds no nodes.
    TableauProver limits(1, max_worlds);
    TableauTree tree;
    Engine engine(limits, tree);
    engine.load(state);
    Instance in;
    if (!engine.first_instance(in))
        return std::nullopt;
    const FInfo &fi = engine.formula_info(in.f);
    auto formula = [&](int32_t f) { return f < 0 ? ObjRef() : engine.formula_info(f).obj; };
    // The successor is null for a rule without one (`y` < 0), and missing components (-1) become
    // null ObjRefs.
    return TableauStep{in.rule,       fi.obj,          tree.worlds[size_t(in.x)],
                       in.y >= 0 ? tree.worlds[size_t(in.y)] : Ref<World>(),
                       formula(fi.a), formula(fi.b), formula(fi.imp1), formula(fi.imp2)};
}

}  // namespace tableau_engine

}  // namespace orv
