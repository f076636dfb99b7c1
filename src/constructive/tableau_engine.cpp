// The engine's numbered branch: loading a branch state, exporting it, the
// logged state operations and their undo.
#include "constructive/tableau_engine.h"

#include "constructive/common.h"

#include <algorithm>

namespace orv {
namespace tableau_engine {

void Engine::close_universe() {
    // Classifies every formula and numbers its components; runs until no new
    // formula appears (equivalences add their two implications).
    for (size_t i = 0; i < info_.size(); ++i) {
        // The loop runs by index and copies the reference, because intern_formula appends to info_
        // while the loop runs. Formulas appended this way are classified when the loop reaches
        // them.
        ObjRef obj = info_[i].obj;
        const Object *o = obj.get();
        info_[i].falsum = is_falsum(o);
        info_[i].verum = is_verum(o);
        if (info_[i].falsum)
            falsum_ids_.push_back(int32_t(i));
        if (info_[i].verum)
            verum_ids_.push_back(int32_t(i));
        const Node *n = as_node(o);
        if (!n)
            continue;
        Kind kind = KOther;
        int32_t a = -1, b = -1, imp1 = -1, imp2 = -1;
        switch (n->kind) {
        case NodeKind::And:
        case NodeKind::Or:
        case NodeKind::Implies:
        case NodeKind::Iff: {
            auto *bin = static_cast<const Binary *>(n);
            ObjRef l = bin->left, r = bin->right;
            // An implication into falsum is classified like a negation. Example: P -> _bot gets
            // kind KNotL, with a set to P's index and b left at -1, so the negation rules handle
            // it.
            if (n->kind == NodeKind::Implies && is_falsum(r.get())) {
                kind = KNotL;
                a = intern_formula(l);
                break;
            }
            kind = n->kind == NodeKind::And ? KAnd : n->kind == NodeKind::Or ? KOr : n->kind == NodeKind::Implies ? KImp : KIff;
            a = intern_formula(l);
            b = intern_formula(r);
            if (kind == KIff) {
                // Both directions are interned so the equivalence rules can name them by index.
                // The new implications are classified later in this same loop.
                imp1 = intern_formula(make_binary(NodeKind::Implies, l, r));
                imp2 = intern_formula(make_binary(NodeKind::Implies, r, l));
            }
            break;
        }
        case NodeKind::Not:
            kind = KNotL;
            a = intern_formula(static_cast<const Not *>(n)->operand);
            break;
        default: break;
        }
        // The reference is taken only after the interning calls above, because those calls may
        // reallocate info_ and would leave an earlier reference dangling.
        FInfo &fi = info_[i];
        fi.kind = kind;
        fi.a = a;
        fi.b = b;
        fi.imp1 = imp1;
        fi.imp2 = imp2;
    }
}

void Engine::load(const BranchState &g) {
    // Formulas are numbered before worlds, and the universe is closed before any per-world record
    // is filled. This lets the kind lists below look up any formula's classification.
    for (size_t k = 0; k < g.t_formulas.size(); ++k)
        for (auto &f : g.t_formulas.value_at(k).items())
            intern_formula(f);
    for (size_t k = 0; k < g.f_formulas.size(); ++k)
        for (auto &f : g.f_formulas.value_at(k).items())
            intern_formula(f);
    // Interning falsum gives it an index even when no formula of the branch mentions it.
    falsum_id_ = intern_formula(falsum());
    close_universe();

    // Worlds are interned from every place that names one: the list, relation keys and members,
    // both formula maps and the signatures. The lookups below therefore find an index for each.
    for (auto &w : g.worlds)
        intern_world(w);
    auto intern_map_worlds = [&](const WorldMap<ObjSet> &m, bool members) {
        for (size_t k = 0; k < m.size(); ++k) {
            intern_world(m.key_ref(k));
            if (members)
                for (auto &v : m.value_at(k).items())
                    intern_world(Ref<World>(static_cast<World *>(v.get())));
        }
    };
    intern_map_worlds(g.relations, true);
    intern_map_worlds(g.t_formulas, false);
    intern_map_worlds(g.f_formulas, false);
    for (auto &s : g.applied_rules) {
        intern_world(s.world);
        if (s.successor)
            intern_world(s.successor);
    }

    for (auto &w : g.worlds) {
        int32_t x = world_index(w.get());
        worlds_.push_back(x);
        // worlds_ keeps the list order, and in_list lets add_world tell listed worlds from worlds
        // only present in the maps.
        wr_[size_t(x)].in_list = true;
    }
    for (size_t k = 0; k < g.relations.size(); ++k) {
        int32_t x = world_index(g.relations.key_at(k));
        wr_[size_t(x)].rel_entry = true;
        // The key lists keep each map's key order, so export_state rebuilds the maps in that same
        // order.
        rel_keys_.push_back(x);
        for (auto &v : g.relations.value_at(k).items())
            wr_[size_t(x)].rel.add(world_index(static_cast<const World *>(v.get())));
    }
    for (int side = 0; side < 2; ++side) {
        const WorldMap<ObjSet> &m = side == 0 ? g.t_formulas : g.f_formulas;
        for (size_t k = 0; k < m.size(); ++k) {
            int32_t x = world_index(m.key_at(k));
            WorldRec &r = wr_[size_t(x)];
            (side == 0 ? r.t_entry : r.f_entry) = true;
            (side == 0 ? t_keys_ : f_keys_).push_back(x);
            for (auto &fo : m.value_at(k).items()) {
                int32_t f = formula_index(fo.get());
                OrderedSet &s = side == 0 ? r.t : r.f;
                // A repeated formula is skipped. Only classified formulas enter the per-kind lists
                // that the rule scans walk.
                if (!s.add(f))
                    continue;
                if (info_[size_t(f)].kind != KOther)
                    (side == 0 ? r.t_kind : r.f_kind)[info_[size_t(f)].kind].push_back(f);
            }
        }
    }
    // Signatures that name a formula or rule shape that no candidate can have
    // are kept (they come back in the exported state) but never consulted.
    loaded_sigs_ = g.applied_rules;
    for (auto &s : g.applied_rules) {
        int32_t f = formula_index(s.formula.get());
        // A signature is indexed only if its formula has the kind that the rule's shape expects. A
        // four-member signature goes into sig4_ and marks the world loaded4. A three-member one
        // sets the applied bit on the rule's side, and a three-member signature for a successor
        // rule is ignored.
        if (f < 0 || info_[size_t(f)].kind != kShape[int(s.rule)].kind)
            continue;
        int32_t x = world_index(s.world.get());
        if (rule_has_successor(s.rule)) {
            if (!s.successor)
                continue;
            sig4_.insert(key_a(s.rule, f), key_b(x, world_index(s.successor.get())));
            wr_[size_t(x)].loaded4 = true;
        } else if (!s.successor) {
            (kShape[int(s.rule)].t_side ? wr_[size_t(x)].applied_t : wr_[size_t(x)].applied_f).set(f);
        }
    }
    // Counters of unapplied instances.
    for (size_t xi = 0; xi < wr_.size(); ++xi) {
        // For a successor rule, the count is the number of successors y with no (rule, f, x, y)
        // signature, stored in open_succ[f]. Example: T(P -> Q) at w0 with successors {w0, w1} and
        // a loaded signature for w1 gives 1.
        int32_t x = int32_t(xi);
        WorldRec &r = wr_[xi];
        // Every world is marked so that the first clash check tests all of them.
        r.dirty = true;
        for (int k = 0; k < kKinds; ++k) {
            TabRule tr = rule_for(true, Kind(k));
            for (int32_t f : r.t_kind[k]) {
                if (rule_has_successor(tr)) {
                    if (r.open_succ.empty())
                        r.open_succ.assign(info_.size(), 0);
                    int32_t c = 0;
                    for (int32_t y : r.rel.order)
                        if (!applied4(tr, f, x, y))
                            ++c;
                    r.open_succ[size_t(f)] = c;
                    bump(tr, x, c);
                } else if (!r.applied_t.test(f)) {
                    bump(tr, x, 1);
                }
            }
            TabRule fr = rule_for(false, Kind(k));
            for (int32_t f : r.f_kind[k])
                if (!r.applied_f.test(f))
                    bump(fr, x, 1);
        }
    }
}

// The maps are rebuilt in the engine's key orders. Loaded signatures come first, then those
// applied here in application order; a negative y marks a three-member signature.
BranchState Engine::export_state() const {
    BranchState g;
    const auto &W = tree_.worlds;
    for (int32_t x : worlds_)
        g.worlds.push_back(W[size_t(x)]);
    for (int32_t x : rel_keys_) {
        ObjSet &s = g.relations.get_or_add(W[size_t(x)]);
        for (int32_t y : wr_[size_t(x)].rel.order)
            s.insert(ObjRef(W[size_t(y)]));
    }
    for (int32_t x : t_keys_) {
        ObjSet &s = g.t_formulas.get_or_add(W[size_t(x)]);
        for (int32_t f : wr_[size_t(x)].t.order)
            s.insert(info_[size_t(f)].obj);
    }
    for (int32_t x : f_keys_) {
        ObjSet &s = g.f_formulas.get_or_add(W[size_t(x)]);
        for (int32_t f : wr_[size_t(x)].f.order)
            s.insert(info_[size_t(f)].obj);
    }
    g.applied_rules = loaded_sigs_;
    for (auto &a : applied_)
        g.applied_rules.push_back(
            {a.rule, info_[size_t(a.f)].obj, W[size_t(a.x)], a.y >= 0 ? W[size_t(a.y)] : Ref<World>()});
    return g;
}

// ---- state operations (each logged for undo) ---------------------------------------

void Engine::add_world(int32_t x) {
    WorldRec &r = wr_[size_t(x)];
    // Each first-time change is logged, so undo_to can reverse it. Creating the relation entry
    // adds the reflexive edge through rel_add, which counts instances for successor rules already
    // true at x.
    if (!r.in_list) {
        // A world joins the clash test when it is listed: formulas it held
        // before are tested from then on.
        r.in_list = true;
        r.dirty = true;
        worlds_.push_back(x);
        log(Log::WorldList, x);
    }
    if (!r.rel_entry) {
        r.rel_entry = true;
        rel_keys_.push_back(x);
        log(Log::RelEntry, x);
        rel_add(x, x);
    }
    if (!r.t_entry)
        t_entry(x);
    if (!wr_[size_t(x)].f_entry) {
        wr_[size_t(x)].f_entry = true;
        f_keys_.push_back(x);
        log(Log::FEntry, x);
    }
}

void Engine::t_entry(int32_t x) {
    wr_[size_t(x)].t_entry = true;
    t_keys_.push_back(x);
    log(Log::TEntry, x);
}

// An existing edge returns false, so counts are never raised twice. A new successor opens one
// instance for each true negation or implication at x that has no signature for y, and both
// successor-rule cursors restart from 0.
bool Engine::rel_add(int32_t x, int32_t y) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.rel.add(y))
        return false;
    log(Log::Rel, x);
    r.cursor[int(TabRule::TNot)] = r.cursor[int(TabRule::TImp)] = 0;
    for (int k : {int(KNotL), int(KImp)}) {
        TabRule rule = rule_for(true, Kind(k));
        for (int32_t f : r.t_kind[k])
            if (!r.loaded4 || !applied4(rule, f, x, y)) {
                // open_succ is already sized here: t_add allocates it before the first formula of
                // a successor kind is filed.
                ++r.open_succ[size_t(f)];
                bump(rule, x, 1);
            }
    }
    return true;
}

