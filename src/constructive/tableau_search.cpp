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
    for (int32_t x : worlds_) {
        WorldRec &r = wr_[size_t(x)];
        if (!r.dirty)
            continue;
        r.dirty = false;
        CK kind = CK::None;
        int32_t hit = -1;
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
    for (int ri = 0; ri < kTabRules; ++ri) {
        if (total_[ri] == 0)
            continue;
        TabRule rule = TabRule(ri);
        if ((rule == TabRule::FImp || rule == TabRule::FNot) && int64_t(worlds_.size()) >= prover_.max_worlds)
            continue;  // every instance is blocked by the world limit
        const RuleShape sh = kShape[ri];
        for (int32_t x : worlds_) {
            WorldRec &r = wr_[size_t(x)];
            if (r.pending[ri] == 0)
                continue;
            uint32_t &c = r.cursor[ri];
            if (rule_has_successor(rule)) {
                const std::vector<int32_t> &list = r.t_kind[sh.kind];
                while (c < list.size() && r.open_succ[size_t(list[c])] == 0)
                    ++c;
                assert(c < list.size());
                int32_t f = list[c];
                for (int32_t y : r.rel.order)
                    if (!applied4(rule, f, x, y)) {
                        out = {rule, f, x, y, c};
                        return true;
                    }
            } else {
                const std::vector<int32_t> &list = sh.t_side ? r.t_kind[sh.kind] : r.f_kind[sh.kind];
                const Bits &done = sh.t_side ? r.applied_t : r.applied_f;
                while (c < list.size() && done.test(list[c]))
                    ++c;
                assert(c < list.size());
                out = {rule, list[c], x, -1, c};
                return true;
            }
            assert(false && "pending instance not found");
        }
    }
    return false;
}