// Adds at x only; propagation to successors is left to the callers.
bool Engine::t_add(int32_t x, int32_t f) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.t.add(f))
        return false;
    log(Log::T, x);
    r.dirty = true;
    Kind k = info_[size_t(f)].kind;
    if (k == KOther)
        return true;
    r.t_kind[k].push_back(f);
    TabRule rule = rule_for(true, k);
    if (rule_has_successor(rule)) {
        if (r.open_succ.empty())
            r.open_succ.assign(info_.size(), 0);
        // Without loaded signatures every successor counts as open: a signature the engine made
        // for f is logged after f and popped before it, so it cannot outlive f.
        int32_t c = int32_t(r.rel.order.size());
        if (r.loaded4) {
            c = 0;
            for (int32_t y : r.rel.order)
                if (!applied4(rule, f, x, y))
                    ++c;
        }
        r.open_succ[size_t(f)] = c;
        bump(rule, x, c);
    } else if (!r.applied_t.test(f)) {
        bump(rule, x, 1);
    }
    return true;
}

bool Engine::f_add(int32_t x, int32_t f) {
    WorldRec &r = wr_[size_t(x)];
    if (!r.f.add(f))
        return false;
    log(Log::F, x);
    r.dirty = true;
    Kind k = info_[size_t(f)].kind;
    if (k == KOther)
        return true;
    r.f_kind[k].push_back(f);
    if (!r.applied_f.test(f))
        bump(rule_for(false, k), x, 1);
    return true;
}

// Mirrors BranchState::add_relation on indices, with the same closure and propagation order.
void Engine::add_relation(int32_t s, int32_t t) {
    add_world(s);
    add_world(t);
    rel_add(s, t);
    for (size_t i = 0; i < worlds_.size(); ++i) {
        int32_t u = worlds_[i];
        if (wr_[size_t(u)].rel_entry && wr_[size_t(u)].rel.has(s))
            rel_add(u, t);
    }
    for (size_t i = 0; i < worlds_.size(); ++i) {
        int32_t u = worlds_[i];
        // Skipping `u == t` matters beyond saving work: t_add(t, ...) appends to t's own order,
        // and `from` refers into it during iteration.
        if (u == t || !wr_[size_t(u)].rel_entry || !wr_[size_t(u)].rel.has(t))
            continue;
        const std::vector<int32_t> &from = wr_[size_t(u)].t.order;
        for (size_t j = 0; j < from.size(); ++j)
            t_add(t, from[j]);
    }
}

void Engine::add_t(int32_t x, int32_t f) {
    add_world(x);
    t_add(x, f);
    // The successor list includes x through reflexivity, and that repeat add returns false. A
    // successor with no true-formula entry gets one, logged, before the formula is added.
    const std::vector<int32_t> &succ = wr_[size_t(x)].rel.order;
    for (size_t i = 0; i < succ.size(); ++i) {
        int32_t s = succ[i];
        if (!wr_[size_t(s)].t_entry)
            t_entry(s);
        t_add(s, f);
    }
}