uint32_t Engine::new_node(uint32_t parent, Sign s, int32_t f, int32_t sf_world, TableauTree::Label label,
                          int32_t world, int32_t lw1, int32_t lw2) {
    --budget_left;
    TableauTree::Node n;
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

uint32_t Engine::apply_linear(const Instance &in, uint32_t parent) {
    using L = TableauTree::Label;
    const FInfo fi = info_[size_t(in.f)];
    switch (in.rule) {
    case TabRule::TAnd: {
        record3(in.rule, in.f, in.x, in.pos);
        uint32_t c = new_node(parent, Sign::True, in.f, in.x, L::TAnd, in.x);
        add_t(in.x, fi.a);
        add_t(in.x, fi.b);
        return c;
    }
    case TabRule::FOr: {
        record3(in.rule, in.f, in.x, in.pos);
        uint32_t c = new_node(parent, Sign::False, in.f, in.x, L::FOr, in.x);
        add_f(in.x, fi.a);
        add_f(in.x, fi.b);
        return c;
    }
    case TabRule::TNot: {
        record4(in.rule, in.f, in.x, in.y, in.pos);
        uint32_t c = new_node(parent, Sign::True, in.f, in.x, L::TNot, in.y);
        add_f(in.y, fi.a);
        return c;
    }
    case TabRule::TIff: {
        record3(in.rule, in.f, in.x, in.pos);
        add_t(in.x, fi.imp1);
        add_t(in.x, fi.imp2);
        return new_node(parent, Sign::True, in.f, in.x, L::TIff, in.x);
    }
    case TabRule::FImp:
    case TabRule::FNot: {
        record3(in.rule, in.f, in.x, in.pos);
        int32_t nw = world_for_count(worlds_.size());
        add_world(nw);
        add_relation(in.x, nw);
        add_t(nw, fi.a);
        if (in.rule == TabRule::FImp)
            add_f(nw, fi.b);
        else
            add_f(nw, falsum_id_);
        return new_node(parent, Sign::False, in.f, in.x, in.rule == TabRule::FImp ? L::FImp : L::FNot, nw, in.x, nw);
    }
    default: break;
    }
    assert(false);
    return parent;
}

bool Engine::run(uint32_t node, int64_t depth) {
    using L = TableauTree::Label;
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
            if (budget_left <= 0) {
                exhausted = true;
                n.is_closed = false;
                closed = false;
                break;
            }
            const FInfo fi = info_[size_t(in.f)];
            switch (in.rule) {
            case TabRule::FAnd:
            case TabRule::TOr:
            case TabRule::TImp:
            case TabRule::FIff: {
                if (in.rule == TabRule::TImp)
                    record4(in.rule, in.f, in.x, in.y, in.pos);
                else
                    record3(in.rule, in.f, in.x, in.pos);
                if (snapshot_on_first_split && !split_seen_)
                    root_snapshot = std::make_unique<BranchState>(export_state());
                split_seen_ = true;
                Frame fr{cur, d, true, false, log_.size(), in.x, fi.b, -1, Sign::False, L::FAndR};
                int32_t left = fi.a;
                Sign left_sign = Sign::False;
                L left_label = L::FAndL;
                if (in.rule == TabRule::TOr) {
                    left_sign = fr.sign = Sign::True;
                    left_label = L::TOrL;
                    fr.label = L::TOrR;
                } else if (in.rule == TabRule::TImp) {
                    fr.at = in.y;
                    fr.sign = Sign::True;
                    fr.label_world = in.y;
                    left_label = L::TImpF;
                    fr.label = L::TImpT;
                } else if (in.rule == TabRule::FIff) {
                    left = fi.imp1;
                    fr.comp = fi.imp2;
                    left_label = L::FIffL;
                    fr.label = L::FIffR;
                }
                if (left_sign == Sign::True)
                    add_t(fr.at, left);
                else
                    add_f(fr.at, left);
                uint32_t child = new_node(cur, left_sign, left, fr.at, left_label, fr.at, fr.label_world);
                stack.push_back(fr);
                cur = child;
                ++d;
                continue;
            }
            default: {
                uint32_t child = apply_linear(in, cur);
                stack.push_back({cur, d, false, false, 0, -1, -1, -1, Sign::True, L::Expanded});
                cur = child;
                ++d;
                continue;
            }
            }
        }
        // Pass the result up until a split still has its right half to do.
        bool descend = false;
        while (!stack.empty()) {
            poll_interrupt();
            Frame &fr = stack.back();
            if (fr.split && !fr.right && closed && budget_left <= 0) {
                exhausted = true;
                closed = false;
            }
            if (fr.split && !fr.right && closed) {
                undo_to(fr.mark);
                if (fr.sign == Sign::True)
                    add_t(fr.at, fr.comp);
                else
                    add_f(fr.at, fr.comp);
                fr.right = true;
                cur = new_node(fr.node, fr.sign, fr.comp, fr.at, fr.label, fr.at, fr.label_world);
                d = fr.depth + 1;
                descend = true;
                break;
            }
            tree_.nodes[fr.node].is_closed = closed;
            stack.pop_back();
        }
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
    node_counter = 0;
    nodes_used = 1;
    budget_exhausted = false;
    Ref<World> w0(new World(0, "w0"));
    BranchState root;
    root.add_world(w0);
    for (auto &p : premises)
        root.add_t_formula(w0, p);
    root.add_f_formula(w0, target);

    TableauOutcome out;
    out.tree = std::make_shared<TableauTree>();
    Engine engine(*this, *out.tree);
    engine.load(root);
    engine.budget_left = max_nodes - nodes_used;
    TableauTree::Node rn;
    rn.id = next_node_id();
    rn.sign = Sign::False;
    rn.sf_formula = engine.formula_index(target.get());
    rn.sf_world = rn.world = engine.world_index(w0.get());
    rn.label = TableauTree::Label::Target;
    out.tree->nodes.push_back(rn);

    bool closed = engine.run(0, 1);
    nodes_used += int64_t(out.tree->nodes.size()) - 1;
    out.tree->nodes[0].is_closed = closed;
    out.is_valid = closed;
    if (engine.exhausted) {
        budget_exhausted = true;
        out.inconclusive = true;
    } else if (!closed) {
        // A branch cut by a limit is not saturated: its model is a
        // countermodel only when it really refutes the target.
        auto model = std::make_unique<KripkeModel>(extract_countermodel(engine.export_state()));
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
    out.tree->nodes.emplace_back();
    bool closed = engine.run(0, depth);
    nodes_used += int64_t(out.tree->nodes.size()) - 1;
    if (engine.exhausted)
        budget_exhausted = true;
    out.closed = closed;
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

std::optional<TableauStep> first_step(const BranchState &state, int64_t max_worlds) {
    TableauProver limits(1, max_worlds);
    TableauTree tree;
    Engine engine(limits, tree);
    engine.load(state);
    Instance in;
    if (!engine.first_instance(in))
        return std::nullopt;
    const FInfo &fi = engine.formula_info(in.f);
    TableauStep st{in.rule, fi.obj, tree.worlds[size_t(in.x)], in.y >= 0 ? tree.worlds[size_t(in.y)] : Ref<World>(),
                   ObjRef(), ObjRef()};
    if (in.rule == TabRule::TIff || in.rule == TabRule::FIff) {
        st.left = engine.formula_info(fi.imp1).obj;
        st.right = engine.formula_info(fi.imp2).obj;
    } else if (in.rule == TabRule::TNot || in.rule == TabRule::FNot) {
        st.left = engine.formula_info(fi.a).obj;
    } else {
        st.left = engine.formula_info(fi.a).obj;
        st.right = engine.formula_info(fi.b).obj;
    }
    return st;
}

}  // namespace orv