// False formulas are not propagated, matching add_f_formula.
void Engine::add_f(int32_t x, int32_t f) {
    add_world(x);
    f_add(x, f);
}

// The position saved in the log lets undo move the rule's cursor back so the instance is scanned
// again.
void Engine::record3(TabRule r, int32_t f, int32_t x, uint32_t pos) {
    WorldRec &w = wr_[size_t(x)];
    (kShape[int(r)].t_side ? w.applied_t : w.applied_f).set(f);
    bump(r, x, -1);
    applied_.push_back({r, f, x, -1});
    log(Log::Sig3, x, f, -1, r, int32_t(pos));
}

void Engine::record4(TabRule r, int32_t f, int32_t x, int32_t y, uint32_t pos) {
    sig4_.insert(key_a(r, f), key_b(x, y));
    // This assumes open_succ is allocated and open_succ[f] is positive, which holds while the
    // instance was counted as open.
    --wr_[size_t(x)].open_succ[size_t(f)];
    bump(r, x, -1);
    applied_.push_back({r, f, x, y});
    log(Log::Sig4, x, f, y, r, int32_t(pos));
}

// Entries are undone strictly in reverse order. Each pop (rel.pop, t.pop, the key lists) removes
// the element that its entry appended last, which is only correct in this order.
void Engine::undo_to(size_t mark) {
    while (log_.size() > mark) {
        LogEntry e = log_.back();
        log_.pop_back();
        WorldRec &r = wr_[size_t(e.x)];
        switch (e.kind) {
        case Log::WorldList:
            worlds_.pop_back();
            r.in_list = false;
            break;
        case Log::RelEntry:
            r.rel_entry = false;
            rel_keys_.pop_back();
            break;
        case Log::TEntry:
            r.t_entry = false;
            t_keys_.pop_back();
            break;
        case Log::FEntry:
            r.f_entry = false;
            f_keys_.pop_back();
            break;
        case Log::Rel: {
            // Reverses rel_add for the popped successor y, applying the same signature test.
            int32_t y = r.rel.pop();
            for (int k : {int(KNotL), int(KImp)}) {
                TabRule rule = rule_for(true, Kind(k));
                for (int32_t f : r.t_kind[k])
                    if (!r.loaded4 || !applied4(rule, f, e.x, y)) {
                        --r.open_succ[size_t(f)];
                        bump(rule, e.x, -1);
                    }
            }
            break;
        }
        case Log::T: {
            int32_t f = r.t.pop();
            Kind k = info_[size_t(f)].kind;
            if (k == KOther)
                break;
            r.t_kind[k].pop_back();
            TabRule rule = rule_for(true, k);
            // The cursor is clamped to the shortened list so a later scan cannot run past its end.
            r.cursor[int(rule)] = std::min<uint32_t>(r.cursor[int(rule)], uint32_t(r.t_kind[k].size()));
            if (rule_has_successor(rule)) {
                // Signature entries for f were logged after f and have already been undone, so
                // open_succ[f] now counts all of f's open instances, and they are all removed
                // together.
                bump(rule, e.x, -r.open_succ[size_t(f)]);
                r.open_succ[size_t(f)] = 0;
            } else if (!r.applied_t.test(f)) {
                bump(rule, e.x, -1);
            }
            break;
        }
        case Log::F: {
            int32_t f = r.f.pop();
            Kind k = info_[size_t(f)].kind;
            if (k == KOther)
                break;
            r.f_kind[k].pop_back();
            TabRule rule = rule_for(false, k);
            r.cursor[int(rule)] = std::min<uint32_t>(r.cursor[int(rule)], uint32_t(r.f_kind[k].size()));
            if (!r.applied_f.test(f))
                bump(rule, e.x, -1);
            break;
        }
        case Log::Sig3:
            (kShape[int(e.rule)].t_side ? r.applied_t : r.applied_f).reset(e.f);
            r.cursor[int(e.rule)] = std::min<uint32_t>(r.cursor[int(e.rule)], uint32_t(e.pos));
            bump(e.rule, e.x, 1);
            applied_.pop_back();
            break;
        case Log::Sig4:
            sig4_.erase(key_a(e.rule, e.f), key_b(e.x, e.y));
            // Restores the instance as open, reversing record4 step for step.
            ++r.open_succ[size_t(e.f)];
            r.cursor[int(e.rule)] = std::min<uint32_t>(r.cursor[int(e.rule)], uint32_t(e.pos));
            bump(e.rule, e.x, 1);
            applied_.pop_back();
            break;
        }
    }
    // The state at a split had no clash at its listed worlds; a world listed
    // later is tested then (add_world).
    for (auto &w : wr_)
        w.dirty = false;
}

}  // namespace tableau_engine
}  // namespace orv
